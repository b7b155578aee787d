// The diagnostic report against a small HTTP endpoint on a loopback address.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "engineassets/online/report.h"
#include "engineassets/data/velapp.h"
#include "tests/support/capture.h"
#include "tests/unit/online_test_support.h"
#include "tests/support/report_endpoint.h"

namespace vantle {
namespace {

using nlohmann::json;
using test::ReportEndpoint;
using namespace std::chrono_literals;

// Tests the static helpers of Reporter directly, and sendReportHome against a ReportEndpoint that
// answers with a chosen status and body. A sending test builds a Reporter from launch options,
// points its host at the endpoint and sends, then checks the return value, the captured request
// and the recorded exits. ReportTest replaces the process-wide exit hook while each of its tests
// runs, so a path that would end the process shows up as a status in a vector instead.
LaunchArgs args(std::vector<std::pair<std::string, OptionValue>> keyed) {
  LaunchArgs a;
  a.keyed = std::move(keyed);
  return a;
}

// Records exits instead of ending the test process.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = processExit();
    // The hook captures this, so it must not outlive the fixture; TearDown puts the saved one
    // back. Since it returns, the code after an exit call keeps running, and sendReportHome can
    // still hand false to the test.
    processExit() = [this](int status) { exits.push_back(status); };
  }
  void TearDown() override { processExit() = saved_; }
  std::vector<int> exits;
  ExitFn saved_;
};

