// The overworld's lighting without a window: presets, changes at once and
// over frames with their on/off reconciliation, the skybox switching half
// way, reflection plane ids and the choice of planes drawn fully, and the
// culling of terrain chunks against the camera.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "engineassets/gl/framebuffer.h"
#include "engineassets/data/velapp.h"
#include "plugins/overworld25/game/overworld.h"
#include "support/capture.h"
#include "support/test_app.h"
#include "unit/ow_fixture.h"

namespace ow_environment_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using namespace vantle;
using namespace vantle::overworld25;
using vantle::test::captureStdout;

namespace {

// Preset 0 "calm": fog off, skybox "aaa" not shown; preset 1 "grey": fog on.
const char* kSettings = R"(sfx{
	collision "default"
	hop "default"
	land "default"
	alert "default"
}
emotes{
	diffuse "default"
	lit "default"
	canvas_split "default"
	canvas_size "default"
	animations "default"
}
lighting_presets[
	{
		name "calm"
		skybox_img "aaa"
		fog_enabled False
		fog_threshold 0.0
		light_overlay_colour[
			0.2
			0.2
			0.2
			0.5
		]
		light_overlay_blend 1
	}
	{
		name "grey"
		skybox_img "bbb"
		has_skybox True
		fog_enabled True
		fog_threshold 0.5
	}
]
)";

// Gives each test its own overworld, with no start map named and preset 0 as the current lighting.
// No frame loop runs here, so a transition moves only when a test calls checkLightingTween, one
// call per frame.
class OwEnvironment : public ::testing::Test {
 protected:
  // The order matters: the global app pointer is saved before makeProjectApp runs, and the
  // project, settings and skybox files are on disk before Overworld::create, after which the tests
  // expect presets and skyboxes to be loaded.
  void SetUp() override {
    saved_app_ = G().vantle;
    tmp.write("engine/user/Projects/Proj/project.txt", "PLUGINS [\n]\n");
    tmp.write("engine/user/Projects/Proj/overworld25/settings.velson", kSettings);
    // Two skyboxes of 4 x 3 faces of 2 pixels.
    for (const char* name : {"aaa", "bbb"})
      writeRGBAPng((tmp / "engine/user/Projects/Proj/overworld25/skyboxes/") + name + ".png",
                   std::string(8 * 6 * 4, '\x7f'), 8, 6, false);
    app = test::makeProjectApp(tmp);
    OverworldOptions o;
    o.app = app.get();
    o.start_clock = false;
    captureStdout([&] { ow = Overworld::create(nullptr, o); });
  }
  // The overworld goes first because it was given a raw pointer to the app; the app itself lives
  // until the fixture's members are destroyed. A failed SetUp can leave ow empty, hence the check.
  void TearDown() override {
    if (ow) captureStdout([&] { ow.reset(); });
    G().vantle = saved_app_;
  }
  const Value& now(const char* key) const { return ow->currentLighting().at(key); }
  double num(const char* key, size_t i) const { return now(key).asList().at(i).asNumber(); }
  // Runs the transition to its end, returning one value of a key per frame.
  std::vector<Value> stepAll(const char* key) {
    // Each value is read after its step, so element 0 is what the first frame shows. The loop ends
    // when checkLightingTween empties lighting_transition_step; with no transition running the
    // result is empty.
    std::vector<Value> seen;
    captureStdout([&] {
      while (ow->lighting_transition_step) {
        ow->checkLightingTween();
        seen.push_back(now(key));
      }
    });
    return seen;
  }

  test::TempDir tmp;
  std::shared_ptr<VelApp> app;
  // Declared after app, so that even without the reset in TearDown it would be destroyed before
  // the app it points to.
  std::shared_ptr<Overworld> ow;
  VelApp* saved_app_ = nullptr;
};

// Value i is a + i * (b - a) / n for i below n, so b itself is left out: 0 to 1 in 4 steps ends at
// 0.75. Zero steps give an empty list. The expected numbers are exact in binary, which lets the
// lists be compared with plain equality.
TEST(OwLighting, LerpRangeStopsOneStepShortOfTheEnd) {
  const struct {
    double a, b;
    int64_t n;
    std::vector<double> want;
  } cases[] = {{0, 1, 4, {0, 0.25, 0.5, 0.75}}, {1, 0, 2, {1, 0.5}}, {2, 2, 3, {2, 2, 2}}, {5, 9, 0, {}}};
  for (const auto& c : cases) EXPECT_EQ(OverworldEnvironment::lerpRange(c.a, c.b, c.n), c.want) << c.a << " " << c.b;
}

