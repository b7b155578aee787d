// The .velam reader, GLSL generation and the animation step.
#include <gtest/gtest.h>

#include <cstring>

#include "engineassets/render/animated_model.h"
#include "support/capture.h"

namespace animated_model_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using vantle::test::captureStdout;
using vantle::test::TempDir;

namespace {

// Builds model files byte by byte, little-endian.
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
  // Copies the bits through memcpy, since a cast to an integer would convert the value instead.
  VelamWriter& f32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return u32(bits);
  }
  // The byte count goes first and no terminator follows.
  VelamWriter& text(const std::string& s) {
    u32(uint32_t(s.size()));
    out += s;
    return *this;
  }
};

// The matrix is laid out column by column, so the translation sits at indices 12 to 14. The
// animation step test reads index 12 for x.
std::array<float, 16> translationGL(float x, float y, float z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

// One triangle, one 2 by 1 image, optionally an animation of one bone with
// keyframes at 0 and 1, optionally the trailing colour flag.
std::string modelBytes(bool colours, bool with_flag, bool animated) {
  // The vertex width depends on the colour choice: the tests below expect 18 floats without
  // colours and 22 with them.
  VelamWriter w;
  int per = velamVertexLength(colours, false);
  w.u32(1).u8(0).u32(uint32_t(per)).u32(3);
  // Each float names its place, vertex times 100 plus index, so vert_list[1] must be 1.
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < per; ++i) w.f32(float(v * 100 + i));
  w.u32(1).u32(2).u32(1);
  // The explicit length is needed because the pixels contain NUL bytes, at which a bare literal
  // would be cut. Two pixels of four bytes make 8.
  w.out += std::string("\xff\x00\x00\xff\x00\xff\x00\xff", 8);
  if (animated) {
    // One animation with its name, a duration of 1, one bone and two keyframes. A keyframe is a
    // time followed by 16 matrix floats; the second one moves the bone by 2 along x.
    w.u32(1).text("walk").f32(1.0f).u32(1).u32(2);
    w.f32(0.0f);
    for (float m : translationGL(0, 0, 0)) w.f32(m);
    w.f32(1.0f);
    for (float m : translationGL(2, 0, 0)) w.f32(m);
  } else {
    // The animation count is written even when it is zero, since a reader expects it before the
    // flag.
    w.u32(0);
  }
  if (with_flag) w.u8(colours ? 1 : 0);
  return w.out;
}

// Loading prints progress lines, which are swallowed here. Errors thrown by load still reach the
// caller, and the truncation test depends on that.
AnimatedModel loadQuietly(const std::string& path) {
  AnimatedModel m;
  captureStdout([&] { m.load(path); });
  return m;
}

}  // namespace

TEST(AnimatedModelFile, ReadsWithAndWithoutVertexColours) {
  TempDir dir;
  struct Case {
    bool colours, flag, animated;
    size_t floats;
  };
  // Covers a file that ends before the flag, one with the flag at 0 and one with it at 1.
  const Case cases[] = {{false, false, true, 3 * 18}, {false, true, false, 3 * 18}, {true, true, true, 3 * 22}};
  for (const Case& c : cases) {
    std::string path = dir.write("m.velam", modelBytes(c.colours, c.flag, c.animated));
    AnimatedModel m = loadQuietly(path);
    EXPECT_EQ(m.has_vertex_colours, c.colours);
    EXPECT_EQ(m.vert_list.size(), c.floats);
    EXPECT_EQ(m.vert_list[1], 1.0f);
    ASSERT_EQ(m.images.size(), 1u);
    EXPECT_EQ(m.images[0].width, 2u);
    // Skips the first pixel's four bytes and compares the second pixel.
    EXPECT_EQ(m.images[0].pixels.substr(4), std::string("\x00\xff\x00\xff", 4));
    EXPECT_EQ(m.has_animations, c.animated);
    bool has_colour_attr = m.vertex_source.find("attribute vec4 vertex_colour;") != std::string::npos;
    EXPECT_EQ(has_colour_attr, c.colours);
    EXPECT_EQ(m.fragment_source.find("colour *= v_vertex_colour") != std::string::npos, c.colours);
    // The shader arrays grow with the bones: two matrices per bone, for the keyframes on either
    // side of the current time, and one blend factor.
    if (c.animated) {
      EXPECT_EQ(m.current_animation, "walk");
      EXPECT_EQ(m.bone_count, 1);
      EXPECT_NE(m.vertex_source.find("const int bone_count = 1;"), std::string::npos);
      EXPECT_NE(m.vertex_source.find("uniform mat4 bone_keyframe_transforms[2];"), std::string::npos);
      EXPECT_NE(m.vertex_source.find("uniform float bone_keyframe_interp[1];"), std::string::npos);
    } else {
      EXPECT_EQ(m.vertex_source.find("bone_keyframe"), std::string::npos);
    }
  }
}

