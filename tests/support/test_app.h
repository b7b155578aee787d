// An application object on a project folder inside a test's temporary
// folder (engine/user/Projects/NAME), in a test run, with its own home.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "engineassets/data/helper.h"
#include "engineassets/data/velapp.h"
#include "support/capture.h"

namespace vantle::test {

inline std::shared_ptr<VelApp> makeProjectApp(const TempDir& tmp, const std::string& project = "Proj") {
  std::filesystem::create_directories(tmp / "engine/build");
  std::filesystem::create_directories(tmp / "home");
  AppEnvironment e;
  e.system_name = "linux";
  e.exe_dir = tmp / "engine/build";
  e.cwd = tmp / "engine";
  e.home = tmp / "home";
  e.xdg_data_home = tmp / "xdg";
  e.engine_dir_override = tmp / "engine";
  std::shared_ptr<VelApp> app;
  captureStdout([&] { app = std::make_shared<VelApp>(G(), project, GAME_TEST, e); });
  return app;
}

}  // namespace vantle::test
