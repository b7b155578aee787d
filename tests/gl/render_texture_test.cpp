// Shader textures and shared textures in a real GL context.
#include <gmock/gmock.h>

#include "gl/render_support.h"
#include "support/capture.h"

namespace render_texture_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using namespace vantle::test;
using ::testing::HasSubstr;

namespace {

// With a quad over the whole 64-pixel window, pixel 32 has its centre at 32.5 / 64 = 0.508 in
// texture coordinates, just past the middle. In a 2 x 2 image that is texel (1, 1), so a probe at
// (kMid, kMid) reads the top right texel.
constexpr int kMid = kWin / 2;
const RGBA kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};

// 2 x 2: the first row (t = 0, bottom of the quad) red, green; the second blue, white.
std::string fourTexels() {
  // The image is built row by row, so bytes 0-7 hold red and green and bytes 8-15 hold blue and
  // white. The flip test relies on this split.
  return rgbaImage(2, 2, [](int x, int y) {
    const RGBA c[2][2] = {{kRed, kGreen}, {kBlue, kWhite}};
    return c[y][x];
  });
}

TEST_F(RenderTest, TextureIsSampledNearest) {
  auto s = texShader();
  // The sampler is not set here: a GLSL uniform starts at 0, which is the unit of the first
  // texture made.
  s->makeTexture(texBytes(fourTexels()), 2, 2);
  s->setVBO(VertexList(texQuadRows(-1, -1, 1, 1)));
  s->draw();
  // Right next to the texel borders there is no blending.
  struct Case {
    int x, y;
    RGBA want;
  };
  // The texel border lies between pixels 31 and 32. Pixel 31 samples at 31.5 / 64 = 0.492, where
  // linear filtering would mix the two texels almost evenly, so the tolerance of 0 holds only with
  // nearest sampling.
  for (auto c : std::vector<Case>{{1, 1, kRed},
                                  {kMid - 1, kMid - 1, kRed},
                                  {kMid, kMid - 1, kGreen},
                                  {kMid - 1, kMid, kBlue},
                                  {kMid, kMid, kWhite},
                                  {kWin - 1, kWin - 1, kWhite}})
    EXPECT_TRUE(near(pixelAt(c.x, c.y), c.want, 0)) << c.x << "," << c.y;
}

TEST_F(RenderTest, RowOrderFlipTurnsTheImageOver) {
  // A row is 2 texels x 4 bytes = 8 bytes, so turning the image over swaps the two 8-byte halves
  // and leaves the order inside each row alone. A buffer that is not 16 bytes long, such as the 3
  // bytes below, is refused.
  std::string flipped = flipRows(fourTexels(), 2, 2);
  EXPECT_EQ(flipped.substr(0, 8), fourTexels().substr(8, 8));
  EXPECT_EQ(flipped.substr(8, 8), fourTexels().substr(0, 8));
  EXPECT_THROW(flipRows("abc", 2, 2), std::invalid_argument);
}

TEST_F(RenderTest, ReservedUnitZeroTakesTheLaterTexture) {
  auto s = texShader();
  s->setTexture("tex", "late");  // no textures yet: reserves unit 0
  EXPECT_EQ(s->texture_order, (std::vector<RName>{"late"}));
  // -1 marks a place that has no GL texture yet, while the sampler already points at its unit.
  EXPECT_EQ(s->textures.at("late"), -1);
  EXPECT_EQ(s->uniform("tex").value, std::vector<double>{0});
  // The explicit length is needed because the pixel starts with a zero byte, where a plain C
  // string would end.
  s->makeTexture(texBytes(std::string("\x00\xff\x00\xff", 4)), 1, 1, "late");
  // Making the texture adds a second entry under the same name instead of filling the first. The
  // unit lookup returns the first match, so the sampler value set earlier stays right.
  EXPECT_EQ(s->texture_order, (std::vector<RName>{"late", "late"}));
  EXPECT_EQ(s->textureUnit("late"), 0);
  s->setVBO(VertexList(texQuadRows(-1, -1, 1, 1)));
  // Something else on unit 0 beforehand: the draw binds "late" there.
  GLuint other = 0;
  glGenTextures(1, &other);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, other);
  // A 1 x 1 image is complete with its single mipmap level, so it can be sampled without setting
  // any filter. Red at the centre would mean the draw had left this texture on unit 0.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, "\xff\x00\x00\xff");
  s->draw();
  EXPECT_TRUE(near(pixelAt(kMid, kMid), kGreen));
  // The window and its context are shared by the tests in this process, so GL names made by hand
  // are deleted here.
  glDeleteTextures(1, &other);
}

