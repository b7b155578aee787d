// Framebuffers in a real GL context, and the orientation gizmo.
#include <SDL2/SDL_image.h>
#include <gmock/gmock.h>

#include <filesystem>

#include "engineassets/gl/framebuffer.h"
#include "gl/render_support.h"
#include "support/capture.h"

namespace render_framebuffer_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using namespace vantle::test;
using ::testing::HasSubstr;

namespace {

// Half-window quads are checked at kMid / 2 and kMid + kMid / 2, the middles of the left and right
// halves, well away from the edge where they meet.
constexpr int kMid = kWin / 2;
constexpr int kFb = 32;
const RGBA kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

// The class name given here is the prefix in the message printed when an image is saved,
// "TestOwner:debug_draw".
struct Owner : FramebufferState {
  std::string ownerClassName() const override { return "TestOwner"; }
};

// The pixel of an SDL surface at (x, y), y from the top.
RGBA surfacePixel(SDL_Surface* s, int x, int y) {
  // On a little-endian machine ABGR8888 lies in memory as R, G, B, A, so p[0] is red whatever
  // format the image was loaded in. Rows are stepped by pitch, not by width times 4, because SDL
  // may pad them. Only the converted copy is freed; the caller still owns s.
  SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ABGR8888, 0);
  auto* p = static_cast<uint8_t*>(c->pixels) + y * c->pitch + x * 4;
  RGBA out{p[0], p[1], p[2], p[3]};
  SDL_FreeSurface(c);
  return out;
}

TEST_F(RenderTest, FramebufferTextureFeedsAnotherShader) {
  Owner owner;
  owner.initFramebuffers();
  auto screen = texShader("composite");
  // A null pointer allocates the texture without filling it. The framebuffer below then draws into
  // this same texture, which the composite shader samples.
  screen->makeTexture(nullptr, kFb, kFb, "scene");
  screen->setTexture("tex", "scene");
  screen->setVBO(VertexList(texQuadRows(-1, -1, 1, 1)));
  auto fb = Framebuffer::create(owner, "scene", kFb, kFb,
                                {.colour = true, .depth = true, .colour_tex = ShaderTextureRef{screen, "scene"}});
  // The colour goes to the texture, so no colour renderbuffer is made. Depth was asked for without
  // a texture and gets a renderbuffer of its own.
  EXPECT_FALSE(fb->render_colour);
  EXPECT_TRUE(fb->render_depth);
  auto green = flatShader("green");
  green->setUniform("colour", std::vector<double>{0, 1, 0, 1});
  green->setVBO(VertexList(quadRows(-1, -1, 0, 1)));  // left half of the framebuffer
  // Cleared to blue first, so the half that the green quad misses has a colour that can be told
  // from the window's black.
  fb->bind(std::array<float, 4>{0, 0, 1, 1});
  EXPECT_EQ(currentFrameBuffer(), "scene");
  green->draw();
  fb->unbind();
  EXPECT_FALSE(currentFrameBuffer());
  // The bind above set the viewport to 32 x 32. The window's own size has to be in force before
  // the composite quad is drawn, or it might not reach the pixels checked below.
  glViewport(0, 0, kWin, kWin);
  screen->draw();
  EXPECT_TRUE(near(pixelAt(kMid / 2, kMid), kGreen));
  EXPECT_TRUE(near(pixelAt(kMid + kMid / 2, kMid), kBlue));
}

