/*
 * Builds and runs the application object: it finds the platform and the folders, reads the
 * project, and keeps the settings, the save and the temporary variables of a running game. The
 * constructor does this in a fixed order, since each step uses what earlier ones stored: platform,
 * engine folder, project data, launch arguments, then the optional services made through AppHooks.
 * Path methods turn run_mode and bundled into a place on disk, and loading and saving go through
 * them. Saves pass from an in-memory Map through velSON to writeFileAtomically, so a file is
 * replaced whole or left alone. The Helper's vantle pointer leads back to this object, which is
 * how error reporting finds the log file.
 */
#include "engineassets/data/velapp.h"

#include <fcntl.h>
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <sanitizer/lsan_interface.h>
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "engineassets/data/source_dir.h"
#include "engineassets/data/velson.h"

namespace fs = std::filesystem;

namespace vantle {

// The static inside the function is made at first use, so start-up code in other source files can
// register window types whatever order it runs in. The reference lets callers change the map
// itself.
std::map<std::string, EngineFactory>& AppHooks::windowTypes() {
  static std::map<std::string, EngineFactory> m;
  return m;
}
// An empty function means that no reporter is wanted; the constructor tests for that before
// calling. The presence and image hooks work the same way.
std::function<std::shared_ptr<Reporter>(VelApp&)>& AppHooks::reporter() {
  static std::function<std::shared_ptr<Reporter>(VelApp&)> f;
  return f;
}
std::function<std::shared_ptr<PresenceClient>(VelApp&)>& AppHooks::presence() {
  static std::function<std::shared_ptr<PresenceClient>(VelApp&)> f;
  return f;
}
std::function<std::shared_ptr<ImageBackend>(VelApp&)>& AppHooks::image() {
  static std::function<std::shared_ptr<ImageBackend>(VelApp&)> f;
  return f;
}

#if defined(__SANITIZE_ADDRESS__)
namespace {
// Mesa's software driver is unloaded with the last GL context, before any
// leak check: what it leaks would then come from an unknown module and
// escape its suppression. Kept loaded, it is named and suppressed.
const bool sanitizer_gl_driver_kept = [] {
  // The first path that loads ends the search. RTLD_NODELETE keeps the library mapped even when
  // its last user closes it.
  for (const char* driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"})
    if (dlopen(driver, RTLD_NOW | RTLD_NODELETE)) return true;
  return false;
}();
}  // namespace
#endif

// A process that ends through _exit runs no exit handlers, so the leak check has to be asked for
// by hand. Without the address sanitizer this does nothing.
void checkLeaksBeforeQuickExit() {
#if defined(__SANITIZE_ADDRESS__)
  // Buffered output goes out first, because the leak check may end the process when it finds
  // something.
  std::fflush(nullptr);
  __lsan_do_leak_check();
#endif
}

// Returned by reference so that a test can put in a function that comes back. Callers therefore
// follow the call with a throw, or they would run on in a state that was meant to end.
ExitFn& processExit() {
  static ExitFn f = [](int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    checkLeaksBeforeQuickExit();
    // _exit neither flushes stdio buffers nor runs static destructors, hence the flushes above.
    _exit(status);
  };
  return f;
}

namespace {

// A variable that is set but empty gives the empty text; the fallback serves only for one that is
// not set.
std::string envOr(const char* name, const std::string& fallback = "") {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

// An empty part adds just a separator: "user", "Projects", "" and "project.txt" give
// "user/Projects/project.txt". An absolute part drops everything before it, so callers pass
// relative ones.
std::string joinPath(const std::string& base, const std::vector<std::string>& parts) {
  fs::path p(base);
  for (const auto& part : parts) p /= part;
  return p.string();
}

// A plain printed line: the parts joined by single spaces.
template <class... A>
void say(const A&... parts) {
  // A braced list is evaluated from left to right, so the texts keep the order of the arguments.
  std::vector<std::string> texts = {textOf(parts)...};
  std::string line;
  for (size_t i = 0; i < texts.size(); ++i) line += (i ? " " : "") + texts[i];
  G().windowsColourablePrint(line);
}

// A line in red as the console shows start-up notices.
void redLine(const std::string& text) {
  G().windowsColourablePrint(colour::RED + text + " " + colour::ENDC);
}

// With the error_code overload a folder that cannot be examined counts as "no" instead of
// throwing, so the upward search goes on.
bool containsEngineSources(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir / "engineassets", ec);
}

// The override wins without being checked. Otherwise the search climbs from the executable's
// folder and then from the working folder: /a/b is tried as /a/b, /a and /. sourceDir() answers
// when neither climb finds anything.
std::string findEngineFolder(const AppEnvironment& env) {
  if (!env.engine_dir_override.empty()) return fs::absolute(env.engine_dir_override).string();
  for (const std::string& start : {env.exe_dir, env.cwd}) {
    if (start.empty()) continue;
    for (fs::path p = fs::absolute(start); ; p = p.parent_path()) {
      if (containsEngineSources(p)) return p.string();
      // The root is its own parent. Testing this after the lookup means the root is searched too,
      // and the loop still ends.
      if (p == p.parent_path()) break;
    }
  }
  return sourceDir();
}

// Uses local time, so the name changes at local midnight. setupLogFile asks once, so a run that
// passes midnight stays in the file it began.
std::string localDate() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string settingKeyText(const Key& k) {
  if (k.isText()) return k.text();
  if (k.isInt()) return std::to_string(k.integer());
  return keyRepr(k);
}

}  // namespace

// Collects what the process can learn about its surroundings in one struct, so that VelApp can
// also be given a made-up environment. What cannot be found out stays empty.
AppEnvironment AppEnvironment::detect() {
  AppEnvironment env;
  struct utsname u{};
  if (uname(&u) == 0) {
    env.system_name = u.sysname;
    // detectPlatform compares with lower-case names, so "Linux" must become "linux". The cast
    // matters because tolower is undefined for negative char values.
    for (auto& c : env.system_name) c = char(std::tolower(static_cast<unsigned char>(c)));
  }
  std::error_code ec;
  // Where this link does not exist the read fails and exe_dir stays empty; the constructor then
  // takes the command line branch.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) env.exe_dir = exe.parent_path().string();
  env.cwd = fs::current_path(ec).string();
  env.home = envOr("HOME");
  env.xdg_data_home = envOr("XDG_DATA_HOME");
  env.engine_dir_override = envOr("VANTLE_ENGINE_DIR");
  return env;
}

// Writes the arguments in the form of a script dictionary. An entry that holds a bool prints as
// True without the bool being read, and a report key of five characters prints as five stars.
std::string formatArgsForConsole(const LaunchArgs& args) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : args.keyed) {
    if (!first) out += ", ";
    first = false;
    out += quoteRepr(k) + ": ";
    if (std::holds_alternative<bool>(v)) {
      out += "True";
    } else if (k == "reportkey") {
      // The report key is a secret; only its length is worth showing.
      out += quoteRepr(std::string(std::get<std::string>(v).size(), '*'));
    } else {
      out += quoteRepr(std::get<std::string>(v));
    }
  }
  return out + "}";
}

