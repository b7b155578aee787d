// Particle data files, per-particle draws, snippets and the effect's clock.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <set>

#include "engineassets/data/helper.h"
#include "engineassets/render/particles.h"
#include "engineassets/data/velson.h"
#include "support/capture.h"

namespace particles_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using namespace vantle;
using vantle::test::captureStdout;
using vantle::test::TempDir;

namespace {

// These tests turn a small map of settings into a velSON file in a temporary folder, build a
// ParticleSystem from it and compare the particles, the vertex floats and the recorded uniforms
// with worked numbers. A test starts from the base map and sets or erases the keys it is about, so
// what it leaves out exercises the defaults. Time moves when update() is called, one sixtieth of a
// second a call, which lets the expected clock values be counted in steps. Reports that the system
// prints are read by capturing stdout around the call that causes them.
Map baseData() {
  return Map{{"duration", 2.0},
             {"image", "sheet.png"},
             {"image_cols", int64_t(4)},
             {"image_rows", int64_t(2)},
             {"particle_count", int64_t(3)},
             {"particle_size", List{8.0, 4.0}}};
}

struct Fixture {
  TempDir dir;
  // With the default name a second write in the same test replaces the first file, so a system
  // must be created before the next map is written.
  std::string write(const Map& data, const std::string& name = "fx.velson") {
    std::string path = dir / name;
    velSON().writeDataFile(Value(data), path);
    return path;
  }
  // Leaves out the renderer argument, so tests that check uploads or uniforms call create()
  // themselves and pass a RecordingRenderer.
  std::shared_ptr<ParticleSystem> make(const Map& data, ParticleSystemOptions opts = {}) {
    return ParticleSystem::create(py::none(), write(data), std::move(opts));
  }
};

// Records what the system hands its drawing layer.
struct RecordingRenderer : ParticleRenderer {
  int vertex_uploads = 0;
  std::vector<float> last_vertices;
  // Keyed by uniform name, so a later setFloat replaces the earlier value and a test sees what was
  // sent last.
  std::map<std::string, std::vector<float>> uniforms;
  bool destroyed = false;
  void setVertices(const std::vector<float>& d) override {
    ++vertex_uploads;
    // Takes a copy, so the record keeps the upload as it was even when the system rewrites its own
    // buffer afterwards.
    last_vertices = d;
  }
  void setFloat(const std::string& u, const std::vector<float>& v) override { uniforms[u] = v; }
  void draw() override {}
  void destroy() override { destroyed = true; }
};

}  // namespace

TEST(Particles, FrameUVs) {
  Fixture f;
  auto sys = f.make(baseData());
  struct Case {
    int64_t frame;
    std::array<double, 4> uv;
  };
  // The sheet has 4 columns and 2 rows, so frame 5 is column 1 of row 1 and spans u 1/4 to 2/4 and
  // v 1/2 to 1. Frame 9 lies past the last frame, 7, and gets the rectangle of frame 7. Quarters
  // and halves are exact in binary, so plain equality works.
  const Case cases[] = {{0, {0, 0, 0.25, 0.5}}, {5, {0.25, 0.5, 0.5, 1.0}}, {7, {0.75, 0.5, 1.0, 1.0}},
                        {9, {0.75, 0.5, 1.0, 1.0}}};
  for (const Case& c : cases) EXPECT_EQ(sys->getParticleUV(c.frame), c.uv) << "frame " << c.frame;
  // The image name in the data is resolved against the folder of the data file, not the working
  // directory.
  EXPECT_EQ(sys->image_path, f.dir / "sheet.png");
}

