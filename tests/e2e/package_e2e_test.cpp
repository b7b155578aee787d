// A packaged game as a player gets it: scripts/package.sh installs the build's
// Game and the example game through the install rules and CPack, the archive
// is unpacked into another folder, and the unpacked Game runs there headless
// (VANTLE_LAUNCH_OPTIONS) from entry-game.txt: a replayed walk and a save from
// the menu, the screenshot read back, the save in the data folder, nothing
// written into the package or the working folder, and nothing at run time
// reaching for the checkout or Python's development files. Then the bad
// packages: a missing project or plugin, and a data folder that cannot be made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "support/capture.h"
#include "support/screenshot.h"
#include "support/test_paths.h"

namespace package_e2e_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::readFile;
using vantle::test::runCommand;
using vantle::test::shellQuote;
using vantle::test::TempDir;

namespace {

// New game on the title, right held along the road onto the lake, then the
// menu (a), down to "Save" and z.
const char* kWalkAndSave =
    "5 down z\n7 up z\n20 down RIGHT\n330 up RIGHT\n350 down a\n352 up a\n370 down DOWN\n372 up DOWN\n"
    "390 down z\n392 up z\n";
const int kWalkAndSaveFrames = 430;

// Every file below a folder with its size and change time: what a run must not alter.
std::map<std::string, std::string> listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    out[fs::relative(e.path(), root).string()] =
        std::to_string(st.st_size) + "@" + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
  }
  return out;
}

class PackagedGame : public ::testing::Test {
 protected:
  void SetUp() override {
    // Packaged from this build as it is (a Release packaging build would be too slow here).
    auto r = runCommand("VANTLE_PACKAGE_BUILD_DIR=" + shellQuote(VANTLE_BUILD_DIR) +
                        " VANTLE_PACKAGE_GENERATORS=TGZ bash " +
                        shellQuote(std::string(VANTLE_SOURCE_DIR) + "/scripts/package.sh") + " ExampleGame " +
                        shellQuote(out.path()) + " --seed=1");
    ASSERT_EQ(r.status, 0) << r.output;
    package_log = r.output;
    fs::path archive;
    for (const auto& e : fs::directory_iterator(out.path()))
      if (e.path().filename().string().find("-debug") == std::string::npos &&
          e.path().extension() == ".gz")
        archive = e.path();
    ASSERT_FALSE(archive.empty()) << r.output;
    auto u = runCommand("tar -xzf " + shellQuote(archive.string()) + " -C " + shellQuote(unpacked.path()));
    ASSERT_EQ(u.status, 0) << u.output;
    for (const auto& e : fs::directory_iterator(unpacked.path())) root = e.path();
    ASSERT_TRUE(fs::is_regular_file(root / "Game")) << "unpacked: " << root;
    fs::create_directories(cwd);
  }

  // The unpacked Game with only the environment a player's desktop would give
  // it, plus the launch options; run from an empty working folder.
  vantle::test::CommandResult play(const std::string& options, const std::string& data_home,
                                   const std::string& wrapper = "") {
    return runCommand("cd " + shellQuote(cwd) + " && env -u VANTLE_ENGINE_DIR -u PYTHONPATH -u PYTHONHOME HOME=" +
                      shellQuote(tmp / "home") + " XDG_DATA_HOME=" + shellQuote(data_home) +
                      " SDL_AUDIODRIVER=dummy VANTLE_LAUNCH_OPTIONS=" + shellQuote(options) + " " + wrapper + " " +
                      shellQuote((root / "Game").string()));
  }
  std::string walkOptions(const std::string& shot) {
    return "--uncapped --fresh --frames=" + std::to_string(kWalkAndSaveFrames) +
           " --input=" + tmp.write("walk.txt", kWalkAndSave) + " --screenshot=" + shot;
  }
  static size_t at(const std::string& out, const std::string& line) {
    size_t p = out.find(line);
    EXPECT_NE(p, std::string::npos) << "missing: " << line << "\n"
                                    << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
    return p;
  }
  static bool needsDisplay() { return !std::getenv("DISPLAY"); }

  TempDir out, unpacked, tmp;
  fs::path root;
  std::string cwd = tmp / "cwd";
  std::string package_log;
};