// Writes a temporary beside the target, flushes it, then renames it over the target. It has to be
// the same folder because a rename cannot cross file systems. Failures up to the rename throw
// std::system_error and remove the temporary.
void writeFileAtomically(const std::string& path, const std::string& text) {
  fs::path target(path);
  // A bare file name has an empty parent path, which stands for the current folder.
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string tmpl = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  // mkstemp overwrites the X characters in place, so it needs a writable, zero-terminated buffer.
  // For "settings.velsv" the name begins ".settings.velsv.tmp-", the prefix removeStrayTemporaries
  // looks for.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), "cannot write " + path);
  std::string tmp(name.data());
  // Held until the file is renamed or this process dies: a temporary that
  // can be locked belongs to a writer that is gone.
  ::flock(fd, LOCK_EX);
  // errno is copied first because close and unlink may change it. The lambda always throws, so no
  // code after a call to it runs.
  auto fail = [&](const char* what) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw std::system_error(err, std::generic_category(), std::string(what) + " " + path);
  };
  size_t done = 0;
  // write may take fewer bytes than asked for, so the loop goes on from done: 10 bytes of which 6
  // are taken leave 4 for the next turn. A signal before any byte was written just repeats the
  // call. Empty text skips the loop and gives an empty file.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    done += size_t(n);
  }
  // The contents must reach the disk before the rename does; otherwise a power cut could leave the
  // final name on an empty or partial file.
  if (::fsync(fd) != 0) fail("cannot flush");
  // Keep the old file's permissions, or the usual ones for a new file.
  struct stat st{};
  mode_t mode = 0644;
  // mkstemp creates the file as 0600, so the mode has to be set explicitly. The mask drops the
  // file type bits: 0100640 becomes 0640.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  ::fchmod(fd, mode);
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    throw std::system_error(errno, std::generic_category(), "cannot close " + path);
  }
  // rename swaps the name in one step, so a reader opens either the whole old file or the whole
  // new one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw std::system_error(err, std::generic_category(), "cannot replace " + path);
  }
  // The new name is recorded in the folder, which needs its own flush to outlast a crash. Failures
  // here are ignored because the new file is already in place.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Removes leftovers of writeFileAtomically for this one target and returns how many went. A folder
