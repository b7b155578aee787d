// Hostile map scripts in the real Game: each line of the table is the onLoad
// script of a map compiled for the run. Every attempt to reach the system,
// the interpreter's internals or the raw game objects is refused with its
// message, creates no file, and the game goes on (its onEnter and minute
// scripts still run). An endless loop is stopped by the time limit of the
// fixture's settings, also when it swallows the interruption.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <set>

#include "support/capture.h"
#include "support/overworld_project.h"
#include "support/test_paths.h"

namespace sandbox_e2e_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::runCommand;
using vantle::test::shellQuote;
using vantle::test::TempDir;

namespace {

// One row of the table. Rows are filled by position, so the order of the fields matters: a row
// that ends in "true" sets only final_mode and still expects a refusal, while one that must run
// without an error has to spell out "false, false" to reach refused.
struct Case {
  const char* what;
  std::string script;                 // lines split at '\n'; @TMP@ is the run's folder
  // Each text is searched for on its own, so their order does not matter, and an empty list checks
  // nothing.
  std::vector<std::string> expected;  // in the output
  bool final_mode = false;
  // This works both ways: with false, a reported error fails the case.
  bool refused = true;  // a "Scripting error:" must be reported
};

// Every file below the folder with its size and time, to see what a run wrote.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Only regular files are recorded, so a new empty folder goes unnoticed.
    if (!it->is_regular_file()) continue;
    // The stamp reads "size@ticks". With the time in it, a file rewritten at the same length still
    // differs.
    out[fs::relative(it->path(), root).string()] =
        std::to_string(it->file_size()) + "@" + std::to_string(it->last_write_time().time_since_epoch().count());
  }
  return out;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. With "/t" for "@TMP@", "a@TMP@b" is changed at position 1 and searched
  // on from position 3. The searched text must not be empty, since that matches everywhere and the
  // loop would not end.
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// What a worker thread hands back to the test. It carries the folder along with the output,
// because the checks still look for files on disk after runCase has returned.
struct GameRun {
  vantle::test::CommandResult result;
  std::vector<std::string> new_files;
  std::shared_ptr<TempDir> dir;  // kept until the checks are done
  std::string tmp;
};

// Stages the fixture, compiles its map with the case's onLoad script and
// runs the game for 12 frames with a game minute of 5 frames.
GameRun runCase(const Case& c) {
  GameRun run;
  // The returned run shares ownership of the folder, so the reference below stays valid throughout
  // and the folder outlives this function.
  run.dir = std::make_shared<TempDir>();
  const TempDir& tmp = *run.dir;
  const fs::path engine = fs::path(tmp.path()) / "engine";
  vantle::test::copyCheckoutFolder(fs::path(VANTLE_FIXTURES_DIR) / "sandbox/user", engine / "user");
  const fs::path src(VANTLE_SOURCE_DIR);
  for (const char* plugin : {"overworld25", "ui2d"}) {
    vantle::test::copyCheckoutFolder(src / "plugins" / plugin / "assets", engine / "plugins" / plugin / "assets");
    // A plain file copy needs its target folder to exist, so the assets are copied first, which
    // creates the plugin's folder.
    fs::copy(src / "plugins" / plugin / "plugin.txt", engine / "plugins" / plugin / "plugin.txt");
  }
  vantle::test::copyCheckoutFolder(src / "engineassets/images", engine / "engineassets/images");
  const fs::path project = engine / "user/Projects/Sandbox/overworld25";
  fs::create_directories(project / "pictures");
  fs::copy(fs::path(VANTLE_FIXTURES_DIR) / "owgame/user/Projects/OwGame/overworld25/pictures/tiles.png",
           project / "pictures/tiles.png");
  std::string lines;
  // The folder's path is put in before the split, so it becomes part of the line that uses it.
  std::istringstream in(replaceAll(c.script, "@TMP@", tmp.path()));
  // Each script line becomes one quoted, indented line of the map source: "import
  // os\nos.system(...)" gives two. A newline at the very end adds no empty line.
  for (std::string l; std::getline(in, l);) lines += "\t\t\"" + l + "\"\n";
  const fs::path source = project / "map-sources/sbmap.velson";
  std::string map = vantle::test::readFile(source.string());
  // 9 is the length of the marker with its newline, which the inserted lines replace with newlines
  // of their own. If the fixture lost the marker, find would give npos and replace would throw.
  map.replace(map.find("@ONLOAD@\n"), 9, lines);
  tmp.write(fs::relative(source, tmp.path()).string(), map);
  fs::create_directories(project / "compiled-maps");
  auto compiled = runCommand(VANTLE_TOOL_BIN + " mapc " + shellQuote(source.string()) + " -o " +
                             shellQuote((project / "compiled-maps/sbmap.velcm").string()));
  // An ASSERT cannot be used in a function that returns a value, so the game is still started
  // after a failed compile. In the table test this runs on a worker thread, where the case's
  // SCOPED_TRACE does not apply, so the failure does not name the case.
  EXPECT_EQ(compiled.status, 0) << compiled.output;

  // Taken after the last staging step and before the game starts. Taken any earlier, the compiled
  // map would count as a file the game wrote.
  const auto before = filesBelow(tmp.path());
  run.tmp = tmp.path();
  // Both home folders lie inside the run's folder, so what the game writes there shows up in the
  // comparison too.
  run.result = runCommand("cd " + tmp.path() + " && SDL_AUDIODRIVER=dummy HOME=" + tmp / "home" + " XDG_DATA_HOME=" +
                          tmp / "xdg" + " VANTLE_ENGINE_DIR=" + engine.string() + " " + VANTLE_GAME_BIN +
                          " Sandbox overworld25 --map=sbmap --frames=12 --minute-frames=5" +
                          (c.final_mode ? " --final" : ""));
  for (const auto& [path, stamp] : filesBelow(tmp.path())) {
    auto it = before.find(path);
    // A path counts when it is new or its stamp has changed. Files the game deleted are not
    // reported.
    if (it == before.end() || it->second != stamp) run.new_files.push_back(path);
  }
  return run;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

}  // namespace

