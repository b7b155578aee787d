// A long run of the real Game: 20,000 frames uncapped (VANTLE_SOAK_FRAMES
// changes it) on a project whose map scripts, every game minute of 20
// frames, play a sound, replace a message and a speech bubble, fade, and
// warp on through three maps, so maps are loaded, streamed and unloaded over
// and over. The scripts print the resident memory each minute. Memory moves
// with the three-map cycle, so the test compares peaks: the highest reading
// of the last 2,000 frames may be at most 5 % above the highest of frames
// 2,000 to 4,000. The game gets the test's own bound (support/heavy.h) to
// run them in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "support/capture.h"
#include "support/heavy.h"
#include "support/overworld_project.h"
#include "support/test_paths.h"

namespace soak_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::runCommand;
using vantle::test::TempDir;

TEST(Soak, MemoryStaysFlatOverALongRun) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
  TempDir tmp;
  const fs::path engine = fs::path(tmp.path()) / "engine";
  vantle::test::stageOverworldFixture("soak", "Soak", engine);

  // Under AddressSanitizer resident memory is mostly its quarantine of freed
  // blocks, so it says nothing about the game; LeakSanitizer checks the
  // shorter run at exit instead.
#ifdef __SANITIZE_ADDRESS__
  constexpr bool kMeasureMemory = false;
  long frames = 6000;
#else
  constexpr bool kMeasureMemory = true;
  long frames = 20000;
#endif
  if (const char* f = std::getenv("VANTLE_SOAK_FRAMES")) frames = std::max(6000L, std::atol(f));
  constexpr long MINUTE = 20;
  const long bound = long(vantle::test::heavyBound().count());
  auto r = runCommand("cd " + tmp.path() + " && SDL_AUDIODRIVER=dummy HOME=" + tmp / "home" + " XDG_DATA_HOME=" +
                      tmp / "xdg" + " VANTLE_ENGINE_DIR=" + engine.string() + " timeout -k 10 " +
                      std::to_string(bound) + " " + VANTLE_GAME_BIN +
                      " Soak overworld25 --map=sk1map --uncapped --minute-frames=" + std::to_string(MINUTE) +
                      " --frames=" + std::to_string(frames));
  // timeout's status when it stopped the game (124), or had to kill it (137).
  ASSERT_TRUE(r.status != 124 && r.status != 137) << "the game did not run " << frames << " frames within the test's bound of " << bound
                           << " s\n"
                           << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  ASSERT_EQ(r.status, 0) << r.output.substr(0, 4000);
  EXPECT_EQ(r.output.find("Scripting error"), std::string::npos) << r.output.substr(0, 4000);

  std::map<long, long> rss_at;  // frame -> KiB
  std::regex line(R"(SOAK minute (\d+) rss (\d+))");
  std::istringstream in(r.output);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) rss_at[std::stol(m[1]) * MINUTE] = std::stol(m[2]);
  }
  ASSERT_GE(rss_at.size(), size_t(frames / MINUTE - 2)) << "a minute went missing";
  if (!kMeasureMemory) return;
  long base = 0, last = 0;
  for (const auto& [frame, kib] : rss_at) {
    if (frame >= 2000 && frame < 4000) base = std::max(base, kib);
    if (frame > frames - 2000) last = std::max(last, kib);
  }
  ASSERT_GT(base, 0);
  const double growth = 100.0 * double(last - base) / double(base);
  std::cout << "Soak: " << frames << " frames, " << rss_at.size() << " map warps; peak resident memory "
            << base / 1024 << " MiB in frames 2000-4000, " << last / 1024 << " MiB in the last 2000 frames ("
            << growth << " %)\n";
  EXPECT_LE(growth, 5.0);
}
}  // namespace soak_test_file
