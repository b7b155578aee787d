// Engine rules that need no window: caption text, size switches, render
// scale and matchmaker keys (the UI manager's side: ui_manager_test.cpp).
#include <gtest/gtest.h>

#include "engineassets/engine.h"
#include "support/capture.h"

namespace engine_rules_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;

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

}  // namespace

namespace {
struct Dummy : vantle::GpuResource {
  int* recreated;
  explicit Dummy(int* r) : recreated(r) {}
  void recreate() override { ++*recreated; }
};
}  // namespace

// The registry of shaders and textures must not grow with every resource a
// game ever made: released ones go as new ones come, the live ones stay.
TEST(ResourceRegistry, ReleasedResourcesDoNotPileUp) {
  vantle::ResourceRegistry reg;
  int recreated = 0;
  std::vector<std::shared_ptr<Dummy>> kept;
  for (int i = 0; i < 10000; ++i) {
    auto d = std::make_shared<Dummy>(&recreated);
    reg.add(d);
    if (i % 1000 == 0) kept.push_back(d);  // 10 stay alive; the rest are released at once
  }
  EXPECT_LE(reg.tracked(), 200u);
  EXPECT_EQ(reg.size(), kept.size());
  reg.recreateAll();
  EXPECT_EQ(recreated, int(kept.size()));
  auto live = reg.live();
  ASSERT_EQ(live.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(live[i].get(), kept[i].get());  // registration order
}
}  // namespace engine_rules_test_file
