// A long run of the real Game: 20,000 frames uncapped (VANTLE_SOAK_FRAMES
// changes it) on a project whose map scripts, every game minute of 20
// frames, play a sound, replace a message and a speech bubble, fade, and
// warp on through three maps, so maps are loaded, streamed and unloaded over
// and over. The scripts print each minute; the test reads the game's
// resident memory as each minute's line arrives. Memory moves
// with the three-map cycle, so the test compares peaks: the highest reading
// of the last 2,000 frames may be at most 5 % above the highest of frames
// 2,000 to 4,000.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/capture.h"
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
  // The shell prints its process id and becomes the game, so the id is the game's.
  const std::string cmd = "cd " + tmp.path() + " && echo GAMEPID $$ && SDL_AUDIODRIVER=dummy HOME=" + tmp / "home" +
                          " XDG_DATA_HOME=" + tmp / "xdg" + " VANTLE_ENGINE_DIR=" + engine.string() + " exec " +
                          VANTLE_GAME_BIN + " Soak overworld25 --map=sk1map --uncapped --minute-frames=" +
                          std::to_string(MINUTE) + " --frames=" + std::to_string(frames) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::map<long, long> rss_at;  // frame -> KiB
  std::string head, pid, line;
  bool script_error = false;
  std::regex minute_line(R"(SOAK minute (\d+))");
  char buf[4096];
  while (fgets(buf, sizeof buf, p)) {
    line += buf;
    if (line.empty() || line.back() != '\n') continue;
    if (head.size() < 4000) head += line;
    if (pid.empty() && line.rfind("GAMEPID ", 0) == 0) pid = line.substr(8, line.size() - 9);
    script_error = script_error || line.find("Scripting error") != std::string::npos;
    std::smatch m;
    if (!pid.empty() && std::regex_search(line, m, minute_line)) {
      std::ifstream status("/proc/" + pid + "/status");
      for (std::string s; std::getline(status, s);)
        if (s.rfind("VmRSS:", 0) == 0) rss_at[std::stol(m[1]) * MINUTE] = std::stol(s.substr(6));
    }
    line.clear();
  }
  const int st = pclose(p);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << head;
  EXPECT_FALSE(script_error) << head;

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