// that cannot be opened gives an empty iteration and so 0. The load methods call this before they
// read.
int removeStrayTemporaries(const std::string& path) {
  fs::path target(path);
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string prefix = "." + target.filename().string() + ".tmp-";
  std::error_code ec;
  int removed = 0;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 looks only at the start of the name, so this is a "starts with" test;
    // temporaries of other targets are passed over.
    if (name.rfind(prefix, 0) != 0 || !entry.is_regular_file(ec)) continue;
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // A live writer holds the lock; only a dead one's file is taken away.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(entry.path().c_str()) == 0) ++removed;
    ::close(fd);
  }
  return removed;
}

// Works without an application object too: the message then goes to stderr alone. The log is
// opened for appending, so earlier lines stay.
void reportUncaughtError(const std::string& message, const std::string& trace) {
  VelApp* app = G().vantle;
  if (app && app->logging_to_file && !app->log_file.empty()) {
    std::ofstream f(app->log_file, std::ios::app | std::ios::binary);
    f << "ERROR:" << app->log_name << ":Uncaught exception\n";
    if (!trace.empty()) f << trace << (trace.back() == '\n' ? "" : "\n");
    f << message << "\n";
  }
  // Buffered normal output goes out first, so that it appears before the error it led up to.
  std::fflush(stdout);
  if (!trace.empty()) std::fprintf(stderr, "%s%s", trace.c_str(), trace.back() == '\n' ? "" : "\n");
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
}

// The order of the steps matters. The helper's back pointer is set first, the platform is known
// before any data folder is asked for, and engine_dir is set before project_folder_path uses it.
VelApp::VelApp(Helper& helper, std::optional<std::string> project_name, int mode, AppEnvironment env)
    : g(&helper), run_mode(mode), project(std::move(project_name)), env_(std::move(env)) {
  g->vantle = this;
  // Gives seconds since the epoch as a double. It is a member so that it can be replaced; loadGame
  // and saveGame take their play time from it.
  clock = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const char* mode_name = run_mode == EDITOR ? "EDITOR" : run_mode == GAME_TEST ? "GAME-TEST" : "GAME";
  g->debug(colour::RED, std::string("Running in ") + mode_name + " mode", colour::ENDC);

  detectPlatform();

  std::error_code ec;
  // A marker file beside the executable is what makes a run count as packaged.
  if (!env_.exe_dir.empty() && fs::exists(fs::path(env_.exe_dir) / BUNDLE_MARKER, ec)) {
    redLine("App Bundle detected!");
    setupAppBundle();
  } else {
    redLine("Command line run detected!");
    engine_dir = findEngineFolder(env_);
    bundle_internals_dir = fs::absolute(env_.cwd).string();
  }

  run_dir = env_.cwd;

  if (project) {
    std::string path = project_folder_path({"project.txt"});
    try {
      project_data = readDataFile(path);
    } catch (const std::exception& e) {
      // A missing file gets only the plain line below; one that exists but cannot be read also
      // gets the reader's own message.
      if (fs::exists(path, ec)) g->error(e.what());
      say("Project's project.txt file not found or unreadable - please check the file exists at " +
             path);
      processExit()(1);
      throw;  // only reached when a test replaced the exit
    }
  } else {
    say("No project data loaded!");
  }

  plugin_data.clear();
  args = g->loadArgs();
  say("ARGS", formatArgsForConsole(args));

  // The hook receives an object whose constructor is still running: folders, project data and
  // arguments are ready, but the account and the log file are not.
  if (AppHooks::reporter()) reporter = AppHooks::reporter()(*this);

  // Only the editor has an account. A missing "current" file leaves the user fields as they were,
  // and an unreadable one is reported without stopping the start.
  if (run_mode == EDITOR) {
    std::string current = user_folder_path({"Accounts", "current"});
    std::ifstream f(current);
    if (f) {
      std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      try {
        // stoll skips leading blanks and stops at the first character that is no digit, so "12\n"
        // gives 12. Text without a number throws and lands in the handler below.
        user_id = std::stoll(text);
        std::string data_path = user_folder_path({"Accounts", std::to_string(user_id), "data"});
        if (fs::exists(data_path, ec)) {
          Map account = readDataFile(data_path);
          if (const Value* n = account.find("displayname"); n && n->isText()) user_name = n->asText();
        }
      } catch (const std::exception& e) {
        g->error("Could not read the current account:", e.what());
      }
    }
  }

  // Log names for GAME mode contain the project name, so setupLogFile must not run without a
  // project.
  if (bundled && project) setupLogFile();
  else logging_to_file = false;

  if (project && AppHooks::presence()) Presence = AppHooks::presence()(*this);

  if (run_mode != EDITOR && AppHooks::image()) Image = AppHooks::image()(*this);
  last_load_or_save_at.reset();
  GAME_SETTINGS.clear();
  SAVE_VARS.clear();
  TEMP_VARS.clear();
}

