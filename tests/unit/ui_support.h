// A UI manager on a windowless engine over a temporary project, for the UI
// unit tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engineassets/engine.h"
#include "engineassets/data/helper.h"
#include "plugins/ui2d/components/ui.h"
#include "support/capture.h"

namespace vantle::test {

class UiBareEngine : public VantleGame {
 public:
  using VantleGame::VantleGame;
  void mainloop() override {}
  bool frame() override { return true; }
  void setWindowSize(std::pair<int, int> s) override { screensize = s; }
  void setWindowCaption(const std::optional<std::string>&) override {}
};

class UITest : public ::testing::Test {
 protected:
  // Files of the project written before the UI starts (path under the
  // project folder, text).
  virtual std::vector<std::pair<std::string, std::string>> projectFiles() { return {}; }

  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(tmp_ / "user/Projects/UIProject");
    tmp_.write("user/Projects/UIProject/project.txt",
               "DEPENDENCIES [\n]\nGAMEENTRY \"entry\"\nPLUGINS [\n\t\"ui2d\"\n]\nRENDER_SIZE [\n\t256\n\t192\n]\n"
               "START \"ui2d\"\nWINDOW_SCALE 1\n");
    for (const auto& [path, text] : projectFiles()) {
      fs::create_directories((fs::path(tmp_.path()) / "user/Projects/UIProject" / path).parent_path());
      tmp_.write("user/Projects/UIProject/" + path, text);
    }
    AppEnvironment env = AppEnvironment::detect();
    env.engine_dir_override = tmp_.path();
    captureStdout([&] { app_ = std::make_shared<VelApp>(G(), std::string("UIProject"), GAME_TEST, env); });
    engine_ = std::make_shared<UiBareEngine>(*app_);
    engine_->Input = std::make_shared<InputHandler>();
    engine_->Input->setKeyTable({{'z', "z"}, {'x', "x"}, {1, "UP"}, {2, "DOWN"}, {3, "LEFT"}, {4, "RIGHT"}});
    ui_ = std::make_shared<ui2d::UI>(*engine_);
    engine_->ui = ui_;
  }
  void TearDown() override {
    if (engine_) engine_->ui.reset();
    ui_.reset();
  }

  // A plain container element.
  std::shared_ptr<ui2d::UIElement> el(const std::shared_ptr<ui2d::UIElement>& parent, ui2d::ElementOptions o = {}) {
    return ui2d::UIElement::create(parent, ui_.get(), o);
  }

  // One frame of input: reset, the key goes down, reset again so it shows.
  void press(int32_t key) {
    engine_->Input->reset();
    engine_->Input->keyDown(key);
    engine_->Input->reset();
  }
  void release(int32_t key) {
    engine_->Input->keyUp(key);
    engine_->Input->reset();
  }

  TempDir tmp_;
  std::shared_ptr<VelApp> app_;
  std::shared_ptr<UiBareEngine> engine_;
  std::shared_ptr<ui2d::UI> ui_;
};

}  // namespace vantle::test
