// The application object: folder rules, project and plugin files, settings,
// saves and their type check, log files, start.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <filesystem>

#include "engineassets/data/velapp.h"
#include "engineassets/data/velson.h"
#include "support/capture.h"

namespace velapp_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
namespace py = pybind11;
using namespace vantle;
using vantle::test::captureStdout;
using vantle::test::readFile;
using vantle::test::TempDir;

namespace {

// Thrown in place of ending the process, so a test can catch the exit and check its status.
struct ExitCalled {
  int status;
};

// A throwaway machine: an engine folder, a bundle folder, a home and a data folder.
class AppFixture : public ::testing::Test {
 protected:
  // Saves the global state that the tests change, then lays out the engine folder. The plugins
  // form a graph with a cycle (a needs b, b needs a) and a shared dependency (d, needed by b and
  // c).
  void SetUp() override {
    saved_exit_ = processExit();
    // The throw leaves the code that asked to exit, just as a real exit would never return to it.
    processExit() = [](int status) { throw ExitCalled{status}; };
    saved_args_ = G().args_text;
    saved_app_ = G().vantle;
    G().argsFromText("Proj x");
    tmp.write("engine/engineassets/.keep", "");
    tmp.write("engine/user/Projects/Proj/project.txt", "PLUGINS [\n\t\"a\"\n]\nSTART \"a\"\n");
    tmp.write("engine/plugins/a/plugin.txt", "DEPENDENCIES [\n\t\"b\"\n\t\"c\"\n]\nGAMEENTRY \"entry\"\n");
    tmp.write("engine/plugins/b/plugin.txt", "DEPENDENCIES [\n\t\"a\"\n\t\"d\"\n]\n");
    tmp.write("engine/plugins/c/plugin.txt", "DEPENDENCIES [\n\t\"d\"\n]\n");
    tmp.write("engine/plugins/d/plugin.txt", "DEPENDENCIES [\n]\n");
    fs::create_directories(tmp / "home");
  }
  // The exit function, arguments and current application are process-wide, so they go back to
  // their old values for the tests that run next.
  void TearDown() override {
    processExit() = saved_exit_;
    G().args_text = saved_args_;
    G().vantle = saved_app_;
  }

  // Describes the machine to VelApp through folders under tmp. A packaged run has its executable
  // in the bundle folder, next to the marker file, with its own projects, account and plugin; an
  // unpackaged one runs from engine/build.
  AppEnvironment env(bool packaged) {
    AppEnvironment e;
    e.system_name = "linux";
    e.exe_dir = packaged ? tmp / "bundle" : tmp / "engine/build";
    e.cwd = tmp / "engine";
    e.home = tmp / "home";
    e.xdg_data_home = tmp / "xdg";
    if (packaged) {
      tmp.write("bundle/vantle-bundle.txt", "");
      tmp.write("bundle/user/Projects/Proj/project.txt", "PLUGINS [\n]\n");
      tmp.write("bundle/user/Projects/ExampleGame/project.txt", "PLUGINS [\n]\n");
      tmp.write("bundle/user/Accounts/0/data", "displayname \"Tester\"\n");
      tmp.write("bundle/plugins/a/plugin.txt", "DEPENDENCIES [\n]\n");
    } else {
      fs::create_directories(e.exe_dir);
    }
    return e;
  }

  // Pass std::nullopt to build without a project. The arguments and any extra files must be in
  // place before the call, because the constructor already reads them.
  std::shared_ptr<VelApp> make(bool packaged, int mode, std::optional<std::string> project = "Proj") {
    std::shared_ptr<VelApp> app;
    // Replaced on every call, so last_output holds only what the newest construction printed.
    last_output = captureStdout([&] { app = std::make_shared<VelApp>(G(), project, mode, env(packaged)); });
    return app;
  }

  TempDir tmp;
  std::string last_output;