// Another VelApp may have registered itself since; its pointer must survive the end of this one.
VelApp::~VelApp() {
  if (g && g->vantle == this) g->vantle = nullptr;
}

// An unrecognised or empty system name becomes "unknown", with the working folder in place of the
// home folder. The platform chosen here later decides where getLocalDataFolder puts its files.
void VelApp::detectPlatform() {
  std::string name = env_.system_name;
  say("platform detect", name);
  if (name.rfind("darwin", 0) == 0) {
    platform = "mac";
    home_folder_path = joinPath(env_.home, {"Documents"});
    platform_temp = "/tmp";
  } else if (name == "linux") {
    platform = "linux";
    home_folder_path = env_.home;
    platform_temp = "/tmp";
  } else if (name == "windows") {
    platform = "windows";
    home_folder_path = joinPath(env_.home, {"Documents"});
    platform_temp = envOr("TEMP", "/tmp");
  } else {
    platform = "unknown";
    home_folder_path = fs::absolute(env_.cwd).string();
  }
  say("final platform:", platform, platform_version);
}

void VelApp::setupAppBundle() {
  // This has to come before the getLocalDataFolder call below: outside GAME mode that method
  // returns nothing while bundled is false, and its result is dereferenced.
  bundled = true;
  bundle_internals_dir = fs::absolute(env_.exe_dir).string();
  // A packaged game reads straight from its bundle. The other modes work in the user's data
  // folder, which the rest of this method fills from the bundle.
  if (run_mode == GAME) {
    engine_dir = bundle_internals_dir;
    redLine("Engine folder: " + engine_dir);
    redLine("Bundle internals folder: " + bundle_internals_dir);
    return;
  }
  bundle_version = "1";
  engine_dir = *getLocalDataFolder({"Vantle"});
  redLine("Engine folder: " + engine_dir);
  redLine("Bundle internals folder: " + bundle_internals_dir);

  std::error_code ec;
  fs::path version_file = fs::path(engine_dir) / "bundle_version";
  if (fs::exists(version_file, ec)) {
    std::ifstream f(version_file);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Trims the blanks at both ends: in " 1\n" both a and b are 1, so one character is kept. Text
    // of blanks alone gives npos and becomes empty.
    size_t a = text.find_first_not_of(" \t\r\n"), b = text.find_last_not_of(" \t\r\n");
    text = a == std::string::npos ? "" : text.substr(a, b - a + 1);
    if (text != "1") redLine("Bundle version mismatch!");
  } else {
    writeFileAtomically(version_file.string(), "1");
  }

  fs::path plugins = fs::path(engine_dir) / "plugins";
  fs::create_directories(plugins, ec);
  fs::path source_plugins = fs::path(bundle_internals_dir) / "plugins";
  if (fs::is_directory(source_plugins, ec)) {
    for (const auto& entry : fs::directory_iterator(source_plugins)) {
      std::string name = entry.path().filename().string();
      if (!entry.is_directory() || name.rfind(".", 0) == 0) continue;
      fs::path dest = plugins / name;
      // A plugin folder that is already there is left as it is, so the user's changes to it
      // survive a new start. The bundle only supplies what is missing.
      if (fs::exists(dest, ec)) continue;
      redLine("Copying plugin " + dest.string());
      fs::copy(entry.path(), dest, fs::copy_options::recursive);
    }
  }

  for (const auto& rel : {fs::path("user"), fs::path("user") / "Accounts", fs::path("user") / "Projects"}) {
    fs::path p = fs::path(engine_dir) / rel;
    if (!fs::exists(p, ec)) {
      redLine("Creating " + p.string());
      fs::create_directories(p);
    }
  }
  // Despite the message these folders are copied: the bundle keeps its own, and an existing
  // destination is not touched.
  for (const auto& rel : {fs::path("user") / "Accounts" / "0", fs::path("user") / "Projects" / "ExampleGame"}) {
    fs::path src = fs::path(bundle_internals_dir) / rel;
    fs::path dest = fs::path(engine_dir) / rel;
    if (fs::exists(dest, ec) || !fs::exists(src, ec)) continue;
    redLine("Moving data to " + dest.string());
    fs::copy(src, dest, fs::copy_options::recursive);
  }
}

