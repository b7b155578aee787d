#pragma once
// Where the tests find the checkout, the build and its programs. The paths
// live in one generated file so the test objects themselves do not change
// from one clone to another (and come from the compiler cache).
#include <string>

namespace vantle_test_paths {
const std::string& sourceDir();
const std::string& fixturesDir();
const std::string& buildDir();
const std::string& gameBin();
const std::string& toolBin();
}  // namespace vantle_test_paths

#define VANTLE_SOURCE_DIR (::vantle_test_paths::sourceDir())
#define VANTLE_FIXTURES_DIR (::vantle_test_paths::fixturesDir())
#define VANTLE_BUILD_DIR (::vantle_test_paths::buildDir())
#define VANTLE_GAME_BIN (::vantle_test_paths::gameBin())
#define VANTLE_TOOL_BIN (::vantle_test_paths::toolBin())