 private:
  ExitFn saved_exit_;
  std::optional<std::string> saved_args_;
  VelApp* saved_app_ = nullptr;
};

// One row of the folder table: how the program runs, and where each kind of file must then be.
struct FolderCase {
  std::string name;
  bool packaged;
  int mode;
  std::string engine;    // relative to the temporary root
  std::string project;
  std::string settings;
  std::string save;      // slot "None"
  std::string local;     // "" when there is none
};

class FolderRules : public AppFixture, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderRules, Paths) {
  const auto& c = GetParam();
  if (c.packaged && c.mode != GAME) {
    // The bundle's project is copied only for the example game; put ours in place.
    tmp.write("xdg/Vantle/user/Projects/Proj/project.txt", "PLUGINS [\n]\n");
  }
  auto app = make(c.packaged, c.mode);
  // The table holds relative paths because the temporary root is only known at run time.
  auto rel = [&](const std::string& p) { return tmp.path() + "/" + p; };
  EXPECT_EQ(app->bundled, c.packaged);
  EXPECT_EQ(app->engine_dir, rel(c.engine));
  EXPECT_EQ(app->project_folder_path({"project.txt"}), rel(c.project) + "/project.txt");
  std::string settings, save;
  captureStdout([&] {
    settings = app->gameSettingsPath();
    save = app->gameSavePath();
  });
  EXPECT_EQ(settings, rel(c.settings));
  EXPECT_EQ(save, rel(c.save));
  // Only the unpackaged test run has no local data folder; the other three rows share xdg/Vantle.
  auto local = app->getLocalDataFolder();
  if (c.local.empty()) {
    EXPECT_FALSE(local.has_value());
  } else {
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(*local, rel(c.local));
    EXPECT_TRUE(fs::is_directory(*local)) << "created on use";
  }
}

// An unpackaged test run keeps settings and save inside the project folder, under test- names. The
// other rows put them in a separate saves folder, one subfolder per project. A packaged game reads
// its project from the bundle, while a packaged test run works on the copy in the local data
// folder. A save path asked for without an id uses the name None.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderRules,
    ::testing::Values(
        FolderCase{"unpackaged_test", false, GAME_TEST, "engine", "engine/user/Projects/Proj",
                   "engine/user/Projects/Proj/test-settings.velsv", "engine/user/Projects/Proj/test-save.velsv", ""},
        FolderCase{"unpackaged_game", false, GAME, "engine", "engine/user/Projects/Proj",
                   "xdg/Vantle Saves/Proj/settings.velsv", "xdg/Vantle Saves/Proj/None.velsv", "xdg/Vantle"},
        FolderCase{"packaged_game", true, GAME, "bundle", "bundle/user/Projects/Proj",
                   "xdg/Vantle Saves/Proj/settings.velsv", "xdg/Vantle Saves/Proj/None.velsv", "xdg/Vantle"},
        FolderCase{"packaged_test", true, GAME_TEST, "xdg/Vantle", "xdg/Vantle/user/Projects/Proj",
                   "xdg/Vantle Saves/Proj/settings.velsv", "xdg/Vantle Saves/Proj/None.velsv", "xdg/Vantle"}),
    [](const auto& info) { return info.param.name; });

// With no XDG data folder set, the standard default below the home folder applies. The test builds
// the application itself because make always fills that field in.
TEST_F(AppFixture, DefaultLocalDataFolderIsUnderHome) {
  auto e = env(false);
  e.xdg_data_home.clear();
  std::shared_ptr<VelApp> app;
  captureStdout([&] { app = std::make_shared<VelApp>(G(), "Proj", GAME, e); });
  EXPECT_EQ(*app->getLocalDataFolder(), tmp / "home/.local/share/Vantle");
}