TEST_F(RenderTest, ReservedPlaceNeverMadeKeepsWhatTheCallerBound) {
  auto s = texShader();
  s->reserveTexture();
  s->setTexture("tex");
  s->setVBO(VertexList(texQuadRows(-1, -1, 1, 1)));
  GLuint outside = 0;
  glGenTextures(1, &outside);
  glBindTexture(GL_TEXTURE_2D, outside);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, "\x00\x00\xff\xff");
  // Unbinding first means that blue can reach the draw only through bindAnyTexture. The draw must
  // then leave that binding alone, since the reserved place has no texture of its own to bind.
  glBindTexture(GL_TEXTURE_2D, 0);
  s->bindAnyTexture(outside, 0);
  s->draw();
  EXPECT_TRUE(near(pixelAt(kMid, kMid), kBlue));
  glDeleteTextures(1, &outside);
}

TEST_F(RenderTest, UpdateTextureReplacesOrRespecifies) {
  auto s = texShader();
  s->save_for_recreate = true;
  // Made empty at 0 x 0, as maps do before their images load.
  s->makeTexture(nullptr, 0, 0, "t");
  EXPECT_EQ(s->texture_lengths.at("t"), 0);
  s->setTexture("tex", "t");
  s->setVBO(VertexList(texQuadRows(-1, -1, 1, 1)));
  struct Step {
    int w, h;
    std::string data;
    RGBA centre;
  };
  // The steps run on one texture, so each starts from the storage the previous one left. The 4 x 1
  // image has the same 16 bytes as 2 x 2, so length alone cannot decide whether an in-place update
  // fits; its centre samples at 0.508 x 4 = 2.03, texel 2, which is blue.
  std::vector<Step> steps = {
      {2, 2, fourTexels(), kWhite},                                        // re-specified from 0 x 0
      {2, 2, rgbaImage(2, 2, [](int, int) { return kGreen; }), kGreen},   // same size: in place
      {4, 1, rgbaImage(4, 1, [](int x, int) { return x < 2 ? kRed : kBlue; }), kBlue},  // same length, new shape
      {1, 1, std::string("\xff\x00\x00\xff", 4), kRed},                  // smaller
  };
  for (const auto& st : steps) {
    std::string out = captureStdout([&] { s->updateTexture(texBytes(st.data), st.w, st.h, "t"); });
    EXPECT_EQ(s->texture_sizes.at("t"), std::make_pair(st.w, st.h));
    EXPECT_EQ(s->texture_lengths.at("t"), int64_t(st.data.size()));
    EXPECT_EQ(s->retrieveTextureData("t"), st.data);
    EXPECT_THAT(out, ::testing::Not(HasSubstr("Zero-len texture")));
    // Without the clear, a draw that produced nothing would leave the previous step's colour to be
    // read.
    glClear(GL_COLOR_BUFFER_BIT);
    s->draw();
    EXPECT_TRUE(near(pixelAt(kMid, kMid), st.centre)) << st.w << "x" << st.h;
  }
  // Updates replace the saved entry instead of adding one, so after four of them there is a single
  // entry with the last width, 1.
  EXPECT_EQ(s->saved_textures.size(), 1u);
  EXPECT_EQ(s->saved_textures[0].w, 1);
  // No data: new empty storage, and the length recorded as for makeTexture.
  captureStdout([&] { s->updateTexture(nullptr, 3, 2, "t"); });
  // Without data the recorded length is 32 per pixel, 192 here, where real RGBA bytes for 3 x 2
  // would give 24.
  EXPECT_EQ(s->texture_lengths.at("t"), 32 * 3 * 2);
  EXPECT_EQ(s->texture_sizes.at("t"), std::make_pair(3, 2));
}