TEST(AnimatedModelFile, LoadWritesProgressLines) {
  TempDir dir;
  std::string path = dir.write("m.velam", modelBytes(false, false, true));
  AnimatedModel m;
  std::string out = captureStdout([&] { m.load(path); });
  EXPECT_NE(out.find("LOAD " + path), std::string::npos) << out;
  EXPECT_NE(out.find("version 1"), std::string::npos) << out;
}

TEST(AnimatedModelFile, EveryTruncationIsAClearError) {
  TempDir dir;
  // Uses colours, the flag and an animation so that the cuts pass through all the parts modelBytes
  // can write.
  std::string full = modelBytes(true, true, true);
  // Any cut before the optional last byte must fail cleanly, naming the file.
  for (size_t n = 0; n + 1 < full.size(); ++n) {
    std::string path = dir.write("cut.velam", full.substr(0, n));
    try {
      loadQuietly(path);
      // ADD_FAILURE does not throw, so the loop goes on and reports each length that was accepted.
      ADD_FAILURE() << "no error at length " << n;
    } catch (const ModelFileError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

TEST(AnimatedModelFile, HugeCountsFailBeforeAllocating) {
  TempDir dir;
  struct Case {
    std::string bytes, expect;
  };
  std::vector<Case> cases;
  // The two counts multiplied, times four bytes per float, no longer fit in 64 bits, so a size
  // check that simply multiplied could wrap to a small number.
  cases.push_back({VelamWriter().u32(1).u8(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF).out, "the vertices"});
  cases.push_back({VelamWriter().u32(1).u8(0).u32(18).u32(0).u32(1).u32(0xFFFFFFFF).u32(0xFFFFFFFF).out,
                   "image 0 pixels"});
  // Zero vertices and zero images are used to get past the earlier parts, so the animation count
  // is what fails.
  cases.push_back({VelamWriter().u32(1).u8(0).u32(18).u32(0).u32(0).u32(1).u32(0xFFFFFFF0).out,
                   "the animations"});
  // Here the count is a plausible 1 and the name length is the huge one, with just eight bytes
  // left in the file.
  cases.push_back({VelamWriter().u32(1).u8(0).u32(18).u32(0).u32(0).u32(1).u32(0xFFFFFFF0).u8(0).u8(0).u8(0).u8(0)
                       .u8(0).u8(0).u8(0).u8(0).out,
                   "animation 0 name"});
  // A vertex width the flags do not give would make the draw read past the buffer.
  cases.push_back({VelamWriter().u32(1).u8(0).u32(2).u32(3).f32(0).f32(0).f32(0).f32(0).f32(0).f32(0).u32(0).u32(0).out,
                   "floats per vertex"});
  for (const Case& c : cases) {
    std::string path = dir.write("big.velam", c.bytes);
    try {
      readVelam(path);
      ADD_FAILURE() << "no error for " << c.expect;
    } catch (const ModelFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
  }
  // A file that cannot be opened gives the same error type as a damaged one.
  EXPECT_THROW(readVelam(dir / "missing.velam"), ModelFileError);
}

TEST(AnimatedModel, AnimationStepInterpolatesAndWraps) {
  TempDir dir;
  AnimatedModel m = loadQuietly(dir.write("m.velam", modelBytes(false, false, true)));
  m.update();  // t = 0: keyframes 0 and 1 into the bone's two slots
  EXPECT_EQ(m.bone_keyframe_interp[0], 0.0f);
  EXPECT_EQ(m.bone_keyframe_transforms[12], 0.0f);
  // The second slot starts 16 floats on, so this is the x translation of the keyframe at time 1.
  EXPECT_EQ(m.bone_keyframe_transforms[16 + 12], 2.0f);
  m.ani_time = 0.5;
  m.update();
  // The blend factor comes from the time before the step; the clock moves by 1/60 afterwards, as
  // the next check shows.
  EXPECT_FLOAT_EQ(m.bone_keyframe_interp[0], 0.5f);
  EXPECT_NEAR(m.ani_time, 0.5 + 1.0 / 60.0, 1e-12);
  m.ani_time = 1.0;
  m.update();
  EXPECT_FLOAT_EQ(m.bone_keyframe_interp[0], 1.0f);
  EXPECT_EQ(m.ani_time, 0.0);  // passed the duration: starts again
  // The speed scales the step, so one update from zero moves the clock by 2/60.
  m.anim_speed = 2.0;
  m.update();
  EXPECT_NEAR(m.ani_time, 2.0 / 60.0, 1e-12);

  m.stopAnimation();
  EXPECT_FALSE(m.current_animation);
  EXPECT_EQ(m.bone_keyframe_transforms[16 + 12], 0.0f);  // identity again
  m.update();  // nothing current: nothing moves
  EXPECT_EQ(m.ani_time, 0.0);
  m.setAnimation("walk");
  EXPECT_EQ(m.current_animation, "walk");
  // An unknown name is refused with an exception rather than ignored.
  EXPECT_THROW(m.setAnimation("run"), std::out_of_range);
}

TEST(AnimatedModel, TransformScalesThenRotatesThenMoves) {
  AnimatedModel m(std::vector<float>(18 * 3, 0.0f), {ModelImage{1, 1, std::string(4, '\xff')}});
  m.setTransform(std::array<double, 3>{1, 0, 0}, 2.0, std::array<double, 3>{90, 0, 0});
  // The point becomes (0, 0, -2) by scaling, (2, 0, 0) by rotation and (3, 0, 0) by the move.
  // Another order would end elsewhere.
  Vector3 p = m.transform.transform_vec3({0, 0, -1});
  EXPECT_NEAR(p.x, 3.0, 1e-9);
  EXPECT_NEAR(p.y, 0.0, 1e-9);
  EXPECT_NEAR(p.z, 0.0, 1e-9);
  EXPECT_FALSE(m.has_animations);
  EXPECT_NE(m.fragment_source.find("uniform sampler2D textures[1];"), std::string::npos);
}

// Floats with several components become a vector type. For the other kinds the components multiply
// the array size, so two matrices times three give [6].
TEST(AnimatedModel, UniformDeclarations) {
  struct Case {
    UniformDef def;
    std::string want;
  };
  const Case cases[] = {
      {{3, UniformType::Float, 1}, "uniform vec3 tint"},
      {{1, UniformType::Float, 1}, "uniform float tint"},
      {{1, UniformType::Float, 4}, "uniform float tint[4]"},
      {{2, UniformType::Float, 5}, "uniform vec2 tint[5]"},
      {{1, UniformType::Mat4, 1}, "uniform mat4 tint"},
      {{2, UniformType::Mat4, 1}, "uniform mat4 tint[2]"},
      {{2, UniformType::Mat4, 3}, "uniform mat4 tint[6]"},
      {{1, UniformType::Int, 1}, "uniform int tint"},
      {{1, UniformType::Int, 3}, "uniform int tint[3]"},
      {{2, UniformType::Bool, 2}, "uniform bool tint[4]"},
  };
  for (const Case& c : cases) EXPECT_EQ(AnimatedModel::glslUniformTypeDecl("tint", c.def), c.want);
}

TEST(AnimatedModel, HooksShapeTheGeneratedSource) {
  struct Glowing : AnimatedModel {
    std::vector<std::pair<std::string, std::string>> getExtraVaryings() const override {
      return {{"float v_height", "v_height = position.y;"}};
    }
    std::vector<std::pair<std::string, UniformDef>> getExtraUniforms() const override {
      // The last field picks the shader stage that declares the uniform; the checks below also
      // make sure the other stage does not.
      return {{"glow", {4, UniformType::Float, 1, "frag"}}, {"wobble", {1, UniformType::Float, 1, "vert"}}};
    }
    std::string getFragShaderHeaderCode() const override { return "// header\n"; }
  };
  Glowing g;
  // Two images are needed to get the "else if" branch of the texture choice.
  g.images = {ModelImage{1, 1, std::string(4, '\0')}, ModelImage{1, 1, std::string(4, '\0')}};
  g.vert_list.assign(18 * 3, 0.0f);
  // The sources are generated here, after the fields are filled. A base class constructor could
  // not do it, because virtual calls made there do not reach the overrides.
  g.create();
  EXPECT_NE(g.vertex_source.find("uniform float wobble;"), std::string::npos);
  EXPECT_EQ(g.vertex_source.find("glow"), std::string::npos);
  EXPECT_NE(g.fragment_source.find("uniform vec4 glow;"), std::string::npos);
  EXPECT_EQ(g.fragment_source.find("wobble"), std::string::npos);
  EXPECT_NE(g.vertex_source.find("  v_height = position.y;"), std::string::npos);
  EXPECT_NE(g.fragment_source.find("varying float v_height;"), std::string::npos);
  EXPECT_NE(g.fragment_source.find("// header\nvoid main()"), std::string::npos);
  EXPECT_NE(g.fragment_source.find("else if (t == 1) colour = texture2D(textures[1], v_uv);"), std::string::npos);
}
}  // namespace animated_model_test_file