// Both ids lead to test-save.velsv, so the id plays no part in the file name in this mode.
TEST_F(AppFixture, UnpackagedTestRunUsesOneSaveFileForEverySlot) {
  auto app = make(false, GAME_TEST);
  captureStdout([&] {
    EXPECT_EQ(app->gameSavePath(Value(3)), app->gameSavePath(Value("slot")));
  });
}

TEST_F(AppFixture, PackagedSlotFilesAreNamedAfterTheId) {
  auto app = make(true, GAME);
  captureStdout([&] {
    EXPECT_EQ(app->gameSavePath(Value(3)), tmp / "xdg/Vantle Saves/Proj/3.velsv");
    EXPECT_EQ(app->gameSavePath(Value("b")), tmp / "xdg/Vantle Saves/Proj/b.velsv");
  });
}

TEST_F(AppFixture, SaveIdsArePlainNamesInEveryMode) {
  // The test mode is included although its file name ignores the id: a bad id has to be refused
  // there too.
  for (int mode : {GAME, GAME_TEST}) {
    auto app = make(false, mode);
    captureStdout([&] {
      for (const Value& ok : {Value(3), Value(-1), Value("slot_2"), Value("a-b"), Value(true)})
        EXPECT_NO_THROW(app->gameSavePath(ok)) << str(ok);
      const std::string outside = tmp / "outside";
      // Besides folder parts and an absolute path, the refused ids include an empty one, a space,
      // a fraction (1.5 would bring a dot into the name) and a trailing newline, which is easy to
      // miss when checking text up to its line end.
      for (const Value& bad : {Value("../x"), Value(outside), Value(""), Value("a/b"), Value("a b"), Value(1.5),
                               Value(".."), Value("slot\n")}) {
        // Asking for the path, saving and loading must each refuse the id, since scripts and the
        // engine can enter by any of them.
        EXPECT_THROW(app->gameSavePath(bad), std::invalid_argument) << str(bad);
        EXPECT_THROW(app->save(bad), std::invalid_argument) << str(bad);
        EXPECT_THROW(app->load(bad), std::invalid_argument) << str(bad);
      }
      try {
        app->save(Value("../x"));
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Save id must be a plain name of letters, digits, - and _, not '../x'");
      }
    });
    // Nothing was written for the refused ids: not even the settings a save writes first.
    EXPECT_FALSE(fs::exists(tmp / "outside.velsv"));
    // This is where ../x would have ended up, one level above the project's save folder.
    EXPECT_FALSE(fs::exists(tmp / "xdg/Vantle Saves/x.velsv"));
    EXPECT_FALSE(fs::exists(tmp / "xdg/Vantle Saves/Proj/settings.velsv")) << mode;
    EXPECT_FALSE(fs::exists(tmp / "engine/user/Projects/Proj/test-settings.velsv")) << mode;
  }
}

// An option without a value, such as --final, is stored as True. The report key is masked only in
// the printed line; the parsed arguments keep it.
TEST_F(AppFixture, ConstructionLinesAndMaskedReportKey) {
  G().argsFromText("Proj x --reportkey=hunter2 --final");
  auto app = make(false, GAME);
  EXPECT_NE(last_output.find("Running in GAME mode"), std::string::npos);
  EXPECT_NE(last_output.find("platform detect linux\nfinal platform: linux unknown\n"), std::string::npos);
  EXPECT_NE(last_output.find("Command line run detected!"), std::string::npos);
  EXPECT_NE(last_output.find("ARGS {'reportkey': '*******', 'final': True}\n"), std::string::npos) << last_output;
  // Searches the whole construction output, not just the ARGS line.
  EXPECT_EQ(last_output.find("hunter2"), std::string::npos);
  EXPECT_EQ(app->args.text("reportkey"), "hunter2") << "the key itself is still there for the report";
  // Construction registers the application globally; TearDown puts the earlier one back.
  EXPECT_EQ(G().vantle, app.get());
}

