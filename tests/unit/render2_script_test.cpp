// What scripts see of the camera, colours, debug drawing and model readers.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include "support/capture.h"

namespace render2_script_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using vantle::test::TempDir;

namespace {
// Runs Python snippets against the embedded vantle module and checks from C++ the names they leave
// behind. The script does the work with the camera, debug drawing or obj reader, and the returned
// table carries the results to the assertions. A table passed in is filled in place, because a
// py::dict copy refers to the same Python object, so callers can supply inputs and ignore the
// return value.
py::dict run(const std::string& code, py::dict ns = py::dict()) {
  // One table for globals and locals, so lambdas and comprehensions see the names.
  ns["__builtins__"] = py::module_::import("builtins");
  py::exec("import vantle\n" + code, ns, ns);
  return ns;
}
}  // namespace

TEST(Render2Script, CameraInAScriptState) {
  py::dict ns = run(R"(
class State(vantle.CameraState):
    def __init__(self):
        super().__init__()
        self.forced = 0
    def updateCamera(self, force=False):
        self.update_camera = True
        if force:
            self.forced += 1

state = State()
cam = vantle.Camera(state)
cam.setYaw(270)
yaw_reading = cam.yaw.degrees if hasattr(cam.yaw, 'degrees') else None
cam.setRotationMatrix()
look = list(cam.look_vector)
cam.setPosition((0, 10, 10))
cam.lookAt(vantle.Vector3(0, 0, 0))
look2 = list(cam.look_vector)
target = [4, 0, 0] + list(vantle.Camera.toQuaternions((90, 0, 0)))
done = []
cam.startTweenToPositionAndRotation(target, 0.25, then=lambda: done.append(1))
for _ in range(20):
    state.updateAsync()
pos = cam.getPosition()
forced = state.forced
)");
  auto look = ns["look"].cast<std::vector<double>>();
  // A yaw of 270 degrees looks along -x.
  EXPECT_NEAR(look[0], -1.0, 1e-9);
  auto look2 = ns["look2"].cast<std::vector<double>>();
  // From (0, 10, 10) to the origin the direction is (0, -10, -10), which scaled to length 1 is (0,
  // -0.707, -0.707).
  EXPECT_NEAR(look2[1], -std::sqrt(0.5), 1e-9);
  EXPECT_NEAR(look2[2], -std::sqrt(0.5), 1e-9);
  auto pos = ns["pos"].cast<std::vector<double>>();
  EXPECT_NEAR(pos[0], 4.0, 1e-9);
  // The tween needs 0.25 * 60 = 15 frames and the script runs 20, so this also shows that the
  // callback does not repeat once the tween has ended.
  EXPECT_EQ(py::len(ns["done"]), 1u);
  EXPECT_GT(ns["forced"].cast<int>(), 0);  // the script's own updateCamera was called
}

TEST(Render2Script, ColourAndDebugDraw) {
  py::dict ns = run(R"(
bright = vantle.Colour.getPerceivedBrightness((255, 0, 0))
light = vantle.Colour.setLightness([255, 0, 0], 0, highest=True)
green = vantle.Colour.getColourFromHueDegrees(120)

class Thing:
    pos = vantle.Vector3(1, 2, 3)
thing = Thing()
dd = vantle.DebugDrawCore()
ids = [dd.addLine((0, 0, 0), (1, 0, 0)) for _ in range(3)]
dd.removeLine(1)
ids.append(dd.addLine((0, 0, 0), (1, 0, 0), colours=((1, 0, 0), (0, 1, 0))))
dot = dd.addDot((0, 0, 0), track_pos=(thing, "pos"))
thing.pos = vantle.Vector3(5, 6, 7)
dd.update()
dot_row = list(dd.dots_verts[dot])
)");
  EXPECT_EQ(ns["bright"].cast<int>(), 125);
  // Comparing the repr pins the types along with the values: [255, 0, 0] matches neither a tuple
  // nor a list of floats.
  auto repr = [&](const char* name) { return py::repr(ns[name]).cast<std::string>(); };
  EXPECT_EQ(repr("light"), "[255, 0, 0]");
  EXPECT_EQ(repr("green"), "[0, 255, 0]");
  EXPECT_EQ(repr("ids"), "[0, 1, 2, 1]");
  // The script replaces thing.pos with a new vector, so the dot must look the attribute up again
  // by name in update(). The last four numbers are the default colour.
  EXPECT_EQ(repr("dot_row"), "[5.0, 6.0, 7.0, 1.0, 1.0, 1.0, 1.0]");
}

TEST(Render2Script, ObjReaderResults) {
  TempDir dir;
  std::string path = dir.write("q.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
  py::dict ns;
  ns["path"] = path;
  ns["bad"] = dir.write("bad.obj", "v 0 0\n");
  run(R"(
groups = vantle.loadObjFull(path, vert_order=["positions"])
g = groups[None]
faces = len(g["faces"])
quads = g["had_quads"]
first = g["output_verts"][3]
try:
    vantle.loadObjFull(bad)
    message = ""
except ValueError as e:
    message = str(e)
)", ns);
  EXPECT_EQ(ns["faces"].cast<int>(), 2);
  EXPECT_TRUE(ns["quads"].cast<bool>());
  // The quad is split into two triangles of three vertices, so index 3 opens the second one, which
  // starts again from the quad's first corner.
  EXPECT_EQ(ns["first"].cast<std::vector<double>>(), (std::vector<double>{0, 0, 0}));
  // A vertex with two coordinates is refused with a ValueError that says which line of the file is
  // at fault.
  EXPECT_NE(ns["message"].cast<std::string>().find("line 1"), std::string::npos);
}
}  // namespace render2_script_test_file
