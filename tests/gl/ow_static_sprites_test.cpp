// The static sprite batcher drawn on the real driver: billboards stand
// upright from every side the camera looks from, opacity decides the pass,
// a removed sprite leaves nothing behind, shadows lie under the sprite, and
// the per-frame update follows animation, camera side and moves.
#include <epoxy/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <set>

#include "engineassets/gl/framebuffer.h"
#include "engineassets/render/camera.h"
#include "gl/render_support.h"
#include "plugins/overworld25/game/sprite.h"
#include "plugins/overworld25/game/sprite_batcher_static_draw.h"
#include "support/capture.h"

namespace ow_static_sprites_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using namespace vantle::overworld25;
using vantle::test::captureStdout;
using vantle::test::near;
using vantle::test::pixelAt;
using vantle::test::RGBA;

namespace {

class OwStaticSprites : public vantle::test::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    if (IsSkipped()) return;
    // 32 x 32: the top half red, the bottom half green; a black shadow picture.
    std::string two(32 * 32 * 4, '\0');
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        char* p = &two[size_t((y * 32 + x) * 4)];
        p[0] = y < 16 ? char(255) : 0;
        p[1] = y < 16 ? 0 : char(255);
        p[3] = char(255);
      }
    writeRGBAPng(tmp / "two.png", two, 32, 32, false);
    std::string black(16 * 16 * 4, '\0');
    for (size_t i = 3; i < black.size(); i += 4) black[i] = char(255);
    writeRGBAPng(tmp / "shadow.png", black, 16, 16, false);
    // 128 x 32: four 32 x 32 frames side by side, red, green, blue, yellow.
    std::string sheet(128 * 32 * 4, '\0');
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 128; ++x) {
        char* p = &sheet[size_t((y * 128 + x) * 4)];
        const auto& c = kFrames[size_t(x / 32)];
        p[0] = char(c[0]);
        p[1] = char(c[1]);
        p[2] = char(c[2]);
        p[3] = char(255);
      }
    writeRGBAPng(tmp / "sheet.png", sheet, 128, 32, false);
  }
  // Leaves the shared window as the other render tests expect it.
  void TearDown() override {
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    RenderTest::TearDown();
  }
  BatchedSprite sprite(const std::string& unique, bool translucent = false) {
    BatchedSprite s;
    s.unique = unique;
    s.sprite_id = "twocol";
    s.diffuse_path = tmp / "two.png";
    s.canvas_w = s.canvas_h = 32;
    s.has_semitransparency = translucent;
    s.screen_adjustment = 0;
    return s;
  }
  // A game sprite on the four-frame sheet, followed by the batcher. With
  // `animated`, facing 0 (all facings) cycles frames 0 and 1 once a second;
  // otherwise each facing shows its own frame.
  std::shared_ptr<Sprite> gameSprite(const std::string& unique, bool animated) {
    SpriteOptions o;
    o.entity.unique = unique;
    o.entity.sprite_id = "sheet";
    o.entity.position = Vector3(0, 0, 0);
    o.canvas_size = {32, 32};
    o.canvas_split = {4, 1};
    o.screen_adjustment = 0;
    o.has_shadow = false;
    o.image_set = std::map<std::string, std::string>{{"diffuse", tmp / "sheet.png"}};
    vantle::Map anim;
    if (animated)
      anim = vantle::Map{{Key(0), Value(List{Value(0), Value(1)})}, {"cycle_time", Value(1.0)}};
    else
      anim = vantle::Map{{Key(0), Value(List{Value(0)})},
                         {Key(1), Value(List{Value(1)})},
                         {Key(2), Value(List{Value(2)})},
                         {Key(3), Value(List{Value(3)})}};
    o.animations = AnimationTable::fromValue(Value(vantle::Map{{"idle", Value(anim)}}), "test sheet");
    std::shared_ptr<Sprite> s;
    captureStdout([&] { s = std::make_shared<Sprite>(nullptr, std::move(o)); });
    return s;
  }
  BatchedSprite batched(const std::shared_ptr<Sprite>& s) {
    BatchedSprite b;
    b.unique = s->unique;
    b.sprite_id = s->sprite_id;
    b.diffuse_path = s->images.at("diffuse");
    b.has_shadow = false;
    b.screen_adjustment = 0;
    b.position = s->position.as_tuple();
    b.sprite = s;
    return b;
  }
  // Looks at the origin from 64 units away on the given yaw, from height 16.
  void look(double yaw, SpriteBatcherStaticDrawing& d) {
    cam.setYaw(yaw);
    cam.setRotationMatrix();
    const Vector3 back = cam.rotation_matrix.rotate_vec3(Vector3(0, 0, 64));
    cam.setPosition({back.x, 16.0 + back.y, back.z});
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60.0, 1.0, 8.0, 4096.0);
    glMatrixMode(GL_MODELVIEW);
    const auto view = cam.matrix.get_inverse().to_opengl();
    glLoadMatrixd(view.data());
    d.uploadCameraMatrix(cam.rotation_matrix_cache);
  }
  void clear() {
    glEnable(GL_DEPTH_TEST);
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  vantle::test::TempDir tmp;
  CameraState cam_state;
  Camera cam{cam_state};
  static constexpr RGBA kFrames[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
};

const RGBA kGrey{128, 128, 128, 255};

TEST_F(OwStaticSprites, BillboardsStandUprightFromEverySide) {
  SpriteBatcherStatic b(nullptr, "tst001");
  captureStdout([&] { b.add(sprite("one001")); });
  SpriteBatcherStaticDrawing d(b, tmp / "shadow.png");
  for (double yaw : {0.0, 90.0, 180.0, 270.0}) {
    clear();
    look(yaw, d);
    d.draw(OPAQUE);
    // The sprite stands on the origin, 32 high, with the camera level with its middle.
    EXPECT_TRUE(near(pixelAt(32, 40), {255, 0, 0, 255})) << "top half above the middle, yaw " << yaw;
    EXPECT_TRUE(near(pixelAt(32, 24), {0, 255, 0, 255})) << "bottom half below, yaw " << yaw;
    EXPECT_TRUE(near(pixelAt(4, 32), {128, 128, 128, 255}, 3)) << "nothing beside it, yaw " << yaw;
  }
}

TEST_F(OwStaticSprites, OpacityChoosesThePassAndRemovingClearsTheSlot) {
  SpriteBatcherStatic b(nullptr, "tst002");
  captureStdout([&] { b.add(sprite("glass1", true)); });
  SpriteBatcherStaticDrawing d(b, tmp / "shadow.png");
  clear();
  look(0.0, d);
  d.draw(OPAQUE);
  EXPECT_TRUE(near(pixelAt(32, 40), {128, 128, 128, 255}, 3)) << "a translucent sprite is not in the opaque pass";
  d.draw(TRANSL);
  EXPECT_TRUE(near(pixelAt(32, 40), {255, 0, 0, 255}));
  b.remove("glass1");
  clear();
  d.draw(TRANSL);
  EXPECT_TRUE(near(pixelAt(32, 40), {128, 128, 128, 255}, 3)) << "a freed slot draws nothing";
  // The freed slot takes the next sprite, drawn from its new place.
  auto moved = sprite("glass2", true);
  moved.position = {100.0, 0.0, 0.0};
  captureStdout([&] { b.add(moved); });
  EXPECT_EQ(b.sprite_entities.at("glass2").vbo_slot, 0);
  clear();
  d.draw(TRANSL);
  EXPECT_TRUE(near(pixelAt(32, 40), {128, 128, 128, 255}, 3));
}

TEST_F(OwStaticSprites, AShadowLiesUnderTheSprite) {
  SpriteBatcherStatic b(nullptr, "tst003");
  auto s = sprite("shd001");
  s.shadow_size = 14;
  captureStdout([&] { b.add(s); });
  SpriteBatcherStaticDrawing d(b, tmp / "shadow.png");
  clear();
  // From straight above: the shadow, 14 units wide, centred under the sprite.
  CameraState state;
  Camera cam(state);
  cam.setPitch(90.0);
  cam.setRotationMatrix();
  cam.setPosition({0.0, 40.0, 0.0});
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(60.0, 1.0, 8.0, 4096.0);
  glMatrixMode(GL_MODELVIEW);
  const auto view = cam.matrix.get_inverse().to_opengl();
  glLoadMatrixd(view.data());
  d.uploadCameraMatrix(cam.rotation_matrix_cache);
  d.draw(SHADOW);
  EXPECT_TRUE(near(pixelAt(32, 32), {0, 0, 0, 255}));
  // 39 units down, 14 units span about 16 pixels of 64: 20 pixels out is ground.
  EXPECT_TRUE(near(pixelAt(12, 32), {128, 128, 128, 255}, 3));
  EXPECT_TRUE(near(pixelAt(32, 52), {128, 128, 128, 255}, 3));
}

}  // namespace

