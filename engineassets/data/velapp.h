// The application object: platform, folders, project and plugin data,
// settings, saves, temporary variables, and the start of the engine.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engineassets/data/helper.h"
#include "engineassets/data/value.h"

namespace vantle {

class VelApp;
class Reporter;        // diagnostic report
class PresenceClient;  // rich presence
class ImageBackend;    // the backend's image facility

// What every engine backend has, so the application object can stop it.
class EngineBase {
 public:
  virtual ~EngineBase() = default;
  std::atomic<int> going{1};
};

// Facts about the process that decide platform and folders. Tests build their
// own to exercise packaged and unpackaged runs without moving the binary.
// The engine folder an unpackaged run uses (VANTLE_ENGINE_DIR, else the
// folder holding engineassets above the executable or the working folder).
std::string unpackagedEngineFolder();

struct AppEnvironment {
  std::string system_name;  // lower-cased system name, e.g. "linux"
  std::string exe_dir;      // folder of the running executable
  std::string cwd;          // working folder at start
  std::string home;         // $HOME
  std::string xdg_data_home;       // $XDG_DATA_HOME, empty when unset
  std::string engine_dir_override; // $VANTLE_ENGINE_DIR, empty when unset
  static AppEnvironment detect();
};

// A packaged run is an installed bundle made by scripts/package.sh: the
// executable's folder holds this marker file, and that folder is the
// bundle's internal folder.
inline const char* BUNDLE_MARKER = "vantle-bundle.txt";

using EngineFactory =
    std::function<std::shared_ptr<EngineBase>(VelApp&, int width, int height, bool auto_report)>;

// Later subsystems plug their parts into the application object here.
struct AppHooks {
  static std::map<std::string, EngineFactory>& windowTypes();
  static std::function<std::shared_ptr<Reporter>(VelApp&)>& reporter();
  static std::function<std::shared_ptr<PresenceClient>(VelApp&)>& presence();
  static std::function<std::shared_ptr<ImageBackend>(VelApp&)>& image();
};

// Raised by the settings and save type check.
class SaveTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised when a save or the settings cannot be written (scripts see an OSError).
class SaveWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ends the process at once with a status (tests replace it to observe exits).
using ExitFn = std::function<void(int)>;
ExitFn& processExit();
// In a sanitizer build, checks for leaks before the process ends without
// exit handlers (which would skip the checker's own check at exit). A leak
// ends the process with the checker's report and status.
void checkLeaksBeforeQuickExit();

class VelApp : public std::enable_shared_from_this<VelApp> {
 public:
  VelApp(Helper& g, std::optional<std::string> project, int run_mode,
         AppEnvironment env = AppEnvironment::detect());
  ~VelApp();
  VelApp(const VelApp&) = delete;
  VelApp& operator=(const VelApp&) = delete;

  Helper* g;
  int run_mode;
  std::optional<std::string> project;  // nothing stands for "no project"
  std::shared_ptr<EngineBase> engine;
  EngineBase* game = nullptr;  // set by the engine's constructor
  std::optional<std::string> windowing_system;
  std::string platform = "unknown";
  std::string platform_version = "unknown";
  std::string platform_temp = "/tmp";
  std::string home_folder_path;
  bool bundled = false;
  std::string bundle_internals_dir;
  std::string engine_dir;
  std::optional<std::string> bundle_version;
  std::string run_dir;
  std::optional<Map> project_data;
  Map plugin_data;
  LaunchArgs args;
  std::shared_ptr<Reporter> reporter;
  std::shared_ptr<PresenceClient> Presence;
  std::shared_ptr<ImageBackend> Image;
  bool logging_to_file = false;
  std::string log_file;
  std::string log_name;
  bool has_faulthandler = false;
  // Editor accounts.
  int64_t user_id = 0;
  std::string user_name = "TestUser";
  std::optional<double> last_load_or_save_at;
  // Why the last loadGame found no usable save file (empty: it read one, or there was none).
  std::string save_problem;
  Map GAME_SETTINGS;
  Map SAVE_VARS;
  Map TEMP_VARS;

