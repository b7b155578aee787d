// The rendering classes as scripts see them.
#include <gmock/gmock.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include "gl/render_support.h"
#include "support/capture.h"

namespace render_script_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using namespace vantle::test;

namespace {

// The script runs with the new dict as its locals, so each name it assigns can be read from the
// returned scope, and nothing carries over to the next run. A function defined in a script would
// not see those names, because Python looks them up in the globals.
py::dict run(const std::string& code) {
  py::dict scope;
  scope["VERT"] = kFlatVert;
  scope["FRAG"] = kFlatFrag;
  py::exec("import vantle\n" + code, py::globals(), scope);
  return scope;
}

TEST_F(RenderTest, ScriptDrawsAQuadAndReadsAFramebuffer) {
  // The same shader draws to the window and then into the framebuffer. The second list has the
  // name None and is hidden before the first draw.
  auto scope = run(R"(
s = vantle.AShader("py quad")
s.makeShader(VERT, FRAG)
s.createAttribs({"pos": (2, vantle.GL_FLOAT)}, ["pos"])
s.createUniforms({"colour": [4, vantle.GL_FLOAT], "m": "mat4"})
s.setUniform("colour", [0, 0, 1, 1])
s.setVBO([[-1, -1], [1, -1], [1, 1], [-1, -1], [1, 1], [-1, 1]], "quad", static=True)
s.setVBO([0, 0, 0, 0, 0, 0], None)
s.hideVBO(None)
s.draw()
owner = vantle.FramebufferState()
fb = vantle.Framebuffer(owner, "py", 8, 8, colour=True)
fb.bind((1, 0, 0, 1))
s.draw()
centre = fb.getPixelColours(4, 4)
area = [0, 0, 8, 2]
ints = fb.getListOfIntsInArea(area)
fb.unbind()
names = list(owner.frame_buffers)
order = s.vbos_order
lens = s.vbos
colour = s.uniforms["colour"]
lut = vantle.AShader.formatLUTData({0.0: 10, 0.5: 20}, 4)
)");
  EXPECT_TRUE(near(pixelAt(kWin / 2, kWin / 2), {0, 0, 255, 255}));
  EXPECT_EQ(scope["centre"].cast<std::vector<int>>(), (std::vector<int>{0, 0, 255}));
  // The area is blue all over, so it yields one value: blue is the lowest byte, 255.
  EXPECT_EQ(scope["ints"].cast<std::vector<int64_t>>(), (std::vector<int64_t>{255}));
  // The GL row is written back into the script's own list: 8 - 0 - 2 = 6.
  EXPECT_EQ(scope["area"].cast<std::vector<int>>()[1], 6);
  EXPECT_EQ(scope["names"].cast<std::vector<std::string>>(), (std::vector<std::string>{"py"}));
  // Hiding a list does not take it out of the order.
  EXPECT_EQ(py::repr(scope["order"]).cast<std::string>(), "['quad', None]");
  // The two sixes count different things: rows for "quad", single floats for the flat list. None
  // comes first because the lists are kept sorted by name, not by creation.
  EXPECT_EQ(py::repr(scope["lens"]).cast<std::string>(), "{None: 6, 'quad': 6}");
  EXPECT_EQ(py::repr(scope["colour"]["value"]).cast<std::string>(), "[0.0, 0.0, 1.0, 1.0]");
  EXPECT_EQ(scope["colour"]["uniform_func"].cast<std::string>(), "glUniform4f");
  // One byte for each of the four entries; the value of the last key fills the table to its end.
  EXPECT_EQ(scope["lut"].cast<std::string>(), std::string("\x0a\x14\x14\x14", 4));
}

TEST_F(RenderTest, ScriptSeesErrorsAsExceptions) {
  struct Case {
    std::string code, exception, message;
  };
  // The Python types follow pybind11's translation of C++ exceptions: std::runtime_error becomes
  // RuntimeError, std::out_of_range IndexError and std::invalid_argument ValueError.
  const Case cases[] = {
      {"s.setVBO([0, 0])", "RuntimeError", "VBOs must be set after attributes have been created!"},
      {"s.updateTexture(b'\\0\\0\\0\\0', 1, 1, 'ghost')", "RuntimeError",
       "Texture named ghost does not exist in this shader."},
      {"s.setUniform('nobody', 1)", "IndexError", "nobody"},
      {"s.bindAnyTexture(0, 16)", "IndexError", "beyond the 16 units"},
      {"s.makeTexture([1, 2, 3], 1, 1)", "ValueError", "3 bytes given"},
  };
  for (const auto& c : cases) {
    // Each case gets a new shader with a program but no attributes, which is the state setVBO must
    // refuse. The code is pasted into an indented try block, so it has to fit on one line. Type
    // and text are copied into a tuple because Python drops e when the except block ends.
    auto scope = run(
        "s = vantle.AShader('err')\ns.makeShader(VERT, FRAG)\n"
        "try:\n    " + c.code + "\n    caught = None\n"
        "except LookupError as e:\n    caught = (type(e).__name__, str(e))\n"
        "except Exception as e:\n    caught = (type(e).__name__, str(e))\n");
    // None means that the call raised nothing; the cast below would then fail with a less helpful
    // message.
    ASSERT_FALSE(scope["caught"].is_none()) << c.code;
    auto caught = scope["caught"].cast<std::pair<std::string, std::string>>();
    EXPECT_EQ(caught.first, c.exception) << c.code;
    EXPECT_THAT(caught.second, ::testing::HasSubstr(c.message)) << c.code;
  }
}

}  // namespace
}  // namespace render_script_test_file
