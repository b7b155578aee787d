// Debug drawing, particle systems and models drawn through their shaders on
// the real driver, checked by reading pixels back.
#include <gmock/gmock.h>
#include <pybind11/embed.h>

#include <cstring>

#include "engineassets/gl/framebuffer.h"
#include "engineassets/render/animated_model.h"
#include "engineassets/render/debug_draw.h"
#include "engineassets/render/particles.h"
#include "engineassets/sdl/backend_image.h"
#include "engineassets/data/velson.h"
#include "render_support.h"
#include "support/capture.h"

namespace render3_draw_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using namespace vantle;
using namespace vantle::test;
using ::testing::HasSubstr;

namespace {

const RGBA kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255},
    kBlack{0, 0, 0, 255};

// Identity matrices: vertex positions are clip coordinates.
void clipSpace() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// Vertex positions in window pixels, y up.
void pixelSpace() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, kWin, 0, kWin, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// Clip coordinate of the centre of window pixel p.
float clip(int p) { return (float(p) + 0.5f) / (kWin / 2.0f) - 1.0f; }

// ---- debug drawing ----------------------------------------------------------

class DebugDrawTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    if (IsSkipped()) return;
    clipSpace();
    draw = std::make_unique<DebugDraw>(std::make_shared<DebugDrawShaders>());
  }
  // One frame: clear, then the debug drawing.
  void frame() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw->draw();
  }
  // A horizontal line through the centres of row y.
  int rowLine(int y, RGB colour) {
    return draw->addLine({-1.0, clip(y), 0.0}, {2.0, 0.0, 0.0}, std::make_pair(colour, colour));
  }
  std::unique_ptr<DebugDraw> draw;
};

TEST_F(DebugDrawTest, ShadersAreNamedAndDrawLinesAndRoundDots) {
  auto* shaders = static_cast<DebugDrawShaders*>(draw->renderer.get());
  EXPECT_EQ(shaders->line_shader->name, "debug_lines");
  EXPECT_EQ(shaders->dot_shader->name, "debug_dots");
  EXPECT_EQ(shaders->line_shader->draw_mode, GLenum(GL_LINES));
  EXPECT_EQ(shaders->dot_shader->draw_mode, GLenum(GL_POINTS));
  // Nothing added yet: nothing drawn.
  frame();
  EXPECT_TRUE(near(pixelAt(32, 10), kBlack));
  rowLine(10, {1, 0, 0});
  draw->addDot({clip(40), clip(40), 0.0}, {0, 1, 0});
  frame();
  EXPECT_TRUE(near(pixelAt(5, 10), kRed));
  EXPECT_TRUE(near(pixelAt(60, 10), kRed));
  EXPECT_TRUE(near(pixelAt(5, 20), kBlack));
  // An 8-pixel dot, round: its centre is coloured, its square's corner is not.
  EXPECT_TRUE(near(pixelAt(40, 40), kGreen));
  EXPECT_TRUE(near(pixelAt(39, 41), kGreen));
  EXPECT_TRUE(near(pixelAt(41, 39), kGreen));
  EXPECT_TRUE(near(pixelAt(36, 36), kBlack));
  EXPECT_TRUE(near(pixelAt(40, 50), kBlack));
}

TEST_F(DebugDrawTest, DepthZeroShowsInFrontAndHidesWhatIsDrawnBehindIt) {
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);  // the later quad may cover the earlier one
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Quads over the whole window at depth 0.5; the line lies further back
  // (z 0.9, depth 0.95) but writes depth 0.
  auto quad = [](std::vector<double> colour) {
    auto s = flatShader();
    s->setUniform("colour", colour);
    s->setVBO(VertexList(quadRows(-1, -1, 1, 1)));
    return s;
  };
  auto before = quad({0, 0, 1, 1}), after = quad({0, 1, 0, 1});
  before->draw();
  draw->addLine({-1.0, clip(20), 0.9}, {2.0, 0.0, 0.0}, std::make_pair(RGB{1, 0, 0}, RGB{1, 0, 0}));
  draw->draw();
  EXPECT_TRUE(near(pixelAt(30, 20), kRed));  // in front of what came before
  after->draw();
  glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  EXPECT_TRUE(near(pixelAt(30, 20), kRed));  // and hides what comes after
  EXPECT_TRUE(near(pixelAt(30, 40), kGreen));
}