TEST_F(AppFixture, MissingProjectFileEndsWithStatus1) {
  // Starts at -1 so that a run in which the exit was never requested cannot pass for status 0 or
  // 1.
  int status = -1;
  std::string out = captureStdout([&] {
    try {
      // The exit happens inside the constructor, so the exception leaves it and no application
      // object comes into being.
      VelApp app(G(), "Nope", GAME_TEST, env(false));
    } catch (const ExitCalled& e) {
      status = e.status;
    }
  });
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("Project's project.txt file not found or unreadable - please check the file exists at " +
                     (tmp / "engine/user/Projects/Nope/project.txt")),
            std::string::npos);
}

TEST_F(AppFixture, MalformedProjectFileNamesTheReadError) {
  // The list is never closed, so the file exists but cannot be parsed. The run still ends with
  // status 1, and the message has to name the file.
  tmp.write("engine/user/Projects/Bad/project.txt", "PLUGINS [\n\t\"a\"\n");
  int status = -1;
  std::string out = captureStdout([&] {
    try {
      VelApp app(G(), "Bad", GAME_TEST, env(false));
    } catch (const ExitCalled& e) {
      status = e.status;
    }
  });
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("ERROR:"), std::string::npos) << out;
  EXPECT_NE(out.find("Bad/project.txt"), std::string::npos);
}

// Running without a project is allowed: construction finishes with project_data unset instead of
// exiting.
TEST_F(AppFixture, NoProject) {
  auto app = make(false, GAME, std::nullopt);
  EXPECT_FALSE(app->project_data.has_value());
  EXPECT_NE(last_output.find("No project data loaded!"), std::string::npos);
}

// From a come b and c; b adds d and its link back to a is skipped as already seen; c adds nothing
// new. The order is therefore a, b, c, d, where going depth first would give a, b, d, c.
TEST_F(AppFixture, PluginListIsBreadthFirstAndReadOnce) {
  auto app = make(false, GAME_TEST);
  const Map& plugins = app->loadPluginList();
  std::vector<std::string> order;
  for (const auto& [k, v] : plugins) order.push_back(k.text());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
  // Computed once: later calls read no files.
  fs::remove_all(tmp / "engine/plugins");
  EXPECT_EQ(app->loadPluginList().size(), 4u);
  // With the folders gone, this fails while the kept list above still answers.
  EXPECT_THROW(app->getPluginData("a"), std::exception) << "getPluginData reads anew";
}

TEST_F(AppFixture, PluginFileErrorsNameTheFile) {
  struct Case {
    std::string content;
    std::string expect;
  };
  // The first file has an unclosed list and must be named by its path; the second parses but lacks
  // the key, which the message must mention.
  for (const auto& c : {Case{"DEPENDENCIES [\n\t\"b\"\n", "engine/plugins/a/plugin.txt"},
                        Case{"GAMEENTRY \"x\"\n", "DEPENDENCIES"}}) {
    tmp.write("engine/plugins/a/plugin.txt", c.content);
    // Each content needs a new application, because a plugin list is read only once per
    // application.
    auto app = make(false, GAME_TEST);
    try {
      app->loadPluginList();
      ADD_FAILURE() << "no error for " << c.content;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
  }
  // Here a itself is valid, but it depends on a plugin that has no folder, and the list refuses to
  // load rather than leave it out.
  tmp.write("engine/plugins/a/plugin.txt", "DEPENDENCIES [\n\t\"missing\"\n]\n");
  auto app = make(false, GAME_TEST);
  EXPECT_THROW(app->loadPluginList(), std::exception);
}

TEST_F(AppFixture, SettingsAndSavesRoundTripThroughFiles) {
  auto app = make(false, GAME);
  double now = 1000.0;
  // A hand-driven clock makes the play time exact: load at 1000, save at 1060, so 60 seconds are
  // stored.
  app->clock = [&] { return now; };
  captureStdout([&] {
    // No files exist yet, so this also covers a first start; it sets the point from which play
    // time is counted.
    app->load();
    app->setGameSetting("volume", Value(0.5));
    app->setGameSetting(Key(7), Value(List{Value(1), Value("x")}), true);
    app->setSaveVar("map", Value("town"));
    app->setSaveVar("flags", Value(Map{{"door", Value(true)}, {"count", Value(List{Value(1), Value(2)})}}));
    now += 60;
    app->save();
  });
  // A second application on the same folders has nothing in memory, so the values below can only
  // come from the files. The number 7 must come back as a number key, not as text.
  auto again = make(false, GAME);
  captureStdout([&] { again->load(); });
  EXPECT_EQ(again->getGameSetting("volume"), Value(0.5));
  EXPECT_EQ(again->getGameSetting(Key(7)), Value(List{Value(1), Value("x")}));
  EXPECT_EQ(again->getSaveVar("map"), Value("town"));
  EXPECT_EQ(again->getSaveVar("flags").asMap().at("count"), Value(List{Value(1), Value(2)}));
  EXPECT_NEAR(again->getSaveVar("playtime").asNumber(), 60.0, 1e-9);
  EXPECT_EQ(again->getSaveVar("missing", Value(5)), Value(5));
  // Nothing but the two files was left in the folder (no temporary files).
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp / "xdg/Vantle Saves/Proj"))
    names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"None.velsv", "settings.velsv"}));
}

