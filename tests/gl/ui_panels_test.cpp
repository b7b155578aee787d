// Titan panels and UI particle systems on a real window: the panel standing
// on its position and breathing, particle systems from description scripts
// (drawing a sheet cell, moving by their onframe code, finishing and
// deleting themselves), and descriptions that are missing or incomplete.
#include "gl/ui_gfx_support.h"
#include "plugins/ui2d/components/panels.h"
#include "support/test_paths.h"

namespace vantle::ui2d {
namespace {

using test::captureStdout;

class PanelsTest : public test::UiGfxWindow {
 protected:
  std::string particles(const std::string& name, const std::string& script) {
    return root_.write("user/Projects/GfxTest/ui2d/particles/" + name + ".py", script);
  }
};

TEST_F(PanelsTest, TitanStandsOnItsPositionAndBreathes) {
  // A 20 x 40 green creature under the engine folder's titanbattle images.
  std::filesystem::remove(root_.path() + "/plugins");
  std::filesystem::create_directories(root_.path() + "/plugins/titanbattle/img/front/female/normal");
  std::filesystem::create_directory_symlink(std::string(VANTLE_SOURCE_DIR) + "/plugins/ui2d", root_.path() + "/plugins/ui2d");
  writeRGBAPng(root_.path() + "/plugins/titanbattle/img/front/female/normal/mossy.png",
                     test::rgbaImage(20, 40, [](int, int) { return test::kGreen; }), 20, 40, false);
  TitanOptions o;
  o.titan_id = "mossy";
  o.base.left = 100;
  o.base.top = 150;
  std::shared_ptr<Titan> t;
  captureStdout([&] { t = Titan::create(nullptr, ui_.get(), o); });
  ASSERT_TRUE(t->texture);
  EXPECT_EQ(t->getTweenable("colouropacity"), 0.0);
  EXPECT_EQ(t->getTweenable("width"), 1.0);
  EXPECT_FALSE(t->getTweenable("spin"));
  // First drawn frame: normal size, feet on (100, 150), 20 wide, 40 high.
  drawUI();
  EXPECT_EQ(at(100, 149), test::kGreen);
  EXPECT_EQ(at(100, 112), test::kGreen);
  EXPECT_EQ(at(100, 108), test::kBlack);
  EXPECT_EQ(at(109, 130), test::kGreen);
  // 30 frames later: 0.9 wide and 1.2 high (48 high, 18 wide).
  for (int i = 0; i < 30; ++i) drawUI();
  EXPECT_EQ(at(100, 104), test::kGreen);
  EXPECT_EQ(at(100, 100), test::kBlack);
  EXPECT_EQ(at(109, 130), test::kBlack);
  // Paused: nothing is drawn; the overlay tints it.
  t->pause();
  drawUI();
  EXPECT_EQ(at(100, 140), test::kBlack);
  t->resume();
  t->setColour({1, 0, 0, 1});
  drawUI();
  EXPECT_EQ(at(100, 140), test::kRed);
}

TEST_F(PanelsTest, ParticleSystemRunsItsDescriptionAndDeletesItselfWhenOver) {
  // A 2 x 1 sheet: a red cell and a blue cell of 4 x 4.
  writePng("particles/sheet.png", 8, 4, [](int x, int) { return x < 4 ? test::kRed : test::kBlue; });
  particles("sparks", R"PY(
def particlesystem(args):
    return {"image": "sheet.png", "particlecount": 2, "duration": args[0], "cols": 2,
            "onframe": "for p in self.particles: p.move(1, 0)", "colour": "red"}
)PY");
  std::vector<std::string> log;
  ParticleSystemOptions o;
  o.system = "sparks";
  o.args = {int64_t(3)};
  o.base.id = "fx";
  o.base.left = 50;
  o.base.top = 50;
  o.oncomplete = async::fn([&log]() { log.push_back("complete"); });
  o.queue = "after";
  ui_->addToQueue("after", async::fn([&log]() { log.push_back("queue"); }), false);
  ui_->queues["after"]->paused = false;
  std::shared_ptr<ParticleSystem> p;
  captureStdout([&] { p = ParticleSystem::create(nullptr, ui_.get(), o); });
  ASSERT_TRUE(p->ready);
  ASSERT_FALSE(p->broken);
  EXPECT_EQ(p->particles.size(), 2u);
  EXPECT_EQ(p->maxframes, 3);
  p->particles[1]->setImage(1);
  p->particles[1]->setPos(0, 10);
  drawUI();
  EXPECT_EQ(at(50, 50), test::kRed);   // particle 0, cell 0, centred on the system
  EXPECT_EQ(at(50, 60), test::kBlue);  // particle 1, cell 1
  EXPECT_EQ(p->particles[0]->x, 1);     // moved by onframe before drawing
  // Fields the description adds stay readable.
  EXPECT_EQ(p->frame, 1);
  // Frames 0 to 3 are drawn; the fifth draw finds the duration passed.
  for (int i = 0; i < 3; ++i) drawUI();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(at(54, 50), test::kRed);
  drawUI();
  EXPECT_TRUE(p->DELETED);
  EXPECT_FALSE(ui_->getElement("fx"));
  // oncomplete, then the named queue moves on (its next item is a plain
  // callable, so it runs at once).
  EXPECT_EQ(log, (std::vector<std::string>{"complete", "queue"}));
}

TEST_F(PanelsTest, EmptyOrBrokenDescriptionsFinishAtOnce) {
  writePng("particles/sheet.png", 4, 4, [](int, int) { return test::kRed; });
  particles("none", "def particlesystem(args):\n    return {'image': 'sheet.png', 'particlecount': 0, 'duration': 10}\n");
  particles("nokeys", "def particlesystem(args):\n    return {'image': 'sheet.png'}\n");
  particles("raises", "def particlesystem(args):\n    raise ValueError('bad sparks')\n");
  struct Case {
    const char* system;
    const char* message;  // nothing: no error
  } cases[] = {{"none", nullptr},
               {"nokeys", "the returned fields lack \"particlecount\""},
               {"raises", "bad sparks"},
               {"missing/one", "not found"}};
  for (const auto& c : cases) {
    int done = 0;
    ParticleSystemOptions o;
    o.system = c.system;
    o.oncomplete = async::fn([&done]() { ++done; });
    std::shared_ptr<ParticleSystem> p;
    std::string out = captureStdout([&] { p = ParticleSystem::create(nullptr, ui_.get(), o); });
    if (c.message) {
      EXPECT_NE(out.find("Particle description"), std::string::npos) << out;
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    drawUI();
    EXPECT_TRUE(p->DELETED) << c.system;
    EXPECT_EQ(done, 1) << c.system;
  }
}

}  // namespace
}  // namespace vantle::ui2d
