// A small overworld without a window, on an application whose project
// folder lives in a temporary directory: tests write compiled maps into it
// and start the overworld on one of them.
#pragma once

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engineassets/data/velapp.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/overworld25/game/overworld.h"
#include "support/capture.h"
#include "support/test_app.h"
#include "support/velcm_builder.h"
#include "support/ow_settings.h"

namespace vantle::test::ow {

namespace fs = std::filesystem;
using namespace vantle;
using namespace vantle::overworld25;
using vantle::test::captureStdout;

inline const std::string kSettings = owSettings("jump.wav");

inline std::string hash(char c) { return std::string(32, c); }

class OwWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_app_ = G().vantle;
    tmp.write("engine/user/Projects/Proj/project.txt", "PLUGINS [\n]\n");
    settings_path = tmp.write("engine/user/Projects/Proj/overworld25/settings.velson", kSettings);
    tmp.write("engine/user/Projects/Proj/overworld25/sprites/spr001.spr",
              "has_diffuse True\nhas_lit False\ncanvas_size[\n\t32\n\t24\n]\ncanvas_split[\n\t1\n\t2\n]\n");
    app = test::makeProjectApp(tmp);
  }
  void TearDown() override {
    if (ow) captureStdout([&] { ow.reset(); });
    G().vantle = saved_app_;
  }

  // A map like the sample one, renamed, linking the given maps.
  CompiledMapData mapData(const std::string& id) {
    auto d = test::sampleMap();
    d.meta.id = id;
    d.meta.linked_maps.clear();
    d.navigation.audio_files.clear();
    // One batcher slot per placed sprite, as the map compiler counts them.
    keepEntities(d, d.sprites.entities.size());
    return d;
  }
  // Keeps the first n entities, with slot counts to match.
  static void keepEntities(CompiledMapData& d, size_t n) {
    d.sprites.entities.resize(n);
    d.sprites.opaque_slots = int32_t(n);
    d.sprites.translucent_slots = 0;
    d.sprites.shadow_slots = int32_t(n);
  }
  void writeMap(const CompiledMapData& d) {
    tmp.write("engine/user/Projects/Proj/overworld25/compiled-maps/" + d.meta.id + ".velcm", test::buildVelcm(d).bytes);
  }
  std::string run(const std::function<void()>& f) { return captureStdout(f); }
  void start(const std::string& map_id, std::optional<std::string> node = std::nullopt, int64_t minute_frames = 0,
             OverworldClock::Time t = {}) {
    OverworldOptions o;
    o.app = app.get();
    o.start_clock = false;
    o.start_map = map_id;
    o.start_node = node;
    o.minute_frames = minute_frames;
    o.start_time = t;
    last = run([&] { ow = Overworld::create(nullptr, o); });
  }
  Value save(const std::string& k) { return app->getSaveVar(k); }

  test::TempDir tmp;
  std::string settings_path;
  std::shared_ptr<VelApp> app;
  std::shared_ptr<Overworld> ow;
  std::string last;
  VelApp* saved_app_ = nullptr;
};


}  // namespace vantle::test::ow
