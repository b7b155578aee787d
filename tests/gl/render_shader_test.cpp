// AShader in a real GL context: pixels read back from the window.
#include <gmock/gmock.h>
#include <unistd.h>

#include "gl/render_support.h"
#include "support/capture.h"

namespace render_shader_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using namespace vantle::test;
using ::testing::HasSubstr;

namespace {

// Positions and a per-vertex colour, so each vertex list can have its own.
std::shared_ptr<AShader> colourShader(const std::string& name = "coloured") {
  auto s = AShader::create(name);
  s->makeShader(
      "#version 120\nattribute vec2 pos;\nattribute vec3 col;\nvarying vec3 v;\n"
      "void main() { v = col; gl_Position = vec4(pos, 0.0, 1.0); }\n",
      "#version 120\nvarying vec3 v;\nvoid main() { gl_FragColor = vec4(v, 1.0); }\n");
  // A vertex is 2 + 3 = 5 floats in the order of the second argument, the same order in which
  // colourQuad builds its rows.
  s->createAttribs({{"pos", {2, GL_FLOAT}}, {"col", {3, GL_FLOAT}}}, {"pos", "col"});
  return s;
}

// A quad as rows of x, y, r, g, b.
std::vector<std::vector<float>> colourQuad(float x0, float y0, float x1, float y1, float r, float g, float b) {
  std::vector<std::vector<float>> rows;
  for (auto& p : quadRows(x0, y0, x1, y1)) rows.push_back({p[0], p[1], r, g, b});
  return rows;
}

// pixelAt counts from the bottom left as GL does, so (kWin - 2, kWin - 2) is near the top right
// corner.
constexpr int kMid = kWin / 2;
const RGBA kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

TEST_F(RenderTest, QuadDrawnWithUniformColour) {
  auto s = flatShader();
  s->setUniform("colour", std::vector<double>{0.2, 0.4, 0.6, 1.0});
  s->setVBO(VertexList(quadRows(-1, -1, 0, 1)));  // left half
  s->draw();
  // Each channel is the uniform times 255: 0.2 gives 51, 0.4 gives 102 and 0.6 gives 153.
  EXPECT_TRUE(near(pixelAt(kMid / 2, kMid), {51, 102, 153, 255}));
  EXPECT_TRUE(near(pixelAt(kMid + kMid / 2, kMid), kBlack));
  // The program is not left current.
  GLint prog = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  EXPECT_EQ(prog, 0);
}

TEST_F(RenderTest, FlatListCountsWholeVertices) {
  auto s = texShader();
  // A single white texel, so the texture coordinates cannot affect the colour and only the covered
  // area is tested.
  s->makeTexture(texBytes(std::string(4, '\xff')), 1, 1);
  // 24 floats, 4 a vertex: 6 vertices, the whole quad.
  std::vector<float> flat;
  for (auto& r : texQuadRows(-1, -1, 1, 1)) flat.insert(flat.end(), r.begin(), r.end());
  ASSERT_EQ(flat.size(), 24u);
  s->setVBO(VertexList(flat));
  s->draw();
  // Opposite corners are read because too small a vertex count would leave part of the quad
  // undrawn.
  EXPECT_TRUE(near(pixelAt(2, kWin - 3), {255, 255, 255, 255}));
  EXPECT_TRUE(near(pixelAt(kWin - 3, 2), {255, 255, 255, 255}));
}

TEST_F(RenderTest, HiddenListSkippedAndShownInItsOldPlace) {
  auto s = colourShader();
  s->setVBO(VertexList(colourQuad(-1, -1, 1, 1, 1, 0, 0)), "under");
  s->setVBO(VertexList(colourQuad(-1, -1, 1, 1, 0, 1, 0)), "over");
  s->setVBO(VertexList(colourQuad(0.5f, 0.5f, 1, 1, 0, 0, 1)), "corner");
  // Hiding skips a list when drawing but keeps its data and its place, so "under" shows through.
  s->hideVBO("over");
  s->hideVBO("nobody");  // harmless
  s->draw();
  EXPECT_TRUE(near(pixelAt(kMid, kMid), kRed));
  // Had showVBO put the list at the end instead of in its old place, green would cover the blue
  // corner as well.
  s->showVBO("over");
  s->draw();
  EXPECT_TRUE(near(pixelAt(kMid, kMid), kGreen));  // over "under", as before
  EXPECT_TRUE(near(pixelAt(kWin - 2, kWin - 2), kBlue));  // and still under "corner"
}

TEST_F(RenderTest, DrawOrderDecidesWhatIsOnTop) {
  auto s = colourShader();
  s->setVBO(VertexList(colourQuad(-1, -1, 1, 1, 1, 0, 0)), "red");
  s->setVBO(VertexList(colourQuad(-1, -1, 1, 1, 0, 1, 0)), "green");
  s->setVBO(VertexList(colourQuad(-1, -1, 1, 1, 0, 0, 1)), "blue");
  // change runs first, then the order and the colour on top are checked. The list drawn last is
  // the one that shows.
  struct Case {
    std::function<void()> change;
    std::vector<RName> order;
    RGBA top;
  };
  // The cases share one shader, so each starts from the order the one before it left. After the
  // swap gives blue, green, red, moving blue behind red gives green, red, blue. The last case
  // sorts by name in reverse. Adding or moving a case changes those after it.
  Case cases[] = {
      {[] {}, {"red", "green", "blue"}, kBlue},
      {[&] { s->swapVBOs("red", "blue"); }, {"blue", "green", "red"}, kRed},
      {[&] { s->moveVBOafter("blue", "red"); }, {"green", "red", "blue"}, kBlue},
      {[&] { s->moveVBOafter("blue", "green"); }, {"green", "blue", "red"}, kRed},
      {[&] { s->sortVBOs(true); }, {"red", "green", "blue"}, kBlue},
  };
  for (auto& c : cases) {
    c.change();
    EXPECT_EQ(s->vbos_order, c.order);
    // Cleared each time, so the colour can only come from the draw that follows.
    glClear(GL_COLOR_BUFFER_BIT);
    s->draw();
    EXPECT_TRUE(near(pixelAt(kMid, kMid), c.top));
  }
}

// Indexed lists: the triangles named by the indices, in their order, from
// the shared vertices; an index past the list is an error, not a stray read.
TEST_F(RenderTest, IndexedListDrawsTheTrianglesItsIndicesName) {
  // Each corner is x, y, r, g, b, so the 40 floats make 8 vertices: 0 to 3 on the left, 4 to 7 on
  // the right.
  auto s = colourShader();
  // Left half red, right half green: four corners each, two triangles each.
  const std::vector<float> corners = {-1, -1, 1, 0, 0, 0, -1, 1, 0, 0, 0, 1, 1, 0, 0, -1, 1, 1, 0, 0,
                                      0,  -1, 0, 1, 0, 1, -1, 0, 1, 0, 1, 1, 0, 1, 0, 0,  1, 0, 1, 0};
  s->setVBO(VertexList(corners), "halves");
  // The indices are taken in threes. 0, 1, 2 and 0, 2, 3 fill the left half, and the same pattern
  // plus 4 fills the right.
  s->setVBOIndices("halves", {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
  s->draw();
  EXPECT_TRUE(near(pixelAt(kMid / 2, kMid), kRed));
  EXPECT_TRUE(near(pixelAt(kMid + kMid / 2, kMid), kGreen));
  // Only the left half's triangles now: the right stays as cleared.
  glClear(GL_COLOR_BUFFER_BIT);
  // Only the indices are replaced. The green vertices are still in the list, but no triangle names
  // them.
  s->setVBOIndices("halves", {0, 1, 2, 0, 2, 3});
  s->draw();
  EXPECT_TRUE(near(pixelAt(kMid / 2, kMid), kRed));
  EXPECT_TRUE(near(pixelAt(kMid + kMid / 2, kMid), kBlack));
  // Index 8 is one past the last vertex, 7. Setting it is accepted; the range is checked when the
  // list is drawn.
  s->setVBOIndices("halves", {0, 1, 8});
  try {
    s->draw();
    ADD_FAILURE() << "an index past the list drew";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("list halves of 8 vertices has an index 8"));
  }
  // Removing the list drops its indices with it.
  s->removeVBO("halves");
  EXPECT_EQ(s->vbo_indices.count("halves"), 0u);
}

TEST_F(RenderTest, SortByNameTextAndByKey) {
  auto s = colourShader();
  // Names sort as text: "opaque_10" comes before "opaque_2" because the character 1 is less than
  // 2.
  for (std::string n : {"transp_0", "opaque_2", "opaque_10"}) s->setVBO(VertexList(colourQuad(0, 0, 1, 1, 1, 1, 1)), n);
  s->sortVBOs();
  EXPECT_EQ(s->vbos_order, (std::vector<RName>{"opaque_10", "opaque_2", "transp_0"}));
  // The key here is the length: 8 for "opaque_2" and "transp_0", 9 for "opaque_10". The two equal
  // ones keep the order of the earlier sort. The comparison dereferences the names, so it suits
  // only shaders without an unnamed list.
  s->sortVBOs(false, [](const RName& a, const RName& b) { return a->size() < b->size(); });
  EXPECT_EQ(s->vbos_order.front(), RName("opaque_2"));
}

TEST_F(RenderTest, SliceUploadsOnlyTheQueuedRange) {
  auto s = colourShader();
  auto rows = colourQuad(-1, -1, 0, 1, 1, 0, 0);  // left, red
  auto right = colourQuad(0, -1, 1, 1, 1, 0, 0);  // right, red
  rows.insert(rows.end(), right.begin(), right.end());
  s->setVBO(VertexList(rows));
  // This first draw has to come before the direct write below, or the pending full upload would
  // overwrite it.
  s->draw();  // uploads everything
  // Behind the shader's back, turn the right quad blue in GL only.
  GLuint buf = s->vbos.at(std::nullopt)->glName();
  glBindBuffer(GL_ARRAY_BUFFER, buf);
  std::vector<float> blue;
  for (auto& r : colourQuad(0, -1, 1, 1, 0, 0, 1)) blue.insert(blue.end(), r.begin(), r.end());
  // Skips the six rows of the left quad: 6 x 5 floats x 4 bytes = 120 bytes.
  glBufferSubData(GL_ARRAY_BUFFER, 6 * 5 * sizeof(float), GLsizeiptr(blue.size() * sizeof(float)), blue.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Turn the left quad green through the shader: rows 0 to 6.
  s->sliceVBO(VertexList(colourQuad(-1, -1, 0, 1, 0, 1, 0)), 0);
  // The slice changes the CPU copy at once, but waits in a queue for the next draw to send it to
  // GL.
  EXPECT_EQ(s->vbos.at(std::nullopt)->queued().size(), 1u);
  s->draw();
  // Green proves that the queued slice was sent. The blue on the other side, known only to GL,
  // proves that nothing beyond it was.
  EXPECT_TRUE(near(pixelAt(kMid / 2, kMid), kGreen));
  EXPECT_TRUE(near(pixelAt(kMid + kMid / 2, kMid), kBlue));  // not uploaded again
  // A whole re-set uploads everything, so the CPU side (red) is back.
  s->setVBO(VertexList(s->vbos.at(std::nullopt)->list()));
  s->draw();
  EXPECT_TRUE(near(pixelAt(kMid + kMid / 2, kMid), kRed));
}

TEST_F(RenderTest, SliceBoundsAndUnits) {
  auto s = colourShader();
  // With this on, the shader keeps a second copy of each list for recreate, and a slice has to
  // change both copies alike.
  s->save_for_recreate = true;
  s->setVBO(VertexList(colourQuad(-1, -1, 1, 1, 1, 0, 0)), "rows");  // 6 rows
  std::vector<float> flat(12, 0.5f);
  s->setVBO(VertexList(flat), "flat");  // 12 floats
  struct Case {
    RName list;
    // Counted in the list's own units: rows for a list given as rows, single floats for a flat
    // one.
    size_t start;
    VertexList part;
    bool ok;
    std::string message;
  };
  // A slice may end exactly at the end of the list: 4 + 2 = 6 rows and 10 + 2 = 12 floats fit,
  // while one step further, 5:7 and 11:13, is refused.
  Case cases[] = {
      {"rows", 4, VertexList(std::vector<std::vector<float>>{{0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}}), true, ""},
      {"rows", 5, VertexList(std::vector<std::vector<float>>{{0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}}), false,
       "VBO isn't long enough! Tried to edit 5:7 in vbo of len 6"},
      {"flat", 10, VertexList(std::vector<float>{9, 9}), true, ""},
      {"flat", 11, VertexList(std::vector<float>{9, 9}), false, "VBO isn't long enough! Tried to edit 11:13 in vbo of len 12"},
  };
  for (auto& c : cases) {
    // This must be a copy, not a reference, or it would change together with the list and the
    // comparisons below would prove nothing.
    auto before = s->vbos.at(c.list)->list().floats;
    if (c.ok) {
      s->sliceVBO(c.part, c.start, c.list);
      EXPECT_EQ(s->saved_vlists.at(c.list).floats, s->vbos.at(c.list)->list().floats);
      EXPECT_NE(before, s->vbos.at(c.list)->list().floats);
    } else {
      std::string out;
      try {
        out = captureStdout([&] { s->sliceVBO(c.part, c.start, c.list); });
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
      // The bounds are checked before anything is written, so a refused slice leaves the list as
      // it was.
      EXPECT_EQ(before, s->vbos.at(c.list)->list().floats);
    }
  }
  // resetVBO is a slice at 0.
  s->resetVBO(VertexList(std::vector<float>{7}), "flat");
  // One float is enough: a reset may be shorter than the list and replaces only its start.
  EXPECT_EQ(s->vbos.at("flat")->list().floats[0], 7.0f);
}

TEST_F(RenderTest, VertexListErrors) {
  auto s = AShader::create("errs");
  s->makeShader(kFlatVert, kFlatFrag);
  std::string out;
  try {
    // The attributes give the size of a vertex, so a list set before them is refused.
    out = captureStdout([&] { s->setVBO(VertexList(std::vector<float>{0, 0})); });
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "VBOs must be set after attributes have been created!");
  }
  s->createAttribs({{"pos", {2, GL_FLOAT}}}, {"pos"});
  EXPECT_THROW(
      {
        try {
          // The inner catch checks the text and throws again so that EXPECT_THROW can check the
          // type. If nothing is thrown at all, EXPECT_THROW fails.
          s->remakeVBO(VertexList(std::vector<float>{0, 0}), "ghost");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "VBO ghost doesn't exist!");
          throw;
        }
      },
      std::runtime_error);
  // setVBO also makes a VAO with the list's name, which is why createVAO with the same name is
  // refused below.
  s->setVBO(VertexList(std::vector<float>{0, 0}), "one");
  try {
    s->createVAO("one");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Shader Error: A VAO with name one has already been created!");
  }
  s->removeVBO("one");
  // Removal has to clear the list, its place in the order and its VAO together; a VAO left behind
  // would block the name from being used again.
  EXPECT_TRUE(s->vbos.empty());
  EXPECT_TRUE(s->vbos_order.empty());
  EXPECT_FALSE(s->vaos.count("one"));
}

TEST_F(RenderTest, AttributeLayoutAndItsErrors) {
  auto s = AShader::create("attribs");
  // "unused" is declared but never read, so the linker drops it and GL has no location for it.
  s->makeShader(
      "#version 120\nattribute vec2 pos;\nattribute vec4 unused;\nvoid main() { gl_Position = vec4(pos, 0.0, 1.0); }\n",
      kFlatFrag);
  try {
    // Two names in the order against one described attribute: the counts differ, and the message
    // shows both lists.
    captureStdout([&] { s->createAttribs({{"pos", {2, GL_FLOAT}}}, {"pos", "unused"}); });
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Wrong number of attributes in key_order! ['pos', 'unused'] vs attribs: ['pos']");
  }
  // Only the counts are compared; the missing name fails on lookup.
  EXPECT_THROW(s->createAttribs({{"pos", {2, GL_FLOAT}}, {"other", {4, GL_FLOAT}}}, {"pos", "unused"}),
               std::out_of_range);
  // "unused" is described first but comes second in the order, and the order decides the layout. A
  // missing location is only reported, not thrown.
  std::string out = captureStdout(
      [&] { s->createAttribs({{"unused", {4, GL_FLOAT}}, {"pos", {2, GL_FLOAT}}}, {"pos", "unused"}); });
  EXPECT_THAT(out, HasSubstr("unused not found in shader! Is it referenced in main()?"));
  EXPECT_EQ(s->attribs->at("unused").location, 1);  // its place in the order
  // A byte offset: "unused" starts after the two floats of "pos", 2 x 4 = 8. The whole vertex is 2
  // + 4 = 6 floats, or 24 bytes.
  EXPECT_EQ(s->attribs->at("unused").pointer, 8u);
  EXPECT_EQ(s->single_vert_count, 6);
  EXPECT_EQ(s->single_vert_byte_length, 24u);
}

TEST_F(RenderTest, UniformCreationAndStoredValues) {
  auto s = flatShader();
  struct Case {
    std::string name;
    UniformValue value;
    int type;
    std::string func;
    int length;
    std::optional<int> count;
    std::vector<double> stored;
  };
  // The number of values picks the GL call: three become one glUniform3f, while six become an
  // array of single floats, glUniform1fv with a count of 6. Values for an integer type are cut,
  // not rounded, so 2.9 is stored as 2.
  Case cases[] = {
      {"i", UniformValue(5), GL_INT, "glUniform1i", 1, std::nullopt, {5}},
      {"f3", UniformValue({1.5, 2, 3}), GL_FLOAT, "glUniform3f", 3, std::nullopt, {1.5, 2, 3}},
      {"f6", UniformValue({1, 2, 3, 4, 5, 6}), GL_FLOAT, "glUniform1fv", 1, 6, {1, 2, 3, 4, 5, 6}},
      {"b", UniformValue(true), GL_BOOL, "glUniform1i", 1, std::nullopt, {1}},
      {"trunc", UniformValue(2.9), GL_INT, "glUniform1i", 1, std::nullopt, {2}},
  };
  for (auto& c : cases) {
    // Given a type, setUniform creates a uniform that is not there yet, so no createUniforms is
    // needed first.
    s->setUniform(c.name, c.value, c.type);
    const auto& r = s->uniform(c.name);
    EXPECT_EQ(r.uniform_func, c.func) << c.name;
    EXPECT_EQ(r.length, c.length) << c.name;
    EXPECT_EQ(r.count, c.count) << c.name;
    EXPECT_EQ(r.value, c.stored) << c.name;
    EXPECT_EQ(r.location, -1) << c.name;  // not in this program: uploads are no-ops
  }
  // A type given for an existing uniform is ignored.
  s->setUniform("i", 7.8, GL_FLOAT);
  // "i" is still GL_INT, so 7.8 is cut to 7.
  EXPECT_EQ(s->uniform("i").value, std::vector<double>{7});
  // Defaults of created uniforms.
  s->createUniforms({{"m", {2, UNIFORM_MAT4}}, {"arr", {2, GL_INT, 3}}, {"v", {1, GL_FLOAT}}});
  // Matrices start as identity: 2 x 16 = 32 values, where 16 is the first diagonal element of the
  // second matrix and 17 the zero next to it.
  EXPECT_EQ(s->uniform("m").value.size(), 32u);
  EXPECT_EQ(s->uniform("m").value[16], 1.0);
  EXPECT_EQ(s->uniform("m").value[17], 0.0);
  // Three elements of two ints each make six zeros.
  EXPECT_EQ(s->uniform("arr").value, std::vector<double>(6, 0));
  EXPECT_EQ(s->uniform("arr").uniform_func, "glUniform2iv");
  EXPECT_FALSE(s->hasUniform("colour"));  // createUniforms starts a new table
  // The second matrix of an array starts at 16.
  s->setUniform("m", std::vector<double>{9, 9}, std::nullopt, 16);
  // The two values replace only elements 16 and 17; the first matrix keeps its identity diagonal.
  EXPECT_EQ(s->uniform("m").value[16], 9.0);
  EXPECT_EQ(s->uniform("m").value[0], 1.0);
  try {
    s->setUniform("v", std::vector<double>{});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Trying to set a uniform with no value! v");
  }
  // Without a type an unknown uniform cannot be created, so the lookup fails.
  EXPECT_THROW(s->setUniform("nobody", 1.0), std::out_of_range);
}

TEST_F(RenderTest, UniformsReachTheProgram) {
  auto s = AShader::create("uniforms");
  // Each uniform drives one colour channel, so a single pixel shows whether all three arrived.
  s->makeShader(kFlatVert,
                "#version 120\nuniform bool flag;\nuniform float arr[6];\nuniform mat4 m;\n"
                "void main() { gl_FragColor = vec4(flag ? 1.0 : 0.0, arr[5] / 10.0, m[3][0], 1.0); }\n");
  s->createAttribs({{"pos", {2, GL_FLOAT}}}, {"pos"});
  // This has to come before the setUniform calls, because createUniforms starts a new table and
  // would drop "flag" and "arr".
  s->createUniforms({{"m", {1, UNIFORM_MAT4}}});
  s->setUniform("flag", true, GL_BOOL);
  s->setUniform("arr", std::vector<double>{0, 0, 0, 0, 0, 5}, GL_FLOAT);
  std::vector<double> m(16, 0.0);
  m[0] = m[5] = m[10] = m[15] = 1;
  m[12] = 0.25;  // column 3, row 0: what GL reads without transposition
  s->setUniform("m", m);
  s->setVBO(VertexList(quadRows(-1, -1, 1, 1)));
  s->draw();
  // flag gives 255, arr[5] / 10 = 0.5 gives 127.5 and m[3][0] = 0.25 gives 63.75. A transposed
  // matrix would leave the blue channel at 0.
  EXPECT_TRUE(near(pixelAt(kMid, kMid), {255, 128, 64, 255}));
}

TEST_F(RenderTest, BadUniformValueIsReportedAndDrawingGoesOn) {
  auto s = flatShader();
  // The wrong number of values is not caught here; it comes to light when draw uploads the
  // uniform.
  s->setUniform("colour", 1.0);  // one value for a vec4
  s->setVBO(VertexList(quadRows(-1, -1, 1, 1)));
  std::string out = captureStdout([&] { s->draw(); });
  // draw prints the failure instead of throwing it.
  EXPECT_THAT(out, HasSubstr("error activating uniform colour"));
  GLint prog = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  // The program must be released on the failing path too, or later GL calls would run with it.
  EXPECT_EQ(prog, 0);
}

TEST_F(RenderTest, DrawWithoutListsTouchesNoGLState) {
  auto other = flatShader("other");
  // Another shader's program is made current so that any glUseProgram in the empty draw would
  // show.
  glUseProgram(other->shader);
  auto s = flatShader("empty");
  s->draw();
  GLint prog = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  EXPECT_EQ(GLuint(prog), other->shader);
  // Undone by hand, since the empty draw leaves the program current.
  glUseProgram(0);
}

TEST_F(RenderTest, TraceAndMinorErrorLines) {
  auto s = flatShader("tracer");
  // p prints only while printing is on; with it off the output must be completely empty.
  std::string quiet = captureStdout([&] { s->p({"hello"}); });
  EXPECT_EQ(quiet, "");
  s->printing = true;
  std::string out = captureStdout([&] {
    s->p({"hello", "world"});
    s->e({"bad", "thing"});
  });
  EXPECT_THAT(out, HasSubstr("tracer hello world"));
  EXPECT_THAT(out, HasSubstr("SHADER MINOR ERROR [tracer]: bad thing"));
}

TEST_F(RenderTest, DeleteThenDrawAndRecreateDoNothing) {
  // No makeShader call, so there is no program to rebuild. recreate reports that and returns.
  auto never = AShader::create("never");
  std::string out = captureStdout([&] { never->recreate(); });
  EXPECT_THAT(out, HasSubstr("Shader false! never"));

  auto s = flatShader("gone");
  s->setVBO(VertexList(quadRows(-1, -1, 1, 1)));
  s->makeTexture(texBytes(std::string(4, '\x7f')), 1, 1);
  // Deletes the lists and textures along with the program, so nothing remains for a later draw or
  // recreate to use.
  s->deleteShader();
  EXPECT_TRUE(s->shader_deleted);
  EXPECT_TRUE(s->vbos.empty());
  EXPECT_TRUE(s->texture_order.empty());
  s->draw();
  // The quad would have covered the whole window, so black shows that draw did nothing.
  EXPECT_TRUE(near(pixelAt(kMid, kMid), kBlack));
  out = captureStdout([&] { s->recreate(); });
  EXPECT_THAT(out, HasSubstr("Shader false! gone"));
}

TEST_F(RenderTest, RegistryTakesShadersOnlyWhenActive) {
  std::vector<std::shared_ptr<AShader>> registered;
  // active() and addShader() return references to hooks shared by the whole program. These are
  // copies, so assigning new hooks below does not change them.
  auto saved_active = RenderRegistry::active();
  auto saved_add = RenderRegistry::addShader();
  RenderRegistry::active() = [] { return true; };
  RenderRegistry::addShader() = [&](const std::shared_ptr<AShader>& s) { registered.push_back(s); };
  auto a = AShader::create("a");
  RenderRegistry::active() = [] { return false; };
  auto b = AShader::create("b");
  // Restored before the first ASSERT, which would return early on failure and leave a hook that
  // refers to this test's local vector.
  RenderRegistry::active() = saved_active;
  RenderRegistry::addShader() = saved_add;
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0], a);
  // A shader created while the registry is active also has save_for_recreate switched on, so it
  // keeps what it needs to be rebuilt.
  EXPECT_TRUE(a->save_for_recreate);
  EXPECT_FALSE(b->save_for_recreate);
}

