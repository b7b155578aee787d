// Saves that survive a kill: the real Game saves its save file and its
// settings every frame, and is killed with SIGKILL 200 times, each time at a
// random moment once it is saving. After every kill both files parse and hold
// one whole save (the counter they repeat agrees with itself and never goes
// back); a temporary left half-written by the killed writer is gone once the
// next run has started. The moments come from a seed, printed at the start;
// VANTLE_SAVEKILL_SEED=N runs the same moments again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "engineassets/data/velson.h"
#include "support/capture.h"
#include "support/heavy.h"
#include "support/test_paths.h"

extern char** environ;

namespace save_kill_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::TempDir;

namespace {

struct Saved {
  bool present = false;
  int64_t counter = 0;
};

// The counter a save holds, after checking the file is one whole save.
Saved readSave(const fs::path& file, const std::string& what) {
  Saved s;
  std::error_code ec;
  if (!fs::exists(file, ec)) return s;
  vantle::Map m;
  try {
    m = vantle::velSON({"allow-int-keys"}).readDataFile(file.string());
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << " does not parse: " << e.what();
    return s;
  }
  const vantle::Value* c = m.find("counter");
  const vantle::Value* p = m.find("payload");
  if (!c || !p || !p->isList() || p->asList().size() != 400) {
    ADD_FAILURE() << what << " is missing its counter or payload";
    return s;
  }
  s.present = true;
  s.counter = c->asInt();
  const std::string expected = "frame " + std::to_string(s.counter);
  for (const auto& item : p->asList())
    if (!item.isText() || item.asText() != expected) {
      ADD_FAILURE() << what << " mixes two saves: counter " << s.counter;
      break;
    }
  return s;
}

std::set<std::string> temporaries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.find(".tmp-") != std::string::npos) out.insert(n);
  }
  return out;
}

}  // namespace

TEST(SaveKill, SavesAndSettingsSurviveSigkillAtAnyMoment) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
  TempDir tmp;
  vantle::test::copyCheckoutFolder(VANTLE_FIXTURES_DIR + "/engine", tmp / "engine");
  const fs::path project = fs::path(tmp / "engine") / "user/Projects/EngineTest";
  const fs::path save = project / "test-save.velsv", settings = project / "test-settings.velsv";
  const std::string log = tmp / "game.log";

  std::vector<std::string> env_text = {"HOME=" + tmp / "home", "XDG_DATA_HOME=" + tmp / "xdg",
                                       "VANTLE_ENGINE_DIR=" + tmp / "engine", "SDL_AUDIODRIVER=dummy"};
  for (char** e = environ; *e; ++e) {
    std::string v(*e);
    if (v.rfind("HOME=", 0) && v.rfind("XDG_DATA_HOME=", 0) && v.rfind("VANTLE_ENGINE_DIR=", 0)) env_text.push_back(v);
  }
  std::vector<char*> envp;
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = VANTLE_GAME_BIN;
  std::vector<std::string> args_text = {exe, "EngineTest", "enginetest:saveloop", "--uncapped"};
  std::vector<char*> argv;
  for (auto& a : args_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  unsigned seed = std::random_device{}();
  if (const char* given = std::getenv("VANTLE_SAVEKILL_SEED")) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(given, &end, 10);
    ASSERT_TRUE(*given && !*end && v <= 0xffffffffUL) << "VANTLE_SAVEKILL_SEED=" << given << " is not a seed";
    seed = unsigned(v);
  }
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> extra_ms(0, 40);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (VANTLE_SAVEKILL_SEED=" + std::to_string(seed) + " repeats it)");
  std::cout << "SaveKill: seed " << seed << std::endl;
  const vantle::test::HeavyDeadline deadline;

  Saved last_save, last_settings;
  std::set<std::string> left_by_last_kill;
  int kills_leaving_temporaries = 0, cleaned = 0;
  const int runs = 200;
  for (int run = 0; run < runs && !HasFailure(); ++run) {
    if (deadline.passed())
      FAIL() << run << " of " << runs << " kills in " << long(deadline.elapsedSeconds()) << " s: the test's bound of "
             << deadline.boundSeconds() << " s has passed";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, tmp.path().c_str());
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);

    // Wait (bounded) until this run has written a newer save and newer
    // settings: it is past loading, so the kill lands inside the saving loop.
    const auto saved_by = std::chrono::steady_clock::now() + deadline.cut(std::chrono::seconds(60));
    bool saving = false;
    while (std::chrono::steady_clock::now() < saved_by) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) FAIL() << "the game ended on its own in run " << run << "\n"
                                                         << vantle::test::readFile(log);
      // Both files newer: a frame writes the save, then the settings, so on
      // the first run a kill just after the first save would find no settings.
      Saved now = readSave(save, "the save file"), now_settings = readSave(settings, "the settings file");
      if (now.present && now.counter > last_save.counter && now_settings.present &&
          now_settings.counter > last_settings.counter) {
        saving = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!saving) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      FAIL() << "run " << run << " never saved"
             << (deadline.passed() ? " before the test's bound passed" : " within 60 s") << "\n"
             << vantle::test::readFile(log);
    }
    // The stray temporaries of the previous kill went when this run loaded.
    for (const auto& t : left_by_last_kill) {
      EXPECT_FALSE(fs::exists(project / t)) << t << " was left by the killed run and not cleaned";
      ++cleaned;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(extra_ms(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    Saved s = readSave(save, "the save file"), g = readSave(settings, "the settings file");
    ASSERT_TRUE(s.present && g.present) << "run " << run;
    EXPECT_GE(s.counter, last_save.counter) << "the save went back";
    EXPECT_GE(g.counter, last_settings.counter) << "the settings went back";
    last_save = s;
    last_settings = g;
    left_by_last_kill = temporaries(project);
    if (!left_by_last_kill.empty()) ++kills_leaving_temporaries;
  }
  // Every run started from the save the one before it left.
  EXPECT_GE(last_save.counter, runs);
  std::cout << "SaveKill: " << runs << " kills, final counter " << last_save.counter << ", "
            << kills_leaving_temporaries << " kills left a temporary (" << cleaned << " cleaned on the next start)\n";
}
}  // namespace save_kill_test_file
