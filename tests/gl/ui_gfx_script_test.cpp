// Sprites, sprite maps, frames and state renders built from scripts, as menu
// scripts and Python plugins build them.
#include <pybind11/embed.h>

#include "gl/ui_gfx_support.h"
#include "plugins/ui2d/components/frame.h"
#include "plugins/ui2d/components/sprite.h"
#include "plugins/ui2d/components/state_render.h"

namespace ui_gfx_script_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using namespace vantle;
using namespace vantle::test;
using namespace vantle::ui2d;

namespace {

// Builds UI elements through the Python bindings and checks them from C++. SetUp writes small
// images of known size and colour, so a width or a drawn pixel tells which file was used. Each
// test passes a snippet to run, which returns the scope it executed in; results are collected
// there as tuples and compared by value or by their Python text. The elements belong to the same
// manager as ui_, so C++ can look them up, count them and draw them afterwards.
class UiGfxScript : public UiGfxWindow {
 protected:
  void SetUp() override {
    UiGfxWindow::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked again
    // before the window's helpers are used.
    if (IsSkipped()) return;
    writePng("sprites/dot.png", 2, 2, [](int, int) { return kRed; });
    // Same file name as the sprite above but 3 pixels wide instead of 2, so a width of 3 proves
    // that the list ["menu", "dot.png"] led to the subfolder.
    writePng("sprites/menu/dot.png", 3, 1, [](int, int) { return kGreen; });
    writePng("sprites/sheet.png", 4, 2, [](int x, int y) -> RGBA { return {x * 60, y * 100, 7, 255}; });
    writePng("textframes/plain.png", 64, 48, [](int, int) { return kBlue; });
  }
  py::dict run(const std::string& code) {
    py::dict scope;
    scope["vantle"] = py::module_::import("vantle");
    scope["ui"] = py::cast(ui_);
    py::exec(code, scope);
    return scope;
  }
};

TEST_F(UiGfxScript, SpritesFromScripts) {
  // An image list whose first item starts with "$" names a function to call with the remaining
  // items. Here pick joins the sprites folder and "dot.png" with a slash, which must give the full
  // path checked in r[5].
  auto scope = run(R"(
class Paths:
    pass
ui.paths = Paths()
ui.paths.pick = lambda a, b: a + "/" + b
s = vantle.Sprite(None, ui, "dot.png", "s1", scale=2, tint_colour=(1, 0, 0, 1), tint_mode="multiply", left=4)
m = vantle.Sprite(None, ui, ["menu", "dot.png"], id="s2")
f = vantle.Sprite(None, ui, ["$ui.paths.pick", ui.plugin_project_folder_path("sprites"), "dot.png"], id="s3")
empty = vantle.Sprite(None, ui, id="s4")
result = (s.width, s.height, s.scale, s.tint_mode, m.width, f.image_path, empty.hidden, vantle.TINT_MODES)
s.setTint((0, 1, 0, 1), "normal")
s.setTintIntensity(0.5)
s.setScale((3, 1))
tinted = (s.tint_colour, s.tint_mode, s.scale)
)");
  auto r = scope["result"].cast<py::tuple>();
  // Width and height stay at the image's own 2 pixels although the scale is 2; the single number
  // is kept as a pair, one factor per axis.
  EXPECT_EQ(r[0].cast<double>(), 2);
  EXPECT_EQ(r[1].cast<double>(), 2);
  EXPECT_EQ(py::str(r[2]).cast<std::string>(), "(2.0, 2.0)");
  EXPECT_EQ(r[3].cast<std::string>(), "multiply");
  EXPECT_EQ(r[4].cast<double>(), 3);
  EXPECT_EQ(r[5].cast<std::string>(), uiFile("sprites/dot.png"));
  EXPECT_TRUE(r[6].cast<bool>());
  EXPECT_EQ(py::str(r[7]).cast<std::string>(), "[None, 'normal', 'screen', 'multiply']");
  // setTintIntensity replaces only the fourth number of the tint, so (0, 1, 0, 1) becomes (0, 1,
  // 0, 0.5) and the mode stays as it was.
  EXPECT_EQ(py::str(scope["tinted"]).cast<std::string>(), "([0.0, 1.0, 0.0, 0.5], 'normal', (3.0, 1.0))");
  EXPECT_EQ(ui_->getElement("s1")->className(), "Sprite");
}

TEST_F(UiGfxScript, SpriteMapsFromScripts) {
  // Taken before the snippet so that elements left by its failing constructors would show in the
  // count at the end.
  size_t before = ui_->elements().size();
  auto scope = run(R"(
m = vantle.SpriteMap(None, ui, "sheet.png", "map", 2, 2, names=["a", "b", "c", "d"], start_on="c",
                     animations={"run": {"frames_per_frame": 2, "frames": [[0, 0], [1, 1]]}})
start = (m.col, m.row, m.width, m.height, m.single_width)
m.setSprite("b"); by_name = (m.col, m.row)
m.setSprite(3); by_index = (m.col, m.row)
m.setSprite(0, 1); by_cell = (m.col, m.row)
m.setAnimation("run")
for f in range(2):
    m.update(f)
animated = (m.col, m.row, m.current_animation)
errors = []
for bad in (lambda: m.setSprite("zz"), lambda: m.setAnimation("fly"),
            lambda: vantle.SpriteMap(None, ui, "sheet.png", cols=0),
            lambda: vantle.SpriteMap(None, ui, "sheet.png", animations={"x": {"frames": []}}),
            lambda: vantle.Sprite(None, ui, "dot.png", tint_mode="sepia")):
    try:
        bad()
        errors.append(None)
    except ValueError as e:
        errors.append(str(e))
)");
  // Cells count along the rows: "c" is index 2, which with 2 columns is column 0, row 1. The 4 x 2
  // sheet gives cells of 2 x 1 pixels, each half the sheet's width.
  EXPECT_EQ(py::str(scope["start"]).cast<std::string>(), "(0, 1, 2, 1, 0.5)");
  EXPECT_EQ(py::str(scope["by_name"]).cast<std::string>(), "(1, 0)");
  EXPECT_EQ(py::str(scope["by_index"]).cast<std::string>(), "(1, 1)");
  EXPECT_EQ(py::str(scope["by_cell"]).cast<std::string>(), "(0, 1)");
  // Two updates at two updates per step move the animation from its first cell to [1, 1].
  EXPECT_EQ(py::str(scope["animated"]).cast<std::string>(), "(1, 1, 'run')");
  py::list errors = scope["errors"];
  ASSERT_EQ(errors.size(), 5u);
  // In the order of the lambdas in the snippet. The snippet catches ValueError alone, so an error
  // of another type would end it and fail the test.
  const char* want[] = {"'zz'", "'fly'", "column", "'x'", "sepia"};
  for (size_t i = 0; i < errors.size(); ++i) {
    ASSERT_FALSE(py::object(errors[i]).is_none()) << "case " << i << " raised nothing";
    EXPECT_NE(errors[i].cast<std::string>().find(want[i]), std::string::npos) << errors[i].cast<std::string>();
  }
  // Failed constructors leave nothing behind in the manager: only the map is new.
  EXPECT_EQ(ui_->elements().size(), before + 1);
}

TEST_F(UiGfxScript, FramesAndStateRendersFromScripts) {
  auto scope = run(R"(
fr = vantle.Frame(None, ui, "box", 4, 6, "plain", width=40, height=24)
fr.activate()
sr = vantle.StateRender(None, ui, "view", 32, 16, left=100)
made = ui.createStateRenderBuffer("game", None)
info = (fr.img, fr.left, fr.top, len(fr.verts), sr.framebuffer.name, sr.displacement_frames_count,
        made.id, ui.state_render_buffers["game"] is made)
ui.focus()
sr.click()
after_click = ui.has_focus
)");
  auto r = scope["info"].cast<py::tuple>();
  EXPECT_EQ(r[0].cast<std::string>(), "plain");
  EXPECT_EQ(r[1].cast<double>(), 4);
  EXPECT_EQ(r[2].cast<double>(), 6);
  EXPECT_EQ(r[3].cast<int>(), 216);
  EXPECT_EQ(r[4].cast<std::string>(), "staterender-view");
  EXPECT_EQ(r[5].cast<int>(), 0);
  EXPECT_EQ(r[6].cast<std::string>(), "game");
  EXPECT_TRUE(r[7].cast<bool>());
  // The click takes the focus that ui.focus() had just given to the UI.
  EXPECT_FALSE(scope["after_click"].cast<bool>());
  drawUI();
  // One pixel inside the frame's corner at (4, 6).
  EXPECT_TRUE(near(at(5, 7), kBlue));
}

}  // namespace
}  // namespace ui_gfx_script_test_file