// Loading at 50 and saving at 110 gives 60; saving again at 140 must add only the 30 since the
// last save, giving 90. Counting from the load each time would give 60 + 90 = 150.
TEST_F(AppFixture, PlayTimeAddsUpAcrossSaves) {
  auto app = make(false, GAME_TEST);
  double now = 50.0;
  app->clock = [&] { return now; };
  captureStdout([&] {
    app->loadGame();
    now += 60;
    app->saveGame();
    EXPECT_NEAR(app->getSaveVar("playtime").asNumber(), 60, 1e-9);
    now += 30;
    app->saveGame();
    EXPECT_NEAR(app->getSaveVar("playtime").asNumber(), 90, 1e-9);
  });
  EXPECT_NE(readFile(tmp / "engine/user/Projects/Proj/test-save.velsv").find("playtime 90.0"), std::string::npos);
}

// Without a load there is no starting point, so play time stays at 0.0 instead of taking in the
// clock's whole reading.
TEST_F(AppFixture, SaveWithoutLoadCountsNoTime) {
  auto app = make(false, GAME_TEST);
  captureStdout([&] { EXPECT_NO_THROW(app->saveGame()); });
  EXPECT_EQ(app->getSaveVar("playtime"), Value(0.0));
}

// The check goes down through lists and maps, so a None at any depth refuses the whole value, and
// the message names the inner type. It runs before storing, which is why the key must not exist
// afterwards.
TEST_F(AppFixture, TypeCheckRejectsAndLeavesMapsAlone) {
  auto app = make(false, GAME_TEST);
  struct Case {
    Value value;
    bool ok;
  };
  for (const auto& c : {Case{Value(), false}, Case{Value(List{Value(1), Value()}), false},
                        Case{Value(Map{{"a", Value(List{Value(1.5), Value(2)})}}), true},
                        Case{Value(Bytes{"\x01"}), true}, Case{Value(Map{{"a", Value(Map{{"b", Value()}})}}), false}}) {
    if (c.ok) {
      // Accepted values go under another key, so finding bad in the map can only mean that a
      // refused value was stored.
      EXPECT_NO_THROW(app->setSaveVar("k", c.value));
    } else {
      try {
        app->setSaveVar("bad", c.value);
        ADD_FAILURE() << repr(c.value);
      } catch (const SaveTypeError& e) {
        EXPECT_STREQ(e.what(), "Only basic variable types can be saved - tried to store NoneType");
      }
      EXPECT_FALSE(app->SAVE_VARS.contains("bad"));
      EXPECT_THROW(captureStdout([&] { app->setGameSetting("bad", c.value); }), SaveTypeError);
      EXPECT_FALSE(app->GAME_SETTINGS.contains("bad"));
    }
  }
}

