// Game: what the player runs. Turns the launch arguments into a project, a
// plugin and an entry point, creates the application object and calls the
// plugin's entry function.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <pybind11/embed.h>

#ifdef VANTLE_HAVE_PROFILER
#include <gperftools/profiler.h>
#endif

#include "engineassets/script/entry_registry.h"
#include "engineassets/data/helper.h"
#include "engineassets/data/velapp.h"

namespace fs = std::filesystem;
namespace py = pybind11;
using namespace vantle;

namespace {

// Every keyed option and switch the launcher and the engine read, one line each.
const char* const kOptionsHelp =
    "Options:\n"
    "  --help                   this text\n"
    "  --final                  run as the player's game (GAME mode: no debug keys, saves in the local data folder)\n"
    "  --map=ID                 the start map (default .tmp-test)\n"
    "  --fresh                  start without the saved game and the game settings\n"
    "  --frames=N               end after N frames (status 0)\n"
    "  --input=FILE             replay keys, mouse and gamepad from FILE (docs/input-replay.md)\n"
    "  --screenshot=PATH        write the last frame drawn as a PNG\n"
    "  --uncapped               do not hold the loop to 60 frames a second\n"
    "  --seed=N                 the same random walks every run\n"
    "  --minute-frames=N        a game minute every N frames\n"
    "  --game-time=HH:MM        the game clock's start, with --minute-frames\n"
    "  --debug-client=HOST:PORT connect the overworld's debug client\n"
    "  --show-fps               frame rate in the window caption\n"
    "  --show-camera-pos        camera position and visible chunks in the caption\n"
    "  --auto-report            send the diagnostic report at start\n"
    "  --only-run-with-report   send it, and stop when it fails\n"
    "  --reportkey=KEY          the report key\n"
    "  --print-report-debug     print the report's progress\n"
    "  --opengl-log             log OpenGL calls\n"
    "  -w N, -h N               window width and height in pixels\n"
    "  -faulthandler            print every thread's stack on a fatal error\n"
    "  -p                       run under the profiler\n"
    "Keys in the game: F12 screenshot, Alt+Enter fullscreen. Environment: VANTLE_ENGINE_DIR (the engine folder),\n"
    "NO_COLOR (no colour codes).\n";

// The whole text goes through Helper::forConsole in one piece, colour codes and option list
// together, and is then written by length. Both callers in main leave with _exit, which does not
// flush stdio buffers, so output still buffered at that point would be lost.
void printUsage() {
  using namespace vantle::colour;
  std::string out;
  out += RED + "Vantle" + ENDC + " is the entry point for editors provided by projects. " + CYAN + "Game" +
         ENDC + " is what the player will run!\n";
  out += "\t" + LIGHTGREY + "Game" + ENDC + " - sup\n";
  out += "\t" + LIGHTGREY + "Game projectname" + ENDC +
         " - run the game from its default entry point, set in projectfolder/project.txt\n";
  out += "\t" + CYAN + "Game projectname plugin" + ENDC + " - run begin() on the given plugin, used for testing.\n";
  out += "\t" + CYAN + "Game projectname plugin:entrypoint" + ENDC +
         " - run the given entry point, used for testing.\n";
  out += "Extra arguments can be passed as --key=value, or as --key=\"value with spaces\".\n";
  out += kOptionsHelp;
  out = Helper::forConsole(out);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// Native stack of the crashing thread; the interpreter's fault handler has
// already printed the script stacks of every thread when it chains here.
void fatalSignal(int sig) {
  // A char array rather than a pointer, so sizeof gives the text length plus the closing NUL,
  // which the write leaves out. write() may be called in a signal handler; stdio may not, since
  // the signal can arrive while a stream is locked.
  const char head[] = "Fatal signal; native stack:\n";
  ssize_t ignored = write(STDERR_FILENO, head, sizeof head - 1);
  (void)ignored;
  // Fixed storage on the stack: at most 128 frames are printed, and a deeper stack loses its
  // outermost callers.
  void* frames[128];
  int n = backtrace(frames, 128);
  // Writes straight to the descriptor. backtrace_symbols would allocate its result with malloc,
  // which can hang or fail when the crash happened inside the heap code.
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  // With the default action back in place, the raised signal ends the process, so the parent sees
  // death by the original signal and not an ordinary exit status.
  signal(sig, SIG_DFL);
  raise(sig);
}

// The order matters: Python's faulthandler remembers the handlers it finds and passes the signal
// on to them, so fatalSignal must be installed first. The other way round, fatalSignal would
// replace Python's handlers and the script stacks would not be printed. The interpreter must
// already be running.
void installFaultHandler() {
  for (int sig : {SIGSEGV, SIGFPE, SIGABRT, SIGBUS, SIGILL}) signal(sig, fatalSignal);
  try {
    // A failure here is swallowed on purpose: the native handlers set above stay in force without
    // the script stacks.
    py::module_::import("faulthandler").attr("enable")(py::arg("all_threads") = true);
  } catch (const std::exception&) {
  }
}

// Compares whole words, so "-p" is not found in "-print". Single-dash switches are looked up this
// way, while double-dash ones are asked for with has().
bool hasPositional(const LaunchArgs& a, const std::string& name) {
  return std::find(a.positional.begin(), a.positional.end(), name) != a.positional.end();
}

// Trims both ends and keeps inner blanks: for " a b\n" a is 1 and b is 3, so three characters, "a
// b", remain. Text that is empty or all blanks gives npos, which is tested before substr could
// throw on it.
std::string stripped(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Joins the pieces that Python's traceback module returns into the text Python itself would print.
// If that formatting throws, the exception's own what() is used, so the first error is still
// reported.
std::string formatPythonError(py::error_already_set& e) {
  try {
    py::module_ tb = py::module_::import("traceback");
    py::list parts = tb.attr("format_exception")(e.type(), e.value(), e.trace());
    std::string out;
    for (auto p : parts) out += p.cast<std::string>();
    return out;
  } catch (const std::exception&) {
    return e.what();
  }
}

// Calls the entry: built into the executable, or a Python file under the
// plugin folder for plugins written in Python.
void callEntry(const std::shared_ptr<VelApp>& app, const std::string& module_path, const std::string& entry) {
  // A built-in module wins over a Python file of the same path; once the module is known, a
  // missing entry is an error and no file is tried.
  if (hasEntryModule(module_path)) {
    auto fn = findEntry(module_path, entry);
    if (!fn) throw std::runtime_error("Entry module " + module_path + " has no entry point '" + entry + "'");
    (*fn)(app);
    return;
  }
  // The dotted path becomes a file under the engine folder: "plugins.foo.main" is looked for as
  // plugins/foo/main.py.
  std::string rel = module_path;
  std::replace(rel.begin(), rel.end(), '.', '/');
  fs::path file = fs::path(app->engine_dir) / (rel + ".py");
  // With an error code the check returns false on a file system error instead of throwing, so the
  // message below is what gets reported.
  std::error_code ec;
  if (!fs::is_regular_file(file, ec))
    throw std::runtime_error("Entry module " + module_path + " not found (no built-in entry and no file " +
                             file.string() + ")");
  py::list path = py::module_::import("sys").attr("path");
  // Put at the front so the engine folder is searched before the other entries of sys.path; the
  // import below goes by dotted name, not by the file just checked.
  path.insert(0, app->engine_dir);
  py::module_ mod = py::module_::import(module_path.c_str());
  if (!py::hasattr(mod, entry.c_str()))
    throw std::runtime_error("Entry module " + module_path + " (" + file.string() + ") has no function '" +
                             entry + "'");
  mod.attr(entry.c_str())(app);
}

// The application object lives for the process; the uncaught-error path
// still needs it after the entry has unwound.
std::shared_ptr<VelApp> the_app;

void mainRoutine(const LaunchArgs& a, bool has_faulthandler) {
  // at() throws on an empty list, and guardedMain reports it like other errors.
  std::string project = a.positional.at(0);
  int mode = a.has("final") ? GAME : GAME_TEST;
  the_app = std::make_shared<VelApp>(G(), project, mode);
  const auto& app = the_app;
  app->has_faulthandler = has_faulthandler;

  std::string entry_text;
  if (a.positional.size() == 1) {
    // A project without data and one without START both end as a null pointer and share the error
    // below, as does a START that is not text.
    const Value* start = app->project_data ? app->project_data->find("START") : nullptr;
    if (!start || !start->isText())
      throw std::runtime_error(app->project_folder_path({"project.txt"}) +
                               ": START is missing; name the plugin (or plugin:entrypoint) to run");
    entry_text = start->asText();
  } else {
    entry_text = a.positional[1];
  }
  // Splits at each colon: "foo:start" gives "foo" and "start", and "foo" alone gives one piece, so
  // the entry becomes "begin". Pieces after the second are ignored.
  std::vector<std::string> pieces;
  size_t s = 0;
  while (true) {
    size_t c = entry_text.find(':', s);
    pieces.push_back(entry_text.substr(s, c == std::string::npos ? std::string::npos : c - s));
    if (c == std::string::npos) break;
    s = c + 1;
  }
  std::string plugin = pieces[0];
  std::string entry = pieces.size() > 1 ? pieces[1] : "begin";
  G().windowsColourablePrint("PROJECT " + project);
  G().windowsColourablePrint("PLUGIN " + plugin);
  G().windowsColourablePrint("ENTRYPOINT " + entry);

  const Map& plugins = app->loadPluginList();
  const Value* record = plugins.find(plugin);
  if (!record || !record->isMap())
    throw std::runtime_error("Plugin '" + plugin + "' is not in the plugin list of project " + project +
                             " (PLUGINS in project.txt and their DEPENDENCIES; plugins are looked up in " +
                             app->engine_folder_path({"plugins"}) + ")");
  const Value* gameentry = record->asMap().find("GAMEENTRY");
  if (!gameentry)
    throw std::runtime_error(app->engine_folder_path({"plugins", plugin, "plugin.txt"}) + ": no GAMEENTRY");
  // GAMEENTRY is one name or a list of path parts: for plugin foo, "main" gives plugins.foo.main,
  // and the list "game", "main" gives plugins.foo.game.main.
  std::string module_path = "plugins." + plugin;
  if (gameentry->isList()) {
    for (const auto& item : gameentry->asList()) module_path += "." + str(item);
  } else {
    module_path += "." + str(*gameentry);
  }
  callEntry(app, module_path, entry);
}

// Runs the main routine; uncaught errors take the uncaught-error path.
int guardedMain(const LaunchArgs& a, bool has_faulthandler) {
  // The Python handler has to stand first: error_already_set is itself a std::exception, and the
  // general handler would report it without its traceback. The result, 0 or 1, becomes the process
  // status.
  try {
    mainRoutine(a, has_faulthandler);
    return 0;
  } catch (py::error_already_set& e) {
    std::string trace = formatPythonError(e);
    reportUncaughtError("", trace);
  } catch (const std::exception& e) {
    reportUncaughtError(std::string("Error: ") + e.what(), "");
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Console output is UTF-8 unless the environment chose an encoding.
  setenv("PYTHONIOENCODING", "utf-8", 0);
  G().argv.assign(argv + 1, argv + argc);
  // Has to come before the other Python calls, both the imports here and those in
  // installFaultHandler and callEntry.
  py::initialize_interpreter();
  py::module_::import("vantle");
  {
    std::error_code ec;
    // The path is relative to the current folder, not to the executable. It is stored as an
    // absolute path, so a later change of folder does not affect it, and appended, so the existing
    // entries are searched first.
    if (fs::is_directory("../../Contents/Resources", ec)) {
      py::list path = py::module_::import("sys").attr("path");
      path.append(fs::absolute("../../Contents/Resources").string());
    }
  }

  {
    // Said once, so a log shows why a packaged run took options it does not carry.
    EnvironmentOptions env = environmentLaunchOptions(std::getenv(LAUNCH_OPTIONS_ENV));
    std::string added, ignored;
    // Each option brings its own leading blank, so "--final" and "--fresh" read " --final --fresh"
    // after the colon, and an empty string means there is nothing to print.
    for (const auto& o : env.options) added += " " + o;
    for (const auto& o : env.ignored) ignored += " " + o;
    if (!added.empty()) G().windowsColourablePrint(std::string(LAUNCH_OPTIONS_ENV) + " adds:" + added);
    if (!ignored.empty())
      G().error(std::string(LAUNCH_OPTIONS_ENV) + " takes only --options; ignored:" + ignored);
  }
  LaunchArgs a = G().loadArgs();
  // Tested before the positional arguments are counted, so --help works without a project.
  if (a.has("help")) {
    printUsage();
    std::fflush(nullptr);
    _exit(0);
  }
  // The application object made here has no project and only serves to find the packaged file; it
  // is gone at the end of this block, before mainRoutine creates the real one.
  if (a.positional.size() < 2) {
    // A packaged game carries its arguments in entry-game.txt.
    auto provisional = std::make_shared<VelApp>(G(), std::nullopt, GAME);
    std::string path = provisional->bundle_internals_folder_path({"entry-game.txt"});
    std::error_code ec;
    if (provisional->bundled && fs::is_regular_file(path, ec)) {
      G().windowsColourablePrint("loading args from " + path);
      std::ifstream f(path, std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      G().argsFromText(stripped(ss.str()));
      // Read again so that the switches tested below, and mainRoutine, see the arguments from the
      // file.
      a = G().loadArgs();
    } else {
      printUsage();
      std::fflush(nullptr);
      _exit(1);
    }
  }

  bool faulthandler = hasPositional(a, "-faulthandler");
  if (faulthandler) {
    installFaultHandler();
    G().windowsColourablePrint(colour::RED + "Faulthandler started. " + colour::ENDC);
  }

  if (hasPositional(a, "-p")) {
    G().windowsColourablePrint(colour::RED + " TRYING OT PROFILE?? " + colour::ENDC);
#ifdef VANTLE_HAVE_PROFILER
    // Made absolute before the run, so the report goes to the starting folder even if the game
    // changes the current one.
    std::string prof = (fs::current_path() / "vantle.prof").string();
    ProfilerStart(prof.c_str());
    int status = guardedMain(a, faulthandler);
    // Reached after a failed run too, because guardedMain turns exceptions derived from
    // std::exception into a status.
    ProfilerStop();
    G().windowsColourablePrint("Profile written to " + prof + " (read it with: google-pprof --text " +
                               std::string(argv[0]) + " " + prof + ")");
#else
    G().error("This build has no profiler; running without one.");
    int status = guardedMain(a, faulthandler);
#endif
    // Process exit is off under the profiler: return normally.
    std::fflush(nullptr);
    return status;
  }

  int status = guardedMain(a, faulthandler);
  // The entry returned: end at once, without exit handlers or waiting for threads.
  std::fflush(nullptr);
  // Must come before _exit, which does not return and skips whatever is registered to run at exit.
  checkLeaksBeforeQuickExit();
  _exit(status);
}
