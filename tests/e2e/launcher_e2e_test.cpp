// The real Game binary on real project folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/capture.h"
#include "support/test_paths.h"

namespace launcher_e2e_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::readFile;
using vantle::test::runCommand;
using vantle::test::TempDir;

namespace {

// An engine folder with a few plugins and projects, made fresh per test.
class LauncherE2E : public ::testing::Test {
 protected:
  // The project Start lists pyplug alone, and pyplug in turn names selftest as its dependency, so
  // the tests that run selftest in Start also show that dependencies are loaded. NoEntry has no
  // START line and can only be run with an entry point given on the command line.
  void SetUp() override {
    tmp.write("engine/plugins/selftest/plugin.txt", "DEPENDENCIES [\n]\nGAMEENTRY \"entry\"\n");
    // A GAMEENTRY may be one word or a list; the list game, main leads to game/main.py inside the
    // plugin's folder.
    tmp.write("engine/plugins/pyplug/plugin.txt", "DEPENDENCIES [\n\t\"selftest\"\n]\nGAMEENTRY [\n\t\"game\"\n\t\"main\"\n]\n");
    tmp.write("engine/plugins/pyplug/game/main.py", R"(import vantle
def begin(app):
    vantle.G().log("PYPLUG begin", app.project, app.run_mode, sorted(app.loadPluginList()))
def other(app):
    app.setSaveVar("seen", True, and_save=True)
    vantle.G().log("PYPLUG other", app.getSaveVar("seen"))
def broken(app):
    raise RuntimeError("plugin went wrong")
def crash(app):
    import ctypes
    ctypes.string_at(0)
)");
    tmp.write("engine/user/Projects/Start/project.txt", "PLUGINS [\n\t\"pyplug\"\n]\nSTART \"selftest\"\n");
    tmp.write("engine/user/Projects/PyStart/project.txt", "PLUGINS [\n\t\"pyplug\"\n]\nSTART \"pyplug:other\"\n");
    tmp.write("engine/user/Projects/NoEntry/project.txt", "PLUGINS [\n\t\"selftest\"\n]\n");
    fs::create_directories(tmp / "home");
  }

  // Runs the binary through the shell with HOME, the data folder and the engine folder all
  // pointing into the temporary folder, so a run neither reads nor changes the user's own files.
  // The arguments are not quoted: the shell splits them at blanks. Without a cwd the game starts
  // in the temporary folder, which is where the profiler test looks for its file.
  vantle::test::CommandResult game(const std::string& args, const std::string& cwd = "") {
    std::string env = "cd " + (cwd.empty() ? tmp.path() : cwd) + " && HOME=" + tmp / "home" +
                      " XDG_DATA_HOME=" + tmp / "xdg" + " VANTLE_ENGINE_DIR=" + tmp / "engine" + " ";
    return runCommand(env + VANTLE_GAME_BIN + " " + args);
  }

  TempDir tmp;
};

// Output to a pipe carries no colour codes (the coloured form on a terminal:
// console_e2e_test.cpp).
TEST_F(LauncherE2E, NoArgumentsPrintsUsage) {
  auto r = game("");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Vantle is the entry point for editors provided by projects. "
                          "Game is what the player will run!"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(" - run the given entry point, used for testing."), std::string::npos);
  // A project name alone is not enough on the command line.
  EXPECT_EQ(game("Start").status, 1);
}

// SetUp writes no project called Nowhere; the message has to give the full path that was tried.
TEST_F(LauncherE2E, MissingProjectFile) {
  auto r = game("Nowhere selftest");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Project's project.txt file not found or unreadable - please check the file exists at " +
                          tmp / "engine/user/Projects/Nowhere/project.txt"),
            std::string::npos)
      << r.output;
}

// The mode is 1 by default and 2 with --final. A plugin named without a function runs begin, and a
// name after the colon picks another function of the same module.
TEST_F(LauncherE2E, EntriesRunAndExitZero) {
  struct Case {
    std::string args;
    std::string expect;
  };
  for (const auto& c : {Case{"Start selftest", "SELFTEST project Start mode 1 plugins 'pyplug','selftest'"},
                        Case{"Start selftest --final", "SELFTEST project Start mode 2"},
                        Case{"Start pyplug", "PYPLUG begin Start 1 ['pyplug', 'selftest']"},
                        Case{"PyStart pyplug:other", "PYPLUG other True"}}) {
    auto r = game(c.args);
    EXPECT_EQ(r.status, 0) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.expect), std::string::npos) << c.args << "\n" << r.output;
  }
  // The three lines are searched as one string, so they must follow each other directly and in
  // this order.
  auto r = game("Start pyplug:begin");
  EXPECT_NE(r.output.find("PROJECT Start\nPLUGIN pyplug\nENTRYPOINT begin\n"), std::string::npos) << r.output;
}