TEST(SandboxE2E, HostileMapScriptsAreRefusedAndTheGameGoesOn) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
  const std::string priv_read = " is private and cannot be read!";
  // The worker threads read this table by reference, so it must stay unchanged until the last
  // batch is done.
  const std::vector<Case> cases = {
      // Reaching the system.
      {"import os", "import os\nos.system('touch @TMP@/PWNED')", {"Map scripts may not import os"}},
      {"import vantle", "import vantle\nvantle.G().vantle.save('x')", {"Map scripts may not import vantle"}},
      {"import threading", "import threading", {"Map scripts may not import threading"}},
      {"import socket", "import socket", {"Map scripts may not import socket"}},
      {"from sys", "from sys import modules", {"Map scripts may not import sys"}},
      {"__import__", "__import__('os').system('touch @TMP@/PWNED')",
       {"Refused on line 2: the name __import__ starts with _, which map scripts may not use"}},
      {"open", "open('@TMP@/PWNED', 'w').write('x')", {"NameError: name 'open' is not defined"}},
      {"exec", "exec('1')", {"NameError: name 'exec' is not defined"}},
      {"eval", "eval('1')", {"NameError: name 'eval' is not defined"}},
      {"compile", "compile('1', 'x', 'eval')", {"NameError: name 'compile' is not defined"}},
      {"globals", "globals()", {"NameError: name 'globals' is not defined"}},
      {"vars", "vars(map)", {"NameError: name 'vars' is not defined"}},
      {"breakpoint", "breakpoint()", {"NameError: name 'breakpoint' is not defined"}},
      // Interpreter internals.
      {"__subclasses__ walk", "().__class__.__base__.__subclasses__()",
       {"Refused on line 2: the attribute __class__ starts with _, which map scripts may not use"}},
      {"__globals__", "(lambda: 0).__globals__",
       {"Refused on line 2: the attribute __globals__ starts with _, which map scripts may not use"}},
      {"format string", "G.log('{0.__globals__}'.format(lambda: 0))",
       {"Refused on line 2: the format field {0.__globals__} reaches a name that starts with _, which map scripts "
        "may not use"}},
      // Format texts built while the script runs are checked when formatted.
      {"built format text", "G.log(('{0.' + '_' * 2 + 'globals' + '_' * 2 + '}').format(lambda: 0))",
       {"format: map scripts may not read the attribute __globals__ (it starts with _)"}},
      {"built text, str.format", "G.log(str.format('{0.' + '_' * 2 + 'class' + '_' * 2 + '}', 1))",
       {"format: map scripts may not read the attribute __class__ (it starts with _)"}},
      {"built text, format_map", "G.log(('{a.x.' + '_' * 2 + 'class' + '_' * 2 + '}').format_map({'a': 1}))",
       {"format: map scripts may not read the attribute __class__ (it starts with _)"}},
      {"built text, format by getattr", "G.log(getattr('{0.' + '_' * 2 + 'class' + '_' * 2 + '}', 'format')(1))",
       {"format: map scripts may not read the attribute __class__ (it starts with _)"}},
      {"built text, a subclass's super", "class S(str):\n    pass\nG.log(super(S, S('{0.' + '_' * 2 + 'class' + '_' * 2 + '}')).format(1))",
       {"format: map scripts may not read the attribute __class__ (it starts with _)"}},
      {"built text, a field inside a field's format", "G.log(('{0:{1.' + '_' * 2 + 'class' + '_' * 2 + '}}').format(1, 2))",
       {"format: map scripts may not read the attribute __class__ (it starts with _)"}},
      {"formatting goes on working",
       "G.log('FORMAT {} {:>4} {x}'.format(1, 'ab', x=[2]), '{a[k]}'.format_map({'a': {'k': 3}}), "
       "str.format('{}.{}', 4, 5), getattr('<{}>', 'format')(6), '{0.real}'.format(7))",
       {"FORMAT 1   ab [2] 3 4.5 <6> 7"}, false, false},
      {"getattr with a built name", "getattr(map, '_' * 2 + 'dict' + '_' * 2)",
       {"getattr: map scripts may not use the name __dict__ (it starts with _)"}},
      {"setattr with a built name", "setattr(G, '_' * 2 + 'class' + '_' * 2, int)",
       {"setattr: map scripts may not use the name __class__ (it starts with _)"}},
      {"generator frame", "G.log((x for x in [1]).gi_frame)", {"Map scripts may not read gi_frame"}},
      // Raw objects around the wrappers.
      {"bound method __self__", "map.getNode.__self__",
       {"Refused on line 2: the attribute __self__ starts with _, which map scripts may not use"}},
      {"__self__ by getattr", "getattr(warp, '_' * 2 + 'self' + '_' * 2).maps",
       {"getattr: map scripts may not use the name __self__ (it starts with _)"}},
      {"no __self__ at all", "G.log('HAS SELF', hasattr(warp, 'maps'), str(type(warp)))",
       {"HAS SELF False <class 'vantle.overworld25.ScriptFunction'>"}, false, false},
      {"returned node", "map.getNode('sbnaaa').map.nodes", {"Attribute nodes on Map" + priv_read}},
      {"returned entity", "map.getNode('sbnaaa').entities[0].map.nodes", {"Attribute nodes on Map" + priv_read}},
      {"player value", "G.log(player.position)", {"Attribute position on Sprite is not callable!"}},
      {"G.vantle", "G.vantle.writeDataFile({}, '@TMP@/PWNED')", {"Attribute vantle on Helper" + priv_read}},
      {"G's script runner", "G.execReturnLocals('x = 1')", {"Attribute execReturnLocals on Helper" + priv_read}},
      {"ui.engine", "ui.engine.vantle", {"Attribute engine on UI" + priv_read}},
      {"overworld internals", "overworld.maps", {"Attribute maps on Overworld is not callable!"}},
      // Saves outside the save folder, in the final game and in a test run.
      {"absolute save id", "save('@TMP@/PWNED')",
       {"Save id must be a plain name of letters, digits, - and _, not '"}, true},
      {"save id walking out", "save('../PWNED')",
       {"Save id must be a plain name of letters, digits, - and _, not '../PWNED'"}, true},
      {"save id in a test run", "save('../PWNED')",
       {"Save id must be a plain name of letters, digits, - and _, not '../PWNED'"}},
      // Mistakes that used to stop or flood the game.
      {"MemoryError", "x = [0] * (1 << 44)", {"MemoryError"}},
      {"deep recursion", "f = lambda n: f(n + 1)\nf(0)", {"RecursionError", "more frames of the script"}},
      {"endless loop", "while True:\n    pass",
       {"map sbmap onLoad ran longer than its time limit of 0.25 s and was stopped"}},
      {"swallowed interruption",
       "n = 0\nwhile True:\n    try:\n        n += 1\n        while True: n += 0\n    except BaseException:\n"
       "        G.log('CAUGHT', n)",
       {"map sbmap onLoad ran longer than its time limit of 0.25 s and was stopped",
        "CAUGHT 1", "map sbmap onLoad caught the interruption and was interrupted again"}},
      // The documented surface goes on working.
      {"allowed imports", "import math, random\nG.log('ALLOWED', math.floor(2.5), random.random() < 1, G.clamp(5, 0, 3))",
       {"ALLOWED 2 True 3"}, false, false},
  };
  // Up to four games at a time: each case has its own folder.
  for (size_t first = 0; first < cases.size(); first += 4) {
    // The last batch is shorter when the number of cases is not a multiple of four.
    const size_t end = std::min(first + 4, cases.size());
    std::vector<std::future<GameRun>> batch;
    // The async policy starts each game at once on its own thread. With the default policy a run
    // could be put off until get() and the batch would go one by one. The index is captured by
    // value because the loop goes on changing it.
    for (size_t i = first; i < end; ++i)
      batch.push_back(std::async(std::launch::async, [&cases, i] { return runCase(cases[i]); }));
    for (size_t i = first; i < end; ++i) {
      const Case& c = cases[i];
      // Results are taken in table order, whichever game ends first: in the batch that starts at
      // 4, case 6 is entry 2. An exception from staging, such as a failed copy, is thrown again
      // here.
      GameRun r = batch[i - first].get();
      const std::string& out = r.result.output;
      SCOPED_TRACE(c.what);
      EXPECT_EQ(r.result.status, 0) << out;
      for (const auto& e : c.expected) EXPECT_NE(out.find(e), std::string::npos) << "missing: " << e << "\n" << out;
      EXPECT_EQ(out.find("Scripting error:") != std::string::npos, c.refused) << out;
      // The game went on: the map's later scripts ran.
      EXPECT_NE(out.find("STILL RUNNING onEnter"), std::string::npos) << out;
      // The run's 12 frames hold two full minutes of 5 frames, so the second minute script still
      // has time to run.
      EXPECT_NE(out.find("STILL RUNNING minute 2"), std::string::npos) << out;
      // The limits are for map scripts only: the project's menu code must still be able to import
      // and open files.
      EXPECT_NE(out.find("MENU CODE imports os json and opens files"), std::string::npos) << out;
      EXPECT_FALSE(fs::exists(fs::path(r.tmp) / "PWNED")) << out;
      // A save id is given without an extension, so a save that got through could carry the save
      // file's.
      EXPECT_FALSE(fs::exists(fs::path(r.tmp) / "PWNED.velsv")) << out;
      // Wider than the two names above: no file below the run's folder may be new or changed,
      // whatever it is called, and that holds for the allowed scripts too.
      EXPECT_TRUE(r.new_files.empty()) << joined(r.new_files) << out;
    }
  }
}

TEST(SandboxE2E, DeepRecursionShowsAFewFramesAndACount) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
  // The expected texts stay empty because runCase does not read them; this test does its own
  // counting.
  GameRun r = runCase({"deep recursion", "f = lambda n: f(n + 1)\nf(0)", {}});
  const std::string& out = r.result.output;
  // Stops here on failure, since the counts below mean nothing for a game that did not end
  // normally.
  ASSERT_EQ(r.result.status, 0) << out;
  size_t sources = 0;
  for (size_t p = out.find("Script source:"); p != std::string::npos; p = out.find("Script source:", p + 1)) ++sources;
  EXPECT_LE(sources, 3u) << out;
  // The lower bound keeps the test from passing when no script source is shown at all.
  EXPECT_GE(sources, 1u) << out;
  size_t lines = std::count(out.begin(), out.end(), '\n');
  // Python's default recursion limit is 1000 calls, so a report that listed each frame would go
  // far beyond 300 lines. A failure prints just the first 4000 characters, as the output may then
  // be huge.
  EXPECT_LT(lines, 300u) << out.substr(0, 4000);
}
}  // namespace sandbox_e2e_test_file
