// The overworld on a large compiled map (256 chunks, 15000 nodes, about 340
// props, 1000 placed sprites of which half animate, 200 characters walking
// their paths, two reflection planes, fog and a skybox), in a real window,
// drawn uncapped: time per frame split into update and draw. Draw times
// include glFinish, so they count the GPU's work, not just the calls; a
// frame also swaps the window's buffers, as the peers' frames present. All
// times are wall time: the renderer's threads are part of a frame.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engineassets/bindings/registry.h"
#include "engineassets/sdl/sdl_engine.h"
#include "engineassets/data/velapp.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/game/overworld.h"
#include "plugins/overworld25/game/sprite.h"
#include "plugins/overworld25/game/sprite_batcher_dynamic.h"
#include "plugins/ui2d/components/ui.h"

namespace fs = std::filesystem;
using namespace vantle;

namespace {

struct World {
  std::shared_ptr<VelApp> app;
  std::shared_ptr<SDLEngine> engine;
  std::shared_ptr<overworld25::Overworld> ow;
  World() {
    bindings::ensurePython();
    const fs::path root(VANTLE_BENCH_ENGINE_DIR);
    for (const char* d : {"engineassets", "plugins"})
      if (!fs::exists(root / d)) fs::create_directory_symlink(fs::path(VANTLE_SOURCE_DIR) / d, root / d);
    AppEnvironment env = AppEnvironment::detect();
    env.engine_dir_override = root.string();
    app = std::make_shared<VelApp>(G(), std::string("Bench"), GAME_TEST, env);
    engine = std::make_shared<SDLEngine>(*app, 256, 192);
    SDL_GL_SetSwapInterval(0);
    overworld25::OverworldOptions o;
    o.app = app.get();
    o.start_clock = false;
    o.start_map = "bench1";
    ow = overworld25::Overworld::create(engine.get(), o);
    // From above the south edge, looking north over the terraces and both pools.
    ow->camera->setPosition({1024.0, 220.0, 2100.0});
    ow->camera->setYaw(0.0);
    ow->camera->setPitch(25.0);
    ow->camera->setRotationMatrix();
    ow->updateCamera(true);
    // Every walker under way before anything is timed.
    for (int i = 0; i < 60; ++i) ow->update();
    if (const char* shot = std::getenv("VANTLE_BENCH_SHOT")) writeShot(shot);
  }
  // The scene's frame as a binary PPM (rows top first), to compare the
  // picture before and after a change to the renderer.
  void writeShot(const char* path) {
    ow->draw();
    glFinish();
    const int w = 256, h = 192;
    std::vector<unsigned char> px(size_t(w) * h * 3);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
      std::fprintf(stderr, "cannot write %s\n", path);
      std::exit(1);
    }
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int y = h - 1; y >= 0; --y) std::fwrite(px.data() + size_t(y) * w * 3, 1, size_t(w) * 3, f);
    std::fclose(f);
    std::fprintf(stderr, "frame written to %s\n", path);
  }
  void count(benchmark::State& state) const {
    size_t placed = 0;
    for (const auto& [id, m] : ow->maps) placed += m->sprite_batcher_static->sprite_entities.size();
    state.counters["static_sprites"] = double(placed);
    state.counters["dynamic_sprites"] = double(ow->sprite_batcher_dynamic->sprites.size());
    size_t walking = 0;
    for (const auto& [u, s] : ow->sprite_batcher_dynamic->sprites) walking += s->is_travelling ? 1 : 0;
    state.counters["walking_now"] = double(walking);
  }
  static World& get() {
    static World w;
    return w;
  }
};

void BM_OverworldUpdate(benchmark::State& state) {
  World& w = World::get();
  for (auto _ : state) w.ow->update();
  w.count(state);
}

void BM_OverworldDraw(benchmark::State& state) {
  World& w = World::get();
  for (auto _ : state) {
    w.ow->draw();
    glFinish();
  }
  state.counters["planes"] = double(w.ow->reflection_planes_set.size());
}

void BM_OverworldFrame(benchmark::State& state) {
  World& w = World::get();
  for (auto _ : state) {
    w.ow->update();
    w.ow->draw();
    glFinish();
    SDL_GL_SwapWindow(w.engine->window());
  }
  w.count(state);
}

BENCHMARK(BM_OverworldUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OverworldDraw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OverworldFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
