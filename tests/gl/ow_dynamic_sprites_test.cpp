// The dynamic sprite batcher drawn on the real driver: a billboard stands
// upright and shows the frames of the side the camera looks from, a sprite
// with only a lit picture draws from the lower half of its texture, an id's
// texture goes with its last sprite, and a hidden first-person player keeps
// its shadow.
#include <epoxy/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "engineassets/gl/framebuffer.h"
#include "engineassets/render/camera.h"
#include "gl/render_support.h"
#include "plugins/overworld25/game/sprite.h"
#include "plugins/overworld25/game/sprite_batcher_dynamic.h"
#include "plugins/overworld25/game/sprite_batcher_static.h"
#include "engineassets/data/velapp.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/overworld25/game/overworld.h"
#include "support/capture.h"
#include "support/velcm_builder.h"
#include "support/ow_settings.h"

namespace ow_dynamic_sprites_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using namespace vantle::overworld25;
using vantle::test::captureStdout;
using vantle::test::near;
using vantle::test::pixelAt;
using vantle::test::RGBA;

namespace {

namespace fs = std::filesystem;

// Clearing to 0.5 stores about 127 or 128 in an 8-bit channel, which is why most comparisons with
// this colour pass a tolerance of 3.
const RGBA kGrey{128, 128, 128, 255};

// Frame colours of a four-frame sheet, one frame per facing.
const std::array<std::array<uint8_t, 3>, 4> kFrameColours = {
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}}};

// Draws sprites without a world. Frame i of the sheet has colour i and the animation table maps
// facing i to frame i, so the colour read back from the middle of the view tells which facing was
// drawn.
class OwDynamicSprites : public vantle::test::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so this one has to check for it
    // before it goes on.
    if (IsSkipped()) return;
    // 128 x 32: four 32 x 32 frames side by side.
    std::string sheet(128 * 32 * 4, '\0');
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 128; ++x) {
        // Pixels are four bytes each, in rows of 128: x 40, y 1 starts at byte (128 + 40) * 4 =
        // 672 and lies in frame 40 / 32 = 1, the green one.
        char* p = &sheet[size_t((y * 128 + x) * 4)];
        const auto& c = kFrameColours[size_t(x / 32)];
        p[0] = char(c[0]);
        p[1] = char(c[1]);
        p[2] = char(c[2]);
        p[3] = char(255);
      }
    writeRGBAPng(tmp / "sheet.png", sheet, 128, 32, false);
    std::string black(16 * 16 * 4, '\0');
    // Byte 3 of a pixel is its alpha; the colour bytes stay 0, which makes the shadow picture
    // opaque black.
    for (size_t i = 3; i < black.size(); i += 4) black[i] = char(255);
    writeRGBAPng(tmp / "shadow.png", black, 16, 16, false);
  }
  // Culling, depth test and both matrices are GL state that outlives a test, so they are put back
  // before the base class finishes.
  void TearDown() override {
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    RenderTest::TearDown();
  }
  // The id is what the batcher files textures under, so sprites made with the same id share one;
  // the unique name tells the sprites themselves apart. Canvas size and split must match the
  // sheet: 4 frames of 32 across give its 128 pixels.
  std::shared_ptr<Sprite> sprite(const std::string& unique, const std::string& id,
                                 std::map<std::string, std::string> images) {
    SpriteOptions o;
    o.entity.unique = unique;
    o.entity.sprite_id = id;
    o.entity.position = Vector3(0, 0, 0);
    o.canvas_size = {32, 32};
    o.canvas_split = {4, 1};
    // Zero keeps the billboard at its own position. Another value shifts it towards the camera and
    // would change its size on screen, which the pixel checks depend on.
    o.screen_adjustment = 0;
    o.image_set = images;
    o.animations = AnimationTable::fromValue(
        Value(vantle::Map{{"idle", Value(vantle::Map{{Key(0), Value(List{Value(0)})},
                                                     {Key(1), Value(List{Value(1)})},
                                                     {Key(2), Value(List{Value(2)})},
                                                     {Key(3), Value(List{Value(3)})}})}}),
        "test sheet");
    std::shared_ptr<Sprite> s;
    captureStdout([&] { s = std::make_shared<Sprite>(nullptr, std::move(o)); });
    return s;
  }
  // Looks at the origin from 64 units away on the given yaw, level with the
  // middle of a 32-high sprite.
  void look(double yaw, SpriteBatcherDynamic& b) {
    // The rotation matrix has to be rebuilt from the yaw before it is used to place the camera. At
    // yaw 0 the offset stays (0, 0, 64), so the camera stands at (0, 16, 64).
    cam.setYaw(yaw);
    cam.setRotationMatrix();
    const Vector3 back = cam.rotation_matrix.rotate_vec3(Vector3(0, 0, 64));
    cam.setPosition({back.x, 16.0 + back.y, back.z});
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // At 64 units the half view is 64 * tan(30) = 37 units over 32 pixels, about 0.87 pixels per
    // unit. A 32-unit sprite centred in the view therefore covers roughly pixels 18 to 46 both
    // ways.
    gluPerspective(60.0, 1.0, 8.0, 4096.0);
    glMatrixMode(GL_MODELVIEW);
    const auto view = cam.matrix.get_inverse().to_opengl();
    glLoadMatrixd(view.data());
    // The batcher gets the same camera that the GL matrices were made from, and is told of it
    // after the camera has reached its final place.
    b.camera = &cam;
    b.setCameraPos();
    b.uploadCameraMatrix();
  }
  // Depth is cleared along with colour; otherwise a sprite from an earlier draw could hide the
  // next one at the same distance.
  void clear() {
    glEnable(GL_DEPTH_TEST);
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  vantle::test::TempDir tmp;
  // Declared before the camera, which is constructed from it: members are initialised in the order
  // they are declared.
  CameraState cam_state;
  Camera cam{cam_state};
};