TEST_F(OwEnvironment, PresetsAreReadWithTheCustomDefaultsFilledIn) {
  ASSERT_EQ(ow->lighting_presets.size(), 2u);
  EXPECT_EQ(ow->current_lighting_preset, 0);
  EXPECT_EQ(ow->skyboxes.size(), 2u);
  // The image is 8 pixels wide and holds 4 faces side by side, so a face is 8 / 4 = 2 pixels wide.
  EXPECT_EQ(ow->skyboxes.at("aaa").face_w, 2);
  // Keys a preset leaves out take the custom lighting's starting values.
  EXPECT_EQ(now("sky_clear_colour").asList().at(1).asNumber(), 1.0);
  // Neither preset in the settings names this key, so the 0.5 can come only from the defaults.
  EXPECT_EQ(num("terrain_shadow_colour", 3), 0.5);
  captureStdout([&] { ow->setLightingPreset("grey"); });
  EXPECT_EQ(ow->current_lighting_preset, 1);
  EXPECT_EQ(ow->current_skybox, "bbb");
  // An unknown name falls back to preset 0 and does not keep the current one; "grey" was chosen
  // just before so that the two outcomes differ.
  captureStdout([&] { ow->setLightingPreset("no such preset"); });
  EXPECT_EQ(ow->current_lighting_preset, 0);
}

TEST_F(OwEnvironment, SetFogOverASecondTurnsTheFlagOnInTheSecondStepAndLandsOnTheTarget) {
  // The list holds the fog colour first, the threshold at index 3 and fog_stop at index 5. No time
  // is passed, so the default applies, which comes to 60 frames.
  ow->setFog({1.0, 1.0, 1.0, 0.6, 0.1, 0.9});
  ASSERT_EQ(ow->lighting_transition_step_total, 60);
  EXPECT_EQ(ow->current_lighting_preset, 0) << "the preset stays current until the first step";
  std::vector<double> thresholds;
  std::vector<bool> enabled;
  captureStdout([&] {
    while (ow->lighting_transition_step) {
      ow->checkLightingTween();
      thresholds.push_back(now("fog_threshold").asNumber());
      enabled.push_back(now("fog_enabled").truthy());
    }
  });
  ASSERT_EQ(thresholds.size(), 60u);
  // The flag follows the threshold of the same frame: 0.0 in the first frame leaves fog off, 0.01
  // in the second turns it on.
  EXPECT_FALSE(enabled[0]);
  EXPECT_TRUE(enabled[1]);
  EXPECT_TRUE(enabled[59]);
  EXPECT_DOUBLE_EQ(thresholds[0], 0.0);
  // Going from 0 to 0.6 in 60 steps adds 0.01 a frame, so index 30 holds 0.3. The plain range
  // would end at 0.59; the last frame takes the target instead.
  EXPECT_DOUBLE_EQ(thresholds[30], 0.3);
  EXPECT_DOUBLE_EQ(thresholds[59], 0.6) << "the last frame shows the value asked for";
  EXPECT_FALSE(ow->current_lighting_preset) << "the custom lighting stays current";
  EXPECT_DOUBLE_EQ(num("fog_colour", 0), 1.0);
  EXPECT_DOUBLE_EQ(now("fog_stop").asNumber(), 0.9);
  // Keys the change did not touch keep the preset's values.
  EXPECT_DOUBLE_EQ(num("light_overlay_colour", 3), 0.5);
}

TEST_F(OwEnvironment, FogThresholdZeroTurnsTheFlagOffInTheLastStep) {
  captureStdout([&] { ow->setCurrentLightingPreset(1); });
  // At 60 frames a second, 100 ms make 6 steps. The threshold falls from 0.5 to about 0.167 in the
  // fifth and reaches 0 only in the sixth, so fog has to stay on for five frames or it would
  // vanish before it has faded.
  ow->setFog({0.0, 0.0, 0.0, 0.0, 0.0, 1.0}, 100);
  ASSERT_EQ(ow->lighting_transition_step_total, 6);
  auto flags = stepAll("fog_enabled");
  ASSERT_EQ(flags.size(), 6u);
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(flags[i].truthy()) << i;
  EXPECT_FALSE(flags[5].truthy());
  EXPECT_EQ(now("fog_threshold").asNumber(), 0.0);
}

