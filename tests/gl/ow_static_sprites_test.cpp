// The static sprite batcher drawn on the real driver: billboards stand
// upright from every side the camera looks from, opacity decides the pass,
// a removed sprite leaves nothing behind, and shadows lie under the sprite.
#include <epoxy/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include "engineassets/framebuffer.h"
#include "engineassets/render/camera.h"
#include "gl/render_support.h"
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
  // Looks at the origin from 64 units away on the given yaw, from height 16.
  void look(double yaw, SpriteBatcherStaticDrawing& d) {
    CameraState state;
    Camera cam(state);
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
};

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
}  // namespace ow_static_sprites_test_file
