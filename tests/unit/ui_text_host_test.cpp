// Text layout through the real UI manager: the settings' text colours and
// default font (the plugin's own when the project has none), save
// variables of the application, and the script surface of Textrender.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include "plugins/ui2d/components/text/textrender.h"
#include "support/capture.h"
#include "ui_support.h"
#include "support/test_paths.h"

namespace vantle::ui2d {
namespace {

namespace py = pybind11;
const std::string kAssets = std::string(VANTLE_FIXTURES_DIR) + "/../../plugins/ui2d/assets";

class UITextHost : public test::UITest {
 protected:
  std::vector<std::pair<std::string, std::string>> projectFiles() override {
    return {{"ui2d/settings.velson", "text-colours {\nteal [\n0\n128\n128\n]\n}\n"}};
  }
  void SetUp() override {
    // The plugin's own assets: its settings and its default font.
    for (const char* f : {"settings.velson", "fonts/default.png", "fonts/default.json"})
      tmp_.write(std::string("plugins/ui2d/assets/") + f, test::readFile(kAssets + "/" + f));
    test::UITest::SetUp();
  }
};

TEST_F(UITextHost, SettingsColoursDefaultFontAndSaveVariables) {
  app_->SAVE_VARS.set("coins", Value(int64_t(7)));
  TextrenderOpts o;
  o.text = "[colour=teal]#s{coins}[/colour] [colour=red]x";
  Textrender t(textHost(*ui_), o);
  EXPECT_EQ(t.font->name, "default");
  EXPECT_EQ(t.puretext, "7 x");
  ASSERT_EQ(t.colours.size(), 3u);
  EXPECT_NEAR(t.colours[1][1], 128 / 255.0, 1e-9);  // the project's teal
  EXPECT_EQ(t.characters[2].attrs.c1, 2);            // the plugin's red
  // One font library for the manager, fonts loaded once.
  EXPECT_EQ(ui_->font_lib->getFont("default"), t.font);
}

TEST_F(UITextHost, ScriptSurface) {
  py::module_::import("__main__").attr("ui") = py::cast(ui_);
  py::exec(R"(
import vantle
t = vantle.Textrender(ui, "ab\n\ncd", width=216)
got = (t.puretext, t.newlines, dict(t.paragraph_positions), t.characters[0][0], t.parseColour("NONE"),
       t.parseColour([255, 0, 0]))
t.text = "zz"
t.layoutText()
got2 = t.puretext
try:
    vantle.Textrender(ui, 5)
    err = None
except TypeError as e:
    err = str(e)
try:
    vantle.FontLib(ui).getFont("nope")
    err2 = None
except LookupError as e:
    err2 = str(e)
)");
  py::object m = py::module_::import("__main__");
  auto got = m.attr("got").cast<py::tuple>();
  EXPECT_EQ(got[0].cast<std::string>(), "ab\n\ncd");
  EXPECT_EQ(got[1].cast<std::vector<int64_t>>(), (std::vector<int64_t>{1}));
  EXPECT_EQ(got[3].cast<std::string>(), "a");
  EXPECT_EQ(got[4].cast<int>(), -1);
  EXPECT_EQ(got[5].cast<std::vector<double>>(), (std::vector<double>{1, 0, 0, 1}));
  EXPECT_EQ(m.attr("got2").cast<std::string>(), "zz");
  EXPECT_EQ(m.attr("err").cast<std::string>(), "TextRender requires strings! Passed: <class 'int'> 5");
  EXPECT_NE(m.attr("err2").cast<std::string>().find("Font image not found at"), std::string::npos);
}

}  // namespace
}  // namespace vantle::ui2d