TEST_F(DebugDrawTest, RemovedIdsAreReusedInTheirSlots) {
  int a = rowLine(10, {1, 0, 0});
  int b = rowLine(20, {1, 0, 0});
  int c = rowLine(30, {1, 0, 0});
  EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({0, 1, 2}));
  draw->removeLine(1);
  frame();
  EXPECT_TRUE(near(pixelAt(32, 10), kRed));
  EXPECT_TRUE(near(pixelAt(32, 20), kBlack));  // gone in the next frame
  EXPECT_TRUE(near(pixelAt(32, 30), kRed));
  EXPECT_EQ(rowLine(40, {0, 1, 0}), 1);  // id 1 again, in slot 1
  EXPECT_EQ(draw->lines_verts.size(), 6u);
  EXPECT_EQ(rowLine(50, {0, 0, 1}), 3);
  EXPECT_EQ(draw->lines_verts.size(), 8u);
  frame();
  EXPECT_TRUE(near(pixelAt(32, 20), kBlack));
  EXPECT_TRUE(near(pixelAt(32, 40), kGreen));
  EXPECT_TRUE(near(pixelAt(32, 50), kBlue));
  // Dots: the same scheme.
  int d0 = draw->addDot({clip(10), clip(58), 0.0}, {1, 1, 1});
  int d1 = draw->addDot({clip(30), clip(58), 0.0}, {1, 1, 1});
  draw->removeDot(d0);
  frame();
  EXPECT_TRUE(near(pixelAt(10, 58), kBlack));
  EXPECT_TRUE(near(pixelAt(30, 58), kWhite));
  EXPECT_EQ(draw->addDot({clip(50), clip(58), 0.0}, {1, 0, 0}), d0);
  EXPECT_EQ(d1, 1);
  frame();
  EXPECT_TRUE(near(pixelAt(50, 58), kRed));
}

TEST_F(DebugDrawTest, TrackedLinesFollowTheirObject) {
  Vector3 where{-1.0, clip(10), 0.0};
  draw->addLine(where, {2.0, 0.0, 0.0}, std::make_pair(RGB{1, 1, 0}, RGB{1, 1, 0}), [&] { return where; });
  frame();
  EXPECT_TRUE(near(pixelAt(32, 10), {255, 255, 0, 255}));
  where.y = clip(44);
  draw->update();
  frame();
  EXPECT_TRUE(near(pixelAt(32, 10), kBlack));
  EXPECT_TRUE(near(pixelAt(32, 44), {255, 255, 0, 255}));
}

TEST_F(DebugDrawTest, AMissingDotPictureIsAClearError) {
  try {
    DebugDrawShaders broken("/nonexistent/debug_dot.png");
    FAIL() << "no error";
  } catch (const ImageError& e) {
    EXPECT_THAT(e.what(), HasSubstr("/nonexistent/debug_dot.png"));
  }
}

// ---- particles --------------------------------------------------------------

class ParticleDrawTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    if (IsSkipped()) return;
    pixelSpace();
  }
  // A sheet of 2 frames side by side: red on the left, green on the right.
  void writeSheet() {
    Image sheet;
    sheet.createBlank(8, 4);
    sheet.fill({255, 0, 0, 255}, ImageRect{0, 0, 4, 4});
    sheet.fill({0, 255, 0, 255}, ImageRect{4, 0, 4, 4});
    sheet.save(dir / "sheet.png");
  }
  std::shared_ptr<ParticleSystem> make(Map data, ParticleSystemOptions opts = {}) {
    std::string path = dir / "fx.velson";
    velSON().writeDataFile(Value(data), path);
    auto s = ParticleSystem::create(py::none(), path, std::move(opts));
    s->attachRenderer(std::make_shared<ParticleShader>(*s));
    return s;
  }
  RGBA frame(ParticleSystem& s) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    s.draw();
    glDisable(GL_DEPTH_TEST);
    return pixelAt(32, 32);
  }
  static Map data() {
    return Map{{"duration", 2.0},
               {"image", "sheet.png"},
               {"image_cols", int64_t(2)},
               {"image_rows", int64_t(1)},
               {"particle_count", int64_t(1)},
               {"particle_size", List{16.0, 16.0}},
               {"particle_base_pos", List{32.0, 32.0}},
               {"particle_start_time", 0.5},
               {"particle_max_lifetime", 0.25}};
  }
  TempDir dir;
};

