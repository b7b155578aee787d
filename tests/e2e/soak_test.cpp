// A long run of the real Game: 20,000 frames uncapped (VANTLE_SOAK_FRAMES
// changes it) on a project whose map scripts, every game minute of 20
// frames, play a sound, replace a message and a speech bubble, fade, and
// warp on through three maps, so maps are loaded, streamed and unloaded over
// and over. The scripts print each minute; the test reads the game's
// resident memory as each minute's line arrives. Memory moves
// with the three-map cycle, so the test compares peaks: the highest reading
// of the last 2,000 frames may be at most 5 % above the highest of frames
// 2,000 to 4,000. The game gets the test's own bound (support/heavy.h) to
// run them in.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
  // The shell prints its process id and becomes the game, so the id is the game's.
  const std::string cmd = "cd " + tmp.path() + " && echo GAMEPID $$ && SDL_AUDIODRIVER=dummy HOME=" + tmp / "home" +
                          " XDG_DATA_HOME=" + tmp / "xdg" + " VANTLE_ENGINE_DIR=" + engine.string() + " exec " +
                          VANTLE_GAME_BIN + " Soak overworld25 --map=sk1map --uncapped --minute-frames=" +
                          std::to_string(MINUTE) + " --frames=" + std::to_string(frames) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  // A game still running at the bound is killed (before pclose reaps it, so
  // its id cannot have gone to another process).
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false, killed = false;
  std::atomic<pid_t> game_pid{0};
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!done_cv.wait_for(lock, std::chrono::seconds(bound), [&] { return done; }) && game_pid.load() > 0) {
      killed = true;
      ::kill(game_pid.load(), SIGKILL);
    }
  });
  std::map<long, long> rss_at;  // frame -> KiB
  std::string head, pid, line;
  bool script_error = false;
  std::regex minute_line(R"(SOAK minute (\d+))");
  char buf[4096];
  while (fgets(buf, sizeof buf, p)) {
    line += buf;
    if (line.empty() || line.back() != '\n') continue;
    if (head.size() < 4000) head += line;
    if (pid.empty() && line.rfind("GAMEPID ", 0) == 0) {
      pid = line.substr(8, line.size() - 9);
      game_pid = pid_t(std::stol(pid));
    }
    script_error = script_error || line.find("Scripting error") != std::string::npos;
    std::smatch m;
    if (!pid.empty() && std::regex_search(line, m, minute_line)) {
      std::ifstream status("/proc/" + pid + "/status");
      for (std::string s; std::getline(status, s);)
        if (s.rfind("VmRSS:", 0) == 0) rss_at[std::stol(m[1]) * MINUTE] = std::stol(s.substr(6));
    }
    line.clear();
  }
  {
    std::lock_guard lock(mu);
    done = true;
  }
  done_cv.notify_all();
  watchdog.join();
  const int st = pclose(p);
  ASSERT_FALSE(killed) << "the game did not run " << frames << " frames within the test's bound of " << bound << " s\n" << head;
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