TEST_F(PackagedGame, ThePackageHoldsTheGameItsDataAndEntryAndNoSources) {
  at(package_log, "KiB");  // the size, reported by the script
  EXPECT_EQ(readFile((root / "entry-game.txt").string()), "ExampleGame --final --map=exvill --seed=1\n");
  EXPECT_TRUE(fs::exists(root / "vantle-bundle.txt"));
  for (const char* map : {"exvill", "exlake", "exhous"})
    EXPECT_TRUE(fs::is_regular_file(root / "user/Projects/ExampleGame/overworld25/compiled-maps" / (std::string(map) + ".velcm")))
        << map;
  for (const char* f : {"plugins/overworld25/plugin.txt", "plugins/ui2d/plugin.txt",
                        "plugins/overworld25/assets/audio/bunp.wav", "engineassets/images/debug_dot.png",
                        "user/Projects/ExampleGame/ui2d/menus/ingame.py"})
    EXPECT_TRUE(fs::is_regular_file(root / f)) << f;
  // Sources, generators, map sources and the maker's test saves stay behind.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    const std::string ext = e.path().extension().string();
    EXPECT_TRUE(ext != ".cpp" && ext != ".h" && ext != ".cc") << rel;
    EXPECT_EQ(rel.find("map-sources"), std::string::npos) << rel;
    EXPECT_EQ(rel.find("generate_"), std::string::npos) << rel;
    EXPECT_EQ(rel.find("test-save"), std::string::npos) << rel;
  }
  // Game carries no debug information, only the link to Game.debug in the other archive.
  auto sections = runCommand("readelf -S -W " + shellQuote((root / "Game").string()));
  ASSERT_EQ(sections.status, 0) << sections.output;
  EXPECT_EQ(sections.output.find(".debug_info"), std::string::npos);
  EXPECT_NE(sections.output.find(".gnu_debuglink"), std::string::npos);
  bool debug_archive = false;
  for (const auto& e : fs::directory_iterator(out.path()))
    debug_archive = debug_archive || e.path().filename().string().find("-debug.tar.gz") != std::string::npos;
  EXPECT_TRUE(debug_archive);
  // The interpreter is the runtime library, not the development one.
  auto needed = runCommand("readelf -d " + shellQuote((root / "Game").string()));
  EXPECT_NE(needed.output.find("[libpython3.11.so.1.0]"), std::string::npos) << needed.output;
}

TEST_F(PackagedGame, UnpackedElsewhereItPlaysSavesToTheDataFolderAndWritesNothingInItsOwn) {
  if (needsDisplay()) GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
  const auto before = listing(root);
  const std::string xdg = tmp / "xdg", shot = tmp / "shot.png";
  auto r = play(walkOptions(shot), xdg);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string& o = r.output;
  at(o, "VANTLE_LAUNCH_OPTIONS adds: --uncapped --fresh");
  at(o, "loading args from " + (root / "entry-game.txt").string());
  at(o, "App Bundle detected!");
  at(o, "Running in GAME mode");
  at(o, "EXAMPLE entered the lake on exl001");
  at(o, "Menu: saved on exlake");

  // The save and the settings under "Vantle Saves", the log folder under "Vantle".
  const std::string save = readFile(xdg + "/Vantle Saves/ExampleGame/None.velsv");
  EXPECT_NE(save.find("map \"exlake\""), std::string::npos) << save;
  EXPECT_TRUE(fs::is_regular_file(xdg + "/Vantle Saves/ExampleGame/settings.velsv"));
  EXPECT_TRUE(fs::is_directory(xdg + "/Vantle/logs/vantle.game.ExampleGame"));
  // Nothing written into the package, nor into the working folder.
  EXPECT_EQ(listing(root), before);
  EXPECT_TRUE(fs::is_empty(cwd));
  EXPECT_FALSE(fs::exists(tmp / "home/.local")) << "wrote under HOME instead of XDG_DATA_HOME";

  // The last frame: the lake beside the road, at the window's size (256 x 192 at scale 2).
  auto img = vantle::test::loadShot(shot);
  ASSERT_FALSE(img.empty()) << shot;
  EXPECT_EQ(img.w, 512);
  EXPECT_EQ(img.h, 384);
  int grass = 0, blue = 0;
  for (const auto& p : img.px) {
    grass += p[1] > p[0] + 30 && p[1] > p[2] + 30;
    blue += p[2] > p[0] + 40 && p[2] > p[1];
  }
  const double n = double(img.px.size());
  EXPECT_GT(grass / n, 0.15) << "grass " << grass / n;
  EXPECT_GT(blue / n, 0.05) << "sky and water " << blue / n;
}