TEST_F(AppFixture, BrokenSaveFileIsReportedSetAsideAndLeavesMapEmpty) {
  // The blank line between the two entries is what makes the reader reject this file.
  const std::string path = tmp.write("engine/user/Projects/Proj/test-save.velsv", "a 1\n\nb 2\n");
  auto app = make(false, GAME_TEST);
  std::string out = captureStdout([&] {
    // A variable set before the load must not survive it, even when the load fails; otherwise old
    // values would mix with a broken save.
    app->setSaveVar("stale", Value(1));
    EXPECT_NO_THROW(app->loadGame());
  });
  EXPECT_TRUE(app->SAVE_VARS.empty());
  EXPECT_FALSE(app->save_problem.empty());
  EXPECT_NE(out.find("ERROR:"), std::string::npos) << out;
  // Kept beside itself, so a later save does not overwrite the player's file.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(vantle::test::readFile(path + ".damaged"), "a 1\n\nb 2\n");
  // The next good load clears the reason.
  captureStdout([&] { app->loadGame(); });
  // The damaged file was moved aside, so this load finds no file, which counts as a good load and
  // empties the reason.
  EXPECT_TRUE(app->save_problem.empty());
}

// The script sees the refusal as a TypeError that names the Python class of the inner value, such
// as Thing inside a dict. Tuples and sets are accepted but come back as lists, and setTempVar
// without a value stores True.
TEST_F(AppFixture, ScriptTypeCheckNamesTheScriptType) {
  auto app = make(false, GAME_TEST);
  py::dict scope;
  scope["app"] = py::cast(app);
  py::exec(R"(
class Thing: pass
errors = []
for value in [None, [1, None], {'a': Thing()}, object()]:
    try:
        app.setSaveVar('k', value)
    except TypeError as e:
        errors.append(str(e))
app.setSaveVar('ok', {'a': [1, 2], 'b': (3.5, 'x'), 'c': {4}})
ok = app.getSaveVar('ok')
missing = app.getSaveVar('nope', 'dflt')
app.setTempVar('t')
temp = app.getTempVar('t')
)", scope);
  std::vector<std::string> errors = scope["errors"].cast<std::vector<std::string>>();
  const std::string prefix = "Only basic variable types can be saved - tried to store ";
  EXPECT_EQ(errors, (std::vector<std::string>{prefix + "NoneType", prefix + "NoneType", prefix + "Thing",
                                              prefix + "object"}));
  EXPECT_EQ(py::repr(scope["ok"]).cast<std::string>(), "{'a': [1, 2], 'b': [3.5, 'x'], 'c': [4]}");
  EXPECT_EQ(scope["missing"].cast<std::string>(), "dflt");
  EXPECT_TRUE(scope["temp"].cast<bool>());
}

TEST_F(AppFixture, PackagedSetupCopiesOnceAndChecksVersion) {
  // Written before the first run, so setup meets a plugins folder that is already there: it leaves
  // that alone but still copies the example project and the account.
  tmp.write("xdg/Vantle/plugins/a/plugin.txt", "old");
  auto app = make(true, GAME_TEST, "ExampleGame");
  EXPECT_EQ(app->bundle_version, std::optional<std::string>("1"));
  EXPECT_EQ(readFile(tmp / "xdg/Vantle/plugins/a/plugin.txt"), "old") << "existing plugins are never replaced";
  EXPECT_EQ(readFile(tmp / "xdg/Vantle/bundle_version"), "1");
  EXPECT_TRUE(fs::exists(tmp / "xdg/Vantle/user/Projects/ExampleGame/project.txt"));
  EXPECT_TRUE(fs::exists(tmp / "xdg/Vantle/user/Accounts/0/data"));
  EXPECT_NE(last_output.find("App Bundle detected!"), std::string::npos);
  EXPECT_NE(last_output.find("Moving data to"), std::string::npos);
  // The stored version no longer matches the bundle's 1, so the second construction must report
  // it. Its result is not needed, only the last_output it leaves behind.
  tmp.write("xdg/Vantle/bundle_version", "2\n");
  make(true, GAME_TEST, "ExampleGame");
  EXPECT_NE(last_output.find("Bundle version mismatch!"), std::string::npos);
}