TEST_F(ParticleDrawTest, VisibleOnlyInsideItsLifetime) {
  writeSheet();
  auto s = make(data());
  auto* r = static_cast<ParticleShader*>(s->renderer.get());
  EXPECT_EQ(r->shader->name, "ParticleSystem");
  EXPECT_EQ(r->shader->single_vert_count, VERT_LEN);
  // System time: 0 and 0.25 before the start, 0.5 inside, 0.75 after death.
  const RGBA want[] = {kBlack, kBlack, kRed, kBlack};
  for (int step = 0; step < 4; ++step) {
    EXPECT_TRUE(near(frame(*s), want[step])) << "time " << s->time;
    s->update(0.25);
  }
}

TEST_F(ParticleDrawTest, FramesMoveAndScaleShowOnScreen) {
  writeSheet();
  Map d = data();
  d.set("particle_start_time", 0.0);
  d.set("particle_max_lifetime", 5.0);
  d.set("particle_start_frame", int64_t(1));
  d.set("particle_vector", List{8.0, 0.0});  // pixels a second
  auto s = make(d);
  EXPECT_TRUE(near(frame(*s), kGreen));
  EXPECT_TRUE(near(pixelAt(45, 32), kBlack));
  s->update(1.0);  // moved 8 pixels right: covers 32..48
  frame(*s);
  EXPECT_TRUE(near(pixelAt(45, 32), kGreen));
  EXPECT_TRUE(near(pixelAt(28, 32), kBlack));
  // The system's scale grows the picture about the origin of the window.
  s->setScale(0.5);
  frame(*s);
  EXPECT_TRUE(near(pixelAt(20, 16), kGreen));
  EXPECT_TRUE(near(pixelAt(45, 32), kBlack));
}

TEST_F(ParticleDrawTest, OverlayColourAndCompletion) {
  writeSheet();
  Map d = data();
  d.set("particle_start_time", 0.0);
  d.set("particle_max_lifetime", 5.0);
  d.set("particle_colour_overlay", List{0.0, 0.0, 1.0, 1.0});
  d.set("duration", 0.5);
  auto s = make(d, {.delete_on_complete = false});
  EXPECT_TRUE(near(frame(*s), kBlue));
  s->update(0.6);  // past the duration: paused, blank vertices
  EXPECT_TRUE(s->paused);
  EXPECT_TRUE(near(frame(*s), kBlack));
}

TEST_F(ParticleDrawTest, DeletedOnCompletionDrawsNothing) {
  writeSheet();
  Map d = data();
  d.set("particle_start_time", 0.0);
  d.set("duration", 0.5);
  auto s = make(d);
  EXPECT_TRUE(near(frame(*s), kRed));
  auto shader = static_cast<ParticleShader*>(s->renderer.get())->shader;
  s->update(0.6);
  EXPECT_TRUE(s->deleted);
  EXPECT_TRUE(shader->shader_deleted);
  EXPECT_TRUE(near(frame(*s), kBlack));
}

TEST_F(ParticleDrawTest, AMissingSheetNamesTheDataFile) {
  try {
    make(data());
    FAIL() << "no error";
  } catch (const ParticleDataError& e) {
    EXPECT_THAT(e.what(), HasSubstr(dir / "fx.velson"));
    EXPECT_THAT(e.what(), HasSubstr("sheet.png"));
  }
}

// ---- models -----------------------------------------------------------------

struct VelamWriter {
  std::string out;
  VelamWriter& u8(uint8_t v) {
    out.push_back(char(v));
    return *this;
  }
  VelamWriter& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
    return *this;
  }
  VelamWriter& f32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return u32(bits);
  }
};

struct ModelQuad {
  float x0, x1;             // clip-space columns, full height
  float u, v;               // one texture coordinate for every corner
  std::array<float, 4> rgba;  // vertex colour, when the file has them
};