// The facing is used as an index without a check, so it must be 0 to 3.
RGBA frameColour(int facing) {
  const auto& c = kFrameColours[size_t(facing)];
  return {c[0], c[1], c[2], 255};
}

TEST_F(OwDynamicSprites, BillboardShowsTheFramesOfTheCameraSide) {
  SpriteBatcherDynamic b(nullptr);
  b.setupDrawing(tmp / "shadow.png");
  auto s = sprite("bill01", "sheet", {{"diffuse", tmp / "sheet.png"}});
  b.add(s);
  ASSERT_TRUE(b.hasTexture("sheet"));
  // Yaw 0 puts the camera on the sprite's +z side, which is its south.
  std::set<int> seen;
  for (double yaw : {0.0, 90.0, 180.0, 270.0}) {
    clear();
    look(yaw, b);
    b.draw(std::nullopt, OPAQUE);
    // The expected colour comes from the side the sprite itself reports, so a wrong side would
    // still match its own frame. The fixed checks for yaw 0 and 180 and the count of four
    // different sides rule that out.
    const int side = s->camera_looking_at_node_from;
    seen.insert(side);
    // Upright and 32 high: its frame above and below the middle, nothing beside it.
    EXPECT_TRUE(near(pixelAt(32, 40), frameColour(side))) << "yaw " << yaw << " side " << side;
    EXPECT_TRUE(near(pixelAt(32, 24), frameColour(side))) << "yaw " << yaw;
    // Row 50 is 18 pixels above the middle, about 21 units, while the sprite ends 16 units above
    // it.
    EXPECT_TRUE(near(pixelAt(32, 50), kGrey, 3)) << "nothing above its top, yaw " << yaw;
    EXPECT_TRUE(near(pixelAt(4, 32), kGrey, 3)) << "nothing beside it, yaw " << yaw;
    if (yaw == 0.0) EXPECT_EQ(side, SOUTH);
    if (yaw == 180.0) EXPECT_EQ(side, NORTH);
  }
  EXPECT_EQ(seen.size(), 4u) << "every side shows its own frames";
}

TEST_F(OwDynamicSprites, FacingOnTheNodeTurnsTheFrameShown) {
  SpriteBatcherDynamic b(nullptr);
  b.setupDrawing(tmp / "shadow.png");
  auto s = sprite("turn01", "sheet", {{"diffuse", tmp / "sheet.png"}});
  b.add(s);
  // Turned after it was added, so the batcher has to pick up the new facing at draw time, without
  // the sprite being added again.
  s->setFacing(EAST);
  clear();
  look(0.0, b);
  b.draw(std::nullopt, OPAQUE);
  // Seen from the south, a sprite facing east shows its east frames.
  EXPECT_TRUE(near(pixelAt(32, 32), frameColour(EAST)));
}