TEST_F(AppFixture, PackagedRunsLogErrorsToADailyFile) {
  auto app = make(true, GAME);
  ASSERT_TRUE(app->logging_to_file);
  EXPECT_EQ(fs::path(app->log_file).parent_path(), fs::path(tmp / "xdg/Vantle/logs/vantle.game.Proj"));
  // The name changes with the day, so only its length is compared: ten characters of date plus
  // .txt make 14. The folder above it carries the mode and the project name.
  EXPECT_EQ(fs::path(app->log_file).filename().string().size(), std::string("2026-01-01.txt").size());
  captureStdout([] { G().error("disk", "full"); });
  // The two parts are joined by a space, and a blank line ends each entry.
  EXPECT_EQ(readFile(app->log_file), "disk full\n\n");
  auto unpacked = make(false, GAME);
  EXPECT_FALSE(unpacked->logging_to_file);
}

TEST_F(AppFixture, StartChecksTheWindowType) {
  auto app = make(false, GAME_TEST);
  int status = -1;
  std::string out = captureStdout([&] {
    try {
      // An unknown type prints one line and exits with status 1 before any engine is made.
      app->start("gtk");
    } catch (const ExitCalled& e) {
      status = e.status;
    }
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "windowtype gtk not recognised.\n");

  // Stands in for a real window and records what start passes to it.
  struct FakeEngine : EngineBase {
    int w, h;
    bool report;
  };
  // A copy of the shared table of window types, put back at the end because the sdl entry is
  // replaced for this test.
  auto saved = AppHooks::windowTypes();
  AppHooks::windowTypes()["sdl"] = [](VelApp&, int w, int h, bool r) {
    auto e = std::make_shared<FakeEngine>();
    e->w = w, e->h = h, e->report = r;
    return e;
  };
  // The application takes its arguments at construction, so the option must be set before app2 is
  // made; it arrives at the factory as the report flag.
  G().argsFromText("Proj x --auto-report");
  auto app2 = make(false, GAME_TEST);
  auto engine = std::dynamic_pointer_cast<FakeEngine>(app2->start("sdl"));
  ASSERT_TRUE(engine);
  // No size was given, so start passes its default of 256 by 384.
  EXPECT_EQ(engine->w, 256);
  EXPECT_EQ(engine->h, 384);
  EXPECT_TRUE(engine->report);
  app2->quit();
  // Quitting the application stops the engine it started by clearing its going flag.
  EXPECT_EQ(engine->going.load(), 0);
  AppHooks::windowTypes() = saved;
}

TEST(AtomicWrite, ReplacesWholeAndKeepsOldOnFailure) {
  TempDir tmp;
  std::string path = tmp / "save.velsv";
  writeFileAtomically(path, "first");
  writeFileAtomically(path, "second");
  EXPECT_EQ(readFile(path), "second");
  // A target that cannot be replaced (a folder) fails and leaves no temporary file.
  fs::create_directories(tmp / "dir");
  // A file cannot be moved over an existing folder, so the final step of the write fails.
  EXPECT_THROW(writeFileAtomically(tmp / "dir", "x"), std::system_error);
  size_t count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path())) ++count;
  // Only save.velsv and dir may remain; a leftover temporary file beside the target would make it
  // three.
  EXPECT_EQ(count, 2u);
}

}  // namespace
}  // namespace velapp_test_file