// A model file of axis-aligned quads and one 2 by 2 image whose first row
// (t = 0) is red, green and second blue, white. Optionally one animation of
// bone 0 whose first keyframe moves by dx, and the trailing colour flag.
std::string modelFile(const std::vector<ModelQuad>& quads, bool colours, bool flag, float bone_dx = 0) {
  VelamWriter w;
  int per = velamVertexLength(colours, false);
  w.u32(1).u8(0).u32(uint32_t(per)).u32(uint32_t(quads.size() * 6));
  for (const ModelQuad& q : quads) {
    const float corners[6][2] = {{q.x0, -1}, {q.x1, -1}, {q.x1, 1}, {q.x0, -1}, {q.x1, 1}, {q.x0, 1}};
    for (const auto& c : corners) {
      w.f32(c[0]).f32(c[1]).f32(0);  // position
      w.f32(0).f32(0).f32(1);        // normal
      w.f32(q.u).f32(q.v);
      if (colours)
        for (float k : q.rgba) w.f32(k);
      w.f32(0);                                         // material
      w.f32(0).f32(-1).f32(-1).f32(-1);                 // bones
      w.f32(bone_dx != 0 ? 1 : 0).f32(0).f32(0).f32(0);  // weights
      w.f32(-1);                                        // no uv bone
    }
  }
  w.u32(1).u32(2).u32(2);
  w.out += std::string("\xff\x00\x00\xff\x00\xff\x00\xff\x00\x00\xff\xff\xff\xff\xff\xff", 16);
  if (bone_dx != 0) {
    w.u32(1).u32(4);
    w.out += "move";
    w.f32(1.0f).u32(1).u32(2);
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, bone_dx, 0, 0, 1};
    w.f32(0.0f);
    for (float m : moved) w.f32(m);
    w.f32(1.0f);
    for (float m : moved) w.f32(m);
  } else {
    w.u32(0);
  }
  if (flag) w.u8(colours ? 1 : 0);
  return w.out;
}

class ModelDrawTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    if (IsSkipped()) return;
    clipSpace();
  }
  std::shared_ptr<AnimatedModel> load(const std::string& bytes) {
    auto m = std::make_shared<AnimatedModel>();
    m->renderer = std::make_shared<AnimatedModelShader>();
    std::string path = dir.write("m.velam", bytes);
    captureStdout([&] { m->load(path); });
    return m;
  }
  void frame(AnimatedModel& m) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    m.draw();
  }
  TempDir dir;
};