// Each mode logs to its own folder, with one file per day: the editor under "vantle", a test under
// "vantle.gametest", a game under "vantle.game." and the project name. If the folder cannot be
// had, the method returns before it turns logging on.
void VelApp::setupLogFile() {
  log_name = "vantle";
  if (run_mode == GAME_TEST) log_name += ".gametest";
  else if (run_mode == GAME) log_name += ".game." + *project;
  auto base = getLocalDataFolder({"Vantle", "logs", log_name});
  std::error_code ec;
  if (!base || !fs::is_directory(*base, ec)) return;
  log_file = joinPath(*base, {localDate() + ".txt"});
  logging_to_file = true;
}

std::string VelApp::engine_folder_path(const std::vector<std::string>& parts) const {
  return joinPath(engine_dir, parts);
}

// A command line run has no separate bundle contents, so the engine folder answers instead.
std::string VelApp::bundle_internals_folder_path(const std::vector<std::string>& parts) const {
  return bundled ? joinPath(bundle_internals_dir, parts) : engine_folder_path(parts);
}

// A game finds its project inside engine_dir, as does a command line run. A packaged editor or
// test run finds it in the user's data folder. Without a project the name is empty and the path is
// that of the Projects folder.
std::string VelApp::project_folder_path(const std::vector<std::string>& parts) const {
  std::vector<std::string> all;
  std::string base;
  if (run_mode == GAME || !bundled) {
    base = engine_dir;
  } else {
    base = *getLocalDataFolder({"Vantle"});
  }
  all = {"user", "Projects", project.value_or("")};
  all.insert(all.end(), parts.begin(), parts.end());
  return joinPath(base, all);
}

// In GAME mode this only reports an error; a path is still returned.
std::string VelApp::user_folder_path(const std::vector<std::string>& parts) const {
  if (run_mode == GAME)
    g->error("User folder path shouldn't be accessed in Game mode! Probably doesn't exist!");
  std::vector<std::string> all = {"user"};
  all.insert(all.end(), parts.begin(), parts.end());
  if (!bundled) return joinPath(engine_dir, all);
  return joinPath(*getLocalDataFolder({"Vantle"}), all);
}

std::optional<std::string> VelApp::plugin_folder_path(const std::vector<std::string>& parts) const {
  if (parts.empty()) return std::nullopt;
  std::vector<std::string> all = {"plugins"};
  all.insert(all.end(), parts.begin(), parts.end());
  return joinPath(engine_dir, all);
}