  const AppEnvironment& environment() const { return env_; }

  // Paths.
  std::string engine_folder_path(const std::vector<std::string>& parts = {}) const;
  std::string bundle_internals_folder_path(const std::vector<std::string>& parts = {}) const;
  std::string project_folder_path(const std::vector<std::string>& parts = {}) const;
  std::string user_folder_path(const std::vector<std::string>& parts = {}) const;
  std::optional<std::string> plugin_folder_path(const std::vector<std::string>& parts) const;
  // Nothing in an unpackaged run, except in GAME mode where saves need a home.
  // A folder that cannot be made is reported once and its path still returned:
  // the game runs on, and what would be written there fails with a message.
  std::optional<std::string> getLocalDataFolder(const std::vector<std::string>& parts = {"Vantle"}) const;

  // Data files.
  Map readDataFile(const std::string& path, const std::vector<std::string>& options = {}) const;
  Map readDataFileMeta(const std::string& path, const std::vector<std::string>& options = {}) const;
  Map readDataString(const std::string& text, const std::vector<std::string>& options = {}) const;
  // Written through a temporary file and a rename, so a crash never leaves half a file.
  void writeDataFile(const Map& data, const std::string& path,
                     const std::vector<std::string>& options = {}) const;

  // Plugins.
  const Map& loadPluginList();
  Map getPluginData(const std::string& plugin) const;

  // Settings, saves, temporary variables.
  std::string gameSettingsPath() const;
  void loadGameSettings();
  void saveGameSettings();
  Value getGameSetting(const Key& key, const Value& fallback = Value()) const;
  void setGameSetting(const Key& key, const Value& value, bool and_save = false);
  void deleteGameSetting(const Key& key);
  std::string gameSavePath(const std::optional<Value>& save_id = std::nullopt) const;
  // Save ids are plain names (letters, digits, "-" and "_"); any other
  // raises an invalid-argument error naming it, in every mode.
  static void checkSaveId(const std::optional<Value>& save_id);
  void loadGame(const std::optional<Value>& save_id = std::nullopt);
  void saveGame(const std::optional<Value>& save_id = std::nullopt);
  Value getSaveVar(const Key& key, const Value& fallback = Value()) const;
  void setSaveVar(const Key& key, const Value& value = Value(true), bool and_save = false);
  void deleteSaveVar(const Key& key);
  Value getTempVar(const Key& key, const Value& fallback = Value()) const;
  void setTempVar(const Key& key, const Value& value = Value(true));
  void deleteTempVar(const Key& key);
  void load(const std::optional<Value>& save_id = std::nullopt);
  void save(const std::optional<Value>& save_id = std::nullopt);

  // Raises SaveTypeError unless the value is made of storable kinds only.
  static void checkSettingType(const Value& value);

  // Engine.
  std::shared_ptr<EngineBase> start(const std::string& windowtype, int width = 256, int height = 384);
  void quit();

  // Wall clock used for play time (tests replace it).
  std::function<double()> clock;

 private:
  void detectPlatform();
  void setupAppBundle();
  void setupLogFile();
  void writeSaveFile(const Map& data, const std::string& path, const std::string& what) const;
  AppEnvironment env_;
  bool fresh_start_taken_ = false;
  // Data folders that could not be made, each reported once.
  mutable std::vector<std::string> unwritable_folders_;
};

// Keyed options as a script dictionary would print them, secrets masked.
std::string formatArgsForConsole(const LaunchArgs& args);

// The uncaught-error path: the log file's record (packaged runs with a
// project), then the error and its trace on the console.
void reportUncaughtError(const std::string& message, const std::string& trace);

// Writes text to path through a temporary file in the same folder, flushed
// to disk and renamed over the old file, so a crash leaves old or new whole.
void writeFileAtomically(const std::string& path, const std::string& text);
// Deletes the temporaries a killed writer of path left behind (never one a
// live writer is still filling); returns how many went.
int removeStrayTemporaries(const std::string& path);

}  // namespace vantle