TEST(Particles, VertexLayoutOfOneParticle) {
  Fixture f;
  Map d = baseData();
  d.set("particle_count", int64_t(1));
  d.set("image_origin", List{2.0, 1.0});
  d.set("particle_start_frame", int64_t(5));
  // One entry may be a fixed number and the other a range. A range with equal ends leaves nothing
  // to chance, so y must be 4.
  d.set("particle_base_pos", List{3.0, List{4.0, 4.0}});
  d.set("particle_colour_overlay", List{1.0, 0.5, 0.25, 1.0});
  d.set("particle_hidden", true);
  auto sys = f.make(d);
  ASSERT_EQ(sys->vertex_data.size(), size_t(VERT_LEN * 6));
  const float* v = sys->vertex_data.data();
  // Corners (0,0), (0,1), (1,0), (1,0), (0,1), (1,1) around the origin (2, 1) of an 8 by 4 quad.
  const float xy[6][2] = {{-2, -1}, {-2, 3}, {6, -1}, {6, -1}, {-2, 3}, {6, 3}};
  // Frame 5 again, with each corner taking the matching end of the rectangle: the corner (1,0)
  // gets u 0.5 and v 0.5.
  const float uv[6][2] = {{0.25f, 0.5f}, {0.25f, 1}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.25f, 1}, {0.5f, 1}};
  for (int c = 0; c < 6; ++c) {
    const float* row = v + c * VERT_LEN;
    EXPECT_FLOAT_EQ(row[V_XY], xy[c][0]) << c;
    EXPECT_FLOAT_EQ(row[V_XY + 1], xy[c][1]) << c;
    EXPECT_FLOAT_EQ(row[V_UV], uv[c][0]) << c;
    EXPECT_FLOAT_EQ(row[V_UV + 1], uv[c][1]) << c;
    EXPECT_FLOAT_EQ(row[V_BASEPOS], 3.0f);
    EXPECT_FLOAT_EQ(row[V_BASEPOS + 1], 4.0f);
    EXPECT_FLOAT_EQ(row[V_HIDDEN], 1.0f);
    EXPECT_FLOAT_EQ(row[V_COLOUR + 1], 0.5f);
    // The data sets neither a lifetime nor a scale, so this and the next check pin their defaults
    // of 1.
    EXPECT_FLOAT_EQ(row[V_MAXLIFETIME], 1.0f);
    EXPECT_FLOAT_EQ(row[V_SCALE], 1.0f);
  }
  // The blank buffer is as long as the live one, here 21 * 6 = 126 floats, so it can replace the
  // whole upload.
  EXPECT_EQ(sys->blank_vbo, std::vector<float>(VERT_LEN * 6, 0.0f));
}

TEST(Particles, RangesDrawBetweenTheirEnds) {
  Fixture f;
  Map d = baseData();
  d.set("particle_count", int64_t(200));
  d.set("particle_scale", List{2.0, 1.0});  // given high first
  // Whole-number ends ask for whole frames with both ends included. If the draw is even, 200
  // particles practically cannot miss one of the four.
  d.set("particle_start_frame", List{int64_t(0), int64_t(3)});
  auto sys = f.make(d);
  std::set<int64_t> frames;
  for (const auto& p : sys->particles) {
    EXPECT_GE(p->scale, 1.0);
    EXPECT_LE(p->scale, 2.0);
    EXPECT_EQ(p->start_scale, p->scale);
    // Works back from the top left uv to the frame: u times 4 columns is the column and v times 2
    // rows is the row. Adding 0.5 before the cast rounds, so u 0.75 gives 3.5 and then column 3.
    int64_t frame = int64_t(p->uvs[0] * 4 + 0.5) + 4 * int64_t(p->uvs[1] * 2 + 0.5);
    frames.insert(frame);
  }
  EXPECT_EQ(frames, (std::set<int64_t>{0, 1, 2, 3}));
  // Each particle drew its own value.
  std::set<double> scales;
  for (const auto& p : sys->particles) scales.insert(p->scale);
  EXPECT_GT(scales.size(), 100u);
}

TEST(Particles, LifetimeFollowsTheSystemClock) {
  Fixture f;
  Map d = baseData();
  d.set("particle_count", int64_t(1));
  d.set("particle_start_time", 0.5);
  auto sys = f.make(d);
  const Particle& p = *sys->particles[0];
  EXPECT_NEAR(p.age, -0.5 + 1.0 / 60.0, 1e-12);  // one default step when the list was built
  // The start is included and the end is not: a start time of 0.5 plus the default lifetime of 1
  // gives the span from 0.5 up to, but without, 1.5. The answer depends on the time passed in, not
  // on the current age.
  for (auto [t, shown] : std::vector<std::pair<double, bool>>{{0.0, false}, {0.49, false}, {0.5, true},
                                                               {1.49, true}, {1.5, false}})
    EXPECT_EQ(p.visibleAt(t), shown) << "time " << t;
  for (int i = 0; i < 30; ++i) sys->update();
  EXPECT_NEAR(sys->time, 0.5, 1e-9);
  EXPECT_FLOAT_EQ(sys->vertex_data[V_AGE], 0.5f);  // the start time rides in the vertex
}

