// Script-made GPU data in the real Game: textures and vertex lists that are
// the script's own buffers survive a window resize with the script's later
// edits, the engine's registries as scripts read them, and a model built from
// data with script shader hooks, drawn.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/capture.h"
#include "support/test_paths.h"

namespace script_surface_e2e_test_file {  // apart from the files it shares a unity unit with

using vantle::test::runCommand;
using vantle::test::TempDir;

namespace {

class ScriptSurfaceE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    vantle::test::copyCheckoutFolder(VANTLE_FIXTURES_DIR + "/engine", tmp / "engine");
  }
  vantle::test::CommandResult game(const std::string& args) {
    std::string env = "cd " + tmp.path() + " && HOME=" + tmp / "home" + " XDG_DATA_HOME=" + tmp / "xdg" +
                      " VANTLE_ENGINE_DIR=" + tmp / "engine" + " ";
    return runCommand(env + VANTLE_GAME_BIN + " EngineTest " + args);
  }
  TempDir tmp;
};

TEST_F(ScriptSurfaceE2E, ScriptBuffersAreWhatAResizeUploads) {
  auto r = game("enginetest:scriptbuffers --frames=3");
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* line : {
           "REGISTRY tuple ['script texture', 'shared texture user', 'copied texture'] True tuple",
           "REGISTRY READ-ONLY",
           "PIXELS frame 1 window (64, 64) TL (255, 0, 0) TR (0, 0, 255) BL (255, 0, 0) BR (255, 0, 0)",
           // Edited in place, nothing uploaded: the GPU still has the old data.
           "PIXELS frame 2 window (64, 64) TL (255, 0, 0) TR (0, 0, 255) BL (255, 0, 0) BR (255, 0, 0)",
           // After the resize: the script's bytearrays and its list of rows, as
           // they are now; the bytes copy as it was.
           "PIXELS frame 3 window (96, 64) TL (0, 0, 255) TR (0, 255, 0) BL (0, 255, 0) BR (255, 0, 0)",
       })
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

TEST_F(ScriptSurfaceE2E, ModelFromDataWithScriptHooksDraws) {
  auto r = game("enginetest:scriptmodel --frames=2");
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* line : {
           "MODEL SHADER animatedmodel True",
           // White picture times the script's tint uniform, over the window.
           "MODEL frame 1 centre (0, 255, 255) corner (0, 255, 255)",
           // Scaled to half: the corner shows the clear colour.
           "MODEL frame 2 centre (0, 255, 255) corner (255, 0, 0)",
       })
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

}  // namespace
}  // namespace script_surface_e2e_test_file
