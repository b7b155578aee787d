// Loading a compiled map into a Map: at once and streamed over frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "engineassets/audio/audio_handler.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/mapformat/velcm_writer.h"
#include "support/capture.h"
#include "unit/audio_support.h"
#include "support/velcm_builder.h"

namespace vantle::overworld25 {
namespace {

using test::captureStdout;
using test::TempDir;

std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// Index of the first line that starts with prefix, or -1.
int lineIndex(const std::vector<std::string>& ls, const std::string& prefix) {
  for (size_t i = 0; i < ls.size(); ++i)
    if (ls[i].rfind(prefix, 0) == 0) return int(i);
  return -1;
}

size_t countLines(const std::vector<std::string>& ls, const std::string& prefix) {
  return size_t(std::count_if(ls.begin(), ls.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
}

struct MapFile {
  TempDir dir;
  std::string path;
  explicit MapFile(const CompiledMapData& d) { path = dir.write("compiled-maps/start.velcm", test::buildVelcm(d).bytes); }
};

TEST(VelcmMap, LoadsEveryFieldAtOnceInWorldSpace) {
  MapFile f(test::sampleMap());
  Map m(nullptr, "start", {.position = {100, 0, 0}, .file = f.path});
  EXPECT_EQ(m.display_name, "A Mysterious Place");
  std::string out = captureStdout([&] { m.loadFromFile(); });

  EXPECT_EQ(m.id, "smpl01");
  EXPECT_EQ(m.display_name, "Sample Meadow \xC3\xA9");
  EXPECT_TRUE(m.show_name);
  ASSERT_EQ(m.linked_maps_to_load.size(), 1u);
  EXPECT_EQ(m.linked_maps_to_load[0].id, "north1");

  ASSERT_EQ(m.terrain_chunks.size(), 2u);
  EXPECT_EQ(m.terrain_chunks[0].centre, (Vec3d{108, 0, 8}));
  EXPECT_EQ(m.terrain_chunks[0].bounds[1], (Vec3d{116, 0, 0}));
  EXPECT_EQ(m.terrain_chunks[1].bounds_count, 8);
  EXPECT_EQ(m.terrain_chunks[0].opaque_vbo.size(), 36u);
  EXPECT_FLOAT_EQ(m.terrain_chunks[0].opaque_vbo[13], 102.f);
  EXPECT_EQ(m.texture_width_in_tiles, 1u);
  EXPECT_EQ(m.static_texture_width, 16u);
  EXPECT_EQ(m.tile_animation_max, 12u);
  EXPECT_EQ(m.reflection_planes.at("default"), std::vector<double>{-0.5});
  EXPECT_TRUE(m.reflection_planes.at("winter").empty());
  EXPECT_EQ(m.textures_by_variation.at("winter").tileset, std::string(1024, '\x33'));

  EXPECT_EQ(m.triggers["sign01"]["onInteract"], "say('hello')");
  ASSERT_EQ(m.audio_files.size(), 2u);
  ASSERT_EQ(m.nodes.size(), 3u);
  EXPECT_EQ(m.nodes[1]->key, "nodebb");  // second node in file order
  EXPECT_EQ(m.getNode("nodecc")->chunk_id, NO_CHUNK);
  EXPECT_THROW(m.getNode("absent"), std::out_of_range);
  ASSERT_EQ(m.navmeshes.size(), 1u);
  EXPECT_EQ(m.navmeshes[0].second, (std::vector<std::string>{"nodeaa", "nodebb", "nodecc"}));

  EXPECT_TRUE(m.has_props);
  EXPECT_TRUE(m.prop_types.double_transl);
  EXPECT_FALSE(m.prop_types.single_opaque || m.prop_types.double_opaque || m.prop_types.single_transl);
  EXPECT_EQ(m.terrain_chunks[1].props.double_transl.size(), 84u);
  ASSERT_EQ(m.prop_addresses.size(), 1u);
  EXPECT_EQ(m.prop_addresses[0].first, "lamp");
  EXPECT_EQ(m.prop_addresses[0].second.size(), 2u);
  EXPECT_EQ(m.prop_texture_side, 2u);

  EXPECT_EQ(m.scripts.size(), 2u);

  ASSERT_EQ(m.map_entity_records.size(), 2u);
  EXPECT_EQ(m.map_entity_records[0].first, "ent001");
  EXPECT_EQ(m.map_entities_by_spawn_event.at("onMapLoad").size(), 1u);
  EXPECT_FALSE(m.map_entities_by_spawn_event.at("onMapLoad")[0].second.has_value());
  EXPECT_EQ(m.map_entities_by_spawn_event.at("onPlayerEnterMap")[0].second,
            std::optional<std::string>("return getMapVar('ghost')"));
  EXPECT_TRUE(m.map_entities_by_spawn_event.at("None").empty());
  // The batcher took the compiled slots and atlas.
  EXPECT_EQ(m.sprite_batcher_static->slot_counts, (std::array<int, 3>{1, 1, 1}));
  EXPECT_EQ(m.sprite_batcher_static->tex_size, 2);
  EXPECT_EQ(m.sprite_batcher_static->sprite_textures.count("spr001"), 1u);
  EXPECT_TRUE(m.loaded);

  const auto ls = lines(out);
  std::vector<int> order;
  for (const char* p : {"Loading file at start", "load time header: ", "load time meta: ", "id smpl01",
                        "load time terrain: ", "load time navigation: ", "load time props: ", "load time Scripts: ",
                        "load time Sprite Entities: ", "load time audio: ", "load time [file]: ", "load time total: "})
    order.push_back(lineIndex(ls, p));
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_GE(order[i], 0) << i << "\n" << out;
    if (i) {
      EXPECT_GT(order[i], order[i - 1]) << i << "\n" << out;
    }
  }
  EXPECT_EQ(countLines(ls, "time for another!"), 0u);
  // "0.00123 seconds / 0.0738 frames"
  const std::string& h = ls[size_t(lineIndex(ls, "load time header: "))];
  EXPECT_NE(h.find(" seconds / "), std::string::npos) << h;
  EXPECT_NE(h.find(" frames"), std::string::npos) << h;
}

TEST(VelcmMap, DurationTextRoundsSecondsAndCountsFrames) {
  EXPECT_EQ(loadDurationText(0.5), "0.5 seconds / 30.0 frames");
  EXPECT_EQ(loadDurationText(0.0123456), "0.01235 seconds / " + floatRepr(0.0123456 * 60) + " frames");
  EXPECT_EQ(loadDurationText(0), "0.0 seconds / 0.0 frames");
}

TEST(VelcmMap, SmallMapStreamsCompletelyInTheFrameThatStartedIt) {
  MapFile f(test::sampleMap());
  Map m(nullptr, "start", {.file = f.path});
  m.clock = [] { return 5.0; };  // no time passes
  bool finished_with_default = false;
  m.on_finished_loading = [&](Map&, const PutPlayerOnNode& p) {
    finished_with_default = std::holds_alternative<bool>(p) && !std::get<bool>(p);
  };
  const std::string out = captureStdout([&] { m.streamFromFile(); });
  EXPECT_FALSE(m.streaming);
  EXPECT_EQ(m.stream_step, 9);
  EXPECT_TRUE(m.loaded);
  EXPECT_TRUE(finished_with_default) << "a streamed map finishes without placing the player";
  EXPECT_EQ(m.map_entity_records.size(), 2u);
  const auto ls = lines(out);
  EXPECT_EQ(countLines(ls, "time for another!"), 8u);
  EXPECT_EQ(countLines(ls, "load time so far this frame: "), 8u);
  EXPECT_EQ(lineIndex(ls, "id "), -1) << "the id line belongs to loading at once";
  // Streaming preloads audio before the sprite entities.
  EXPECT_LT(lineIndex(ls, "load time audio: "), lineIndex(ls, "load time Sprite Entities: "));
  // Further calls do nothing.
  EXPECT_EQ(captureStdout([&] { m.updateStream(); }), "");
}

TEST(VelcmMap, LargeMapSpreadsWholeSectionsOverSeveralFrames) {
  // The clock moves with the sections loaded, so each costs the same however
  // often loading reads the clock. The eight sections run while the frame's
  // budget is not spent; the frame after the last section (or the same
  // frame, if time is left) finishes the map. Times are whole binary
  // fractions, so a cost of exactly the budget is exact.
  constexpr double budget = 1.0 / 64;
  struct Case {
    const char* what;
    double cost;  // seconds a section
    std::vector<int> steps_per_frame;
  } cases[] = {
      {"nothing: all in one frame", 0.0, {9}},
      {"3/8 of the budget: three a frame", budget * 3 / 8, {3, 3, 3}},
      {"a quarter: four a frame, the budget spent on the last", budget / 4, {4, 4, 1}},
      {"a whole budget: one a frame", budget, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"more than the budget: still one a frame", budget * 8, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MapFile f(test::sampleMap());
    Map m(nullptr, "start", {.file = f.path});
    m.stream_budget = budget;
    m.clock = [&] { return 64.0 + m.stream_step * c.cost; };
    std::vector<int> steps_per_frame;
    captureStdout([&] {
      m.streamFromFile();
      steps_per_frame.push_back(m.stream_step);
      while (m.streaming && steps_per_frame.size() < 50) {
        const int before = m.stream_step;
        m.updateStream();
        steps_per_frame.push_back(m.stream_step - before);
      }
    });
    EXPECT_FALSE(m.streaming);
    EXPECT_TRUE(m.loaded);
    EXPECT_EQ(steps_per_frame, c.steps_per_frame);
    EXPECT_EQ(m.nodes.size(), 3u);
    EXPECT_EQ(m.map_entity_records.size(), 2u);
  }
}

TEST(VelcmMap, BudgetDecidesWhetherAnotherSectionRunsThisFrame) {
  MapFile f(test::sampleMap());
  Map m(nullptr, "start", {.file = f.path});
  double t = 0;
  m.clock = [&] { return t; };
  m.stream_budget = 0.010;
  std::string out = captureStdout([&] {
    m.streamFromFile();  // frame 1 starts at 0 and ends once a reading reaches the budget
  });
  EXPECT_EQ(m.stream_step, 9) << "nothing passes the budget while the clock stands still";
  Map slow(nullptr, "start", {.file = f.path});
  slow.clock = [&] { return t; };
  slow.stream_budget = 0.010;
  t = 0;
  captureStdout([&] {
    slow.startLoad();
    slow.streaming = true;
    t = 0.011;               // this frame's budget is already spent
    slow.updateStream(0.0);  // runs exactly one step
  });
  EXPECT_EQ(slow.stream_step, 1);
  EXPECT_TRUE(slow.streaming);
}

TEST(VelcmMap, BrokenFilesReachTheCallerAndEndTheStream) {
  TempDir dir;
  Map missing(nullptr, "gone", {.file = dir / "gone.velcm"});
  try {
    captureStdout([&] { missing.loadFromFile(); });
    ADD_FAILURE() << "a missing file loaded";
  } catch (const VelcmError& e) {
    EXPECT_NE(std::string(e.what()).find("gone.velcm"), std::string::npos);
    EXPECT_NE(e.reason.find("cannot open"), std::string::npos);
  }

  auto bytes = test::buildVelcm(test::sampleMap());
  const std::string cut = bytes.bytes.substr(0, bytes.starts[3] + 10);
  const std::string path = dir.write("cut.velcm", cut);
  Map m(nullptr, "cut", {.file = path});
  m.clock = [] { return 0.0; };
  try {
    captureStdout([&] { m.streamFromFile(); });
    ADD_FAILURE() << "a cut file streamed";
  } catch (const VelcmError& e) {
    EXPECT_EQ(e.section, "header") << e.what();
  }
  EXPECT_FALSE(m.streaming);
  EXPECT_FALSE(m.loaded);
}

TEST(VelcmMap, WrongCompileVersionIsReportedAndLoadingGoesOn) {
  auto d = test::sampleMap();
  d.meta.compile_version = 3;
  MapFile f(d);
  Map m(nullptr, "start", {.file = f.path});
  const std::string out = captureStdout([&] { m.loadFromFile(); });
  EXPECT_NE(out.find("Wrong compile version! Looking for 1 found 3"), std::string::npos) << out;
  EXPECT_TRUE(m.loaded);
  EXPECT_EQ(m.nodes.size(), 3u);
}

TEST(VelcmMap, PlacementRelativeToAnotherMap) {
  Map a(nullptr, "a", {.position = {10, 5, 0}, .rotation = {300, 0, 0}});
  Map b(nullptr, "b", {.position = {100, 0, 0}, .rotation = {90, 0, 0}, .relative_to_map = &a});
  const auto turned = a.rotation_matrix.transform(Vector3(100, 0, 0));
  EXPECT_NEAR(b.position[0], 10 + turned[0], 1e-9);
  EXPECT_NEAR(b.position[1], 5 + turned[1], 1e-9);
  EXPECT_NEAR(b.position[2], turned[2], 1e-9);
  EXPECT_NEAR(std::hypot(b.position[0] - 10, b.position[2]), 100, 1e-9);
  EXPECT_NEAR(b.rotation[0], 30, 1e-9);
  // Map-local points go through the same rotation, then the position.
  const auto p = b.toWorld({0, 0, 0});
  EXPECT_NEAR(p[0], b.position[0], 1e-9);
  const auto q = a.toWorld({100, 0, 0});
  EXPECT_NEAR(q[0], b.position[0], 1e-9);
  EXPECT_NEAR(q[2], b.position[2], 1e-9);
}

TEST(VelcmMap, PlayerStartNode) {
  auto d = test::sampleMap();
  struct Case { std::string id; PutPlayerOnNode put; std::optional<std::string> expected; };
  const std::vector<Case> cases = {
      {"smpl01", std::monostate{}, "nodebb"},       // the second node in file order
      {"smpl01", std::string("nodecc"), "nodecc"},
      {"smpl01", std::string("absent"), std::nullopt},
      {"smpl01", false, std::nullopt},
      {"clfnlt", std::monostate{}, std::nullopt},  // its fixed start node is not in this file
  };
  for (const auto& c : cases) {
    d.meta.id = c.id;
    MapFile f(d);
    Map m(nullptr, "x", {.file = f.path});
    captureStdout([&] { m.loadFromFile(); });
    EXPECT_EQ(m.playerStartNode(c.put), c.expected) << c.id;
  }
}

TEST(VelcmMap, PreloadsTheAudioFilesFromTheProjectsOverworldFolder) {
  test::EnvVar driver{"SDL_AUDIODRIVER", "dummy"};
  auto d = test::sampleMap();
  d.navigation.audio_files = {{"sounds", "splash.wav"}, {"music", "meadow.wav"}};
  MapFile f(d);
  const std::string ow = f.dir / "overworld25";
  for (const char* rel : {"sounds/splash.wav", "music/meadow.wav"}) {
    f.dir.write(std::string("overworld25/") + rel, "");
    test::writeWav(ow + "/" + rel, std::vector<int16_t>(2000, 100));
  }
  AudioHandler audio;
  audio.open();
  Map m(nullptr, "start", {.file = f.path, .audio = &audio, .overworld_folder = ow});
  captureStdout([&] { m.loadFromFile(); });
  EXPECT_EQ(audio.sounds_cache.count(ow + "/sounds/splash.wav"), 1u);
  EXPECT_EQ(audio.sounds_cache.count(ow + "/music/meadow.wav"), 1u);
}

TEST(VelcmMap, LengthListsReadFromTheOpenFile) {
  TempDir dir;
  test::Bytes b;
  b.lengths({7, 8, 9}).lengths({1, 2}, true).lengths({5, 5, 5, 5, 5, 5, 5, 5, 5, 5});
  const std::string path = dir.write("lists.velcm", b.b.substr(0, b.b.size() - 4));
  Map m(nullptr, "lists", {.file = path});
  captureStdout([&] { m.startLoad(); });
  std::ifstream f(path, std::ios::binary);
  EXPECT_EQ(m.getLengthListAndAdvancePointer(f), (std::vector<uint32_t>{7, 8, 9}));
  EXPECT_EQ(m.getLengthListAndAdvancePointer(f, true), (std::vector<uint32_t>{1, 2}));
  // Ten entries announced, but the file ends first.
  EXPECT_THROW(m.getLengthListAndAdvancePointer(f), VelcmError);
}

TEST(VelcmMap, WriterOutputLoads) {
  TempDir dir;
  const std::string path = dir.write("w.velcm", writeVelcm(test::sampleMap()));
  Map m(nullptr, "w", {.file = path});
  captureStdout([&] { m.loadFromFile(); });
  EXPECT_EQ(m.id, "smpl01");
  EXPECT_EQ(m.nodes.size(), 3u);
  EXPECT_EQ(m.map_entity_records.size(), 2u);
  EXPECT_EQ(m.prop_addresses[0].second.size(), 2u);
}

}  // namespace
}  // namespace vantle::overworld25