TEST_F(ModelDrawTest, TexelsAtVerticesWithAndWithoutVertexColours) {
  // Left half samples texel (0, 0), right half texel (1, 1).
  const std::array<float, 4> half_red{0.5f, 1, 1, 1};
  std::vector<ModelQuad> quads{{-1, 0, 0.25f, 0.25f, half_red}, {0, 1, 0.75f, 0.75f, half_red}};
  struct Case {
    bool colours, flag;
    RGBA left, right;
  };
  const Case cases[] = {
      {false, false, kRed, kWhite},  // the file ends after the animations
      {false, true, kRed, kWhite},
      {true, true, {128, 0, 0, 255}, {128, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    auto m = load(modelFile(quads, c.colours, c.flag));
    auto* r = static_cast<AnimatedModelShader*>(m->renderer.get());
    EXPECT_EQ(r->shader->name, "animatedmodel");
    EXPECT_TRUE(r->shader->wrap_textures);
    EXPECT_EQ(r->shader->single_vert_count, velamVertexLength(c.colours, false));
    frame(*m);
    EXPECT_TRUE(near(pixelAt(16, 32), c.left)) << "colours " << c.colours;
    EXPECT_TRUE(near(pixelAt(48, 32), c.right)) << "colours " << c.colours;
  }
}

TEST_F(ModelDrawTest, TexturesRepeatOutsideZeroToOne) {
  // u = 1.25 wraps to 0.25: the same texel as u = 0.25.
  auto m = load(modelFile({{-1, 1, 1.25f, 1.25f, {1, 1, 1, 1}}}, false, true));
  frame(*m);
  EXPECT_TRUE(near(pixelAt(32, 32), kRed));
}

TEST_F(ModelDrawTest, TransformMovesTheModel) {
  auto m = load(modelFile({{-1, 0, 0.25f, 0.25f, {1, 1, 1, 1}}}, false, true));
  m->setTransform(std::array<double, 3>{1.0, 0.0, 0.0});
  frame(*m);
  EXPECT_TRUE(near(pixelAt(16, 32), kBlack));
  EXPECT_TRUE(near(pixelAt(48, 32), kRed));
}

TEST_F(ModelDrawTest, BoneKeyframesMoveTheirVertices) {
  auto m = load(modelFile({{-1, 0, 0.25f, 0.25f, {1, 1, 1, 1}}}, false, true, 1.0f));
  ASSERT_TRUE(m->has_animations);
  frame(*m);  // bones are identity until the first step
  EXPECT_TRUE(near(pixelAt(16, 32), kRed));
  m->update();
  frame(*m);
  EXPECT_TRUE(near(pixelAt(16, 32), kBlack));
  EXPECT_TRUE(near(pixelAt(48, 32), kRed));
  m->stopAnimation();
  frame(*m);
  EXPECT_TRUE(near(pixelAt(16, 32), kRed));
}

TEST_F(ModelDrawTest, AModelWithoutImagesIsAnErrorNotAnExit) {
  VelamWriter w;
  w.u32(1).u8(0).u32(18).u32(3);
  for (int i = 0; i < 3 * 18; ++i) w.f32(0);
  w.u32(0).u32(0);  // no images, no animations
  try {
    load(w.out);
    FAIL() << "no error";
  } catch (const ModelFileError& e) {
    EXPECT_THAT(e.what(), HasSubstr(dir / "m.velam"));
    EXPECT_THAT(e.what(), HasSubstr("without images"));
  }
}

// ---- saving framebuffers ------------------------------------------------------

struct SaveOwner : FramebufferState {
  std::string ownerClassName() const override { return "SaveOwner"; }
};

TEST_F(RenderTest, SavedBufferReloadsThroughTheBackendImage) {
  SaveOwner owner;
  TempDir dir;
  auto fb = Framebuffer::create(owner, "shot", 8, 4, {.colour = true});
  fb->bind();
  // Red along the bottom-left, green along the top-right.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 4, 1);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glScissor(4, 3, 4, 1);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  fb->unbind();
  std::optional<std::string> path;
  captureStdout([&] { path = fb->saveBufferToImage(dir.path(), "shot.png"); });
  ASSERT_TRUE(path);
  Image back;
  back.load(*path);
  ASSERT_EQ(back.width, 8);
  ASSERT_EQ(back.height, 4);
  // Bottom row first on both sides: every byte as GL holds it.
  std::string gl = fb->retrievePixels();
  const ByteString& up = back.getString(Y_UP);
  EXPECT_EQ(std::string(up.begin(), up.end()), gl);
  // The file itself is upright: its first row is the top, green on the right.
  const ByteString& down = back.getString(Y_DOWN);
  EXPECT_EQ((RGBA{down[7 * 4], down[7 * 4 + 1], down[7 * 4 + 2], down[7 * 4 + 3]}), kGreen);
  EXPECT_EQ((RGBA{down[0], down[1], down[2], down[3]}), kBlack);
}

// ---- script surface ---------------------------------------------------------

TEST_F(RenderTest, ScriptsGetDrawingObjects) {
  py::dict ns;
  py::exec(R"(
import vantle
d = vantle.DebugDraw(None)
result = (d.line_shader.name, d.dot_shader.name, d.main_state, vantle.DebugDrawCore is vantle.DebugDraw)
)",
           py::globals(), ns);
  auto t = ns["result"].cast<py::tuple>();
  EXPECT_EQ(t[0].cast<std::string>(), "debug_lines");
  EXPECT_EQ(t[1].cast<std::string>(), "debug_dots");
  EXPECT_TRUE(t[2].is_none());
  EXPECT_TRUE(t[3].cast<bool>());
}

TEST_F(ParticleDrawTest, ScriptMadeSystemsDraw) {
  writeSheet();
  Map d = data();
  d.set("particle_start_time", 0.0);
  std::string path = dir / "script.velson";
  velSON().writeDataFile(Value(d), path);
  py::dict ns;
  ns["path"] = path;
  py::exec("import vantle\ns = vantle.ParticleSystem(None, path)\n", py::globals(), ns);
  glClear(GL_COLOR_BUFFER_BIT);
  py::exec("s.draw()\n", py::globals(), ns);
  glDisable(GL_DEPTH_TEST);
  EXPECT_TRUE(near(pixelAt(32, 32), kRed));
  py::exec("s.update(0.5)\n", py::globals(), ns);  // past its lifetime
  glClear(GL_COLOR_BUFFER_BIT);
  py::exec("s.draw()\n", py::globals(), ns);
  glDisable(GL_DEPTH_TEST);
  EXPECT_TRUE(near(pixelAt(32, 32), kBlack));
}

TEST_F(ModelDrawTest, ScriptMadeModelsDraw) {
  std::string path = dir.write("s.velam", modelFile({{-1, 1, 0.75f, 0.25f, {1, 1, 1, 1}}}, false, true));
  py::dict ns;
  ns["path"] = path;
  glClear(GL_COLOR_BUFFER_BIT);
  captureStdout([&] { py::exec("import vantle\nm = vantle.AnimatedModel()\nm.load(path)\nm.draw()\n", py::globals(), ns); });
  EXPECT_TRUE(near(pixelAt(32, 32), kGreen));
}

}  // namespace
}  // namespace render3_draw_test_file
