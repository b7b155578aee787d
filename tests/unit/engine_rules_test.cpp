// Engine rules that need no window: caption text, size switches, render
// scale, matchmaker keys, and the UI manager's side of the contract.
#include <gtest/gtest.h>

#include "engineassets/engine.h"
#include "plugins/ui2d/components/ui.h"
#include "support/capture.h"

using namespace vantle;
using vantle::ui2d::UI;
using vantle::ui2d::UIElement;

namespace {

// The generic engine without a window.
class BareEngine : public VantleGame {
 public:
  using VantleGame::VantleGame;
  void mainloop() override {}
  bool frame() override { return true; }
  void setWindowSize(std::pair<int, int> s) override { screensize = s; }
  void setWindowCaption(const std::optional<std::string>&) override {}
};

struct CameraState : State {
  std::optional<CameraInfo> cam;
  std::optional<int64_t> chunks;
  void update() override {}
  void draw() override {}
  void refreshFramebuffers() override {}
  std::optional<CameraInfo> captionCamera() override { return cam; }
  std::optional<int64_t> visibleChunks() override { return chunks; }
};

class EngineRules : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_argv_ = G().argv;
    saved_text_ = G().args_text;
    test::captureStdout([&] {
      app_ = std::make_shared<VelApp>(G(), std::nullopt, GAME_TEST, AppEnvironment::detect());
    });
    engine_ = std::make_shared<BareEngine>(*app_);
  }
  void TearDown() override {
    G().argv = saved_argv_;
    G().args_text = saved_text_;
  }
  std::shared_ptr<VelApp> app_;
  std::shared_ptr<BareEngine> engine_;
  std::vector<std::string> saved_argv_;
  std::optional<std::string> saved_text_;
};

TEST_F(EngineRules, FpsCaptionOncePerSecond) {
  BareEngine& e = *engine_;
  e.display_caption_fps = true;
  e.time_passed = 400;
  EXPECT_EQ(e.buildCaption(59.0), "");
  EXPECT_EQ(e.buildCaption(61.0), "");  // 800 ms: not yet more than a second
  EXPECT_EQ(e.buildCaption(63.5), "61 fps");  // 1200 ms: mean 61.17
  EXPECT_EQ(e.secount, 0);
  EXPECT_TRUE(e.thischunk.empty());
  ASSERT_EQ(e.fpschunks.size(), 1u);
  EXPECT_EQ(e.fpschunks[0], (std::vector<double>{59.0, 61.0, 63.5}));
  EXPECT_DOUBLE_EQ(e.maxfps, 63.5);
  EXPECT_DOUBLE_EQ(e.minfps, 59.0);

  e.time_passed = 1000;  // exactly a second is not more than one
  EXPECT_EQ(e.buildCaption(0.0), "");
  EXPECT_DOUBLE_EQ(e.minfps, 59.0);  // a zero rate never becomes the minimum
  e.time_passed = 1;
  EXPECT_EQ(e.buildCaption(1.0), "0 fps");  // mean 0.5 rounds half to even

  e.time_passed = 1001;
  EXPECT_EQ(e.buildCaption(60.5), "60 fps");
  EXPECT_EQ(e.buildCaption(61.5), "62 fps");
  EXPECT_DOUBLE_EQ(e.minfps, 1.0);
}

TEST_F(EngineRules, CameraCaption) {
  BareEngine& e = *engine_;
  auto s = std::make_shared<CameraState>();
  e.state = s;
  e.display_caption_camera = true;
  EXPECT_EQ(e.buildCaption(60), "");  // no camera, no map
  s->cam = State::CameraInfo{{1.5, 2.0, -3.336}, 45.9, -10.7};
  EXPECT_EQ(e.buildCaption(60), "; 1.5,2.0,-3.34/45,-10");
  s->chunks = 7;
  EXPECT_EQ(e.buildCaption(60), "; 1.5,2.0,-3.34/45,-10; 7 chunks vis");
  s->cam.reset();
  EXPECT_EQ(e.buildCaption(60), "; 7 chunks vis");
  // With both parts on, the rate comes first once a second.
  e.display_caption_fps = true;
  e.time_passed = 1001;
  EXPECT_EQ(e.buildCaption(60), "60 fps; 7 chunks vis");
}

TEST_F(EngineRules, SizeSwitches) {
  struct Row {
    std::vector<std::string> argv;
    std::pair<int, int> size;
  } rows[] = {
      {{"P", "overworld25"}, {256, 384}},
      {{"P", "-w", "512", "-h", "768"}, {512, 768}},
      {{"P", "-h", "100"}, {256, 100}},
      {{"P", "--w=3", "-w"}, {256, 384}},  // a switch with nothing after it
  };
  for (const auto& r : rows) {
    G().argv = r.argv;
    G().args_text.reset();
    EXPECT_EQ(VantleGame::windowSizeFromSwitches(G(), 256, 384), r.size) << r.argv[1];
  }
  // Arguments from the entry-text file never carry the switches.
  G().argv = {"-w", "512"};
  G().args_text = "P -w 512";
  EXPECT_EQ(VantleGame::windowSizeFromSwitches(G(), 256, 384), std::make_pair(256, 384));
  G().args_text.reset();
  for (const char* bad : {"wide", "0", "-5", "12px"}) {
    G().argv = {"P", "-w", bad};
    EXPECT_THROW(VantleGame::windowSizeFromSwitches(G(), 256, 384), std::runtime_error) << bad;
  }
}