TEST_F(RenderTest, TextureTableErrors) {
  auto s = texShader();
  std::string out;
  try {
    // The data is the right size for one pixel, so the unknown name is the only reason for the
    // throw. The try block is there to compare the message, which EXPECT_THROW does not do.
    out = captureStdout([&] { s->updateTexture(texBytes(std::string(4, 0)), 1, 1, "ghost"); });
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Texture named ghost does not exist in this shader.");
  }
  EXPECT_THROW(s->setTextures("tex", {"ghost"}), std::out_of_range);
  EXPECT_THROW(s->bindTexture("ghost"), std::out_of_range);
  EXPECT_THROW(s->setUniformToLUT("tex", "ghost"), std::out_of_range);
  // Data shorter than the image would be read past its end.
  EXPECT_THROW(s->makeTexture(texBytes(std::string(15, 0)), 2, 2), std::invalid_argument);
  EXPECT_THROW(s->makeTexture(texBytes(""), 1, 1, "x", GL_RGB8), std::invalid_argument);
  // A refused makeTexture must add no entry: position in this list decides the unit, so a stray
  // one would shift the textures that follow.
  EXPECT_TRUE(s->texture_order.empty());
}

TEST_F(RenderTest, SixteenUnitsAtMost) {
  auto s = texShader();
  s->reserveTexture("held");
  // The held place plus t1 to t14 fill units 0 to 14, which leaves unit 15 for the lookup table.
  // Reserved places and tables count towards the limit just as images do.
  for (int i = 1; i < 15; ++i) s->makeTexture(texBytes(std::string(4, char(i))), 1, 1, "t" + std::to_string(i));
  s->makeLUT({{0.0, {1}}}, "lut", 4);  // the 16th place
  EXPECT_EQ(s->texture_order.size(), 16u);
  EXPECT_EQ(s->textureUnit("lut"), 15);
  EXPECT_THROW(s->makeTexture(texBytes(std::string(4, 0)), 1, 1, "t16"), std::out_of_range);
  EXPECT_THROW(s->makeLUT({{0.0, {1}}}, "lut2", 4), std::out_of_range);
  EXPECT_THROW(s->makeCubeMap(std::vector<TexBytes>(6, texBytes(std::string(4, 0))), 1, 1, "cube"),
               std::out_of_range);
  // The three refused calls added nothing.
  EXPECT_EQ(s->texture_order.size(), 16u);
  EXPECT_THROW(s->bindAnyTexture(1, 16), std::out_of_range);
  s->bindAnyTexture(0, 15);  // the last unit is fine
  // A repeated name beyond the 16th place cannot be bound.
  auto t = texShader("t");
  for (int i = 0; i < 16; ++i) t->reserveTexture("r" + std::to_string(i));
  t->reserveTexture("r0");
  // Reserving a 17th place does not throw, unlike making a texture there. The lookup still finds
  // the first "r0", at unit 0, and never reaches the repeat at index 16.
  EXPECT_EQ(t->textureUnit("r0"), 0);
}

TEST_F(RenderTest, SamplerArrayPointsAtUnits) {
  auto s = AShader::create("pair");
  s->makeShader(kTexVert,
                "#version 120\nuniform sampler2D texs[2];\nvarying vec2 v_uv;\n"
                "void main() { gl_FragColor = texture2D(texs[0], v_uv) + texture2D(texs[1], v_uv); }\n");
  s->createAttribs({{"pos", {2, GL_FLOAT}}, {"uv", {2, GL_FLOAT}}}, {"pos", "uv"});
  s->createUniforms({});
  s->makeTexture(texBytes(std::string("\xff\x00\x00\xff", 4)), 1, 1, "a");
  s->makeTexture(texBytes(std::string("\x00\x00\xff\xff", 4)), 1, 1, "b");
  // The names are given in the reverse of the order they were made, so the units come out as 1, 0
  // and not as a plain count.
  s->setTextures("texs", {"b", "a"});
  EXPECT_EQ(s->uniform("texs").value, (std::vector<double>{1, 0}));
  s->setVBO(VertexList(texQuadRows(-1, -1, 1, 1)));
  std::string out = captureStdout([&] { s->draw(); });
  EXPECT_EQ(out, "");
  // Red plus blue gives magenta, with the alpha sum clamped to 255. The sum is the same whichever
  // sampler holds which texture, so the order is checked through the uniform value above; two
  // samplers on one unit would show a single colour.
  EXPECT_TRUE(near(pixelAt(kMid, kMid), {255, 0, 255, 255}));
}