TEST_F(OwDynamicSprites, OnlyALitPictureDrawsFromTheLowerHalf) {
  SpriteBatcherDynamic b(nullptr);
  b.setupDrawing(tmp / "shadow.png");
  // The image set has no diffuse entry, so the colour on screen can come from the lit picture
  // alone.
  auto s = sprite("lit001", "litonly", {{"lit", tmp / "sheet.png"}});
  b.add(s);
  clear();
  look(0.0, b);
  b.draw(std::nullopt, OPAQUE);
  // The lit texel shows at full light whatever the lighting does to diffuse.
  EXPECT_TRUE(near(pixelAt(32, 32), frameColour(SOUTH)));
  EXPECT_TRUE(near(pixelAt(4, 32), kGrey, 3));
}

TEST_F(OwDynamicSprites, TheTextureGoesWithTheLastSpriteOfItsId) {
  SpriteBatcherDynamic b(nullptr);
  b.setupDrawing(tmp / "shadow.png");
  auto one = sprite("one001", "sheet", {{"diffuse", tmp / "sheet.png"}});
  auto two = sprite("two001", "sheet", {{"diffuse", tmp / "sheet.png"}});
  b.add(one);
  b.add(two);
  // An assertion that ends the test, since the removals below mean nothing unless both sprites
  // share one texture.
  ASSERT_EQ(b.textures.size(), 1u) << "one texture for the id";
  b.remove(*one);
  EXPECT_TRUE(b.hasTexture("sheet")) << "another sprite still uses it";
  b.remove(*two);
  EXPECT_FALSE(b.hasTexture("sheet"));
  EXPECT_TRUE(b.textures.empty());
  // The list of sprites under the id must go as well, not stay behind empty.
  EXPECT_FALSE(b.entities_by_sprite_id.count("sheet"));
  // Added again, the id gets a texture anew and draws.
  auto again = sprite("again1", "sheet", {{"diffuse", tmp / "sheet.png"}});
  b.add(again);
  ASSERT_TRUE(b.hasTexture("sheet"));
  clear();
  look(0.0, b);
  b.draw(std::nullopt, OPAQUE);
  EXPECT_TRUE(near(pixelAt(32, 32), frameColour(SOUTH)));
}

TEST_F(OwDynamicSprites, TranslucentIdsDrawOnlyInTheTranslucentPass) {
  SpriteBatcherDynamic b(nullptr);
  b.setupDrawing(tmp / "shadow.png");
  auto s = sprite("glass1", "glass", {{"diffuse", tmp / "sheet.png"}});
  // Set before the sprite is added, so that the batcher files its id among the translucent ones.
  s->has_semitransparency = true;
  b.add(s);
  clear();
  look(0.0, b);
  b.draw(std::nullopt, OPAQUE);
  EXPECT_TRUE(near(pixelAt(32, 32), kGrey, 3));
  // No clear is needed in between: the opaque pass was just shown to leave the middle grey, so
  // colour found now comes from this pass.
  b.draw(std::nullopt, TRANSL);
  EXPECT_TRUE(near(pixelAt(32, 32), frameColour(SOUTH)));
  b.remove(*s);
  EXPECT_TRUE(b.translucent_sprite_images.empty());
}

TEST_F(OwDynamicSprites, AReflectionLeavesOutSpritesBelowItsPlane) {
  SpriteBatcherDynamic b(nullptr);
  b.setupDrawing(tmp / "shadow.png");
  auto s = sprite("refl01", "sheet", {{"diffuse", tmp / "sheet.png"}});
  b.add(s);
  // The sprite's position is at height 0. A plane exactly there still draws it, and one at 0.5
  // leaves it out although its picture reaches up to 32: the position decides, not the extent of
  // the picture.
  const struct {
    double plane;
    bool drawn;
  } cases[] = {{-1.0, true}, {0.0, true}, {0.5, false}};
  for (const auto& c : cases) {
    clear();
    look(0.0, b);
    b.draw(c.plane, OPAQUE);
    EXPECT_EQ(near(pixelAt(32, 32), frameColour(SOUTH)), c.drawn) << "plane " << c.plane;
  }
}