// Returns nothing exactly when the run is unpackaged and not in GAME mode, so callers test bundled
// or GAME before dereferencing. Asking for a folder also creates it. The path comes back even if
// creation failed, so that the failure shows up later, at the write.
std::optional<std::string> VelApp::getLocalDataFolder(const std::vector<std::string>& parts) const {
  // Unpackaged test runs keep everything in the engine folder.
  if (!bundled && run_mode != GAME) return std::nullopt;
  std::string base;
  if (platform == "mac") {
    base = joinPath(env_.home, {"Library", "Application Support"});
  } else if (platform == "windows") {
    base = envOr("APPDATA", env_.home);
  } else {
    base = !env_.xdg_data_home.empty() ? env_.xdg_data_home : joinPath(env_.home, {".local", "share"});
  }
  std::string path = joinPath(base, parts);
  std::error_code ec;
  fs::create_directories(path, ec);
  // The second test lets a folder pass that exists in spite of the error. Each failing path is
  // remembered, so repeated saves do not repeat the message.
  if (ec && !fs::is_directory(path)) {
    if (std::find(unwritable_folders_.begin(), unwritable_folders_.end(), path) == unwritable_folders_.end()) {
      unwritable_folders_.push_back(path);
      g->error("Cannot create the data folder", path, "(" + ec.message() + "):",
               "the game runs on without saving there");
    }
  }
  return path;
}

Map VelApp::readDataFile(const std::string& path, const std::vector<std::string>& options) const {
  return velSON(options).readDataFile(path);
}

Map VelApp::readDataFileMeta(const std::string& path, const std::vector<std::string>& options) const {
  return velSON(options).readDataFileMeta(path);
}

Map VelApp::readDataString(const std::string& text, const std::vector<std::string>& options) const {
  return velSON(options).readDataString(text);
}

void VelApp::writeDataFile(const Map& data, const std::string& path,
                           const std::vector<std::string>& options) const {
  // The whole text is made before the file is touched: a write that fails
  // leaves the old file as it was.
  std::string text = velSON(options).writeDataString(Value(data));
  writeFileAtomically(path, text);
}

// Walks the plugins breadth first, from the project's list through their dependencies, and keeps
// the result: a filled plugin_data is returned at once. If A needs B and B needs A, A is stored
// and B queued; B then finds A stored, and the walk ends.
const Map& VelApp::loadPluginList() {
  if (!plugin_data.empty()) return plugin_data;
  std::vector<std::string> queue;
  if (project_data) {
    if (const Value* plugins = project_data->find("PLUGINS"); plugins && plugins->isList())
      for (const auto& p : plugins->asList()) queue.push_back(str(p));
  }
  while (!queue.empty()) {
    std::string name = queue.front();
    queue.erase(queue.begin());
    std::string path = engine_folder_path({"plugins", name, "plugin.txt"});
    std::error_code ec;
    if (!fs::exists(path, ec))
      throw std::runtime_error("Plugin '" + name + "' not found: there is no " + path + " (plugins are looked up in " +
                               engine_folder_path({"plugins"}) + ")");
    Map data = readDataFile(path);
    const Value* deps = data.find("DEPENDENCIES");
    if (!deps || !deps->isList())
      throw std::runtime_error(path + ": plugin.txt needs a DEPENDENCIES list");
    // Stored before its dependencies are looked at, so a plugin that names itself is already known
    // and is not queued again.
    plugin_data.set(name, data);
    for (const auto& d : deps->asList()) {
      std::string dep = str(d);
      bool queued = std::find(queue.begin(), queue.end(), dep) != queue.end();
      if (!queued && !plugin_data.contains(dep)) queue.push_back(dep);
    }
  }
  return plugin_data;
}

// Reads the file anew on each call, neither using nor filling plugin_data.
Map VelApp::getPluginData(const std::string& plugin) const {
  return readDataFile(engine_folder_path({"plugins", plugin, "plugin.txt"}));
}

// Packaged runs and games keep settings in the data folder under the project's name; unpackaged
// tests keep them in the project itself. The project's subfolder is not made here but by
// writeSaveFile.
std::string VelApp::gameSettingsPath() const {
  std::string path;
  if (bundled || run_mode == GAME)
    path = joinPath(*getLocalDataFolder({"Vantle Saves"}), {project.value_or(""), "settings.velsv"});
  else
    path = project_folder_path({"test-settings.velsv"});
  g->debug("Game settings path:", path);
  return path;
}