TEST_F(RenderTest, AreaUpdatesAndReadBack) {
  auto s = texShader();
  s->save_for_recreate = true;
  auto data = texBytes(std::string(4 * 4 * 4, '\0'));
  s->makeTexture(data, 4, 4);
  // The area is x, y, width, height, so this changes texels (1, 2) and (2, 2). Texel (1, 2) starts
  // at byte (2 * 4 + 1) * 4 = 36 of the read-back.
  s->updateTextureArea(rgbaImage(2, 1, [](int, int) { return kRed; }), {1, 2, 2, 1});
  std::string back = s->retrieveTextureData();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      bool red = y == 2 && (x == 1 || x == 2);
      EXPECT_EQ(uint8_t(back[size_t((y * 4 + x) * 4)]), red ? 255 : 0) << x << "," << y;
    }
  EXPECT_EQ(*s->saved_textures[0].data, std::vector<uint8_t>(64, 0));  // the saved copy is not changed
  // Short data: reported, nothing uploaded. Long data: reported, the area's share uploaded.
  std::string out = captureStdout([&] { s->updateTextureArea(std::string(7, '\xff'), {0, 0, 2, 1}); });
  EXPECT_THAT(out, HasSubstr("Look out! image_data len 7 vs area given (2, 1) 8"));
  EXPECT_EQ(s->retrieveTextureData()[0], '\0');
  out = captureStdout([&] { s->updateTextureArea(std::string(12, '\xff'), {0, 0, 2, 1}); });
  EXPECT_THAT(out, HasSubstr("Look out! image_data len 12"));
  // Byte 4 starts texel 1, the last one in the area. The area takes the first 8 of the 12 bytes
  // given.
  EXPECT_EQ(uint8_t(s->retrieveTextureData()[4]), 255);
}

TEST_F(RenderTest, RecreateUploadsTheCallersBufferAsItIsNow) {
  auto s = texShader();
  s->save_for_recreate = true;
  auto atlas = texBytes(std::string("\xff\x00\x00\xff", 4));
  s->makeTexture(atlas, 1, 1);
  s->setTexture("tex");
  s->setVBO(VertexList(texQuadRows(-1, -1, 1, 1)));
  // The owner edits its buffer in place (an atlas blit) without uploading.
  (*atlas)[0] = 0;
  (*atlas)[1] = 255;
  // The GL texture still holds the pixels uploaded earlier, so the edit does not show yet.
  s->draw();
  EXPECT_TRUE(near(pixelAt(kMid, kMid), kRed));
  // The shader holds on to the caller's buffer, not a copy of it, so recreate uploads the edited
  // green pixel.
  captureStdout([&] { s->recreate(); });
  s->draw();
  EXPECT_TRUE(near(pixelAt(kMid, kMid), kGreen));
}

TEST_F(RenderTest, BorrowedTexturesOutliveTheBorrowersReset) {
  auto owner = texShader("owner");
  owner->makeTexture(texBytes(std::string("\x00\xff\x00\xff", 4)), 1, 1, "mine");
  auto shared = SharedTexture::create(texBytes(std::string("\x00\x00\xff\xff", 4)), 1, 1);
  auto b = texShader("borrower");
  std::string out = captureStdout([&] {
    b->useTextureFromAnotherShader("theirs", *owner, "mine");
    b->useSharedTexture("common", *shared);
  });
  EXPECT_THAT(out, HasSubstr("useTextureFromAnotherShader theirs mine"));
  EXPECT_THAT(out, HasSubstr("useSharedTexture common"));
  // Borrowing records the owner's GL name and copies no pixels.
  EXPECT_EQ(b->textures.at("theirs"), owner->textures.at("mine"));
  b->setTexture("tex", "theirs");
  b->setVBO(VertexList(texQuadRows(-1, -1, 1, 1)));
  b->draw();
  EXPECT_TRUE(near(pixelAt(kMid, kMid), kGreen));
  b->setTexture("tex", "common");
  b->draw();
  EXPECT_TRUE(near(pixelAt(kMid, kMid), kBlue));
  b->resetTextures();
  EXPECT_TRUE(b->texture_order.empty());
  // The reset empties the borrower's unit order but keeps its two records of outside textures. It
  // must not delete their GL names, which the owner and the shared texture still use.
  EXPECT_EQ(b->external_textures.size(), 2u);
  EXPECT_TRUE(glIsTexture(GLuint(owner->textures.at("mine"))));
  EXPECT_TRUE(glIsTexture(shared->texture));
}