// With a duration of 0.1, six steps reach 6/60 = 0.1, which is not yet past the end, and the
// seventh, at about 0.117, completes the effect. Both systems share one counter, so the second
// completion brings it to 2.
TEST(Particles, CompletionPausesOrDeletes) {
  Fixture f;
  Map d = baseData();
  d.set("duration", 0.1);
  int completed = 0;
  auto counter = async::fn([&] { ++completed; });

  auto renderer = std::make_shared<RecordingRenderer>();
  auto kept = ParticleSystem::create(py::none(), f.write(d),
                                     {.on_complete = counter, .delete_on_complete = false}, renderer);
  for (int i = 0; i < 6; ++i) kept->update();
  EXPECT_FALSE(kept->paused);
  // Copied while the effect still runs, to show further down that blanking really changed what was
  // uploaded.
  std::vector<float> live = kept->vertex_data;
  kept->update();  // time passes 0.1
  EXPECT_TRUE(kept->paused);
  EXPECT_FALSE(kept->deleted);
  EXPECT_EQ(completed, 1);
  // Pausing uploads the zeroed buffer, so no particle from the last live frame stays on screen.
  EXPECT_EQ(renderer->last_vertices, kept->blank_vbo);
  EXPECT_NE(live, kept->blank_vbo);
  for (int i = 0; i < 5; ++i) kept->update();
  EXPECT_EQ(completed, 1);  // paused: nothing more happens
  kept->reset();
  EXPECT_EQ(kept->time, 0.0);
  EXPECT_EQ(renderer->last_vertices.size(), kept->blank_vbo.size());
  // reset() must upload live vertices again, since the renderer still holds the blank ones from
  // the pause.
  EXPECT_NE(renderer->last_vertices, kept->blank_vbo);

  auto gone_renderer = std::make_shared<RecordingRenderer>();
  // delete_on_complete is left at its default, which deletes the system and destroys its renderer.
  auto gone = ParticleSystem::create(py::none(), f.write(d), {.on_complete = counter}, gone_renderer);
  for (int i = 0; i < 7; ++i) gone->update();
  EXPECT_TRUE(gone->deleted);
  EXPECT_TRUE(gone_renderer->destroyed);
  EXPECT_EQ(completed, 2);
  double t = gone->time;
  gone->update();
  gone->reset();
  EXPECT_TRUE(gone->deleted);  // deletion is final
  EXPECT_LE(gone->time, t);
}

TEST(Particles, UniformsReachTheRenderer) {
  Fixture f;
  auto r = std::make_shared<RecordingRenderer>();
  auto sys = ParticleSystem::create(py::none(), f.write(baseData()), {.position = {1, 2, 3}, .scale = 2.0}, r);
  // No update() has run yet, so these values must have been sent during creation.
  EXPECT_EQ(r->uniforms["system_position"], (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(r->uniforms["system_scale"], (std::vector<float>{2}));
  EXPECT_EQ(r->uniforms["depth"], (std::vector<float>{-1}));
  std::string out = captureStdout([&] { sys->setDepth(0.25); });
  EXPECT_NE(out.find("setDepth 0.25"), std::string::npos) << out;
  EXPECT_EQ(r->uniforms["depth"], (std::vector<float>{0.25f}));
  sys->update();
  EXPECT_FLOAT_EQ(r->uniforms["time"][0], 1.0f / 60.0f);
  EXPECT_THROW(sys->setCameraMatrix({1, 2, 3}), std::invalid_argument);
}

TEST(Particles, BadDataFilesNameTheFileAndKey) {
  Fixture f;
  struct Case {
    std::string key;
    Value replacement;  // None: the key is removed
    std::string expect;
  };
  const Case cases[] = {
      {"duration", Value(), "missing key 'duration'"},
      {"image", Value(), "missing key 'image'"},
      {"image_cols", Value(), "missing key 'image_cols'"},
      {"particle_count", Value(), "missing key 'particle_count'"},
      {"particle_size", Value(), "missing key 'particle_size'"},
      {"image_cols", Value(int64_t(0)), "'image_cols' must be at least 1"},
      {"particle_count", Value(int64_t(-2)), "'particle_count' must be at least 0"},
      {"particle_size", Value(List{1.0}), "'particle_size' must be a pair"},
      {"particle_scale", Value(List{1.0, 2.0, 3.0}), "'particle_scale' range must have 2 numbers"},
      {"particle_base_pos", Value(List{1.0}), "'particle_base_pos' must be a list of 2"},
      {"duration", Value("long"), "'duration' must be a number"},
  };
  for (const Case& c : cases) {
    Map d = baseData();
    // Erasing tests a key that is absent; setting tests a key that is there with an unusable
    // value.
    if (c.replacement.isNone()) d.erase(c.key);
    else d.set(c.key, c.replacement);
    std::string path = f.write(d, "bad.velson");
    try {
      ParticleSystem::create(py::none(), path);
      // Reached when create() accepts the bad data. An exception of another type passes the catch
      // below and fails the test as well.
      ADD_FAILURE() << "no error for " << c.key;
    } catch (const ParticleDataError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(path), std::string::npos) << what;
      EXPECT_NE(what.find(c.expect), std::string::npos) << what;
    }
  }
}

TEST(Particles, SnippetsChangeParticles) {
  Fixture f;
  Map d = baseData();
  // Snippets see particle, time and math. The index counts from 0, so the three scales are 0, 2
  // and 4.
  d.set("on_create_particle", "particle.scale = particle.index * 2.0\nparticle.base_pos = [time, math.floor(1.5)]");
  d.set("on_update_particle", "particle.alpha = particle.alpha - 0.25");
  auto sys = f.make(d);
  ASSERT_EQ(sys->particles.size(), 3u);
  for (const auto& p : sys->particles) {
    EXPECT_EQ(p->scale, p->index * 2.0);
    EXPECT_EQ(p->base_pos[1], 1.0);
    EXPECT_EQ(p->alpha, 0.75);  // one update step while building the list
  }
  sys->update();
  EXPECT_EQ(sys->particles[0]->alpha, 0.5);
  EXPECT_FLOAT_EQ(sys->vertex_data[V_ALPHA], 0.5f);
  // Skips two particles of six vertices, 2 * 21 * 6 = 252 floats, to land on the first vertex of
  // the third, whose scale is 4.
  EXPECT_FLOAT_EQ(sys->vertex_data[2 * VERT_LEN * 6 + V_SCALE], 4.0f);
}

TEST(Particles, BrokenSnippetsAreReportedAndSkipped) {
  Fixture f;
  struct Case {
    std::string code;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"x = 1\ny = (", {"Syntax error on line 2. Code:", "1:x = 1", "2:y = ("}},
      {"if True:\nparticle.scale = 3", {"Indentation error on line 2. Code:", ">if True:", ">particle.scale = 3"}},
  };
  for (const Case& c : cases) {
    Map d = baseData();
    d.set("on_create_particle", c.code);
    std::shared_ptr<ParticleSystem> sys;
    std::string out = captureStdout([&] { sys = f.make(d); });
    for (const auto& l : c.lines) EXPECT_NE(out.find(l), std::string::npos) << out;
    ASSERT_TRUE(sys);
    // A snippet that does not compile is dropped, so the particles keep their default scale of 1.
    EXPECT_TRUE(sys->on_create_particle.is_none());
    EXPECT_EQ(sys->particles[0]->scale, 1.0);
  }
  // A snippet that fails while running is reported, and the effect carries on.
  Map d = baseData();
  d.set("on_update_particle", "particle.scale = 1 / 0");
  std::shared_ptr<ParticleSystem> sys;
  std::string out = captureStdout([&] {
    sys = f.make(d);
    sys->update();
  });
  EXPECT_NE(out.find("ZeroDivisionError"), std::string::npos) << out;
  // The failing snippet does not stop the step: the clock still moves on by 1/60.
  EXPECT_NEAR(sys->time, 1.0 / 60.0, 1e-12);
}