void VelApp::writeSaveFile(const Map& data, const std::string& path, const std::string& what) const {
  // A folder or disk that refuses the file is said plainly; the caller (a
  // menu script) learns of it and the game goes on without the save.
  try {
    std::error_code ec;
    // A failure here is left to the write that follows, which throws and so gives the message its
    // reason.
    fs::create_directories(fs::path(path).parent_path(), ec);
    writeDataFile(data, path, {"allow-int-keys"});
  } catch (const std::exception& e) {
    g->error("The " + what + " could not be saved to", path, "-", e.what());
    throw SaveWriteError("The " + what + " could not be saved to " + path + ": " + e.what());
  }
}

// Clearing first means a missing file leaves no settings from before. A file that cannot be read
// throws to the caller, whereas loadGame deals with that itself.
void VelApp::loadGameSettings() {
  GAME_SETTINGS.clear();
  std::string path = gameSettingsPath();
  removeStrayTemporaries(path);
  std::error_code ec;
  if (fs::exists(path, ec)) GAME_SETTINGS = readDataFile(path);
}

void VelApp::saveGameSettings() {
  std::string path = gameSettingsPath();
  writeSaveFile(GAME_SETTINGS, path, "settings");
}

Value VelApp::getGameSetting(const Key& key, const Value& fallback) const {
  const Value* v = GAME_SETTINGS.find(key);
  return v ? *v : fallback;
}

// The check comes before the change, so a refused value leaves the settings as they were. Without
// and_save the change stays in memory until the next save.
void VelApp::setGameSetting(const Key& key, const Value& value, bool and_save) {
  checkSettingType(value);
  GAME_SETTINGS.set(key, value);
  g->debug("setGameSetting", settingKeyText(key), value);
  if (and_save) saveGameSettings();
}

void VelApp::deleteGameSetting(const Key& key) { GAME_SETTINGS.erase(key); }

// No id at all is allowed. An id is judged by its text, so the number 3 passes as "3" and "slot_1"
// passes, while 1.5 fails on the dot and "a/b" on the slash.
void VelApp::checkSaveId(const std::optional<Value>& save_id) {
  if (!save_id) return;
  // The id becomes a file name: a path, "..", or anything but a plain name
  // could write outside the save folder or over another game's saves.
  const std::string id = str(*save_id);
  bool plain = !id.empty() && id.size() <= 64;
  for (char c : id) plain = plain && (std::isalnum((unsigned char)c) || c == '-' || c == '_');
  if (!plain)
    throw std::invalid_argument("Save id must be a plain name of letters, digits, - and _, not '" + id + "'");
}

// Without an id a game's file is "None.velsv". Unpackaged test runs share one file in the project,
// whatever id is given.
std::string VelApp::gameSavePath(const std::optional<Value>& save_id) const {
  checkSaveId(save_id);
  std::string path;
  if (bundled || run_mode == GAME) {
    std::string folder = *getLocalDataFolder({"Vantle Saves", project.value_or("")});
    std::string id = save_id ? str(*save_id) : "None";
    path = joinPath(folder, {id + ".velsv"});
  } else {
    path = project_folder_path({"test-save.velsv"});
  }
  g->debug("Game save path:", path);
  return path;
}

// The id is checked before anything changes, so a refused one leaves the current variables and the
// play time alone. The clock is read even when there is no save file, so a new game counts its
// time from here.
void VelApp::loadGame(const std::optional<Value>& save_id) {
  checkSaveId(save_id);
  last_load_or_save_at = clock();
  SAVE_VARS.clear();
  std::string path = gameSavePath(save_id);
  removeStrayTemporaries(path);
  std::error_code ec;
  // Reset on each load, so the text describes the latest attempt only.
  save_problem.clear();
  if (!fs::exists(path, ec)) return;
  // A damaged save must not stop the game, nor be overwritten by the next save:
  // it is reported, set aside beside itself, and the game starts without it.
  try {
    SAVE_VARS = readDataFile(path);
  } catch (const std::exception& e) {
    SAVE_VARS.clear();
    save_problem = e.what();
    // The rename replaces an earlier ".damaged" file of the same save.
    const std::string aside = path + ".damaged";
    fs::rename(path, aside, ec);
    g->error("The save file could not be read and was moved to", aside, ":", save_problem);
  }
}