TEST_F(RenderTest, DepthTextureHoldsWhatWasDrawn) {
  Owner owner;
  auto reader = AShader::create("depth reader");
  // The fragment shader spreads the sampled depth over red, green and blue, so depth can be read
  // from the window as a grey level.
  reader->makeShader(kTexVert,
                     "#version 120\nuniform sampler2D tex;\nvarying vec2 v_uv;\n"
                     "void main() { gl_FragColor = vec4(vec3(texture2D(tex, v_uv).r), 1.0); }\n");
  reader->createAttribs({{"pos", {2, GL_FLOAT}}, {"uv", {2, GL_FLOAT}}}, {"pos", "uv"});
  reader->makeTexture(nullptr, kFb, kFb, "depth", GL_DEPTH_COMPONENT24);
  // The length is counted as 24 for each pixel of this format: 24 x 32 x 32 = 24576.
  EXPECT_EQ(reader->texture_lengths.at("depth"), 24 * kFb * kFb);
  reader->setTexture("tex", "depth");
  reader->setVBO(VertexList(texQuadRows(-1, -1, 1, 1)));
  auto fb = Framebuffer::create(owner, "depth", kFb, kFb, {.depth = true, .depth_tex = ShaderTextureRef{reader, "depth"}});
  EXPECT_FALSE(fb->colour);
  // A quad at clip z 0 (depth 0.5) over the left half; the rest stays cleared at 1.
  auto s = flatShader("depth writer");
  s->setVBO(VertexList(quadRows(-1, -1, 0, 1)));
  // GL writes no depth while the depth test is off, so without this the quad would leave the
  // cleared 1 everywhere.
  glEnable(GL_DEPTH_TEST);
  fb->bind();
  s->draw();
  fb->unbind();
  // Off again before the window is drawn, so the reader's quad is not tested against the window's
  // own depth.
  glDisable(GL_DEPTH_TEST);
  glViewport(0, 0, kWin, kWin);
  reader->draw();
  // Depth 0.5 becomes 0.5 x 255 = 127.5, hence 128 with a tolerance of 2 for rounding.
  EXPECT_TRUE(near(pixelAt(kMid / 2, kMid), {128, 128, 128, 255}, 2));
  EXPECT_TRUE(near(pixelAt(kMid + kMid / 2, kMid), {255, 255, 255, 255}, 1));
}

TEST_F(RenderTest, BindClearsOnlyWhatItHasAndCanKeepContents) {
  Owner owner;
  auto fb = Framebuffer::create(owner, "keep", kFb, kFb, {.colour = true});
  fb->bind(std::array<float, 4>{1, 0, 0, 1});
  // A 1 x 1 viewport is put in place so that the next bind has something to change: a width of 32
  // afterwards can only come from bind.
  glViewport(0, 0, 1, 1);
  fb->bind(std::nullopt);  // no clear: contents stay, viewport set
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], kFb);
  // Still the red of the first bind, which shows that a bind with no colour clears nothing.
  EXPECT_EQ(fb->getPixelColours(5, 5), (std::array<int, 3>{255, 0, 0}));
  glViewport(0, 0, 1, 1);
  // The second argument keeps bind from touching the viewport. The clear still reaches pixel (5,
  // 5), outside the 1 x 1 viewport, because glClear is not limited by the viewport.
  fb->bind(std::array<float, 4>{0, 1, 0, 1}, false);
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 1);
  EXPECT_EQ(fb->getPixelColours(5, 5), (std::array<int, 3>{0, 255, 0}));
  // A depth-only framebuffer clears depth and leaves the colour clear value alone.
  auto d = Framebuffer::create(owner, "depthonly", kFb, kFb, {.depth = true});
  glClearDepth(1.0);
  // A colour is passed although there is no colour buffer to clear. The depth must still be
  // cleared, and the error check at the end shows that GL had no complaint.
  d->bind(std::array<float, 4>{0, 0, 1, 1});
  float depth = 0;
  // Reads from the framebuffer that is still bound, so this has to come before the unbind.
  glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  EXPECT_FLOAT_EQ(depth, 1.0f);
  d->unbind();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(RenderTest, PixelReadsCountYFromTheTop) {
  Owner owner;
  auto fb = Framebuffer::create(owner, "pick", kFb, kFb, {.colour = true});
  auto s = flatShader();
  s->setUniform("colour", std::vector<double>{1, 0, 0, 1});
  // Clip y from 0 to 1 is GL rows 16 to 31, which the pixel getters count as rows 0 to 15 from the
  // top.
  s->setVBO(VertexList(quadRows(-1, 0, 1, 1)));  // top half
  fb->bind();
  s->draw();
  fb->unbind();
  // Read after the unbind: the getters reach their own framebuffer without the caller having it
  // bound.
  EXPECT_EQ(fb->getPixelColours(0, 0), (std::array<int, 3>{255, 0, 0}));
  // Red sits in the highest of the three bytes, so pure red is 255 x 65536 = 16711680, and cleared
  // black is 0.
  EXPECT_EQ(fb->getPixelInt(0, 0), 255 * 65536);
  EXPECT_EQ(fb->getPixelInt(0, kFb - 1), 0);
  // The area is x, y, width, height with y from the top. The call overwrites y with the GL row, 32
  // - 0 - 4 = 28, so an array that has been used must be filled again before another call.
  std::array<int, 4> top{0, 0, kFb, 4};
  EXPECT_EQ(fb->getListOfColoursInArea(top), (std::vector<std::array<int, 3>>{{255, 0, 0}}));
  EXPECT_EQ(top[1], kFb - 4);  // written back in GL rows
  // Rows 14 to 17 from the top: two red and two black, so each of the two colours is found and
  // listed once however many pixels have it.
  std::array<int, 4> across{0, kFb / 2 - 2, kFb, 4};
  auto ints = fb->getListOfIntsInArea(across);
  // Sorted so the check does not depend on the order in which the colours are listed.
  std::sort(ints.begin(), ints.end());
  EXPECT_EQ(ints, (std::vector<int64_t>{0, 255 * 65536}));
  // retrievePixels: bottom row first, and the previous read binding restored.
  std::string all = fb->retrievePixels();
  // Four bytes a pixel, 32 x 32 x 4 = 4096. Byte 0 is the red of the bottom-left pixel, in the
  // black half, and byte 4092 the red of the top-right one, in the red half.
  EXPECT_EQ(all.size(), size_t(kFb * kFb * 4));
  EXPECT_EQ(uint8_t(all[0]), 0);
  EXPECT_EQ(uint8_t(all[all.size() - 4]), 255);
  // Starts at -1 so that a query which wrote nothing could not pass for binding 0.
  GLint read = -1;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(fb->retrievePixels(std::array<int, 4>{0, 0, 0, 0}).size(), 4u);  // at least 1 x 1
}