TEST_F(RenderTest, SharedTextureUpdateAndRecreate) {
  std::vector<std::shared_ptr<SharedTexture>> registered;
  // These hooks are global, so they are put back straight after create, before the ASSERT that
  // could leave the test early. The replacement captures a local vector by reference and must not
  // outlive it.
  auto saved_active = RenderRegistry::active();
  auto saved_add = RenderRegistry::addSharedTexture();
  // With active() true, create passes the new texture to addSharedTexture and turns on
  // save_for_recreate.
  RenderRegistry::active() = [] { return true; };
  RenderRegistry::addSharedTexture() = [&](const std::shared_ptr<SharedTexture>& t) { registered.push_back(t); };
  auto t = SharedTexture::create(texBytes(std::string("\xff\x00\x00\xff", 4)), 1, 1);
  RenderRegistry::active() = saved_active;
  RenderRegistry::addSharedTexture() = saved_add;
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_TRUE(t->save_for_recreate);
  EXPECT_EQ(t->texture_length, 4);
  auto s = texShader();
  s->reserveTexture();
  s->setTexture("tex");
  s->setVBO(VertexList(texQuadRows(-1, -1, 1, 1)));
  auto drawCentre = [&] {
    glClear(GL_COLOR_BUFFER_BIT);
    // The shader's place is only reserved, so the texture is bound by hand before each draw, using
    // the id it has at that moment.
    s->bindAnyTexture(t->texture, 0);
    s->draw();
    return pixelAt(kMid, kMid);
  };
  EXPECT_TRUE(near(drawCentre(), kRed));
  GLuint name = t->texture;
  t->updateTexture(texBytes(std::string("\x00\xff\x00\xff", 4)), 1, 1);  // in place
  EXPECT_TRUE(near(drawCentre(), kGreen));
  t->updateTexture(texBytes(rgbaImage(2, 2, [](int, int) { return kBlue; })), 2, 2);  // re-specified
  EXPECT_EQ(t->texture_length, 16);
  // Re-specifying at a new size keeps the GL name, so anything that stored the id stays valid.
  EXPECT_EQ(t->texture, name);
  EXPECT_TRUE(near(drawCentre(), kBlue));
  // Wipe it behind its back; recreate puts the saved pixels back.
  glBindTexture(GL_TEXTURE_2D, t->texture);
  // The white pixel leaves 4 bytes on the card while the object still records 16 for its 2 x 2
  // image. That is the mismatch recreate reports before it restores the saved blue.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, "\xff\xff\xff\xff");
  glBindTexture(GL_TEXTURE_2D, 0);
  std::string out = captureStdout([&] { t->recreate(); });
  EXPECT_THAT(out, HasSubstr("recreate shared..."));
  EXPECT_THAT(out, HasSubstr("shared tex problem - length mismatch! Card says 4 , code says 16"));
  EXPECT_TRUE(near(drawCentre(), kBlue));
  t->deleteTexture();
  // The registered list still holds the object, so it is the explicit call that frees the GL name,
  // not a destructor.
  EXPECT_FALSE(glIsTexture(name));
}