// The order of adding matters here, as the first sprite's adjustment of 0 is used for both. Moved
// 40 units closer, the second would be 24 away, where the half view is 24 * tan(30) = 14 units,
// less than its half width of 16, so it would cover pixel 4 too.
TEST_F(OwDynamicSprites, BillboardsSharingAnUpVectorTakeTheFirstOnesAdjustment) {
  SpriteBatcherDynamic b(nullptr);
  b.setupDrawing(tmp / "shadow.png");
  auto first = sprite("adj001", "sheet", {{"diffuse", tmp / "sheet.png"}});
  auto second = sprite("adj002", "sheet", {{"diffuse", tmp / "sheet.png"}});
  second->screen_adjustment = 40;  // alone, it would come 40 units towards the camera
  b.add(first);
  b.add(second);
  clear();
  look(0.0, b);
  b.draw(std::nullopt, OPAQUE);
  ASSERT_EQ(b.towards_camera_along_node_plane[0].size(), 1u) << "one entry per up vector and frame";
  // A zero-length shift is what an adjustment of 0 gives; the second sprite's own 40 would give a
  // longer one.
  EXPECT_NEAR(b.towards_camera_along_node_plane[0].begin()->second.length(), 0.0, 1e-9);
  EXPECT_TRUE(near(pixelAt(4, 32), kGrey, 3)) << "the second is not brought close enough to fill the view";
  // Alone, the same sprite fills it: the adjustment is real.
  b.remove(*first);
  clear();
  look(0.0, b);
  b.draw(std::nullopt, OPAQUE);
  EXPECT_FALSE(near(pixelAt(4, 32), kGrey, 3));
}

TEST_F(OwDynamicSprites, BadPicturesAreErrorsNamingTheSprite) {
  SpriteBatcherDynamic b(nullptr);
  b.setupDrawing(tmp / "shadow.png");
  auto missing = sprite("miss01", "gone", {{"diffuse", tmp / "nothere.png"}});
  try {
    b.add(missing);
    // FAIL returns from the test rather than throwing under the default settings, so the handler
    // below sees just the batcher's own error.
    FAIL() << "a missing picture was accepted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("miss01"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("nothere.png"), std::string::npos) << e.what();
  }
  // A failed add must not leave the sprite registered.
  EXPECT_FALSE(b.has("miss01"));
  std::string small(16 * 16 * 4, '\0');
  writeRGBAPng(tmp / "small.png", small, 16, 16, false);
  // Both files exist and load, but 128 x 32 and 16 x 16 cannot belong to one sprite; the add
  // throws and no texture may remain under the id.
  auto odd = sprite("odd001", "odd", {{"diffuse", tmp / "sheet.png"}, {"lit", tmp / "small.png"}});
  EXPECT_THROW(b.add(odd), std::runtime_error);
  EXPECT_FALSE(b.hasTexture("odd"));
}

const std::string kSettings = vantle::test::owSettings();

