// The generated and built-in GLSL of particles, debug drawing and models
// compiles and links on the real driver.
#include <gtest/gtest.h>

#include <SDL.h>
#include <epoxy/gl.h>

#include "engineassets/render/animated_model.h"
#include "engineassets/render/debug_draw.h"
#include "engineassets/render/particles.h"

namespace render2_glsl_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;

namespace {

// Checks GLSL source pairs by handing them to the driver and expecting an empty log back. One
// hidden window and its GL context serve the whole suite, so the tests share them and build()
// needs them to be current. The sources come either from constants or from AnimatedModel objects,
// whose text varies with vertex layout, animations, images and overridden hooks. Nothing is drawn,
// so the vertex data can be all zeros.
class GLContext : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // SDL reads these attributes when it creates the window and context, so they must be set
    // first.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    window_ = SDL_CreateWindow("glsl", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    context_ = SDL_GL_CreateContext(window_);
    ASSERT_NE(context_, nullptr) << SDL_GetError();
  }
  static void TearDownTestSuite() {
    // The context goes before its window. Either handle is still null if an assertion ended the
    // setup early.
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    context_ = nullptr;
    window_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // Empty when the program compiles and links; otherwise the driver's log.
  static std::string build(const std::string& vs, const std::string& fs) {
    std::string log;
    // Appends to the shared log, so one call can report errors from both stages. It returns the
    // shader even after a failure, which lets the cleanup below treat both cases alike.
    auto stage = [&](GLenum kind, const std::string& src) {
      GLuint s = glCreateShader(kind);
      const char* p = src.c_str();
      glShaderSource(s, 1, &p, nullptr);
      glCompileShader(s);
      GLint ok = 0;
      glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
      if (!ok) {
        char buf[4096];
        glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
        log += std::string(kind == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + buf + "\n" + src;
      }
      return s;
    };
    GLuint v = stage(GL_VERTEX_SHADER, vs), f = stage(GL_FRAGMENT_SHADER, fs);
    // Linking is tried only when both stages compiled. A failure always leaves a prefix in the
    // log, so it can't pass for success even if the driver's own text is empty.
    if (log.empty()) {
      GLuint prog = glCreateProgram();
      glAttachShader(prog, v);
      glAttachShader(prog, f);
      glLinkProgram(prog);
      GLint ok = 0;
      glGetProgramiv(prog, GL_LINK_STATUS, &ok);
      if (!ok) {
        char buf[4096];
        glGetProgramInfoLog(prog, sizeof buf, nullptr, buf);
        log = std::string("link: ") + buf;
      }
      glDeleteProgram(prog);
    }
    glDeleteShader(v);
    glDeleteShader(f);
    return log;
  }

  static SDL_Window* window_;
  static SDL_GLContext context_;
};
SDL_Window* GLContext::window_ = nullptr;
SDL_GLContext GLContext::context_ = nullptr;

// Gives each bone two identity keyframes, the second at the full duration. With bones = 3 the keys
// are 0, 1 and 2.
ModelAnimation oneBoneAnimation(int bones) {
  ModelAnimation a;
  a.name = "walk";
  a.duration = 1.0f;
  for (int b = 0; b < bones; ++b) {
    ModelKeyframe k0, k1;
    k0.matrix = IDENTITY;
    k1.time = 1.0f;
    k1.matrix = IDENTITY;
    a.keyframes[b] = {k0, k1};
  }
  return a;
}

}  // namespace

TEST_F(GLContext, ParticleAndDebugProgramsBuild) {
  EXPECT_EQ(build(PARTICLE_VERTEX_SOURCE, PARTICLE_FRAGMENT_SOURCE), "");
  EXPECT_EQ(build(DEBUG_VERTEX_SOURCE, DEBUG_LINE_FRAGMENT_SOURCE), "");
  EXPECT_EQ(build(DEBUG_DOT_VERTEX_SOURCE, DEBUG_DOT_FRAGMENT_SOURCE), "");
}

TEST_F(GLContext, ModelProgramsBuildForEveryLayout) {
  struct Case {
    bool colours, emissions;
    int bones;  // 0: not animated
    size_t images;
  };
  const Case cases[] = {{false, false, 0, 1}, {true, false, 0, 2}, {false, true, 1, 1},
                        {true, true, 3, 3},   {false, false, 2, 1}};
  for (const Case& c : cases) {
    std::vector<ModelAnimation> anims;
    // Zero bones leaves the list empty, which must make has_animations false.
    if (c.bones) anims.push_back(oneBoneAnimation(c.bones));
    std::vector<ModelImage> images(c.images, ModelImage{1, 1, std::string(4, '\xff')});
    // Three vertices of zeros. The length must be computed from the same two flags the constructor
    // receives, since each flag changes the floats per vertex.
    AnimatedModel m(std::vector<float>(size_t(3 * velamVertexLength(c.colours, c.emissions)), 0.0f), images,
                    c.emissions, anims, c.colours);
    EXPECT_EQ(m.has_animations, c.bones > 0);
    EXPECT_EQ(build(m.vertex_source, m.fragment_source), "")
        << "colours " << c.colours << " emissions " << c.emissions << " bones " << c.bones;
  }
}

TEST_F(GLContext, ModelHooksBuild) {
  struct Glowing : AnimatedModel {
    std::vector<std::pair<std::string, std::string>> getExtraVaryings() const override {
      return {{"float v_height", "v_height = position.y;"}};
    }
    std::vector<std::pair<std::string, UniformDef>> getExtraUniforms() const override {
      // The third number is the array length: flags has 2 elements, so the fragment code may read
      // flags[1].
      return {{"glow", {4, UniformType::Float, 1, "frag"}}, {"wobble", {1, UniformType::Float, 3, "vert"}},
              {"flags", {1, UniformType::Int, 2, ""}}};
    }
    std::string getFragShaderHeaderCode() const override { return "vec4 brighten(vec4 c) { return c * 2.0; }\n"; }
    std::string getFragShaderCode() const override {
      return "  gl_FragColor = brighten(texture2D(textures[0], v_uv)) * glow * v_height * float(flags[1]);\n";
    }
  };
  Glowing g;
  g.images = {ModelImage{1, 1, std::string(4, '\0')}};
  // Three vertices of 18 floats: position 3, normal 3, texture coordinate 2, material 1, bones 4,
  // weights 4 and uv bone 1.
  g.vert_list.assign(18 * 3, 0.0f);
  // Called on the finished object because virtual calls made inside the base constructor would not
  // reach the overrides in Glowing.
  g.create();
  EXPECT_EQ(build(g.vertex_source, g.fragment_source), "");
}
}  // namespace render2_glsl_test_file
