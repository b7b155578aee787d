// The input object as scripts see it.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

namespace input_bindings_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;

namespace {

TEST(InputScript, PollsSnapshotsAndBufferFromPython) {
  // The key buffer sees the press of z in the first frame and the one near the end of the script.
  // The release and the resets between them matter, because a press of a key still held is not a
  // new one, and then the watched pair would not be complete. The position 3.9 loses its fraction.
  py::dict ns;
  py::exec(R"(
import vantle
inp = vantle.SDLInput()
z = inp.getKeyCode("z")
seen = []
inp.startBuffer(3)
inp.watchBuffer(["z", "z"], lambda: seen.append("zz"))
results = {}
inp.reset(); inp.keyDown(z); inp.mouseDown(3, 4, 1)
results["clicked"] = inp.wasClicked()
results["unclicked"] = inp.wasUnClicked()
results["dragged"] = inp.wasDragged()
inp.reset()
snap = inp.snapshot()
results["pressed"] = inp.wasPressed("z")
results["frames"] = inp.framesKeyDownFor("z")
inp.keyUp(z); inp.reset(); inp.reset()
results["down_now"] = inp.isDown("z")
results["down_then"] = inp.isDown("z", snap)
results["pressed_then"] = inp.wasPressed(inp.ACTION, snapshot=snap)
results["drag"] = snap["mouseDragDistance"][1]
inp.keyDown(z)
results["unknown_code"] = inp.getKeyCode("NOPE")
results["scaled"] = inp.getDPIScaledposition(3.9, 2)
)", ns);
  py::dict r = ns["results"];
  // Comparing the repr keeps apart values that Python's == would treat as equal, such as 1 and
  // True. That matters here: a click answers with the button number, no click answers with False,
  // and an unknown key name gives None.
  auto rep = [&](const char* k) { return py::repr(r[k]).cast<std::string>(); };
  EXPECT_EQ(rep("clicked"), "1");
  EXPECT_EQ(rep("unclicked"), "False");
  EXPECT_EQ(rep("dragged"), "False");
  EXPECT_EQ(rep("pressed"), "True");
  EXPECT_EQ(rep("frames"), "0");
  EXPECT_EQ(rep("down_now"), "False");
  EXPECT_EQ(rep("down_then"), "True");
  EXPECT_EQ(rep("pressed_then"), "True");
  EXPECT_EQ(rep("drag"), "[0, 0]");
  EXPECT_EQ(rep("unknown_code"), "None");
  EXPECT_EQ(rep("scaled"), "(3, 2)");
  EXPECT_EQ(py::repr(ns["seen"]).cast<std::string>(), "['zz']");
}

}  // namespace
}  // namespace input_bindings_test_file
