// `vantle-tool mapinfo` on compiled map files built byte by byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "engineassets/data/md5.h"
#include "support/capture.h"
#include "support/velcm_builder.h"
#include "support/test_paths.h"

namespace vantle {
namespace {

using test::readFile;
using test::TempDir;
using Json = nlohmann::ordered_json;

using ToolRun = test::SplitResult;
using test::shellQuote;

// Runs the real tool binary as a separate process and keeps its status, stdout and stderr apart,
// so a test can check the JSON and the error text separately. The path is shell-quoted because the
// whole command is one string.
ToolRun mapinfo(const std::string& file) {
  return test::runSplit(std::string(VANTLE_TOOL_BIN) + " mapinfo " + shellQuote(file));
}

// Collects member names in the order the tool printed them. Json is ordered_json, which keeps
// insertion order, so comparing with a vector checks the order as well as the names; plain
// nlohmann::json would sort them.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

TEST(MapinfoTool, PrintsEveryPartOfAMapAsOneJsonObject) {
  TempDir dir;
  // The same map feeds the builder and the expected digests below, so those digests follow the
  // sample when it changes.
  const auto map = test::sampleMap();
  const auto built = test::buildVelcm(map);
  const ToolRun r = mapinfo(dir.write("sample.velcm", built.bytes));
  // Fatal on purpose: after a failed run, parsing the output would throw and hide the tool's own
  // message, which is shown here instead.
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = Json::parse(r.out);

  EXPECT_EQ(keys(j), (std::vector<std::string>{"header", "meta", "terrain", "navigation", "props", "scripts",
                                               "sprites"}));
  ASSERT_EQ(j["header"].size(), 6u);
  // A header entry is a section's byte length, so entry 1 must equal the distance from the start
  // of section 1 to the start of section 2.
  EXPECT_EQ(j["header"][1].get<size_t>(), built.starts[2] - built.starts[1]);

  const Json& meta = j["meta"];
  EXPECT_EQ(keys(meta), (std::vector<std::string>{"compile_version", "id", "display_name", "show_name",
                                                  "show_name_style", "linked_maps"}));
  // The two escapes are the UTF-8 bytes of one accented letter, which must survive the trip
  // through JSON.
  EXPECT_EQ(meta["display_name"], "Sample Meadow \xC3\xA9");
  EXPECT_EQ(meta["linked_maps"], Json::parse(R"([["north1", [0.0, 0.0, -256.0], [90.0, 0.0, 0.0]]])"));

  const Json& terrain = j["terrain"];
  EXPECT_EQ(keys(terrain), (std::vector<std::string>{"chunks", "texture_width_in_tiles", "static_texture_width",
                                                     "tile_animation_max", "variations", "reflection_planes",
                                                     "textures"}));
  EXPECT_EQ(keys(terrain["chunks"][0]),
            (std::vector<std::string>{"centre", "bounds", "opaque_vertices", "translucent_vertices"}));
  EXPECT_EQ(terrain["chunks"][1]["bounds"].size(), 8u);
  EXPECT_EQ(terrain["chunks"][0]["opaque_vertices"].size(), 36u);
  // A variation without planes still appears, with an empty array.
  EXPECT_EQ(terrain["reflection_planes"], Json::parse(R"({"default": [-0.5], "winter": []})"));
  // Textures are reported as digests of their bytes. Index 1 in the sample is "winter" and index 0
  // is "default".
  EXPECT_EQ(terrain["textures"]["winter"]["tileset_md5"], md5Hex(map.terrain.textures[1].tileset));
  EXPECT_EQ(terrain["textures"]["default"]["fx_md5"], md5Hex(map.terrain.textures[0].fx));

  const Json& nav = j["navigation"];
  EXPECT_EQ(keys(nav), (std::vector<std::string>{"triggers", "trigger_instances", "audio_files", "navmeshes",
                                                 "nodes"}));
  EXPECT_EQ(nav["audio_files"], Json::parse(R"([["sounds", "splash.wav"], ["music", "meadow.ogg"]])"));
  EXPECT_EQ(nav["navmeshes"], Json::parse(R"({"mesh01": ["nodeaa", "nodebb", "nodecc"]})"));
  const Json& node = nav["nodes"]["nodebb"];
  EXPECT_EQ(keys(node), (std::vector<std::string>{"chunk_id", "position", "orientation", "neighbours", "sloped",
                                                  "triggers"}));
  EXPECT_EQ(node["orientation"].size(), 9u);
  // Neighbours are positional: an absent one prints as null and keeps its slot, so "nodecc" stays
  // fourth.
  EXPECT_EQ(node["neighbours"], Json::parse(R"(["nodeaa", null, null, "nodecc"])"));
  // This is the largest 32-bit unsigned value; printing the id as signed would give -1 and fail
  // here.
  EXPECT_EQ(nav["nodes"]["nodecc"]["chunk_id"], 4294967295u);
  EXPECT_EQ(nav["trigger_instances"][std::string(32, 'a')]["t"], "sign01");

  const Json& props = j["props"];
  EXPECT_EQ(keys(props), (std::vector<std::string>{"texture_side", "diffuse_md5", "light_md5", "chunks",
                                                   "addresses"}));
  EXPECT_EQ(props["light_md5"], md5Hex(map.props.light));
  EXPECT_EQ(props["chunks"][1]["double_transl"], 6);
  EXPECT_EQ(props["chunks"][0]["single_opaque"], 0);
  // Fatal because entry 1 is indexed below, which is invalid on a shorter array.
  ASSERT_EQ(props["addresses"]["lamp"].size(), 2u);
  EXPECT_EQ(keys(props["addresses"]["lamp"][0]), (std::vector<std::string>{"node_key", "prop_chunk", "single_sided",
                                                                           "translucent", "vbo_offset",
                                                                           "vert_count"}));
  EXPECT_EQ(props["addresses"]["lamp"][1]["vbo_offset"], 3);

  EXPECT_EQ(j["scripts"], Json::parse(R"J({"onLoad": "print('loaded')", "onEnter": "print('entered')"})J"));

  const Json& sp = j["sprites"];
  EXPECT_EQ(keys(sp), (std::vector<std::string>{"opaque_slots", "translucent_slots", "shadow_slots", "atlas_side",
                                                "diffuse_md5", "lit_md5", "sprite_textures", "entities"}));
  EXPECT_EQ(sp["lit_md5"], md5Hex(map.sprites.lit_atlas));
  EXPECT_EQ(keys(sp["sprite_textures"]["spr001"]),
            (std::vector<std::string>{"u", "v", "ts", "w", "h", "canvas_w", "canvas_h", "canvas_nrm_w",
                                      "canvas_nrm_h"}));
  const Json& e = sp["entities"][0];
  // Membership only, so order is free here. Together with the size check after the loop, these 18
  // names must be the entity's exact set of keys.
  for (const char* k : {"unique", "name", "node_key", "blocks_node", "travel_time", "shadow_size",
                        "start_world_offset", "spawn_event", "spawn_condition", "scripts", "sprite_id", "orientation",
                        "start_facing", "screen_adjustment", "start_animation", "despawn_after_cycles",
                        "default_idle_animation", "default_travel_animation"})
    EXPECT_TRUE(e.contains(k)) << k;
  EXPECT_EQ(e.size(), 18u);
  // An entity without a condition keeps the key with a null value, while the second entity below
  // carries its condition as a string.
  EXPECT_TRUE(e["spawn_condition"].is_null());
  EXPECT_EQ(e["scripts"], Json::parse(R"J({"onInteract": "say('hi')"})J"));
  EXPECT_EQ(e["screen_adjustment"], -3);
  EXPECT_EQ(sp["entities"][1]["spawn_condition"], "return getMapVar('ghost')");
}

TEST(MapinfoTool, UnreadableFilesGiveTheReasonWithItsOffsetAndStatusOne) {
  TempDir dir;
  const auto built = test::buildVelcm(test::sampleMap());
  // Damage a copy, because the truncated case below still needs the intact bytes.
  std::string bad = built.bytes;
  // The changed byte lies 1 + 28 + 12 = 41 bytes into the section. The error is expected at 29 +
  // 16 = 45, four bytes further on.
  bad[built.starts[5] + 1 + 7 * 4 + 12] = char(0x40);  // atlas side far too large
  struct Case { std::string name, bytes, expected; };
  // Expected texts are fragments of stderr. The cut file loses only its last byte yet must be
  // blamed on the header; its fragment stops before the number, leaving that offset open.
  const std::vector<Case> cases = {
      {"cut.velcm", built.bytes.substr(0, built.bytes.size() - 1), "header section, byte "},
      {"atlas.velcm", bad, "sprite entities section, byte " + std::to_string(built.starts[5] + 29 + 16)},
      {"empty.velcm", "", "header section, byte 0"},
  };
  for (const auto& c : cases) {
    const ToolRun r = mapinfo(dir.write(c.name, c.bytes));
    EXPECT_EQ(r.status, 1) << c.name;
    // A failed run must leave stdout empty, so a consumer never receives partial JSON.
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;
  }
  // This file is never written, so opening it must fail in the same form as bad content: status 1,
  // the file name and offset 0.
  const ToolRun missing = mapinfo(dir / "absent.velcm");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("absent.velcm"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("byte 0"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace vantle
