// A real window and UI manager with a frame driver for dialogue tests: each
// character of an input string is one frame of the UI ('.' nothing, 'a'
// the action key tapped, 'c' cancel tapped, 'u'/'d' up/down tapped, 'H'
// action pressed and held, 'R' action released). A tapped key goes up on
// the next frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gl/ui_gfx_support.h"
#include "plugins/ui2d/components/speech_bubble.h"
#include "plugins/ui2d/components/textbox.h"

namespace vantle::test {

class DialogueWindow : public UiGfxWindow {
 protected:
  void SetUp() override {
    UiGfxWindow::SetUp();
    if (IsSkipped()) return;
    // The overworld's wrapper over the whole render area.
    ui2d::ElementOptions w;
    w.id = "overworld-wrapper";
    w.width = kW;
    w.height = kH;
    wrapper_ = ui2d::UIElement::create(nullptr, ui_.get(), w);
  }

  int32_t code(const std::string& name) {
    auto c = engine_->Input->getKeyCode(name);
    EXPECT_TRUE(c) << name;
    return c ? *c : 0;
  }

  void step(char c) {
    auto& in = *engine_->Input;
    for (const auto& k : pending_up_) in.keyUp(code(k));
    pending_up_.clear();
    std::string tap = c == 'a' ? "z" : c == 'c' ? "x" : c == 'u' ? "UP" : c == 'd' ? "DOWN" : "";
    if (!tap.empty()) {
      in.keyDown(code(tap));
      pending_up_.push_back(tap);
    }
    if (c == 'H') in.keyDown(code("z"));
    if (c == 'R') in.keyUp(code("z"));
    in.reset();
    ui_->update();
  }

  // Runs the frames and returns one character a frame after each update:
  // 'X' box deleted, 'h' hidden, 'A' answers shown, else the writer status
  // ('w' writing, 'a' awaiting input, 's' scrolling, 'd' done).
  std::string run(const std::shared_ptr<ui2d::Textbox>& box, const std::string& input) {
    std::string out;
    for (char c : input) {
      step(c);
      out += stateOf(box);
    }
    return out;
  }
  static char stateOf(const std::shared_ptr<ui2d::Textbox>& box) {
    if (box->DELETED) return 'X';
    if (box->answer_box && !box->answer_box->set_hidden) return 'A';
    if (box->hidden) return 'h';
    return "pwasd"[box->textelement->lbl_status];
  }

  std::shared_ptr<ui2d::UIElement> wrapper_;
  std::vector<std::string> pending_up_;
};

// A C++ action that counts its calls and remembers their order.
inline async::AsyncValue recorder(std::vector<std::string>& log, const std::string& name) {
  return async::fn([&log, name]() { log.push_back(name); }, name);
}

}  // namespace vantle::test