TEST_F(OwEnvironment, SwitchingTheLightOffFadesTheOverlayAlpha) {
  // Only the flag is asked for, yet the overlay alpha must join the transition: it runs 0.5,
  // 0.417, 0.333, 0.25, 0.167 and then 0, so the light fades out and does not cut off.
  ow->changeLightTo(vantle::Map{{"light_enabled", Value(false)}}, 100);
  std::vector<double> alphas;
  captureStdout([&] {
    while (ow->lighting_transition_step) {
      ow->checkLightingTween();
      alphas.push_back(num("light_overlay_colour", 3));
    }
  });
  ASSERT_EQ(alphas.size(), 6u);
  EXPECT_DOUBLE_EQ(alphas[0], 0.5);
  for (size_t i = 1; i < alphas.size(); ++i) EXPECT_LT(alphas[i], alphas[i - 1]);
  EXPECT_EQ(alphas.back(), 0.0);
  EXPECT_FALSE(now("light_enabled").truthy());
}

TEST_F(OwEnvironment, AnOverlayAlphaOfZeroSwitchesTheLightOff) {
  // The reverse of the fade above: here only the colour is asked for. The result pairs each
  // stepped key with its list of values, one per step, and is computed without changing the
  // overworld.
  auto steps = OverworldEnvironment::lightingTransition(
      4, ow->currentLighting(), {"light_overlay_colour"},
      vantle::Map{{"light_overlay_colour", Value(List{Value(0.2), Value(0.2), Value(0.2), Value(0.0)})}});
  auto it = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.first == "light_enabled"; });
  ASSERT_NE(it, steps.end()) << "light_enabled joins the stepped keys";
  ASSERT_EQ(it->second.size(), 4u);
  // The alpha runs 0.5, 0.375, 0.25 and then the target 0, so the light is still on at index 2 and
  // goes off only at index 3.
  EXPECT_TRUE(it->second[2].truthy());
  EXPECT_FALSE(it->second[3].truthy());
}

TEST_F(OwEnvironment, SameValuesChangeNothingAndKeepThePreset) {
  vantle::Map same = ow->currentLighting();
  // Whole numbers equal to the preset's floats count as the same.
  same.set("fog_threshold", Value(0));
  // One differing key would start a transition of 60 frames here, so an empty step shows that the
  // whole map was compared as equal.
  ow->changeLightTo(same, 1000);
  EXPECT_FALSE(ow->lighting_transition_step);
  EXPECT_EQ(ow->current_lighting_preset, 0);
}

TEST_F(OwEnvironment, ZeroTimeAndTooShortForAFrameChangeAtOnce) {
  // 10 ms are 0.6 of a frame at 60 frames a second, too little for a single step, so the change is
  // made directly just as with 0 ms.
  for (double ms : {0.0, 10.0}) {
    // Going back to preset 0 in each pass makes the later checks meaningful: the second pass would
    // otherwise start with the red light and no current preset already in place.
    captureStdout([&] { ow->setCurrentLightingPreset(0); });
    captureStdout([&] { ow->setLight({1.0, 0.0, 0.0, 0.25, 2.0}, ms); });
    EXPECT_FALSE(ow->lighting_transition_step) << ms;
    EXPECT_FALSE(ow->current_lighting_preset) << ms;
    EXPECT_EQ(now("light_overlay_blend").asInt(), 2) << ms;
    EXPECT_DOUBLE_EQ(num("light_overlay_colour", 0), 1.0) << ms;
  }
}

