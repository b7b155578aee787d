// A real engine window with the UI manager over a throwaway project, for the
// sprite, frame and state-render pixel tests.
#pragma once

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engineassets/gl/framebuffer.h"
#include "engineassets/sdl/sdl_engine.h"
#include "gl/render_support.h"
#include "plugins/ui2d/components/ui.h"
#include "support/capture.h"
#include "support/test_paths.h"

namespace vantle::test {

class UiGfxWindow : public ::testing::Test {
 protected:
  static constexpr int kW = 256, kH = 192;

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs DISPLAY (run under Xvfb)";
    namespace fs = std::filesystem;
    // The engine folder: the real engine and plugin assets, a project of our own.
    fs::create_directory_symlink(std::string(VANTLE_SOURCE_DIR) + "/engineassets", root_ / "engineassets");
    fs::create_directory_symlink(std::string(VANTLE_SOURCE_DIR) + "/plugins", root_ / "plugins");
    root_.write("user/Projects/GfxTest/project.txt", "PLUGINS [\n\t\"ui2d\"\n]\nSTART \"ui2d\"\n");
    AppEnvironment env = AppEnvironment::detect();
    env.engine_dir_override = root_.path();
    app_ = std::make_shared<VelApp>(G(), std::string("GfxTest"), GAME_TEST, env);
    engine_ = std::make_shared<SDLEngine>(*app_, kW, kH);
    ui_ = std::make_shared<ui2d::UI>(*engine_);
    engine_->ui = ui_;
  }
  void TearDown() override {
    if (ui_)
      for (const auto& e : std::vector(ui_->elements())) e->DELETED = true;
    ui_.reset();
    engine_.reset();
    app_.reset();
  }

  // A file in the project's ui2d folder.
  std::string uiFile(const std::string& rel) const {
    return (std::filesystem::path(root_.path()) / "user/Projects/GfxTest/ui2d" / rel).string();
  }
  // Writes a PNG (top row first) from a per-pixel function.
  template <class F>
  std::string writePng(const std::string& rel, int w, int h, F f) const {
    std::string path = uiFile(rel);
    writeRGBAPng(path, rgbaImage(w, h, f), w, h, false);
    return path;
  }

  // Draws the UI into the window's back buffer.
  void drawUI() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, kW, kH);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ui_->draw();
  }
  // The window pixel at render position (x, y), y from the top.
  RGBA at(int x, int y) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    return pixelAt(x, kH - 1 - y);
  }

  TempDir root_;
  std::shared_ptr<VelApp> app_;
  std::shared_ptr<SDLEngine> engine_;
  std::shared_ptr<ui2d::UI> ui_;
};

inline const RGBA kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

}  // namespace vantle::test