TEST_F(PackagedGame, NothingAtRunTimeReachesForTheCheckoutOrPythonDevelopmentFiles) {
  if (needsDisplay()) GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
  auto probe = runCommand("strace -f -qq -e trace=%file -o /dev/null true");
  ASSERT_EQ(probe.status, 0) << "strace (scripts/install-deps.sh) cannot trace here: " << probe.output;
  const std::string trace = tmp / "files.trace";
  auto r = play("--uncapped --fresh --frames=120 --input=" + tmp.write("walk.txt", kWalkAndSave), tmp / "xdg",
                "strace -f -qq --seccomp-bpf -e trace=%file -o " + shellQuote(trace));
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string files = readFile(trace);
  ASSERT_NE(files.find((root / "user/Projects/ExampleGame/project.txt").string()), std::string::npos)
      << "the trace does not show the game's own files";
  const std::string checkout = fs::canonical(VANTLE_SOURCE_DIR).string();
  for (const std::string& forbidden :
       {"\"" + checkout + "/", "\"" + checkout + "\"", std::string("\"/usr/include/"), std::string("config-3.11"),
        std::string("libpython3.11.so\""), std::string("pyconfig.h"), std::string("python3.11-config")}) {
    size_t p = files.find(forbidden);
    EXPECT_EQ(p, std::string::npos) << forbidden << " in: "
                                    << files.substr(files.rfind('\n', p == std::string::npos ? 0 : p) + 1, 300);
  }
}

TEST_F(PackagedGame, AMissingProjectOrPluginNamesItAndTheFolderSearched) {
  struct Case {
    const char* what;
    std::string entry;             // entry-game.txt
    std::string plugins;           // PLUGINS of project.txt, empty: as packaged
    std::vector<std::string> say;  // all in the output
  };
  const std::string p = root.string();
  const std::string project_txt = readFile((root / "user/Projects/ExampleGame/project.txt").string());
  const std::vector<Case> cases = {
      {"missing project", "Nowhere --final\n", "",
       {"Project's project.txt file not found or unreadable", p + "/user/Projects/Nowhere/project.txt"}},
      {"missing entry plugin", "ExampleGame sparkles --final\n", "",
       {"Plugin 'sparkles' is not in the plugin list of project ExampleGame", "looked up in " + p + "/plugins"}},
      {"missing listed plugin", "ExampleGame --final\n", "\"overworld25\"\n\t\"sparkles\"",
       {"Plugin 'sparkles' not found: there is no " + p + "/plugins/sparkles/plugin.txt",
        "looked up in " + p + "/plugins"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(root / "entry-game.txt", std::ios::binary) << c.entry;
    std::string text = project_txt;
    if (!c.plugins.empty()) {
      const size_t a = text.find("PLUGINS [") + 9, b = text.find("]", a);
      text = text.substr(0, a) + "\n\t" + c.plugins + "\n" + text.substr(b);
    }
    std::ofstream(root / "user/Projects/ExampleGame/project.txt", std::ios::binary) << text;
    auto r = play("--frames=5", tmp / "xdg");
    EXPECT_EQ(r.status, 1) << r.output;
    for (const auto& line : c.say) at(r.output, line);
  }
}

TEST_F(PackagedGame, AnUnwritableDataFolderIsReportedAndTheGamePlaysOnWithoutSaving) {
  if (needsDisplay()) GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
  // Below a plain file: no folder can be made there, not even by root.
  tmp.write("blocked", "a file, not a folder\n");
  const std::string xdg = tmp / "blocked/xdg", shot = tmp / "shot.png";
  const auto before = listing(root);
  auto r = play(walkOptions(shot), xdg);
  ASSERT_EQ(r.status, 0) << r.output;
  // Said at the start (the log folder), and again when the menu saves.
  at(r.output, "Cannot create the data folder " + xdg + "/Vantle/logs/vantle.game.ExampleGame (Not a directory)");
  at(r.output, "The settings could not be saved to " + xdg + "/Vantle Saves/ExampleGame/settings.velsv");
  // The walk went on after the refused save, to the last frame and its screenshot.
  at(r.output, "EXAMPLE entered the lake on exl001");
  EXPECT_EQ(r.output.find("Menu: saved on"), std::string::npos);
  EXPECT_FALSE(vantle::test::loadShot(shot).empty());
  // Nor did the save fall back into the package.
  EXPECT_EQ(listing(root), before);
}

}  // namespace
}  // namespace package_e2e_test_file