TEST_F(RenderTest, CubeMapFacesInGLOrder) {
  auto s = AShader::create("sky");
  s->makeShader(kFlatVert,
                "#version 120\nuniform samplerCube cube;\nuniform vec3 dir;\n"
                "void main() { gl_FragColor = textureCube(cube, dir); }\n");
  s->createAttribs({{"pos", {2, GL_FLOAT}}}, {"pos"});
  s->createUniforms({{"dir", {3, GL_FLOAT}}});
  s->save_for_recreate = true;
  // The faces follow GL's order +x, -x, +y, -y, +z, -z, matching dirs entry by entry. Each has its
  // own colour, so a swapped pair would show.
  const RGBA faces[6] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
                         {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};
  std::vector<TexBytes> imgs;
  for (const auto& f : faces) imgs.push_back(texBytes(rgbaImage(2, 2, [&](int, int) { return f; })));
  s->makeCubeMap(imgs, 2, 2);
  s->setTexture("cube");
  // The unnamed texture is keyed by nullopt. Its target is stored because a cube map has to be
  // bound to a different target from a 2D image.
  EXPECT_EQ(s->texture_D.at(std::nullopt), GLenum(GL_TEXTURE_CUBE_MAP));
  s->setVBO(VertexList(quadRows(-1, -1, 1, 1)));
  const std::vector<double> dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int i = 0; i < 6; ++i) {
    s->setUniform("dir", dirs[i]);
    s->draw();
    EXPECT_TRUE(near(pixelAt(kMid, kMid), faces[i])) << "face " << i;
  }
  // Recreate goes through updateCubeMap with the saved faces.
  std::string out = captureStdout([&] { s->recreate(); });
  EXPECT_THAT(out, HasSubstr("Updating cubemap!!"));
  // The loop left dir at the last face, so it is set again before probing face 4.
  s->setUniform("dir", dirs[4]);
  s->draw();
  EXPECT_TRUE(near(pixelAt(kMid, kMid), faces[4]));
}

TEST_F(RenderTest, LookupTableSampledAtItsEntries) {
  auto s = AShader::create("lut");
  s->makeShader(kFlatVert,
                "#version 120\nuniform sampler1D lut;\nuniform float at;\n"
                "void main() { gl_FragColor = texture1D(lut, at); }\n");
  s->createAttribs({{"pos", {2, GL_FLOAT}}}, {"pos"});
  s->createUniforms({{"at", {1, GL_FLOAT}}});
  s->makeLUT({{0.0, {255, 0, 0, 255}}, {0.5, {0, 0, 255, 255}}}, "ramp", 4, "rgba");
  s->setUniformToLUT("lut", "ramp");
  // 4 entries x 4 channels = 16 bytes.
  EXPECT_EQ(s->texture_lengths.at("ramp"), 16);
  s->setVBO(VertexList(quadRows(-1, -1, 1, 1)));
  // Entries: red, blue, blue, blue (entry centres at 1/8, 3/8, ...).
  const std::pair<double, RGBA> probes[] = {{0.1, kRed}, {0.3, kBlue}, {0.9, kBlue}};
  // The probe at 0.3 falls in entry 1 (0.3 x 4 = 1.2) but near its border with entry 0, so linear
  // filtering would mix in some red.
  for (auto [at, want] : probes) {
    s->setUniform("at", at);
    s->draw();
    EXPECT_TRUE(near(pixelAt(kMid, kMid), want)) << at;
  }
  // Update: same length in place; a new resolution re-specifies.
  s->updateLUT({{0.0, {0, 255, 0, 255}}}, "ramp");
  // One stop fills the whole table, so even the last entry is green.
  s->setUniform("at", 0.9);
  s->draw();
  EXPECT_TRUE(near(pixelAt(kMid, kMid), kGreen));
  s->updateLUT({{0.0, {255, 0, 0, 255}}, {0.5, {0, 0, 255, 255}}}, "ramp", 2);
  EXPECT_EQ(s->texture_lengths.at("ramp"), 8);
  // At this same position the table of 4 gave blue. With 2 entries, 0.3 x 2 = 0.6 falls in entry
  // 0, so red shows that the new resolution is in use.
  s->setUniform("at", 0.3);
  s->draw();
  EXPECT_TRUE(near(pixelAt(kMid, kMid), kRed));  // entry 0 of 2
}

}  // namespace
}  // namespace render_texture_test_file