TEST_F(OwEnvironment, ASkyboxChangeShowsTheOldSkyboxForTheFirstHalf) {
  captureStdout([&] { ow->setCurrentLightingPreset(1); });
  ASSERT_EQ(ow->current_skybox, "bbb");
  // Six frames split into three with the old skybox and three with the new one. A name can't be
  // blended, so it switches at index 3.
  ow->changeLightTo(vantle::Map{{"skybox_img", Value("aaa")}}, 100);
  std::vector<std::string> shown;
  captureStdout([&] {
    while (ow->lighting_transition_step) {
      ow->checkLightingTween();
      shown.push_back(ow->current_skybox.value_or("-"));
    }
  });
  EXPECT_EQ(shown, (std::vector<std::string>{"bbb", "bbb", "bbb", "aaa", "aaa", "aaa"}));
}

TEST_F(OwEnvironment, PlaneIdsSpreadFromTheLowestPlaneToOne) {
  // The map is built by hand and never loaded. Its plane heights are relative to the map, so the
  // world height is position plus plane: 10 + 0 for the first map and 0 + 30 for the second.
  auto makeMap = [&](const char* id, double height, double plane) {
    MapOptions mo;
    mo.position = {0.0, height, 0.0};
    auto m = std::make_shared<overworld25::Map>(ow.get(), id, mo);
    m->reflection_planes["default"] = {plane};
    return m;
  };
  auto low = makeMap("low001", 10.0, 0.0), high = makeMap("hig001", 0.0, 30.0);
  std::string out = captureStdout([&] {
    ow->addMapReflectionPlanes(*low);
    ow->addMapReflectionPlanes(*high);
  });
  EXPECT_EQ(ow->reflection_planes_set, (std::vector<double>{10.0, 30.0}));
  // The range counts 30 - 10 + 1 = 21 units. The extra unit gives the lowest plane an id of 1/21
  // and not 0, while the highest gets 21/21 = 1.
  EXPECT_DOUBLE_EQ(ow->reflection_plane_range_increment, 1.0 / 21.0);
  EXPECT_DOUBLE_EQ(ow->reflectionPlaneId(10.0), 1.0 / 21.0);
  EXPECT_DOUBLE_EQ(ow->reflectionPlaneId(30.0), 1.0);
  EXPECT_NE(out.find("reflection_plane_range_increment"), std::string::npos) << out;
  out = captureStdout([&] {
    ow->removeMapReflectionPanes(*high);
    ow->removeMapReflectionPanes(*low);
  });
  // Removing the last plane also resets the increment and the zero point, so no old range is left
  // for maps added later.
  EXPECT_TRUE(ow->reflection_planes_set.empty());
  EXPECT_EQ(ow->reflection_plane_range_increment, 0.0);
  EXPECT_EQ(ow->reflection_plane_range_zero, 0.0);
  EXPECT_NE(out.find("clear reflections!"), std::string::npos) << out;
}

TEST_F(OwEnvironment, TheFivePlanesNearestBelowTheCameraAreDrawnFully) {
  ow->camera->pos = {0.0, 158.0, 0.0};  // reference height 30
  for (double h : {0.0, 10.0, 20.0, 30.0, 40.0, 50.0, 100.0}) ow->reflection_planes.emplace_back(h, "map001");
  captureStdout([&] { ow->computeReflectionPlanes(); });
  std::vector<double> cheap;
  for (const auto& [h, c] : ow->reflection_planes_drawn_cheap)
    if (c) cheap.push_back(h);
  // Measured from 30, the planes at 10 to 50 are at most 20 away and fill the five full places.
  // Those at 0 and 100 are 30 and 70 away and are left over.
  EXPECT_EQ(cheap, (std::vector<double>{0.0, 100.0}));
  // The switch overrides the computed choice at once: 30 was the nearest plane and drawn fully,
  // and nothing is recomputed before the check.
  ow->only_cheap_reflections = true;
  EXPECT_TRUE(ow->reflectionIsCheap(30.0));
}

