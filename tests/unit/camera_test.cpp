// Camera orientation, lookAt, local movement and its tweens.
#include <gtest/gtest.h>

#include <cmath>

#include "engineassets/render/camera.h"

namespace camera_test_file {  // apart from the files it shares a unity unit with

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace vantle;
using namespace vantle::async;

namespace {

// Stands in for the state a Camera reports to and does no matrix work of its own. Every
// updateCamera call raises update_camera, but only forced calls add to forced, so a test can tell
// a forced refresh from an ordinary one.
struct CamState : CameraState {
  int forced = 0;
  void updateCamera(bool force) override {
    update_camera = true;
    if (force) ++forced;
  }
};

// R2 is the sine and cosine of 45 degrees, the size of both components of a unit vector halfway
// between two axes. R3 is the same for a vector leaning equally on three axes, since 3 * R3 * R3 =
// 1.
const double R2 = std::sqrt(2.0) / 2.0;
const double R3 = 1.0 / std::sqrt(3.0);

// Uses EXPECT rather than ASSERT, so one failure still reports the other components. The label
// matters because a failure points at this helper, not at the calling case.
void expectVec(const Vector3& got, const Vector3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-9) << what;
  EXPECT_NEAR(got.y, want.y, 1e-9) << what;
  EXPECT_NEAR(got.z, want.z, 1e-9) << what;
}

void runFrames(AsyncState& s, int n) {
  for (int i = 0; i < n; ++i) s.updateAsync();
}

}  // namespace

// Fixes the angle conventions in degrees: yaw 0 looks along -z, positive yaw turns towards +x and
// positive pitch looks down. Yaw 90 with pitch 45 therefore gives (R2, -R2, 0).
TEST(Camera, LookVectorFollowsAngles) {
  struct Case {
    double yaw, pitch;
    Vector3 look;
  };
  const Case cases[] = {
      {0, 0, {0, 0, -1}},    {90, 0, {1, 0, 0}},     {180, 0, {0, 0, 1}},
      {0, 45, {0, -R2, -R2}}, {90, 45, {R2, -R2, 0}}, {-90, 0, {-1, 0, 0}},
  };
  for (const Case& c : cases) {
    CamState s;
    Camera cam(s);
    cam.setYaw(c.yaw);
    cam.setPitch(c.pitch);
    EXPECT_EQ(cam.needs_rotation_rebuild, c.yaw != 0 || c.pitch != 0);  // setting 0 again changes nothing
    // Without an argument this builds the matrix from the angle quaternions and clears the flag.
    // The setters only mark the rotation as stale, so look_vector must be read after this call.
    cam.setRotationMatrix();
    EXPECT_FALSE(cam.needs_rotation_rebuild);
    expectVec(cam.look_vector, c.look, "yaw " + std::to_string(c.yaw) + " pitch " + std::to_string(c.pitch));
    // The cache is the view rotation: it takes the look direction back to -z.
    Matrix44 view = Matrix44::from_iter(cam.rotation_matrix_cache);
    expectVec(view.transform_vec3(cam.look_vector), {0, 0, -1}, "view rotation");
  }
}

TEST(Camera, AngleReadingsWrapAndSettingTheSameAngleChangesNothing) {
  CamState s;
  Camera cam(s);
  cam.setYaw(270);
  EXPECT_NEAR(quatDegrees(cam.yaw), -90, 1e-9);
  cam.setRotationMatrix();
  // 270 and -90 degrees are the same turn, so the flag cleared just above has to stay clear.
  cam.setYaw(-90);
  EXPECT_FALSE(cam.needs_rotation_rebuild);

  cam.setYaw(175);
  cam.adjustYaw(10);
  EXPECT_FALSE(cam.needs_rotation_rebuild);  // adjust rebuilds at once
  EXPECT_NEAR(quatDegrees(cam.yaw), -175, 1e-9);
  // The quaternion is the one for 185 degrees (angle taken modulo 360, not wrapped).
  glm::dquat q185 = quatFromAxisDegrees({0, 1, 0}, 185);
  // A quaternion and its negative describe the same rotation but differ in sign, so the components
  // are compared directly. For 185 degrees w is cos(92.5), about -0.044, while the wrapped -175
  // would give +0.044.
  EXPECT_NEAR(cam.yaw.w, q185.w, 1e-12);
  EXPECT_NEAR(cam.yaw.y, q185.y, 1e-12);
}