// Adds the time since the last load or save to the stored play time: 100 stored, loaded at 50 and
// saved at 80 gives 130. The time mark then moves to 80, so the next save does not count those 30
// seconds again.
void VelApp::saveGame(const std::optional<Value>& save_id) {
  double now = clock();
  // A save without an earlier load counts no play time rather than failing.
  double since = last_load_or_save_at ? now - *last_load_or_save_at : 0.0;
  const Value* old = SAVE_VARS.find("playtime");
  double playtime = old && old->isNumber() ? old->asNumber() : 0.0;
  // Works on a copy. If the write throws, SAVE_VARS and the time mark keep their old values, and a
  // later save still counts the whole stretch.
  Map data = SAVE_VARS;
  data.set("playtime", playtime + since);
  std::string path = gameSavePath(save_id);
  writeSaveFile(data, path, "game");
  SAVE_VARS = std::move(data);
  last_load_or_save_at = now;
}

Value VelApp::getSaveVar(const Key& key, const Value& fallback) const {
  const Value* v = SAVE_VARS.find(key);
  return v ? *v : fallback;
}

void VelApp::setSaveVar(const Key& key, const Value& value, bool and_save) {
  checkSettingType(value);
  SAVE_VARS.set(key, value);
  if (and_save) saveGame();
}

void VelApp::deleteSaveVar(const Key& key) { SAVE_VARS.erase(key); }

Value VelApp::getTempVar(const Key& key, const Value& fallback) const {
  const Value* v = TEMP_VARS.find(key);
  return v ? *v : fallback;
}

// Temporary variables are not written by any save here, so they skip the type check and may hold a
// None value.
void VelApp::setTempVar(const Key& key, const Value& value) { TEMP_VARS.set(key, value); }

void VelApp::deleteTempVar(const Key& key) { TEMP_VARS.erase(key); }

void VelApp::load(const std::optional<Value>& save_id) {
  // Checked up front so that a refused id leaves the settings unread as well.
  checkSaveId(save_id);
  // --fresh: the start reads neither the save nor the settings, so a test or
  // a recorded demo begins the same way every run. Later loads read as usual.
  if (args.has("fresh") && !fresh_start_taken_) {
    fresh_start_taken_ = true;
    GAME_SETTINGS.clear();
    SAVE_VARS.clear();
    last_load_or_save_at = clock();
    g->log("--fresh: starting without the saved game and the game settings");
    return;
  }
  loadGameSettings();
  loadGame(save_id);
}

// The id is checked before the settings are written, or a bad one would leave half the work done.
// The settings go first; if writing them throws, the game is not saved.
void VelApp::save(const std::optional<Value>& save_id) {
  checkSaveId(save_id);
  saveGameSettings();
  saveGame(save_id);
}

// Goes down into lists and maps, so a None at any depth is refused: a list holding 1 and a list
// with None in it throws. Empty containers pass, and map keys are not examined.
void VelApp::checkSettingType(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::List:
      for (const auto& item : value.asList()) checkSettingType(item);
      return;
    case Value::Kind::Map:
      for (const auto& [k, item] : value.asMap()) checkSettingType(item);
      return;
    case Value::Kind::None:
      throw SaveTypeError(std::string("Only basic variable types can be saved - tried to store ") +
                          value.typeName());
    default:
      return;
  }
}

// Only "sdl" is accepted, and only once its factory is registered; another registered name is
// still refused. The throw is reached when the exit function has been replaced by one that
// returns.
std::shared_ptr<EngineBase> VelApp::start(const std::string& windowtype, int width, int height) {
  auto& types = AppHooks::windowTypes();
  auto it = types.find(windowtype);
  if (windowtype != "sdl" || it == types.end()) {
    say("windowtype", windowtype, "not recognised.");
    processExit()(1);
    throw std::runtime_error("windowtype " + windowtype + " not recognised.");
  }
  bool auto_report = args.has("only-run-with-report") || args.has("auto-report");
  engine = it->second(*this, width, height, auto_report);
  return engine;
}

// Only sets the engine's flag and returns; the engine object stays alive. Before start has made an
// engine this does nothing.
void VelApp::quit() {
  if (engine) engine->going = 0;
}

}  // namespace vantle

namespace vantle {
// The unpackaged engine folder, as an application object started here would
// find it (tools that work on projects use the same folder as Game).
std::string unpackagedEngineFolder() { return findEngineFolder(AppEnvironment::detect()); }
}  // namespace vantle