TEST_F(OwEnvironment, ChunksAreCulledByDistanceAndDirection) {
  auto m = std::make_shared<overworld25::Map>(ow.get(), "cul001", MapOptions{});
  // The camera at the origin looks along -z.
  ow->camera->pos = {0.0, 0.0, 0.0};
  // Every case below relies on this direction, so the test stops here if the camera looks
  // elsewhere.
  ASSERT_NEAR(ow->camera->look_vector.z, -1.0, 1e-9);
  auto chunk = [](Vec3d centre, std::vector<Vec3d> bounds) {
    MapTerrainChunk c;
    c.centre = centre;
    c.bounds = bounds;
    c.bounds_count = int(bounds.size());
    return c;
  };
  const std::vector<Vec3d> no_bounds;
  // Chunks 100 away stay visible in any direction. At 500 a centre ahead shows the chunk and one
  // behind hides it, whatever its bounds. A centre to the side leaves the decision to the bound
  // points, where one in view is enough, unless a point below the plane is met first.
  const struct {
    const char* what;
    MapTerrainChunk chunk;
    std::optional<double> plane;
    bool hidden;
  } cases[] = {
      {"near, behind", chunk({0, 0, 100}, no_bounds), std::nullopt, false},
      {"near, to the side", chunk({100, 0, 0}, no_bounds), std::nullopt, false},
      {"far, ahead", chunk({0, 0, -500}, no_bounds), std::nullopt, false},
      {"far, behind, bounds ahead", chunk({0, 0, 500}, {{0, 0, -500}, {0, 0, -500}, {0, 0, -500}, {0, 0, -500}}),
       std::nullopt, true},
      {"far, to the side, a bound point in view", chunk({500, 0, -10}, {{500, 0, -10}, {10, 0, -500}, {500, 0, 0}, {500, 0, 0}}),
       std::nullopt, false},
      {"far, to the side, nothing in view", chunk({500, 0, -10}, {{500, 0, -10}, {500, 0, 10}, {520, 0, 0}, {520, 0, 0}}),
       std::nullopt, true},
      // The centre decides first; the plane only stops the test at the bound points.
      {"centre in view, ring below the plane", chunk({0, 20, -500}, {{0, -5, -500}, {0, 5, -500}, {0, 5, -500}, {0, 5, -500}}),
       0.0, false},
      {"ring below the plane", chunk({500, 20, -10}, {{0, -5, -500}, {0, 5, -500}, {0, 5, -500}, {0, 5, -500}}), 0.0, true},
      {"ring above the plane", chunk({500, 20, -10}, {{0, 5, -500}, {0, 5, -500}, {0, 5, -500}, {0, 5, -500}}), 0.0, false},
  };
  for (const auto& c : cases) {
    m->terrain_chunks = {c.chunk};
    // Each case gets a new frame number before its culls are computed, so it does not share a
    // frame with the chunk tested before it.
    ++m->last_ow_frame;
    const auto& hidden = m->updateChunkCulls(c.plane);
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0] != 0, c.hidden) << c.what;
  }
}

// The id depends on the map's name alone, so repeated calls agree. Zero is excluded from the range
// and one is allowed.
TEST(OwOutlineId, MapsGetDistinctIdsInsideZeroToOne) {
  const double a = overworld25::Map::outlineIdFor("rndtop"), b = overworld25::Map::outlineIdFor("rndlng");
  EXPECT_NE(a, b);
  for (double v : {a, b}) {
    EXPECT_GT(v, 0.0);
    EXPECT_LE(v, 1.0);
  }
  EXPECT_EQ(a, overworld25::Map::outlineIdFor("rndtop")) << "the same in every run";
}

}  // namespace


namespace {

using OwMapPlanes = vantle::test::ow::OwWorld;

TEST_F(OwMapPlanes, ALoadedMapsPlanesComeAndGoWithIt) {
  auto with = mapData("plane1");  // the sample map: one plane at -0.5
  auto without = mapData("plane2");
  without.terrain.reflection_planes = {{}, {}};
  writeMap(with);
  writeMap(without);
  // Both maps are written before the start, so the later warp finds plane2 on disk. mapData clears
  // the linked maps, which keeps other maps' planes out of the set.
  start("plane1");
  EXPECT_EQ(ow->reflection_planes_set, (std::vector<double>{-0.5}));
  // With a single plane the range is one unit wide, so its id is 1 even at a negative height.
  EXPECT_DOUBLE_EQ(ow->reflectionPlaneId(-0.5), 1.0);
  run([&] { ow->warpToMap(std::string("plane2")); });
  EXPECT_TRUE(ow->reflection_planes_set.empty()) << "unloading the map drops its planes";
}

}  // namespace
}  // namespace ow_environment_test_file
