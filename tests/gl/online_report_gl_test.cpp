// The diagnostic report's OpenGL figures from a real context, as the
// endpoint decodes them from the posted form.
#include <gtest/gtest.h>

#include "engineassets/online/report.h"
#include "engineassets/data/velapp.h"
#include "tests/gl/render_support.h"
#include "tests/support/report_endpoint.h"

namespace vantle {
namespace {

TEST(ReportOpenGLContext, PostedReportCarriesTheDriverFigures) {
  test::GLWindow::get().initState();
  test::ReportEndpoint endpoint(200, "1");
  ASSERT_NE(endpoint.host().find(":8080"), std::string::npos);
  Reporter r(LaunchArgs{}, "linux");
  r.host = endpoint.host();
  ASSERT_TRUE(r.sendReportHome(true));

  nlohmann::json report = endpoint.report();
  const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  EXPECT_EQ(report["openg_version"], version);
  ASSERT_TRUE(report["opengl"].is_object()) << report.dump();
  const auto& gl = report["opengl"];
  EXPECT_EQ(gl["GL_VENDOR"], reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
  EXPECT_EQ(gl["GL_RENDERER"], reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  EXPECT_FALSE(gl["GL_SHADING_LANGUAGE_VERSION"].get<std::string>().empty());
  // Limits the engine relies on: at least 16 texture units (the texture
  // table's limit) and a texture side of at least 1024.
  EXPECT_GE(gl["GL_MAX_TEXTURE_IMAGE_UNITS"].get<int64_t>(), 16);
  EXPECT_GE(gl["GL_MAX_TEXTURE_SIZE"].get<int64_t>(), 1024);
  EXPECT_NE(gl["GL_EXTENSIONS"].get<std::string>().find("GL_"), std::string::npos);
  // Report queries must not leave a GL error for the game's next check.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(ReportOpenGLContext, WithoutOpenGLDataTheContextIsNotRead) {
  test::GLWindow::get().initState();
  test::ReportEndpoint endpoint(200, "1");
  Reporter r(LaunchArgs{}, "linux");
  r.host = endpoint.host();
  ASSERT_TRUE(r.sendReportHome(false));
  nlohmann::json report = endpoint.report();
  EXPECT_FALSE(report.contains("opengl"));
  EXPECT_FALSE(report.contains("openg_version"));
}

}  // namespace
}  // namespace vantle