// Sprites standing on the nodes of a loaded map (an overworld without a
// window, drawn by a batcher of the test's own).
class OwDynamicSpritesOnAMap : public OwDynamicSprites {
 protected:
  void SetUp() override {
    OwDynamicSprites::SetUp();
    if (IsSkipped()) return;
    // Taken before the test's own app is created, so that TearDown can put the former global back.
    saved_app_ = G().vantle;
    auto d = test::sampleMap();
    d.meta.id = "dynmap";
    // The sample map is stripped of links, audio, triggers, props, scripts and its own sprites, so
    // that nothing but the test's sprites can affect the pixels.
    d.meta.linked_maps.clear();
    d.navigation.audio_files.clear();
    d.navigation.triggers.clear();
    d.navigation.trigger_instances.clear();
    for (auto& mesh : d.navigation.navmeshes)
      for (auto& n : mesh.nodes) n.triggers.clear();
    d.sprites.entities.clear();
    // The slot counts have to agree with the entity list that was just emptied.
    d.sprites.opaque_slots = d.sprites.translucent_slots = d.sprites.shadow_slots = 0;
    d.props.addresses.clear();
    d.scripts.scripts.clear();
    root.write("engine/user/Projects/Proj/project.txt", "PLUGINS [\n]\n");
    root.write("engine/user/Projects/Proj/overworld25/settings.velson", kSettings);
    // The file name, the map's id and the start map option all have to say dynmap for the
    // overworld to find it.
    root.write("engine/user/Projects/Proj/overworld25/compiled-maps/dynmap.velcm", test::buildVelcm(d).bytes);
    fs::create_directories(root / "engine/build");
    fs::create_directories(root / "home");
    AppEnvironment e;
    e.system_name = "linux";
    // The paths handed to the app all lie inside the temporary folder, which keeps the test away
    // from a real installation or home folder.
    e.exe_dir = root / "engine/build";
    e.cwd = root / "engine";
    e.home = root / "home";
    e.xdg_data_home = root / "xdg";
    e.engine_dir_override = root / "engine";
    captureStdout([&] { app = std::make_shared<VelApp>(G(), "Proj", GAME_TEST, e); });
    OverworldOptions o;
    o.app = app.get();
    o.start_clock = false;
    o.start_map = "dynmap";
    o.start_node = "nodeaa";
    // A fixed seed keeps random choices the same from run to run.
    o.random_seed = 7;
    captureStdout([&] { ow = Overworld::create(nullptr, o); });
    map = ow->currentMap();
  }
  void TearDown() override {
    // The overworld was given a plain pointer to the app, so it goes first, while the app is still
    // alive.
    if (ow) captureStdout([&] { ow.reset(); });
    // After a skip nothing was saved, and restoring would overwrite the global with null.
    if (!IsSkipped()) G().vantle = saved_app_;
    OwDynamicSprites::TearDown();
  }
  std::shared_ptr<Sprite> onNode(const std::string& unique, const std::string& key) {
    SpriteOptions o;
    o.entity.unique = unique;
    o.entity.sprite_id = "sheet";
    o.canvas_size = {32, 32};
    o.canvas_split = {4, 1};
    o.screen_adjustment = 0;
    o.auto_spawn = false;
    // The shadow check measures this width on screen.
    o.shadow_size = 14;
    o.image_set = std::map<std::string, std::string>{{"diffuse", tmp / "sheet.png"}};
    std::shared_ptr<Sprite> s;
    captureStdout([&] { s = Sprite::make(map->getNode(key), std::move(o)); });
    return s;
  }
  // From straight above the point, 40 units up.
  void above(const Vector3& at, SpriteBatcherDynamic& b) {
    // Looking straight down from 40 units, the half view is 40 * tan(30) = 23 units over 32
    // pixels, about 1.4 pixels per unit. A shadow 14 wide then reaches some 10 pixels from the
    // middle.
    cam.setPitch(90.0);
    cam.setRotationMatrix();
    cam.setPosition({at.x, at.y + 40.0, at.z});
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60.0, 1.0, 8.0, 4096.0);
    glMatrixMode(GL_MODELVIEW);
    const auto view = cam.matrix.get_inverse().to_opengl();
    glLoadMatrixd(view.data());
    b.camera = &cam;
    b.setCameraPos();
    b.uploadCameraMatrix();
  }
  vantle::test::TempDir root;
  VelApp* saved_app_ = nullptr;
  std::shared_ptr<VelApp> app;
  std::shared_ptr<Overworld> ow;
  // The namespace is spelled out because vantle has a Map of its own, and with both namespaces in
  // use the bare name would be ambiguous.
  std::shared_ptr<overworld25::Map> map;
};

