// Live map reloading in the real Game on the two-map fixture: a map source
// replaced while the game runs (a replayed `copy` line, so the frame is
// known) is compiled and loaded again with the player kept on its node; a
// source that does not compile leaves the map as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/capture.h"
#include "support/overworld_project.h"
#include "support/screenshot.h"
#include "support/test_paths.h"

namespace live_reload_e2e_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::readFile;
using vantle::test::runCommand;
using vantle::test::Shot;
using vantle::test::TempDir;

namespace {

const char* kSource = "overworld25/map-sources/fg1map.velson";

class LiveReloadE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    vantle::test::stageOverworldFixture("framegame", "FrameGame", engine());
    original = readFile((project() / kSource).string());
    ASSERT_NE(original.find("name \"Meadow\""), std::string::npos);
  }
  fs::path engine() const { return fs::path(tmp.path()) / "engine"; }
  fs::path project() const { return engine() / "user/Projects/FrameGame"; }

  // The fixture's source with `from` replaced by `to` (each must be there).
  std::string edited(std::vector<std::pair<std::string, std::string>> edits) const {
    std::string s = original;
    for (const auto& [from, to] : edits) {
      const auto at = s.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) s.replace(at, from.size(), to);
    }
    return s;
  }

  struct Run {
    vantle::test::CommandResult result;
    Shot shot;
  };
  Run run(int frames, const std::string& input, const std::string& extra = "") {
    std::string args = " --map=fg1map --uncapped --fresh --frames=" + std::to_string(frames) +
                       " --screenshot=" + tmp / "shot.png" + extra;
    if (!input.empty()) args += " --input=" + tmp.write("input.txt", input);
    fs::remove(tmp / "shot.png");
    Run r;
    r.result = runCommand("cd " + tmp.path() + " && SDL_AUDIODRIVER=dummy HOME=" + tmp / "home" +
                          " XDG_DATA_HOME=" + tmp / "xdg" + " VANTLE_ENGINE_DIR=" + engine().string() + " " +
                          VANTLE_GAME_BIN + " FrameGame overworld25" + args);
    EXPECT_EQ(r.result.status, 0) << r.result.output;
    r.shot = vantle::test::loadShot(tmp / "shot.png");
    return r;
  }
  int differing(const Shot& a, const Shot& b) const {
    EXPECT_EQ(a.w, b.w);
    EXPECT_EQ(a.h, b.h);
    int n = 0;
    for (int y = 0; y < std::min(a.h, b.h); ++y)
      for (int x = 0; x < std::min(a.w, b.w); ++x) n += a.at(x, y) != b.at(x, y);
    return n;
  }
  TempDir tmp;
  std::string original;
};

// Step west onto the sign's node (fg1sgn) first, so keeping the node is seen.
const std::string kWalkWest = "20 down LEFT\n34 up LEFT\n";

// The map is renamed (onEnter logs its display name) and the meadow south
// of the path is paved, which the screenshot shows.
std::vector<std::pair<std::string, std::string>> kVisibleEdit = {
    {"name \"Meadow\"", "name \"Meadow two\""},
    {"\"g0 g0 g0 f0 g0 g0\"", "\"s0 s0 s0 s0 s0 s0\""},
    {"\"f0 g0 g0 g0 g0 f0\"", "\"s0 s0 s0 s0 s0 s0\""},
};

}  // namespace