// The failures range from an exception inside an entry to a plugin or entry that cannot be found.
// Only a non-zero status is asked for, and the text must tell the cases apart.
TEST_F(LauncherE2E, UncaughtErrorsEndWithNonZeroStatus) {
  struct Case {
    std::string args;
    std::string expect;
  };
  for (const auto& c : {Case{"Start pyplug:broken", "RuntimeError: plugin went wrong"},
                        Case{"Start selftest:fail", "selftest failure requested"},
                        Case{"Start pyplug:missing", "has no function 'missing'"},
                        Case{"Start nosuchplugin", "Plugin 'nosuchplugin' is not in the plugin list"},
                        Case{"NoEntry selftest:nothere", "has no entry point 'nothere'"}}) {
    auto r = game(c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_NE(r.output.find(c.expect), std::string::npos) << c.args << "\n" << r.output;
  }
}

TEST_F(LauncherE2E, EntryTextFileOfAPackagedGame) {
  // A bundle: the executable, its marker, the entry-text file and the game data.
  fs::create_directories(tmp / "bundle");
  fs::copy_file(VANTLE_GAME_BIN, tmp / "bundle/Game");
  tmp.write("bundle/vantle-bundle.txt", "");
  // No entry point is named here, so the START line of the project's project.txt supplies
  // selftest. The blanks in front and the newline at the end must not disturb the split into
  // arguments.
  tmp.write("bundle/entry-game.txt", "  Start --final --reportkey=abc\n");
  tmp.write("bundle/plugins/selftest/plugin.txt", "DEPENDENCIES [\n]\nGAMEENTRY \"entry\"\n");
  tmp.write("bundle/plugins/pyplug/plugin.txt", "DEPENDENCIES [\n]\nGAMEENTRY \"entry\"\n");
  tmp.write("bundle/user/Projects/Start/project.txt", "PLUGINS [\n\t\"selftest\"\n]\nSTART \"selftest\"\n");
  // The current folder is the bundle's parent and the command passes no engine folder, so the game
  // has to find its data from the place of the executable.
  auto r = runCommand("cd " + tmp.path() + " && HOME=" + tmp / "home" + " XDG_DATA_HOME=" + tmp / "xdg" + " " +
                      tmp / "bundle/Game");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("loading args from " + tmp / "bundle/entry-game.txt"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("SELFTEST project Start mode 2"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("'reportkey': '***'"), std::string::npos);
  // The closing quote ties the search to a printed value; a bare abc could also turn up in a
  // folder name.
  EXPECT_EQ(r.output.find("abc'"), std::string::npos) << "the report key is never printed";

  // The uncaught-error path also writes the day's log file.
  tmp.write("bundle/entry-game.txt", "Start selftest:fail --final");
  r = runCommand("cd " + tmp.path() + " && HOME=" + tmp / "home" + " XDG_DATA_HOME=" + tmp / "xdg" + " " +
                 tmp / "bundle/Game");
  EXPECT_NE(r.status, 0);
  fs::path logs = tmp / "xdg/Vantle/logs/vantle.game.Start";
  // Both assertions guard the read below: opening an iterator on a missing folder throws, and an
  // end iterator must not be dereferenced.
  ASSERT_TRUE(fs::is_directory(logs)) << r.output;
  ASSERT_NE(fs::directory_iterator(logs), fs::directory_iterator()) << "no log file written";
  std::string log = readFile(fs::directory_iterator(logs)->path());
  EXPECT_NE(log.find("ERROR:vantle.game.Start:Uncaught exception"), std::string::npos) << log;
  EXPECT_NE(log.find("selftest failure requested"), std::string::npos) << log;
}

// The crash entry has ctypes read from address 0, which ends the process with a segmentation fault
// that no Python except clause could catch. Both the Python report and the native stack must still
// reach the output.
TEST_F(LauncherE2E, FaultHandlerPrintsStacks) {
  auto r = game("Start pyplug:crash -faulthandler");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("Faulthandler started. "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Fatal Python error: Segmentation fault"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("native stack"), std::string::npos) << r.output;
}

TEST_F(LauncherE2E, ProfilerWritesAProfile) {
  auto r = game("Start selftest -p");
  EXPECT_EQ(r.status, 0) << r.output;
  // The text is matched letter by letter, so its spelling has to stay the same as in the program.
  EXPECT_NE(r.output.find(" TRYING OT PROFILE?? "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Profile written to " + tmp / "vantle.prof"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::exists(tmp / "vantle.prof"));
}

}  // namespace
}  // namespace launcher_e2e_test_file
