// A sprite's image set turned into picture paths with only an application
// object, no overworld: named sets come from the plugin's images, files from
// the project's sprites folder, and a set that names nothing usable is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engineassets/data/velapp.h"
#include "plugins/overworld25/game/sprite.h"
#include "support/capture.h"
#include "support/test_app.h"

namespace ow_image_set_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using namespace vantle::overworld25;
using vantle::test::captureStdout;
using vantle::test::TempDir;
using Paths = std::map<std::string, std::string>;

class OwImageSet : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global application pointer is kept before the app is made and put back in TearDown, so
    // no test leaves the global pointing at an app that is gone.
    saved_app_ = G().vantle;
    // The project file has to be in the folder before the app is made over it. Its plugin list is
    // empty.
    tmp.write("engine/user/Projects/Proj/project.txt", "PLUGINS [\n]\n");
    app = test::makeProjectApp(tmp);
  }
  // gtest calls this before it destroys the fixture, so the global is restored while the app still
  // exists.
  void TearDown() override { G().vantle = saved_app_; }

  // Declared before the app and therefore destroyed after it: the folder outlives the app that was
  // made over it.
  TempDir tmp;
  std::shared_ptr<VelApp> app;

 private:
  VelApp* saved_app_ = nullptr;
};

TEST_F(OwImageSet, PathsComeFromThePluginOrTheProject) {
  const std::string images = tmp / "engine/plugins/overworld25/assets/images/";
  const std::string sprites = tmp / "engine/user/Projects/Proj/overworld25/sprites/";
  struct Case {
    const char* name;
    ImageSet set;
    bool with_app;
    Paths want;
  };
  // The maps are compared whole, so an extra entry fails as well: "light-test" must give "lit"
  // alone, with no "diffuse" key. Without an app a named set becomes a path relative to
  // assets/images/, and a project file stays as written.
  const Case cases[] = {
      {"named set", std::string("velbot"), true,
       {{"diffuse", images + "velbot.png"}, {"lit", images + "velbot-lights.png"}}},
      {"named set, lit only", std::string("light-test"), true, {{"lit", images + "light-test.png"}}},
      {"project files", Paths{{"diffuse", "hero.png"}, {"lit", "sub/hero-lit.png"}}, true,
       {{"diffuse", sprites + "hero.png"}, {"lit", sprites + "sub/hero-lit.png"}}},
      {"absolute file kept", Paths{{"diffuse", "/elsewhere/hero.png"}}, true, {{"diffuse", "/elsewhere/hero.png"}}},
      {"named set, no app", std::string("tamberlow"), false,
       {{"diffuse", "assets/images/tamberlow.png"}, {"lit", "assets/images/tamberlow.png"}}},
      {"project file, no app", Paths{{"diffuse", "hero.png"}}, false, {{"diffuse", "hero.png"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolveImageSet(c.set, c.with_app ? app.get() : nullptr, "walker"), c.want) << c.name;
}

TEST_F(OwImageSet, AnUnusableSetIsRefusedNamingTheSprite) {
  struct Case {
    const char* name;
    ImageSet set;
    const char* message_part;
  };
  const Case cases[] = {
      {"unknown name", std::string("robot"), "unknown image set \"robot\""},
      {"unknown kind", Paths{{"normal", "n.png"}}, "not \"normal\""},
      {"no picture", Paths{}, "names no picture"},
      {"nothing given", std::monostate{}, "needs an image set"},
  };
  // Only std::invalid_argument is caught here; another exception type leaves the loop and fails
  // the test.
  for (const auto& c : cases) {
    try {
      resolveImageSet(c.set, app.get(), "walker");
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      // rfind with start 0 can match only at the very beginning, so the result 0 means the message
      // opens with the sprite's name, as in "walker: " before the reason.
      EXPECT_EQ(what.rfind("walker: ", 0), 0u) << c.name << ": " << what;
      EXPECT_NE(what.find(c.message_part), std::string::npos) << c.name << ": " << what;
    }
  }
}

}  // namespace ow_image_set_test_file