TEST(Particles, ResetDrawsAfreshAndRerunsTheCreationSnippet) {
  Fixture f;
  Map d = baseData();
  d.set("particle_count", int64_t(50));
  d.set("particle_set_rotation", List{0.0, 1.0});
  d.set("particle_start_time", 0.25);
  d.set("on_create_particle", "particle.hidden = True");
  auto sys = f.make(d);
  std::vector<double> before;
  for (const auto& p : sys->particles) {
    before.push_back(p->set_rotation);
    // Undone by hand, so the flag can be true after reset() only if the creation snippet ran
    // again.
    p->hidden = false;
  }
  for (int i = 0; i < 10; ++i) sys->update();
  sys->reset();
  EXPECT_EQ(sys->time, 0.0);
  int changed = 0;
  for (size_t i = 0; i < sys->particles.size(); ++i) {
    const auto& p = sys->particles[i];
    EXPECT_TRUE(p->hidden);
    // Unlike a fresh build, where the age is already one step on, a reset leaves it at exactly
    // minus the start time.
    EXPECT_EQ(p->age, -0.25);
    changed += p->set_rotation != before[i];
  }
  // Adding a comparison counts 1 for a changed value. The margin of ten keeps a chance repeat from
  // failing the test.
  EXPECT_GT(changed, 40);
}

TEST(Particles, ScriptsCanBuildAndDriveAnEffect) {
  Fixture f;
  std::string path = f.write(baseData());
  py::dict ns;
  ns["path"] = path;
  py::exec(R"(
import vantle
s = vantle.ParticleSystemCore(None, path, position=[1, 2, 3], delete_on_complete=False)
uv = s.getParticleUV(5)
s.particles[0].scale = 3.0
s.update()
n = len(s.particles)
)", ns);
  EXPECT_EQ(ns["n"].cast<int>(), 3);
  EXPECT_EQ(ns["uv"].cast<std::vector<double>>(), (std::vector<double>{0.25, 0.5, 0.5, 1.0}));
  // The load failure reaches the script as a Python exception, which pybind11 hands back to C++ as
  // error_already_set.
  EXPECT_THROW(py::exec("import vantle\nvantle.ParticleSystemCore(None, '/nonexistent/x.velson')"),
               py::error_already_set);
}
}  // namespace particles_test_file