TEST_F(RenderTest, RecreateAfterContextRebuild) {
  auto s = texShader("survivor");
  // Switched on by hand, and before the texture and the list are set, so that copies of them are
  // kept for the rebuild.
  s->save_for_recreate = true;
  s->makeTexture(texBytes(rgbaImage(2, 1, [](int x, int) { return x ? RGBA{0, 0, 255, 255} : RGBA{255, 0, 0, 255}; })),
                 2, 1);
  s->setTexture("tex");
  auto rows = texQuadRows(-1, -1, 1, 1);
  s->setVBO(VertexList(rows));
  // Keep a slice: the saved copy follows it.
  s->sliceVBO(VertexList(std::vector<std::vector<float>>{{-1, -1, 0.9f, 0}}), 0);
  s->draw();
  // The new context does not have the old GL objects, so recreate must build the program, texture
  // and list from the copies on the CPU side.
  GLWindow::get().rebuildContext();
  s->recreate();
  s->draw();
  // The slice moved u at the bottom left from 0 to 0.9. Halfway up the left edge u is then about
  // 0.45, still inside the red texel, which ends at 0.5.
  EXPECT_TRUE(near(pixelAt(2, kMid), kRed));
  EXPECT_TRUE(near(pixelAt(kWin - 3, kMid), kBlue));
  // The slice survived: the bottom-left corner samples the right texel.
  EXPECT_EQ(s->saved_vlists.at(std::nullopt).floats[2], 0.9f);
  // A second recreate in the same context leaves one working program.
  GLuint before = s->shader;
  // The context still holds the first program this time, so recreate has to delete it as well as
  // build the new one.
  s->recreate();
  EXPECT_FALSE(glIsProgram(before));
  glClear(GL_COLOR_BUFFER_BIT);
  s->draw();
  EXPECT_TRUE(near(pixelAt(kWin - 3, kMid), kBlue));
}