TEST(Camera, LookAt) {
  struct Case {
    Vector3 from, at;
    double yaw, pitch;
    Vector3 look;
  };
  // NAN marks a row whose angles are not checked, only its look vector. In the first row the
  // direction is (0, -10, -10), which normalises to (0, -R2, -R2), a pitch of 45 degrees
  // downwards.
  const Case cases[] = {
      {{0, 10, 10}, {0, 0, 0}, 0, 45, {0, -R2, -R2}},
      {{10, 0, 0}, {0, 0, 0}, -90, 0, {-1, 0, 0}},
      {{5, 5, 5}, {0, 0, 0}, NAN, NAN, {-R3, -R3, -R3}},
      {{0, 0, -10}, {0, 0, 0}, 180, 0, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    CamState s;
    Camera cam(s);
    cam.setRoll(30);  // lookAt clears any roll
    cam.setPosition(c.from.as_tuple());
    cam.lookAt(c.at);
    std::string what = "from " + c.from.str();
    if (!std::isnan(c.yaw)) {
      EXPECT_NEAR(quatDegrees(cam.yaw), c.yaw, 1e-9) << what;
      EXPECT_NEAR(quatDegrees(cam.pitch), c.pitch, 1e-9) << what;
    }
    EXPECT_NEAR(quatDegrees(cam.roll), 0, 1e-9) << what;
    expectVec(cam.look_vector, c.look, what);
  }
}

TEST(Camera, LookAtOwnPositionKeepsTheView) {
  CamState s;
  Camera cam(s);
  cam.setPosition({1, 2, 3});
  cam.setYaw(40);
  cam.setRotationMatrix();
  Vector3 before = cam.look_vector;
  // The direction from a point to itself has zero length and cannot be normalised, so the earlier
  // view must survive.
  cam.lookAt({1, 2, 3});
  expectVec(cam.look_vector, before, "same point");
}

TEST(Camera, RebuildMatrixRotatesThenTranslates) {
  CamState s;
  Camera cam(s);
  cam.setYaw(90);
  cam.setRotationMatrix();
  cam.setPosition({1, 2, 3});
  EXPECT_TRUE(s.update_camera);
  // Rotation comes first: yaw 90 turns (0, 0, -1) into (1, 0, 0), and adding the position gives
  // (2, 2, 3). Translating first would give (-2, 2, 1).
  expectVec(cam.matrix.transform_vec3({0, 0, -1}), {2, 2, 3}, "camera-space forward");

  // A positive third number moves backwards, against the look direction.
  cam.applyLocalMovement({0, 0, 1}, 2.0);
  expectVec(cam.positionVector(), {-1, 2, 3}, "backwards");
  // At yaw 90 the camera's right is +z, so y and z both grow by 1. The movement vector is scaled
  // by the second argument but not normalised, so a diagonal step is longer than a straight one.
  cam.applyLocalMovement({1, 1, 0}, 1.0);
  expectVec(cam.positionVector(), {-1, 3, 4}, "right and up");
  cam.applyLocalMovement({0, 0, 0}, 5.0);
  expectVec(cam.positionVector(), {-1, 3, 4}, "no movement");
}

TEST(Camera, SetRotationMatrixWithTheSameMatrixKeepsCaches) {
  CamState s;
  Camera cam(s);
  cam.setYaw(30);
  cam.setRotationMatrix();
  cam.rotation_matrix_cache[0] = 42.0;  // marker: a rebuild would overwrite it
  cam.setRotationMatrix(cam.rotation_matrix);
  EXPECT_EQ(cam.rotation_matrix_cache[0], 42.0);
  // A different matrix is adopted as given and refreshes the caches.
  cam.setRotationMatrix(Camera::rotMat(180));
  EXPECT_NE(cam.rotation_matrix_cache[0], 42.0);
  expectVec(cam.look_vector, {0, 0, 1}, "adopted matrix");
  EXPECT_NEAR(quatDegrees(cam.yaw), 30, 1e-9);  // angles untouched
}

TEST(Camera, QuaternionsRoundTrip) {
  CamState s;
  Camera cam(s);
  glm::dquat q = Camera::toQuaternion({90, 45, 0});
  cam.setQuaternion(q);
  EXPECT_EQ(s.forced, 1);
  expectVec(cam.look_vector, {R2, -R2, 0}, "setQuaternion");
  glm::dquat back = cam.getQuaternion();
  // The absolute value accepts either sign, since q and -q are the same rotation.
  EXPECT_NEAR(std::abs(glm::dot(back, q)), 1.0, 1e-9);
  EXPECT_NEAR(quatDegrees(cam.yaw), 0, 1e-9);  // angle quaternions left alone

  // The list holds three coordinates followed by one quaternion per angle, six entries in all. The
  // quaternion variant below has a single quaternion after the coordinates, so four.
  AsyncList pr = cam.getPositionAndRotation();
  ASSERT_EQ(pr.size(), 6u);
  EXPECT_TRUE(pr[3].is<glm::dquat>());
  // The camera has not been moved, so the 1 and 3 read back below come from the position passed
  // in.
  AsyncList pq = cam.getPositionAndQuaternion(std::array<double, 3>{1, 2, 3});
  ASSERT_EQ(pq.size(), 4u);
  EXPECT_EQ(pq[0].number(), 1.0);
  EXPECT_EQ(pq[2].number(), 3.0);
}

TEST(Camera, SetPositionAndRotationRebuildsEverything) {
  CamState s;
  Camera cam(s);
  AngleQuats q = Camera::toQuaternions({90, 0, 0});
  // No separate setRotationMatrix or setPosition call follows: this one call must leave both the
  // look vector and the full matrix current.
  cam.setPositionAndRotation({1.0, 2.0, 3.0, q[0], q[1], q[2]});
  expectVec(cam.look_vector, {1, 0, 0}, "look");
  expectVec(cam.matrix.transform_vec3({0, 0, -1}), {2, 2, 3}, "matrix");
  EXPECT_GE(s.forced, 1);
  EXPECT_THROW(cam.setPositionAndRotation({1.0, 2.0}), AsyncTypeError);
  // The length is right here, but the fourth entry is a number where a quaternion belongs, so the
  // type is checked too.
  EXPECT_THROW(cam.setPositionAndQuaternion({1.0, 2.0, 3.0, 4.0}), AsyncTypeError);
}

TEST(Camera, TweensMoveAndTurnOverTheirTime) {
  CamState s;
  auto cam = std::make_shared<Camera>(s);
  AngleQuats q = Camera::toQuaternions({90, 0, 0});
  bool done = false;
  auto t = cam->startTweenToPositionAndRotation(AsyncList{10.0, 0.0, 0.0, q[0], q[1], q[2]}, 0.5,
                                                {.then = fn([&] { done = true; })});
  runFrames(s, 15);
  // Part way: position and turn share the one eased progress.
  double progress = cam->pos[0] / 10.0;
  EXPECT_GT(progress, 0.2);
  EXPECT_LT(progress, 0.8);
  EXPECT_NEAR(quatDegrees(cam->yaw), 90.0 * progress, 1e-6);
  EXPECT_FALSE(done);
  runFrames(s, 20);
  EXPECT_TRUE(done);
  EXPECT_NEAR(cam->pos[0], 10.0, 1e-9);
  expectVec(cam->look_vector, {1, 0, 0}, "end of rotation tween");

  // Quaternion tween, created now but started later: it starts from where the camera is then.
  auto t2 = cam->createTweenToPositionAndQuaternion(AsyncList{0.0, 0.0, 0.0, Camera::toQuaternion({180, 0, 0})},
                                                    0.25);
  cam->setPosition({20, 0, 0});
  t2->start();
  runFrames(s, 1);
  // Shows that the start is read in start(): had it been captured at creation, x would begin near
  // 10, not 20.
  EXPECT_GT(cam->pos[0], 19.0);
  runFrames(s, 20);
  EXPECT_NEAR(cam->pos[0], 0.0, 1e-9);
  expectVec(cam->look_vector, {0, 0, 1}, "end of quaternion tween");
}

TEST(Camera, FollowModeTweenAsksTheDerivedCameraWhenItStarts) {
  // Records the mode it is asked for, so the test can see when the tween calls this hook.
  struct FollowCam : Camera {
    using Camera::Camera;
    AsyncValue asked;
    AsyncList getFollowPositionAndQuaternion(const AsyncValue& mode) override {
      asked = mode;
      return {0.0, 5.0, 0.0, Camera::toQuaternion({0, 0, 0})};
    }
  };
  CamState s;
  auto cam = std::make_shared<FollowCam>(s);
  auto t = cam->createTweenToFollowModePositionAndQuaternion(int64_t(3), 0.1);
  // Creating the tween must not query the camera. The hook runs inside start(), before any frame
  // has been processed.
  EXPECT_TRUE(cam->asked.isNone());
  t->start();
  EXPECT_EQ(cam->asked.number(), 3.0);
  runFrames(s, 10);
  EXPECT_NEAR(cam->pos[1], 5.0, 1e-9);

  // The plain camera has no follow modes: a clear error when the tween starts.
  auto plain = std::make_shared<Camera>(s);
  // Creation succeeds even on a camera without follow modes; the error only surfaces in start().
  auto t3 = plain->createTweenToFollowModePositionAndQuaternion(int64_t(1), 0.1);
  EXPECT_THROW(t3->start(), std::logic_error);
}
}  // namespace camera_test_file
