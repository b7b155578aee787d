// Characters run by the real Game binary on the fixture's parade ground
// (compiled by mapc during the build): the map's load script spawns a pacer
// that emotes and walks a repeating path, a wanderer that roams at random
// inside a fenced area, a greeter who says a line, and sends the player
// into a door that vetoes the step and on to a checkpoint that saves.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "support/capture.h"
#include "support/overworld_project.h"
#include "support/test_paths.h"

namespace ow_characters_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::runCommand;
using vantle::test::TempDir;

namespace {

class OwCharactersE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    vantle::test::stageOverworldFixture("owgame", "OwGame", fs::path(tmp.path()) / "engine");
  }
  vantle::test::CommandResult game(const std::string& args) {
    return runCommand("cd " + tmp.path() + " && SDL_AUDIODRIVER=dummy HOME=" + tmp / "home" + " XDG_DATA_HOME=" +
                      tmp / "xdg" + " VANTLE_ENGINE_DIR=" + tmp / "engine" + " " + VANTLE_GAME_BIN +
                      " OwGame overworld25 " + args);
  }
  std::string saveFile() { return vantle::test::readFile(tmp / "engine/user/Projects/OwGame/test-save.velsv"); }
  // The first capture group of every line matching the pattern, in order.
  static std::vector<std::string> matches(const std::string& out, const std::string& pattern) {
    std::vector<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
      found.push_back((*it)[1]);
    return found;
  }

  TempDir tmp;
};

}  // namespace

TEST_F(OwCharactersE2E, PacerEmotesAndRepeatsWandererStaysInItsAreaPlayerIsVetoedThenSaves) {
  auto r = game("--map=ow3map --frames=420 --seed=5");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_EQ(out.find("Scripting error"), std::string::npos) << out;

  // The pacer walks east, east, west, west and again; its emote shows for three seconds.
  const auto pacer = matches(out, "PACER at (ow3p\\d\\d) emote");
  ASSERT_GE(pacer.size(), 12u) << out;
  const std::vector<std::string> cycle = {"ow3p10", "ow3p20", "ow3p10", "ow3p00"};
  for (size_t i = 0; i < pacer.size(); ++i) EXPECT_EQ(pacer[i], cycle[i % 4]) << "arrival " << i;
  const auto emoting = matches(out, "PACER at ow3p\\d\\d emote (True|False)");
  ASSERT_EQ(emoting.size(), pacer.size());
  EXPECT_EQ(emoting.front(), "True");
  EXPECT_EQ(emoting.back(), "False");

  // The wanderer roams, but never past the fence into the west columns.
  const auto wander = matches(out, "WANDERER at (ow3\\w+)");
  EXPECT_GE(wander.size(), 3u) << out;
  const std::set<std::string> area = {"ow3a30", "ow3a31", "ow3a32", "ow3a40", "ow3a41", "ow3a42"};
  std::set<std::string> seen;
  for (const auto& k : wander) {
    EXPECT_TRUE(area.count(k)) << k;
    seen.insert(k);
  }
  EXPECT_GE(seen.size(), 2u);

  // The greeter's line is shown as a bubble that points at it.
  EXPECT_NE(out.find("GREETER bubbles 1"), std::string::npos) << out;

  // The player's first step is vetoed by the door, the second reaches the checkpoint.
  const size_t veto = out.find("DOOR VETO ow3d01");
  const size_t arrived = out.find("PLAYER ARRIVED ow3c12");
  ASSERT_NE(veto, std::string::npos) << out;
  ASSERT_NE(arrived, std::string::npos) << out;
  EXPECT_LT(veto, arrived);
  const std::string save = saveFile();
  EXPECT_NE(save.find("map \"ow3map\""), std::string::npos) << save;
  EXPECT_NE(save.find("node \"ow3c12\""), std::string::npos) << save;
}

TEST_F(OwCharactersE2E, TheSameSeedWandersTheSameWay) {
  auto a = game("--map=ow3map --frames=240 --seed=9");
  auto b = game("--map=ow3map --frames=240 --seed=9");
  ASSERT_EQ(a.status, 0) << a.output;
  ASSERT_EQ(b.status, 0) << b.output;
  const auto wa = matches(a.output, "WANDERER at (ow3\\w+)");
  EXPECT_FALSE(wa.empty());
  EXPECT_EQ(wa, matches(b.output, "WANDERER at (ow3\\w+)"));
}
}  // namespace ow_characters_test_file