TEST_F(RenderTest, RecreateLeavesOneFramebufferObject) {
  Owner owner;
  auto fb = Framebuffer::create(owner, "again", kFb, kFb, {.colour = true, .depth = true});
  // Both renderbuffers can be dereferenced because neither attachment is a texture. The old names
  // are kept so they can be asked after once recreate has replaced them.
  std::vector<GLuint> fbs{fb->frame_buffer}, rbs{*fb->render_colour, *fb->render_depth};
  for (int i = 0; i < 2; ++i) {
    fb->recreate();
    fbs.push_back(fb->frame_buffer);
    rbs.push_back(*fb->render_colour);
    rbs.push_back(*fb->render_depth);
  }
  int alive = 0;
  for (GLuint f : fbs) alive += glIsFramebuffer(f) ? 1 : 0;
  // Three framebuffer names were recorded and only the latest may still exist. Of the six
  // renderbuffer names two remain, one for colour and one for depth.
  EXPECT_EQ(alive, 1);
  EXPECT_TRUE(glIsFramebuffer(fb->frame_buffer));
  alive = 0;
  for (GLuint r : rbs) alive += glIsRenderbuffer(r) ? 1 : 0;
  EXPECT_EQ(alive, 2);
  // Being alive is not enough: the recreated object must also be complete and take a clear.
  fb->bind(std::array<float, 4>{0, 0, 1, 1});
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  EXPECT_EQ(fb->getPixelColours(1, 1), (std::array<int, 3>{0, 0, 255}));
  fb->unbind();
}

TEST_F(RenderTest, ResizeFollowsAutoResize) {
  Owner owner;
  auto follows = Framebuffer::create(owner, "follows", kFb, kFb, {.colour = true});
  auto fixed = Framebuffer::create(owner, "fixed", kFb, kFb, {.colour = true, .auto_resize = false});
  // Without a list of names the owner resizes those that follow it. auto_resize is on unless
  // switched off, so "fixed" stays at 32 x 32.
  owner.resizeFramebuffers(16, 8);
  EXPECT_EQ(std::make_pair(follows->width, follows->height), std::make_pair(16, 8));
  EXPECT_EQ(std::make_pair(fixed->width, fixed->height), std::make_pair(kFb, kFb));
  // auto_resize only matters to the owner's resize; a direct call changes the size all the same.
  fixed->resize(8, 4, false);
  EXPECT_EQ(std::make_pair(fixed->width, fixed->height), std::make_pair(8, 4));
  fixed->bind(std::array<float, 4>{1, 1, 1, 1});
  // The read follows the new size: 8 x 4 pixels of 4 bytes, 128 in all.
  EXPECT_EQ(fixed->retrievePixels().size(), size_t(8 * 4 * 4));
  fixed->unbind();
  // Only the named framebuffers are resized. Leaving the list out means all that follow, while an
  // empty list, as below, means none.
  owner.resizeFramebuffers(20, 20, std::vector<std::string>{"follows"});
  EXPECT_EQ(follows->width, 20);
  owner.resizeFramebuffers(1, 1, std::vector<std::string>{});  // nothing named: nothing happens
  EXPECT_EQ(follows->width, 20);
}