TEST(ReportMemory, ReadableMemoryTexts) {
  // The value is divided by 1024 until it fits a unit: 1536 / 1024 gives 1.5KiB, while 1023 stays
  // in bytes. Negative values scale by their size and keep the sign. Yi is the last unit, so
  // 1024^9 reads 1024.0YiB.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0.0B"},
      {512, "512.0B"},
      {1023, "1023.0B"},
      {1024, "1.0KiB"},
      {1536, "1.5KiB"},
      {8.0 * 1024 * 1024 * 1024 * 0.975, "7.8GiB"},
      {-2048, "-2.0KiB"},
      {std::pow(1024.0, 7) * 3, "3.0ZiB"},
      {std::pow(1024.0, 8) * 5, "5.0YiB"},
      {std::pow(1024.0, 9), "1024.0YiB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(Reporter::readableMemory(n), text) << n;
}

TEST(ReportHosts, PlainHttpOnlyForLocalDevelopmentHosts) {
  struct Case {
    std::string host, dev;
    bool plain;
  };
  // The development name must match the whole host: "devbox" does not cover devbox.example.com.
  // Port 80 alone does not make a host plain.
  const std::vector<Case> cases = {
      {"localhost:8000", "", true},      {"127.0.0.1:8080", "", true},
      {"reports.example.com", "", false}, {"reports.example.com:443", "", false},
      {"devbox", "devbox", true},         {"devbox.example.com", "devbox", false},
      {"example.com:80", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Reporter::isLocalDevHost(c.host, c.dev), c.plain) << c.host;
}

TEST(ReportLocale, LanguagePartOfTheLocale) {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"};
  // An empty optional marks a variable that was not set, which differs from one set to an empty
  // text, so the loop at the end can restore both states exactly.
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::optional<std::string> lang;
  };
  // The language ends at the first '.', '@' or ':', so de_DE@euro gives de_DE. LC_ALL wins over
  // LANG, and the C and POSIX locales count as no language.
  const std::vector<Case> cases = {
      {{{"LANG", "en_GB.UTF-8"}}, "en_GB"},
      {{{"LC_ALL", "de_DE@euro"}, {"LANG", "en_GB.UTF-8"}}, "de_DE"},
      {{{"LANGUAGE", "fr_FR:en"}}, "fr_FR"},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LANG", "POSIX"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // All four names are cleared for each case, or a value from the machine or from the case
    // before could decide the result.
    for (const char* n : names) ::unsetenv(n);
    for (const auto& [k, v] : c.env) ::setenv(k, v, 1);
    EXPECT_EQ(Reporter::localeLanguage(), c.lang);
  }
  for (size_t i = 0; i < 4; ++i) {
    if (saved[i])
      ::setenv(names[i], saved[i]->c_str(), 1);
    else
      ::unsetenv(names[i]);
  }
}

TEST_F(ReportTest, AcceptedReportCarriesTheMachineFigures) {
  ReportEndpoint endpoint(200, "1\n");
  Reporter r(args({}), "linux");
  r.host = endpoint.host();
  EXPECT_NE(r.host.find(":8080"), std::string::npos);
  EXPECT_TRUE(r.sendReportHome(false));
  EXPECT_TRUE(exits.empty());

  const std::string req = endpoint.request();
  // rfind with position 0 can match only at the start, so this is a "starts with" check.
  EXPECT_EQ(req.rfind("POST /api/report-receiver HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("Content-type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  EXPECT_NE(req.find("Accept: text/plain\r\n"), std::string::npos);
  json report = endpoint.report();
  EXPECT_EQ(report["reportkey"], "dev");
  EXPECT_EQ(report["platform"], "linux");
  // The empty alternative admits plain bytes such as "512.0B"; the others need one prefix before
  // the B.
  const std::regex mem("-?\\d+\\.\\d(|Ki|Mi|Gi|Ti|Pi|Ei|Zi|Yi)B");
  for (const char* k : {"mem_RAM_total", "mem_RAM_available", "mem_RAM_vantle_used_phys",
                        "mem_RAM_vantle_used_virt"}) {
    // Indexing a missing field yields null, so this stops the test before get<std::string>() would
    // throw on it.
    ASSERT_TRUE(report[k].is_string()) << k;
    EXPECT_TRUE(std::regex_match(report[k].get<std::string>(), mem)) << report[k];
  }
  EXPECT_TRUE(report.contains("lang"));
  // Without OpenGL data, and only macOS and Windows send processor and system fields.
  for (const char* k : {"opengl", "openg_version", "cpu_deep", "cpu_uuid", "os_version"})
    EXPECT_FALSE(report.contains(k)) << k;
}

TEST_F(ReportTest, ReportKeyComesFromTheLaunchOptionThenTheCaller) {
  struct Case {
    LaunchArgs launch;
    std::optional<std::string> caller;
    std::string key;
  };
  // The last case supplies both keys, and the launch option wins. With neither, the key is "dev".
  const std::vector<Case> cases = {
      {args({}), std::nullopt, "dev"},
      {args({}), "from-caller", "from-caller"},
      {args({{"reportkey", std::string("from-args")}}), "from-caller", "from-args"},
  };
  for (const auto& c : cases) {
    ReportEndpoint endpoint(200, "1");
    Reporter r(c.launch, "linux");
    r.host = endpoint.host();
    EXPECT_TRUE(r.sendReportHome(false, c.caller));
    EXPECT_EQ(endpoint.report()["reportkey"], c.key);
  }
}

TEST_F(ReportTest, TheReportKeyNeverReachesTheConsole) {
  ReportEndpoint endpoint(200, "1");
  Reporter r(args({{"reportkey", std::string("s3cr3t-key")}, {"print-report-debug", true}}), "linux");
  r.host = endpoint.host();
  EXPECT_TRUE(r.print_report_info);
  std::string out = test::captureStdout([&] { EXPECT_TRUE(r.sendReportHome(false)); });
  // These two lines prove that the debug output was really printed; without them, the missing key
  // below would show nothing.
  EXPECT_NE(out.find("Sending data to"), std::string::npos);
  EXPECT_NE(out.find("data recv:"), std::string::npos);
  EXPECT_EQ(out.find("s3cr3t-key"), std::string::npos);
}

TEST_F(ReportTest, OnlyRunWithReportEndsTheProcessUnlessAccepted) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool accepted;
  };
  // Acceptance needs status 200 and a body that is exactly "1" apart from the line break: "11"
  // fails, and so does "1" with status 500.
  const std::vector<Case> cases = {
      {"one and a line break", 200, "1\r\n", true},
      {"zero", 200, "0", false},
      {"server error", 500, "1", false},
      {"empty", 200, "", false},
      {"one among others", 200, "11", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool only : {false, true}) {
      // The fixture lives through the whole test, so statuses from the run before must be dropped.
      exits.clear();
      ReportEndpoint endpoint(c.status, c.body);
      Reporter r(only ? args({{"only-run-with-report", true}}) : args({}), "linux");
      r.host = endpoint.host();
      std::string out = test::captureStdout([&] { EXPECT_EQ(r.sendReportHome(false), c.accepted); });
      if (only && !c.accepted) {
        EXPECT_EQ(exits, std::vector<int>{1});
        EXPECT_NE(out.find("Exiting because reporting failed!"), std::string::npos);
      } else {
        EXPECT_TRUE(exits.empty());
      }
    }
  }
}

TEST_F(ReportTest, UnreachableHostFailsQuietlyOrEndsTheProcess) {
  int port;
  {
    // The server takes a free port and closes it at the end of this scope, which leaves a port
    // where nobody listens.
    test::FakeServer gone;
    port = gone.port();
  }
  for (bool only : {false, true}) {
    exits.clear();
    Reporter r(only ? args({{"only-run-with-report", true}}) : args({}), "linux");
    // Naming the same host as the development host lets a port picked by the system pass as a
    // plain HTTP one.
    r.dev_host = "127.0.0.1:" + std::to_string(port);
    r.host = r.dev_host;
    std::string out = test::captureStdout([&] { EXPECT_FALSE(r.sendReportHome(false)); });
    EXPECT_EQ(exits, only ? std::vector<int>{1} : std::vector<int>{});
    EXPECT_EQ(out.find("Exiting") != std::string::npos, only);
  }
}

TEST_F(ReportTest, OtherHostsAreOnlyReachedOverVerifiedHttps) {
  // A plain HTTP endpoint on a port that is not a development one: the client
  // must open TLS, so no form ever arrives and the report is not accepted.
  ReportEndpoint endpoint(200, "1", 0);
  Reporter r(args({}), "linux");
  r.host = endpoint.host();
  r.timeout_seconds = 10;
  EXPECT_FALSE(Reporter::isLocalDevHost(r.host, r.dev_host));
  EXPECT_FALSE(r.sendReportHome(false));
  const std::string req = endpoint.request();
  // An empty capture would also lack the form, so the check for report_data means something only
  // once bytes have arrived.
  ASSERT_FALSE(req.empty());
  EXPECT_EQ(req[0], '\x16');  // a TLS handshake record
  EXPECT_EQ(req.find("report_data"), std::string::npos);
}

TEST_F(ReportTest, TheHostIsASetting) {
  ::setenv("VANTLE_REPORT_HOST", "reports.invalid:8080", 1);
  ::setenv("VANTLE_REPORT_DEV_HOST", "devbox", 1);
  // The variables are unset right after this line, so the values checked below must have been read
  // during construction. The second Reporter then shows the default.
  Reporter r(args({}), "linux");
  ::unsetenv("VANTLE_REPORT_HOST");
  ::unsetenv("VANTLE_REPORT_DEV_HOST");
  EXPECT_EQ(r.host, "reports.invalid:8080");
  EXPECT_EQ(r.dev_host, "devbox");
  EXPECT_EQ(Reporter(args({}), "linux").host, "localhost:8000");
}

TEST(ReportOpenGL, NoContextMeansNoOpenGLData) {
  EXPECT_TRUE(Reporter::openGLReport().empty());
  // A false result must also leave the map untouched.
  Map r;
  EXPECT_FALSE(addOpenGLReportFields(r));
  EXPECT_TRUE(r.empty());
}

}  // namespace
}  // namespace vantle