TEST_F(LiveReloadE2E, AnEditedSourceIsReloadedWithThePlayerOnItsNode) {
  tmp.write("edit/fg1map.velson", edited(kVisibleEdit));
  const Run before = run(140, kWalkWest);
  const Run after = run(140, kWalkWest + "60 copy edit/fg1map.velson " + kSource + "\n");
  const std::string& out = after.result.output;
  EXPECT_NE(out.find("Map source " + (project() / kSource).string() + " changed: compiling it"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Reloading map fg1map (the player stays on node fg1sgn)"), std::string::npos) << out;
  EXPECT_NE(out.find("Map fg1map reloaded, the player on node fg1sgn"), std::string::npos) << out;
  // The new map's own script ran: its onEnter logs the new name and the node.
  EXPECT_NE(out.find("ENTER Meadow two fg1sgn"), std::string::npos) << out;
  EXPECT_EQ(before.result.output.find("Meadow two"), std::string::npos);
  // The compiled file is the new one, and the picture shows it.
  EXPECT_NE(readFile((project() / "overworld25/compiled-maps/fg1map.velcm").string()).find("Meadow two"),
            std::string::npos);
  ASSERT_FALSE(after.shot.empty());
  EXPECT_GT(differing(before.shot, after.shot), after.shot.w * after.shot.h / 50);
  // Looked at once, every N frames: one compile, one reload.
  size_t reloads = 0;
  for (size_t p = out.find("Reloading map"); p != std::string::npos; p = out.find("Reloading map", p + 1)) ++reloads;
  EXPECT_EQ(reloads, 1u);
}

TEST_F(LiveReloadE2E, ANodeThatIsGoneLeavesThePlayerOnTheStartNode) {
  // The sign's cell loses its key: its node is now called something else.
  tmp.write("edit/fg1map.velson", edited({{"\t1,2 \"fg1sgn\"\n", ""}}));
  const Run r = run(140, kWalkWest + "60 copy edit/fg1map.velson " + kSource + "\n");
  const std::string& out = r.result.output;
  EXPECT_NE(out.find("Map fg1map reloaded: node fg1sgn is gone, the player is on the start node fg1beg"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("ENTER Meadow fg1beg"), std::string::npos) << out;
}

TEST_F(LiveReloadE2E, ASourceThatDoesNotCompileKeepsTheMapAndTheGameGoesOn) {
  // A tile the map does not define, then the fixed source later.
  tmp.write("edit/broken.velson", edited({{"\"g0 g0 g0 f0 g0 g0\"", "\"g0 g0 g0 q0 g0 g0\""}}));
  tmp.write("edit/fixed.velson", edited(kVisibleEdit));
  const auto compiled = project() / "overworld25/compiled-maps/fg1map.velcm";
  const std::string compiled_before = readFile(compiled.string());
  const Run plain = run(140, kWalkWest);
  const Run broken = run(140, kWalkWest + "60 copy edit/broken.velson " + kSource + "\n");
  const std::string& out = broken.result.output;
  // The compiler's complaint names the file and line; the map stays.
  EXPECT_TRUE(std::regex_search(out, std::regex("fg1map\\.velson:\\d+: .*unknown tile 'q'"))) << out;
  EXPECT_NE(out.find("Map fg1map was not reloaded: its source does not compile"), std::string::npos) << out;
  EXPECT_EQ(out.find("Reloading map"), std::string::npos) << out;
  EXPECT_TRUE(readFile(compiled.string()) == compiled_before) << "the compiled map was replaced";
  ASSERT_FALSE(broken.shot.empty());
  EXPECT_EQ(differing(plain.shot, broken.shot), 0);

  // Broken, then mended while the game still runs: the mended one loads.
  tmp.write("engine/user/Projects/FrameGame/" + std::string(kSource), original);
  const Run mended = run(200, kWalkWest + "60 copy edit/broken.velson " + kSource + "\n" +
                                  "120 copy edit/fixed.velson " + kSource + "\n");
  EXPECT_NE(mended.result.output.find("was not reloaded"), std::string::npos);
  EXPECT_NE(mended.result.output.find("ENTER Meadow two fg1sgn"), std::string::npos) << mended.result.output;
}

TEST_F(LiveReloadE2E, ThePlayersModeDoesNotWatchMaps) {
  tmp.write("edit/fg1map.velson", edited(kVisibleEdit));
  const Run r = run(140, kWalkWest + "60 copy edit/fg1map.velson " + kSource + "\n", " --final");
  EXPECT_NE(r.result.output.find("Replay: copied"), std::string::npos) << r.result.output;
  EXPECT_EQ(r.result.output.find("changed: compiling it"), std::string::npos) << r.result.output;
  EXPECT_EQ(r.result.output.find("Meadow two"), std::string::npos);
}

TEST_F(LiveReloadE2E, AReplayedCopyStaysInsideTheProject) {
  for (const std::string bad : {"/etc/passwd", "../x.velson", "overworld25/../../x"}) {
    const auto r = runCommand("cd " + tmp.path() + " && SDL_AUDIODRIVER=dummy VANTLE_ENGINE_DIR=" + engine().string() +
                              " " + VANTLE_GAME_BIN + " FrameGame overworld25 --frames=1 --input=" +
                              tmp.write("in.txt", "5 copy a.txt " + bad + "\n"));
    EXPECT_EQ(r.status, 1) << bad << "\n" << r.output;
    EXPECT_NE(r.output.find("in.txt:1: the copy's target must be a path inside the project folder"), std::string::npos)
        << r.output;
  }
}

}  // namespace live_reload_e2e_test_file
