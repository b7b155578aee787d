// The documented worked example, compiled by `vantle-tool mapc`, then loaded
// by a Map at once and streamed, and printed by `vantle-tool mapinfo`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "plugins/overworld25/game/map.h"
#include "support/capture.h"
#include "support/test_paths.h"

namespace vantle::overworld25 {
namespace {

namespace fs = std::filesystem;
using test::captureStdout;
using test::readFile;
using test::TempDir;

// Builds one sample map project with the command-line tools, then reads the compiled map back in
// two ways. Suite setup runs once and leaves the compiled file's path in a static, which both
// tests read without changing the file, so they may run in either order. One test fills two Map
// objects, one in a single call and one over several frames, and compares them field by field. The
// other parses the JSON printed by the tool and checks the same figures from outside the library.
const std::string kMaps = std::string(VANTLE_FIXTURES_DIR) + "/maps";
using test::shellQuote;

// The worked example compiled once into a temporary project.
class WorkedExample : public ::testing::Test {
 protected:
  // Each step feeds the next. The directory copy creates sprites but no missing parents, so root
  // must exist by then; the picture script, which is given root, runs first for that reason.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string root = *dir_ / "overworld25";
    auto r = test::runCommand("/usr/bin/python3.11 " + shellQuote(kMaps + "/make-pictures.py") + " " + shellQuote(root));
    ASSERT_EQ(r.status, 0) << r.output;
    fs::copy(kMaps + "/overworld25/sprites", root + "/sprites", fs::copy_options::recursive);
    // Copying a single file does not create its directory, so this has to come before the copy
    // below.
    fs::create_directories(root + "/map-sources");
    fs::copy(kMaps + "/overworld25/map-sources/town01.velson", root + "/map-sources/town01.velson");
    path_ = root + "/compiled-maps/town01.velcm";
    r = test::runCommand(std::string(VANTLE_TOOL_BIN) + " mapc " + shellQuote(root + "/map-sources/town01.velson") +
                         " -o " + shellQuote(path_));
    ASSERT_EQ(r.status, 0) << r.output;
  }
  static void TearDownTestSuite() { delete dir_; }
  // Static because gtest builds a new fixture object for each test; only statics carry the one
  // compiled project from setup to both tests.
  static TempDir* dir_;
  static std::string path_;
};
TempDir* WorkedExample::dir_ = nullptr;
std::string WorkedExample::path_;

TEST_F(WorkedExample, StreamingGivesTheSameMapAsLoadingAtOnce) {
  Map once(nullptr, "town01", {.file = path_});
  captureStdout([&] { once.loadFromFile(); });

  Map streamed(nullptr, "town01", {.file = path_});
  double t = 0;
  // Time moves 5 ms per reading of the clock, so the number of frames depends on the work done and
  // not on the machine's speed.
  streamed.clock = [&] { return t += 0.005; };  // every section outlasts the budget
  int frames = 0;
  captureStdout([&] {
    streamed.streamFromFile();
    // Counting starts at 1 for the streamFromFile call, so the check for more than 3 below means
    // at least three updateStream calls. The limit of 20 ends the loop if streaming never
    // finishes.
    for (frames = 1; streamed.streaming && frames < 20; ++frames) streamed.updateStream(t);
  });
  EXPECT_FALSE(streamed.streaming);
  EXPECT_GT(frames, 3);

  EXPECT_EQ(once.id, "town01");
  EXPECT_EQ(streamed.display_name, once.display_name);
  EXPECT_EQ(streamed.terrain_chunks.size(), once.terrain_chunks.size());
  EXPECT_EQ(once.terrain_chunks.size(), 4u);
  for (size_t i = 0; i < once.terrain_chunks.size(); ++i) {
    EXPECT_EQ(streamed.terrain_chunks[i].opaque_vbo, once.terrain_chunks[i].opaque_vbo);
    EXPECT_EQ(streamed.terrain_chunks[i].bounds, once.terrain_chunks[i].bounds);
  }
  ASSERT_EQ(once.nodes.size(), 26u);
  for (size_t i = 0; i < once.nodes.size(); ++i) EXPECT_EQ(streamed.nodes[i]->key, once.nodes[i]->key);
  EXPECT_EQ(streamed.prop_addresses.size(), once.prop_addresses.size());
  EXPECT_EQ(streamed.has_props, once.has_props);
  EXPECT_EQ(streamed.scripts, once.scripts);
  EXPECT_EQ(streamed.map_entity_records.size(), 2u);
  EXPECT_EQ(once.map_entity_records.size(), 2u);
  // Every entity stands on a node of the map, and the batcher has its compiled slots.
  for (const auto& [unique, e] : once.map_entity_records) EXPECT_NO_THROW(once.getNode(e.node_key)) << unique;
  const auto& b = *once.sprite_batcher_static;
  // Only the sum is fixed, so a sprite may count as opaque or translucent without failing this.
  EXPECT_EQ(b.slot_counts[OPAQUE] + b.slot_counts[TRANSL], 2);
  EXPECT_EQ(b.tex_size, 256);
  EXPECT_EQ(b.sprite_textures.size(), 2u);
  EXPECT_EQ(streamed.sprite_batcher_static->diff_atlas, b.diff_atlas);
}

TEST_F(WorkedExample, MapinfoPrintsTheCompiledMap) {
  // Standard error is dropped so that no message can mix with the JSON parsed below.
  auto r = test::runCommand(std::string(VANTLE_TOOL_BIN) + " mapinfo " + shellQuote(path_) + " 2>/dev/null");
  ASSERT_EQ(r.status, 0) << r.output.substr(0, 2000);
  const auto j = nlohmann::json::parse(r.output);
  EXPECT_EQ(j["meta"]["id"], "town01");
  EXPECT_EQ(j["navigation"]["nodes"].size(), 26u);
  EXPECT_EQ(j["terrain"]["chunks"].size(), 4u);
  EXPECT_EQ(j["sprites"]["entities"].size(), 2u);
  EXPECT_EQ(j["sprites"]["atlas_side"], 256);
  // JSON arrays compare in order, so "default" has to come first.
  EXPECT_EQ(j["terrain"]["variations"], nlohmann::json::parse(R"(["default", "winter"])"));
}

}  // namespace
}  // namespace vantle::overworld25
