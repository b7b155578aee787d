// Stages an overworld fixture for the real Game in a test's own folder: the
// fixture's user folder, both plugins' assets, the engine's images, and
// every map the build compiled for the fixture.
#pragma once

#include <filesystem>
#include <string>

#include "support/capture.h"
#include "support/test_paths.h"

namespace vantle::test {

inline void stageOverworldFixture(const std::string& fixture, const std::string& project,
                                  const std::filesystem::path& engine) {
  namespace fs = std::filesystem;
  const fs::path src(VANTLE_SOURCE_DIR);
  copyCheckoutFolder(fs::path(VANTLE_FIXTURES_DIR) / fixture / "user", engine / "user");
  for (const char* plugin : {"overworld25", "ui2d"}) {
    copyCheckoutFolder(src / "plugins" / plugin / "assets", engine / "plugins" / plugin / "assets");
    fs::copy(src / "plugins" / plugin / "plugin.txt", engine / "plugins" / plugin / "plugin.txt");
  }
  copyCheckoutFolder(src / "engineassets/images", engine / "engineassets/images");
  const fs::path maps = engine / "user/Projects" / project / "overworld25/compiled-maps";
  fs::create_directories(maps);
  // A fixture whose maps its tests compile themselves has none here.
  const fs::path built = fs::path(VANTLE_BUILD_DIR) / "fixtures" / fixture / "compiled-maps";
  if (!fs::is_directory(built)) return;
  for (const auto& m : fs::directory_iterator(built)) fs::copy(m.path(), maps / m.path().filename());
}

}  // namespace vantle::test