TEST_F(EngineRules, RenderScaleFromWidth) {
  std::pair<int, int64_t> rows[] = {{1, 1}, {127, 1}, {256, 1}, {383, 1}, {384, 2}, {512, 2},
                                    {640, 2}, {641, 3}, {896, 4}, {1152, 4}};
  for (auto [width, scale] : rows) EXPECT_EQ(VantleGame::renderScaleFor(width), scale) << width;
}

TEST_F(EngineRules, MatchmakerWithoutConnectionClassIsAnError) {
  auto saved = EngineHooks::matchmaker();
  EngineHooks::matchmaker() = nullptr;
  EXPECT_THROW(engine_->startMatchmaker(), std::runtime_error);
  EXPECT_TRUE(engine_->matchmaker_connections.empty());
  EngineHooks::matchmaker() = saved;
}

TEST_F(EngineRules, DpiScaleReachesInput) {
  engine_->Input = std::make_shared<InputHandler>();
  engine_->setDPIScale(2.0);
  engine_->Input->mouseMove(10, 7);
  EXPECT_EQ(engine_->Input->mousepos, std::make_pair(int64_t(20), int64_t(14)));
  EXPECT_DOUBLE_EQ(engine_->dpi_scale, 2.0);
}

// ---- UI manager -------------------------------------------------------------

struct Probe : UIElement {
  std::vector<std::string>* log;
  Probe(std::vector<std::string>* l, std::string i) : log(l) { id = std::move(i); }
  void update(int64_t frame) override { log->push_back(id + ":update" + std::to_string(frame)); }
  void draw() override { log->push_back(id + ":draw"); }
  void click() override { log->push_back(id + ":click"); }
  void cancel() override { log->push_back(id + ":cancel"); }
  void arrowPress(const std::string& a) override { log->push_back(id + ":arrow" + a); }
  void blur() override {
    UIElement::blur();
    log->push_back(id + ":blur");
  }
  void hoverOver() override { log->push_back(id + ":hover"); }
  void hoverOut() override { log->push_back(id + ":unhover"); }
  void onScroll(int64_t a) override { log->push_back(id + ":scroll" + std::to_string(a)); }
  bool containsPoint(double x, double y) const override { return x >= x0 && x < x0 + 10 && y >= 0 && y < 10; }
  double x0 = 0;
};

class UIContract : public EngineRules {
 protected:
  void SetUp() override {
    EngineRules::SetUp();
    engine_->Input = std::make_shared<InputHandler>();
    engine_->Input->setKeyTable({{'z', "z"}, {'x', "x"}, {1, "UP"}, {2, "DOWN"}, {3, "LEFT"}, {4, "RIGHT"}});
    ui_ = std::make_shared<UI>(*engine_);
    engine_->ui = ui_;
  }
  std::shared_ptr<Probe> add(const std::string& id, std::shared_ptr<UIElement> parent = nullptr) {
    auto p = std::make_shared<Probe>(&log_, id);
    if (parent) {
      p->parent = parent;
      parent->children.push_back(p);
    }
    ui_->addElement(p);
    return p;
  }
  // One frame: reset, the key presses, reset again so they are reported.
  void press(int32_t key) {
    engine_->Input->reset();
    engine_->Input->keyDown(key);
    engine_->Input->reset();
  }
  void release(int32_t key) {
    engine_->Input->keyUp(key);
    engine_->Input->reset();
  }
  std::string joined() {
    std::string s;
    for (const auto& l : log_) s += (s.empty() ? "" : " ") + l;
    log_.clear();
    return s;
  }
  std::shared_ptr<UI> ui_;
  std::vector<std::string> log_;
};

TEST_F(UIContract, ElementsByIdAndRemovalTakesDescendants) {
  auto root = add("root");
  auto child = add("child", root);
  auto grandchild = add("grandchild", child);
  EXPECT_EQ(ui_->getElement("child"), child);
  ui_->focused_item = grandchild;
  ui_->removeElement(child);
  EXPECT_EQ(ui_->getElement("child"), nullptr);
  EXPECT_EQ(ui_->getElement("grandchild"), nullptr);
  EXPECT_EQ(ui_->focused_item, nullptr);
  EXPECT_TRUE(root->children.empty());
  EXPECT_EQ(ui_->elements().size(), 1u);
  ui_->update();
  EXPECT_EQ(joined(), "root:update1");
}