TEST_F(RenderTest, OwnerTableKeepsCreationOrder) {
  Owner owner;
  auto a = Framebuffer::create(owner, "a", 4, 4, {.colour = true});
  // The returned pointer is dropped on purpose: the owner's table keeps "b" alive, and it is
  // fetched by name further down.
  Framebuffer::create(owner, "b", 4, 4, {.colour = true});
  auto a2 = Framebuffer::create(owner, "a", 8, 8, {.colour = true});  // replaces, keeps its place
  ASSERT_EQ(owner.frame_buffers.size(), 2u);
  EXPECT_EQ(owner.frame_buffers[0].first, "a");
  // Entries are compared by pointer, so this tells the replacement from the first "a", which had
  // the same name.
  EXPECT_EQ(owner.frame_buffers[0].second, a2);
  std::string out = captureStdout([&] { owner.refreshFramebuffers(); });
  EXPECT_THAT(out, HasSubstr("RECREATE a"));
  EXPECT_THAT(out, HasSubstr("RECREATE b"));
  // Bound so that clearFramebuffers has a binding to undo. Both the tracked name and GL's own
  // binding are checked, since either could be left behind without the other.
  a2->bind();
  owner.clearFramebuffers();
  EXPECT_FALSE(currentFrameBuffer());
  GLint bound = -1;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);
  // deleteBuffer also takes the framebuffer out of its owner's table, leaving one entry. The
  // lookup by name shows that clearFramebuffers had not emptied the table.
  owner.frameBuffer("b")->deleteBuffer();
  ASSERT_EQ(owner.frame_buffers.size(), 1u);
  owner.deleteFramebuffers();
  EXPECT_TRUE(owner.frame_buffers.empty());
  a->deleteBuffer();  // the replaced one still releases its own objects
}

TEST_F(RenderTest, ZeroSizedColourTextureIsReallocated) {
  Owner owner;
  auto s = texShader();
  s->makeTexture(nullptr, 0, 0, "late");
  // Only the recorded size changes here; the texture in GL is still 0 x 0. An attachment with no
  // area can never be complete, so create has to allocate the texture again at 32 x 32.
  s->texture_sizes["late"] = {kFb, kFb};  // its owner means it to be this size
  std::string out = captureStdout(
      [&] { Framebuffer::create(owner, "late", kFb, kFb, {.colour_tex = ShaderTextureRef{s, "late"}}); });
  EXPECT_THAT(out, HasSubstr("Had to recreate colour tex"));
  auto fb = owner.frameBuffer("late");
  fb->bind();
  // Completeness is the proof that the storage was really allocated, since the message alone would
  // not show it.
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  fb->unbind();
}