// ---- the fatal compile and link report, in a child process ---------------

// Runs only inside the child started below.
TEST(RenderFatalChild, Compile) {
  // In a normal run the variable is not set and the test is skipped. The parent test below sets it
  // to choose which broken shader to build.
  const char* which = std::getenv("VANTLE_RENDER_FATAL");
  if (!which) GTEST_SKIP() << "only in the child process";
  if (!std::getenv("DISPLAY")) GTEST_SKIP();
  // This is a plain TEST without the RenderTest fixture, so it opens the window and context
  // itself.
  GLWindow::get();
  auto s = AShader::create("broken one");
  // The compile case lacks a comma inside vec4. In the link case both shaders compile, but the
  // fragment shader reads a varying that the vertex shader never writes.
  if (std::string(which) == "compile")
    s->makeShader("#version 120\nattribute vec2 pos;\nvoid main() { gl_Position = vec4(pos, 0.0 1.0); }\n",
                  kFlatFrag);
  else
    s->makeShader(kFlatVert,
                  "#version 120\nvarying vec3 nowhere;\nvoid main() { gl_FragColor = vec4(nowhere, 1.0); }\n");
  // Reached only if makeShader returns; the parent checks that this text is absent.
  std::printf("STILL ALIVE\n");
}

TEST_F(RenderTest, FatalShaderReportEndsTheProcess) {
  struct Case {
    std::string which;
    // Pieces of the report in the order they must appear. Other text may stand between them.
    std::vector<std::string> in_order;
  };
  // When compiling fails there is no program log to show, and the report says so. When linking
  // fails the shader logs come first and the program log has content.
  Case cases[] = {
      {"compile",
       {"broken one", "COMPILED CODE WITH LINE NUMBERS", "1 #version 120", "3 void main() { gl_Position = vec4(pos, 0.0 1.0); }",
        "1 #version 120\n2 uniform vec4 colour;", "glGetShaderInfoLog vertex\n[", "glGetShaderInfoLog fragment\n[",
        "glGetProgramInfoLog\nCould not retrieve glGetProgramInfoLog!", "GL_MAX_VARYING_VECTORS ",
        "GL_MAX_VERTEX_ATTRIBS ", "GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS ", "GL_MAX_VERTEX_UNIFORM_VECTORS "}},
      {"link",
       {"broken one", "COMPILED CODE WITH LINE NUMBERS", "2 varying vec3 nowhere;", "glGetShaderInfoLog vertex\n[",
        "glGetShaderInfoLog fragment\n[", "glGetProgramInfoLog\n[", "GL_MAX_VERTEX_UNIFORM_VECTORS "}},
  };
  char exe[4096];
  // readlink does not end the string with a zero, so one byte is kept free for the one added
  // below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  for (auto& c : cases) {
    // Runs this same test binary again with the variable set for that command only, and the filter
    // limits it to the child test. A separate process is needed because the fatal report ends the
    // one it runs in.
    auto r = runCommand("VANTLE_RENDER_FATAL=" + c.which + " '" + std::string(exe) +
                        "' --gtest_filter=RenderFatalChild.Compile");
    // Status 1 is the report's own exit; the output is shown when it differs.
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_THAT(r.output, ::testing::Not(HasSubstr("STILL ALIVE")));
    size_t at = 0;
    for (const auto& piece : c.in_order) {
      size_t found = r.output.find(piece, at);
      ASSERT_NE(found, std::string::npos) << c.which << ": missing or out of order: " << piece << "\n" << r.output;
      // The next search starts after this match, so a piece that occurs only earlier in the output
      // counts as missing. That is how the order is enforced.
      at = found + piece.size();
    }
  }
}

}  // namespace
}  // namespace render_shader_test_file