namespace {

// Every GL range a batcher sends up, as (list, first float, count).
struct UploadLog {
  std::vector<std::array<size_t, 3>> ranges;
  void attach(SpriteBatcherStatic& b) {
    auto draw_hook = b.upload_hook;
    b.upload_hook = [this, draw_hook](int list, size_t first, size_t count) {
      ranges.push_back({size_t(list), first, count});
      if (draw_hook) draw_hook(list, first, count);
    };
  }
};

TEST_F(OwStaticSprites, AnAnimatedSpriteShowsItsNextFrameAfterItsFrameTime) {
  SpriteBatcherStatic b(nullptr, "tst004");
  auto s = gameSprite("anim01", true);
  s->spawned = true;  // as a map's spawn leaves it
  captureStdout([&] { b.add(batched(s)); });
  SpriteBatcherStaticDrawing d(b, tmp / "shadow.png");
  UploadLog log;
  log.attach(b);
  clear();
  look(0.0, d);
  const Vector3 forward = cam.matrix.forwardVector();
  // Two frames a second: frame 1 from the 30th update on.
  for (int i = 0; i < 28; ++i) b.update(forward);
  d.draw(OPAQUE);
  EXPECT_TRUE(near(pixelAt(32, 32), kFrames[0])) << "still the first frame";
  EXPECT_TRUE(log.ranges.empty()) << "nothing changed, nothing uploaded";
  for (int i = 0; i < 3; ++i) b.update(forward);
  clear();
  d.draw(OPAQUE);
  EXPECT_TRUE(near(pixelAt(32, 32), kFrames[1])) << "the next frame after its frame time";
  ASSERT_EQ(log.ranges.size(), 1u) << "one frame change, one upload";
  EXPECT_EQ(log.ranges[0], (std::array<size_t, 3>{size_t(OPAQUE), 0, 162})) << "just the sprite's slot";
}

TEST_F(OwStaticSprites, TurningTheCameraShowsTheFacingOfItsSide) {
  SpriteBatcherStatic b(nullptr, "tst005");
  auto s = gameSprite("side01", false);
  s->spawned = true;
  captureStdout([&] { b.add(batched(s)); });
  SpriteBatcherStaticDrawing d(b, tmp / "shadow.png");
  std::set<int> sides;
  for (double yaw : {0.0, 90.0, 180.0, 270.0}) {
    clear();
    look(yaw, d);
    b.update(cam.matrix.forwardVector());
    d.draw(OPAQUE);
    const int side = s->camera_looking_at_node_from;
    sides.insert(side);
    EXPECT_TRUE(near(pixelAt(32, 32), kFrames[side])) << "yaw " << yaw << " side " << side;
    if (yaw == 0.0) EXPECT_EQ(side, SOUTH);
    if (yaw == 180.0) EXPECT_EQ(side, NORTH);
  }
  EXPECT_EQ(sides.size(), 4u);
}

TEST_F(OwStaticSprites, AMovedSpriteIsDrawnAtItsNewPlaceOnly) {
  SpriteBatcherStatic b(nullptr, "tst006");
  // Slots 0 and 2 stay still; the moving sprite sits in slot 1.
  auto still1 = gameSprite("stil01", false), mover = gameSprite("move01", false), still2 = gameSprite("stil02", false);
  still1->position = still2->position = Vector3(-500, 0, 0);  // far outside the view
  for (auto& s : {still1, mover, still2}) {
    s->spawned = true;
    captureStdout([&] { b.add(batched(s)); });
  }
  ASSERT_EQ(b.sprite_entities.at("move01").vbo_slot, 1);
  SpriteBatcherStaticDrawing d(b, tmp / "shadow.png");
  UploadLog log;
  log.attach(b);
  clear();
  look(0.0, d);
  const Vector3 forward = cam.matrix.forwardVector();
  b.update(forward);
  d.draw(OPAQUE);
  ASSERT_TRUE(near(pixelAt(32, 32), kFrames[SOUTH])) << "drawn where it was added";
  EXPECT_TRUE(log.ranges.empty()) << "nothing moved yet";
  mover->position = Vector3(24, 0, 0);  // a third of the view to the right
  b.update(forward);
  clear();
  d.draw(OPAQUE);
  EXPECT_TRUE(near(pixelAt(32, 32), kGrey, 3)) << "nothing left at the old place";
  EXPECT_TRUE(near(pixelAt(52, 32), kFrames[SOUTH])) << "drawn at the new place";
  ASSERT_EQ(log.ranges.size(), 1u);
  EXPECT_EQ(log.ranges[0], (std::array<size_t, 3>{size_t(OPAQUE), 162, 162})) << "only the moved slot";
}

TEST_F(OwStaticSprites, NeighbouringChangedSlotsGoUpAsOneRange) {
  SpriteBatcherStatic b(nullptr, "tst007");
  std::vector<std::shared_ptr<Sprite>> row;
  for (int i = 0; i < 4; ++i) {
    row.push_back(gameSprite("row00" + std::to_string(i), false));
    row.back()->spawned = true;
    captureStdout([&] { b.add(batched(row.back())); });
  }
  UploadLog log;
  log.attach(b);
  // Slots 0, 1 and 3 move; slot 2 stays.
  for (int i : {0, 1, 3}) row[size_t(i)]->position = Vector3(1, 0, 0);
  b.update(std::nullopt);
  ASSERT_EQ(log.ranges.size(), 2u);
  EXPECT_EQ(log.ranges[0], (std::array<size_t, 3>{size_t(OPAQUE), 0, 2 * 162}));
  EXPECT_EQ(log.ranges[1], (std::array<size_t, 3>{size_t(OPAQUE), 3 * 162, 162}));
  EXPECT_FLOAT_EQ(b.vbos[OPAQUE][3 * 162 + SpriteBatcherStatic::V_WORLD_POSITION], 1.0f);
  EXPECT_FLOAT_EQ(b.vbos[OPAQUE][2 * 162 + SpriteBatcherStatic::V_WORLD_POSITION], 0.0f);
}

}  // namespace
}  // namespace ow_static_sprites_test_file