TEST_F(RenderTest, SavedImagesAreUpright) {
  Owner owner;
  TempDir dir;
  auto fb = Framebuffer::create(owner, "debug_draw", kFb, kFb, {.colour = true, .depth = true});
  auto s = flatShader();
  s->setUniform("colour", std::vector<double>{1, 0, 0, 1});
  s->setVBO(VertexList(quadRows(-1, 0, 1, 1)));  // top half, at depth 0.5
  // Needed for the quad's depth to be written; the grey image saved last depends on it.
  glEnable(GL_DEPTH_TEST);
  fb->bind();
  s->draw();
  glDisable(GL_DEPTH_TEST);
  fb->unbind();
  std::string out;
  std::optional<std::string> path;
  // The test has not made these two folder levels, so saving must create them. The path comes back
  // as an optional and is checked before it is used.
  out = captureStdout([&] { path = fb->saveBufferToImage(dir / "sub/folder"); });
  ASSERT_TRUE(path);
  // With no file name given, one is built from the framebuffer's name, an underscore, something
  // more and ".png".
  std::string file = std::filesystem::path(*path).filename().string();
  EXPECT_EQ(file.rfind("debug_draw_", 0), 0u) << file;
  EXPECT_EQ(file.substr(file.size() - 4), ".png");
  EXPECT_THAT(out, HasSubstr("Saving buffer TestOwner:debug_draw to file"));
  EXPECT_THAT(out, HasSubstr("...saved!"));
  SDL_Surface* img = IMG_Load(path->c_str());
  ASSERT_NE(img, nullptr) << IMG_GetError();
  // Image row 0 is the top, while GL reads the bottom row first. Red here and black in the last
  // row show that the rows were turned over on the way to the file.
  EXPECT_EQ(surfacePixel(img, 0, 0), kRed);
  EXPECT_EQ(surfacePixel(img, 0, kFb - 1), kBlack);
  SDL_FreeSurface(img);
  // Depth as grey: the quad at 0.5, the rest at 1.
  captureStdout([&] { path = fb->saveBufferToImage(dir.path(), "depth.png", true); });
  img = IMG_Load(path->c_str());
  ASSERT_NE(img, nullptr);
  // Grey 0.5 x 255 = 127.5 for the quad, within 2 of 128, and also at the top of the image.
  EXPECT_TRUE(near(surfacePixel(img, 0, 0), {128, 128, 128, 255}, 2));
  EXPECT_EQ(surfacePixel(img, 0, kFb - 1), (RGBA{255, 255, 255, 255}));
  SDL_FreeSurface(img);
}

TEST(OrientationGizmo, Geometry) {
  // Each row is x, y, z, r, g, b, and each axis takes 24 rows. An axis runs from the origin s to
  // its tip e at 10, with the points a, b and d one unit off the axis at 5.
  auto rows = orientationGizmoGeometry();
  ASSERT_EQ(rows.size(), 72u);  // 3 axes, 8 triangles, 3 vertices
  // x axis: (s, b, a) first, (e, a, d) last, all red.
  EXPECT_EQ(rows[0], (std::vector<float>{0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(rows[1], (std::vector<float>{5, 1, 0, 1, 0, 0}));
  EXPECT_EQ(rows[2], (std::vector<float>{5, 0, 1, 1, 0, 0}));
  // Row 21 = 7 x 3 opens the eighth and last triangle of the x axis, so row 23 is that axis's
  // final vertex.
  EXPECT_EQ(rows[21], (std::vector<float>{10, 0, 0, 1, 0, 0}));
  EXPECT_EQ(rows[23], (std::vector<float>{5, -1, 0, 1, 0, 0}));
  // y axis starts at 24 in green; z at 48 in blue with b = (0, 1, 5).
  EXPECT_EQ(rows[25], (std::vector<float>{1, 5, 0, 0, 1, 0}));
  EXPECT_EQ(rows[49], (std::vector<float>{0, 1, 5, 0, 0, 1}));
  EXPECT_EQ(rows[71], (std::vector<float>{0, -1, 5, 0, 0, 1}));
}

TEST_F(RenderTest, OrientationGizmoDrawsAxesInTheirColours) {
  auto g = makeOrientationGizmo();
  EXPECT_EQ(g->name, "orientation");
  EXPECT_EQ(g->attribs_order, (std::vector<std::string>{"vertex_coords", "colour"}));
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // 24 units across the window leave room for the axes, which are 10 long, and the depth range of
  // -20 to 20 keeps the z axis from being clipped.
  glOrtho(-12, 12, -12, 12, -20, 20);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  g->draw();
  // The projection goes back to identity so that the matrix set here does not stay behind in the
  // context.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Turns gizmo units into window pixels: x = 7 lands at 19/24 of the width, and y = 0 at half the
  // height.
  auto at = [](double x, double y) { return pixelAt(int((x + 12) / 24 * kWin), int((y + 12) / 24 * kWin)); };
  EXPECT_TRUE(near(at(7, 0), kRed));
  EXPECT_TRUE(near(at(0, 7), kGreen));
  EXPECT_TRUE(near(at(-7, 0), kBlack));
  EXPECT_TRUE(near(at(0, -7), kBlack));
  // Seen end on, the z axis is the diamond |x| + |y| <= 1, and 0.3 + 0.3 lies inside it. At 0.3
  // along, the x and y axes are only 0.06 wide to each side, so neither of them covers this point.
  EXPECT_TRUE(near(at(0.3, 0.3), kBlue));  // z points at the viewer, drawn last
}

}  // namespace
}  // namespace render_framebuffer_test_file