TEST_F(OwDynamicSpritesOnAMap, TheFirstPersonPlayerIsHiddenButKeepsItsShadow) {
  ASSERT_TRUE(map);
  SpriteBatcherDynamic b(ow.get());
  b.setupDrawing(tmp / "shadow.png");
  auto s = onNode("player", "nodeaa");
  b.add(s);
  const Vector3 at = s->position;
  const auto old_player = ow->player;
  for (bool first_person : {false, true}) {
    ow->player = s;
    // The mode is set on the overworld's camera, while the picture is taken through the fixture's
    // own one. The view is thus the same in both rounds and only the mode differs.
    ow->camera->mode = first_person ? FOLLOW_FIRSTPERSON : FREE;
    clear();
    above(at, b);
    b.draw(std::nullopt, OPAQUE);
    // From above, a billboard lies towards the camera's up: its frame covers the middle.
    if (first_person)
      EXPECT_TRUE(near(pixelAt(32, 40), kGrey, 3)) << "the first-person player is not drawn";
    else
      EXPECT_TRUE(near(pixelAt(32, 40), frameColour(SOUTH), 8)) << "drawn in other modes";
    // Cleared again so that the billboard's colour from the opaque pass cannot cover or stand in
    // for the shadow.
    clear();
    b.draw(std::nullopt, SHADOW);
    EXPECT_TRUE(near(pixelAt(32, 32), {0, 0, 0, 255}, 8)) << "its shadow is drawn, first person " << first_person;
    // Pixel 12 is 20 pixels from the middle, about 14 units, twice the shadow's half width of 7.
    EXPECT_TRUE(near(pixelAt(12, 32), kGrey, 3)) << "the shadow is 14 wide";
  }
  ow->player = old_player;
  ow->camera->mode = FREE;
}

TEST_F(OwDynamicSpritesOnAMap, ASpriteOnACulledChunkIsNotDrawn) {
  ASSERT_TRUE(map);
  SpriteBatcherDynamic b(ow.get());
  b.setupDrawing(tmp / "shadow.png");
  auto s = onNode("culled", "nodeaa");  // on chunk 0
  b.add(s);
  clear();
  look(0.0, b);
  // Look at the sprite's place instead of the origin.
  const Vector3 at = s->position;
  // Replaces the place that look chose but keeps its rotation and projection: 64 units south of
  // the sprite and level with its middle. The view matrix is then loaded again to match.
  cam.setPosition({at.x, 16.0 + at.y, at.z + 64.0});
  glLoadMatrixd(cam.matrix.get_inverse().to_opengl().data());
  b.uploadCameraMatrix();
  b.draw(std::nullopt, OPAQUE);
  // Proves the sprite is in view first; without this, the grey found after culling could just mean
  // the camera missed it.
  ASSERT_TRUE(near(pixelAt(32, 32), frameColour(SOUTH))) << "drawn while its chunk is visible";
  // Culls the chunk by hand. The entry carries the map's last frame, so that it counts as current,
  // and the 1 at index 0 marks chunk 0, where the sprite stands; chunk 1 stays visible.
  map->chunk_culls[std::nullopt] = overworld25::Map::ChunkCulls{map->last_ow_frame, {1, 0}};
  ASSERT_TRUE(map->chunk_culled(0));
  clear();
  b.draw(std::nullopt, OPAQUE);
  EXPECT_TRUE(near(pixelAt(32, 32), kGrey, 3)) << "a culled chunk's sprite is left out";
  b.draw(std::nullopt, SHADOW);
  EXPECT_TRUE(near(pixelAt(32, 32), kGrey, 3)) << "and so is its shadow";
}

// Plain arithmetic that needs neither window nor fixture. The rotation must turn the camera's up
// onto the part of the node's up vector that shows on screen.
TEST(OwDynamicBillboard, RotationStandsTheQuadAlongTheProjectedUp) {
  CameraState st;
  Camera c(st);
  c.setYaw(30.0);
  c.setPitch(20.0);
  c.setRotationMatrix();
  c.setPosition({0.0, 0.0, 0.0});
  const Matrix44& m = c.matrix;
  const std::vector<Vector3> ups = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0.3, -0.8, 0.5}};
  for (const Vector3& up : ups) {
    // Keeps the parts of the up vector along the camera's right and up and drops its depth. Parts
    // of 0.3 and 0.4 have length 0.5 and become 0.6 and 0.8. A vector straight along the view
    // would have length 0 and divide by zero; none of the four is.
    const double x = m.rightVector().dot(up), y = m.upVector().dot(up);
    const double len = std::hypot(x, y);
    const Vector3 want = (m.rightVector() * (x / len)) + (m.upVector() * (y / len));
    const Vector3 got = SpriteBatcherDynamic::billboardRotation(m, up).rotate_vec3(m.upVector());
    EXPECT_NEAR(got.x, want.x, 1e-9) << up.x << " " << up.y << " " << up.z;
    EXPECT_NEAR(got.y, want.y, 1e-9);
    EXPECT_NEAR(got.z, want.z, 1e-9);
  }
}

}  // namespace
}  // namespace ow_dynamic_sprites_test_file
