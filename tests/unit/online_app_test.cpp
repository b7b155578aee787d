// The application object creates the reporter and the presence client.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <filesystem>

#include "engineassets/online/presence.h"
#include "engineassets/online/report.h"
#include "engineassets/data/velapp.h"
#include "tests/support/capture.h"

namespace py = pybind11;

namespace vantle {
namespace {

// The expected id has three states: a text is the client's id, no value means a client without an
// id, and "-" means that no client is created at all.
struct AppCase {
  const char* name;
  std::optional<std::string> project_txt;  // nothing: no project
  int mode;
  std::optional<std::string> presence_id;  // expected; "-" for no client
};

TEST(OnlineApp, ApplicationObjectCreatesReporterAndPresence) {
  const std::vector<AppCase> cases = {
      {"project with an id", "PLUGINS [\n]\ndiscord_app_id \"4242\"\n", GAME_TEST, "4242"},
      {"project without an id", "PLUGINS [\n]\n", GAME, std::nullopt},
      {"no project", std::nullopt, GAME, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    tmp.write("engine/engineassets/.keep", "");
    // The project file is written only for cases that have a project. The same condition decides
    // below whether a project name is passed to the application.
    if (c.project_txt) tmp.write("engine/user/Projects/Proj/project.txt", *c.project_txt);
    std::filesystem::create_directories(tmp / "engine/build");
    AppEnvironment e;
    e.system_name = "linux";
    e.exe_dir = tmp / "engine/build";
    e.cwd = tmp / "engine";
    e.home = tmp.path();
    // The arguments and the current application are global, so both are saved and put back to keep
    // one case from affecting the next.
    auto saved_args = G().args_text;
    auto saved_app = G().vantle;
    // The flag at the end of this text is what the reporter's print_report_info shows later.
    G().argsFromText("Proj x --print-report-debug");
    std::shared_ptr<VelApp> app;
    test::captureStdout([&] {
      app = std::make_shared<VelApp>(G(), c.project_txt ? std::optional<std::string>("Proj") : std::nullopt,
                                     c.mode, e);
    });
    // Restored before the first ASSERT, which would leave the test at once if it failed.
    G().args_text = saved_args;
    ASSERT_TRUE(app->reporter);
    EXPECT_TRUE(app->reporter->print_report_info);
    EXPECT_EQ(app->reporter->vantle, app.get());
    EXPECT_EQ(app->reporter->buildReport(false, std::nullopt).at("platform"), Value("linux"));
    if (c.presence_id == std::optional<std::string>("-")) {
      EXPECT_FALSE(app->Presence);
    } else {
      ASSERT_TRUE(app->Presence);
      EXPECT_EQ(app->Presence->discord_app_id, c.presence_id);
    }
    py::object obj = py::cast(app);
    EXPECT_TRUE(py::isinstance(obj.attr("reporter"), py::module_::import("vantle").attr("Reporter")));
    EXPECT_EQ(obj.attr("Presence").is_none(), !app->Presence);
    // Lets go of the Python wrapper, which shares ownership of the application, before the global
    // is restored and the case ends.
    obj = py::none();
    G().vantle = saved_app;
  }
}

}  // namespace
}  // namespace vantle
