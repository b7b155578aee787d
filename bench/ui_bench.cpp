// The UI screen of the comparison with LOVE: 40 text boxes writing letter by
// letter in the default bitmap font, and 300 sprites, in a real 256 x 384
// window. A frame is the UI's update and draw, glFinish and the buffer swap
// (LOVE's frame presents too). Every timed frame has all 40 boxes writing:
// they are made anew, untimed, before they finish.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <filesystem>

#include "engineassets/bindings/registry.h"
#include "engineassets/sdl/sdl_engine.h"
#include "engineassets/data/velapp.h"
#include "plugins/ui2d/components/sprite.h"
#include "plugins/ui2d/components/text/letter_writer.h"
#include "plugins/ui2d/components/textbox.h"
#include "plugins/ui2d/components/ui.h"

namespace fs = std::filesystem;
using namespace vantle;

namespace {

constexpr int kBoxes = 40, kSprites = 300, kW = 256, kH = 384;
// 26 letters at a fifth of a letter a frame: 130 frames of writing.
constexpr double kSpeed = 0.2;
constexpr int kFramesPerRound = 100;

struct Screen {
  std::shared_ptr<VelApp> app;
  std::shared_ptr<SDLEngine> engine;
  std::shared_ptr<ui2d::UI> ui;
  std::shared_ptr<ui2d::UIElement> wrapper;
  std::vector<std::shared_ptr<ui2d::Textbox>> boxes;
  Screen() {
    bindings::ensurePython();
    const fs::path root(VANTLE_BENCH_ENGINE_DIR);
    for (const char* d : {"engineassets", "plugins"})
      if (!fs::exists(root / d)) fs::create_directory_symlink(fs::path(VANTLE_SOURCE_DIR) / d, root / d);
    AppEnvironment env = AppEnvironment::detect();
    env.engine_dir_override = root.string();
    app = std::make_shared<VelApp>(G(), std::string("UiBench"), GAME_TEST, env);
    engine = std::make_shared<SDLEngine>(*app, kW, kH);
    SDL_GL_SetSwapInterval(0);
    ui = std::make_shared<ui2d::UI>(*engine);
    engine->ui = ui;
    ui2d::ElementOptions w;
    w.id = "wrapper";
    w.width = kW;
    w.height = kH;
    wrapper = ui2d::UIElement::create(nullptr, ui.get(), w);
    for (int i = 0; i < kSprites; ++i)
      ui2d::Sprite::create(nullptr, ui.get(),
                           {.image = "gem.png",
                            .base = {.id = "gem" + std::to_string(i), .left = 4 + (i % 20) * 12,
                                     .top = 6 + (i / 20) * 25, .zindex = 2}});
    newBoxes();
  }
  int round = 0;
  void newBoxes() {
    ++round;
    // destroy() takes each box's frame and text away too (the flag alone
    // left them drawn, so later rounds drew twice and three times the boxes).
    for (auto& b : boxes) b->destroy();
    boxes.clear();
    ui->update();
    for (int i = 0; i < kBoxes; ++i) {
      ui2d::TextboxOptions o;
      o.base.id = "box" + std::to_string(round) + "_" + std::to_string(i);
      o.text = "Box " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " says: hello there!";
      o.speed = kSpeed;
      o.interactive = false;
      o.left = (i % 2) * 128;
      o.top = (i / 2) * 19;
      o.width = 128;
      o.height = 38;
      o.zindex = 5 + i;
      auto b = ui2d::Textbox::create(wrapper, ui.get(), o);
      b->activate();
      boxes.push_back(b);
    }
  }
  void frame() {
    engine->Input->reset();
    ui->update();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, kW, kH);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ui->draw();
    glFinish();
    SDL_GL_SwapWindow(engine->window());
  }
  int writing() const {
    int n = 0;
    for (const auto& b : boxes) n += b->textelement && b->textelement->lbl_status == ui2d::STATUS_WRITING;
    return n;
  }
  static Screen& get() {
    static Screen s;
    return s;
  }
};

void uiFrames(benchmark::State& state, bool batch) {
  Screen& s = Screen::get();
  s.ui->batch_draws = batch;
  int frames = 0, writing_min = kBoxes;
  for (auto _ : state) {
    if (frames++ % kFramesPerRound == 0) {
      state.PauseTiming();
      s.newBoxes();
      for (int i = 0; i < 5; ++i) s.frame();  // every box under way
      state.ResumeTiming();
    }
    s.frame();
    writing_min = std::min(writing_min, s.writing());
  }
  state.counters["boxes_writing_min"] = writing_min;
  state.counters["ui_elements"] = double(s.ui->elements().size());
  state.counters["draw_calls"] = s.ui->drawCalls();
}

void BM_UIFrame(benchmark::State& state) { uiFrames(state, true); }
// The same screen with every element drawing itself (no batching), for
// the before and after of the batched draws.
void BM_UIEachElementDrawing(benchmark::State& state) { uiFrames(state, false); }

BENCHMARK(BM_UIFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UIEachElementDrawing)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