TEST_F(UIContract, DrawsRootsAndChildrenByDepthSkippingHidden) {
  auto back = add("back");
  auto front = add("front");
  front->zindex = 5;
  back->zindex = 2;
  auto a = add("a", back);
  auto b = add("b", back);
  a->zindex = 3;
  auto hidden = add("hidden", front);
  hidden->hidden = true;
  add("under-hidden", hidden);
  ui_->draw();
  EXPECT_EQ(joined(), "back:draw b:draw a:draw front:draw");
}

TEST_F(UIContract, FocusedElementGetsKeysOnlyWhileUIHasFocus) {
  auto menu = add("menu");
  auto other = add("other");
  ui_->setFocusedItem(menu);
  press('z');
  ui_->update();
  EXPECT_TRUE(menu->actionPressed);
  EXPECT_TRUE(menu->actionDown);
  EXPECT_EQ(joined(), "menu:update1 other:update1");  // no click without focus

  ui_->focus();
  release('z');
  press('z');
  ui_->update();
  EXPECT_EQ(joined(), "menu:update2 other:update2 menu:click");
  press('x');
  ui_->update();
  EXPECT_FALSE(menu->actionPressed);
  EXPECT_TRUE(menu->actionDown);
  EXPECT_TRUE(menu->cancelPressed);
  EXPECT_EQ(joined(), "menu:update3 other:update3 menu:cancel");

  ui_->blur();
  EXPECT_FALSE(ui_->has_focus);
  ui_->setFocusedItem(other);
  EXPECT_EQ(joined(), "menu:blur");
  EXPECT_FALSE(menu->actionDown);
  EXPECT_EQ(ui_->last_focused_item, other);
}

TEST_F(UIContract, ArrowsFollowRegisteredSendsElseGoToTheElement) {
  auto top = add("top");
  // The target of a send may be created after the element naming it.
  ui_->registerSends(top, "", "", "", "bottom");
  auto bottom = add("bottom");
  ui_->focus();
  ui_->setFocusedItem(top);
  press(2);  // DOWN
  ui_->update();
  EXPECT_EQ(ui_->focused_item, bottom);
  EXPECT_EQ(top->downSend.lock(), bottom);
  EXPECT_EQ(joined(), "top:update1 bottom:update1 top:blur");
  release(2);
  press(1);  // UP: bottom has no send
  ui_->update();
  EXPECT_EQ(joined(), "top:update2 bottom:update2 bottom:arrowUP");
}

TEST_F(UIContract, PointerHoversClicksAndScrollsTopmostElementInRenderPixels) {
  auto left = add("left");
  auto right = add("right");
  right->x0 = 10;
  auto cover = add("cover");
  cover->x0 = 10;
  cover->zindex = 3;
  ui_->setRenderScale(2);
  auto& in = *engine_->Input;
  in.reset();
  in.mouseMove(8, 8);  // render (4, 4)
  ui_->update();
  EXPECT_EQ(joined(), "left:update1 right:update1 cover:update1 left:hover");
  in.reset();
  in.mouseDown(30, 4, 1);  // render (15, 2): cover is on top of right
  in.mouseScroll(true, 4);
  ui_->update();
  EXPECT_EQ(joined(), "left:update2 right:update2 cover:update2 left:unhover cover:hover cover:click cover:scroll4");
  ui_->setRenderScale(0);
  EXPECT_EQ(ui_->render_scale, 1);
}

TEST_F(UIContract, RefreshReachesEveryElementAndProjectFolder) {
  struct Buffered : UIElement {
    int refreshed = 0;
    void refreshFramebuffers() override { ++refreshed; }
  };
  auto b = std::make_shared<Buffered>();
  ui_->addElement(b);
  static_cast<UIHooks&>(*ui_).refreshFramebuffers();
  EXPECT_EQ(b->refreshed, 1);
  EXPECT_NE(ui_->plugin_project_folder_path({"menus", "main.py"}).find("/ui2d/menus/main.py"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(UIContract, AsyncItemsRunInUpdateAndNamedQueuesAdvance) {
  auto el = add("el");
  int waited_until = 0;
  ui_->createWait(3.0 / 60.0, async::fn([&] { waited_until = int(ui_->frame); }))->start();
  std::vector<std::string> steps;
  auto q = ui_->createQueue(async::AsyncList{async::fn([&] { steps.push_back("one"); }), async::PauseMarker{},
                                      async::fn([&] { steps.push_back("two"); })});
  ui_->queues["menu"] = q;
  q->start();
  for (int i = 0; i < 5; ++i) ui_->update();
  EXPECT_EQ(waited_until, 3);  // a wait of 3/60 s ends on the third update
  EXPECT_EQ(steps, (std::vector<std::string>{"one"}));
  // A queue paused by its marker stays paused when advanced; starting it continues.
  ui_->nextInQueue("menu");
  ui_->nextInQueue("nothing-by-this-name");
  for (int i = 0; i < 3; ++i) ui_->update();
  EXPECT_EQ(steps, (std::vector<std::string>{"one"}));
  q->start();
  for (int i = 0; i < 3; ++i) ui_->update();
  EXPECT_EQ(steps, (std::vector<std::string>{"one", "two"}));
  joined();
}

}  // namespace
