// The diagnostic report against a small HTTP endpoint on a loopback address.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "engineassets/online/report.h"
#include "engineassets/velapp.h"
#include "tests/support/capture.h"
#include "tests/unit/online_test_support.h"

namespace vantle {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string urlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Answers one POST per connection with a fixed status and body, and keeps
// what it was sent. Listens on a random 127.x.y.z so port 8080 is free.
class ReportEndpoint {
 public:
  ReportEndpoint(int status, std::string body, int port = 8080) : status_(status), body_(std::move(body)) {
    std::mt19937 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 20 && lfd_ < 0; ++attempt) {
      address_ = "127." + std::to_string(rng() % 250 + 1) + "." + std::to_string(rng() % 250 + 1) +
                 "." + std::to_string(rng() % 250 + 2);
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      ::inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0) {
        lfd_ = fd;
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
      } else {
        ::close(fd);
      }
    }
    if (lfd_ < 0) throw std::runtime_error("no loopback address free for the endpoint");
    thread_ = std::thread([this] { serve(); });
  }
  ~ReportEndpoint() {
    quit_ = true;
    thread_.join();
    ::close(lfd_);
  }
  std::string host() const { return address_ + ":" + std::to_string(port_); }
  std::string request() {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
  }
  // The report as the endpoint decoded it from the form.
  json report() {
    std::string r = request();
    auto body = r.substr(r.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.rfind("report_data=", 0), 0u) << body;
    EXPECT_EQ(body.find('&'), std::string::npos);
    return json::parse(urlDecode(body.substr(std::string("report_data=").size())));
  }

 private:
  void serve() {
    while (!quit_) {
      pollfd p{lfd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string req;
      auto end = std::chrono::steady_clock::now() + 5s;
      size_t want = std::string::npos;
      while (std::chrono::steady_clock::now() < end) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, size_t(n));
        auto head = req.find("\r\n\r\n");
        if (head != std::string::npos && want == std::string::npos) {
          std::smatch m;
          std::string headers = req.substr(0, head);
          if (std::regex_search(headers, m, std::regex("Content-Length: *(\\d+)", std::regex::icase)))
            want = head + 4 + std::stoul(m[1]);
          else
            want = head + 4;
        }
        if (want != std::string::npos && req.size() >= want) break;
        if (!req.empty() && req[0] == '\x16') break;  // a TLS hello, not HTTP
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        request_ = req;
      }
      std::string resp = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: text/plain\r\n" +
                         "Content-Length: " + std::to_string(body_.size()) +
                         "\r\nConnection: close\r\n\r\n" + body_;
      if (req.empty() || req[0] != '\x16') ::send(fd, resp.data(), resp.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }
  int status_;
  std::string body_;
  std::string address_;
  int lfd_ = -1, port_ = 0;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  std::string request_;
};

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
    processExit() = [this](int status) { exits.push_back(status); };
  }
  void TearDown() override { processExit() = saved_; }
  std::vector<int> exits;
  ExitFn saved_;
};

TEST(ReportMemory, ReadableMemoryTexts) {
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
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::optional<std::string> lang;
  };
  const std::vector<Case> cases = {
      {{{"LANG", "en_GB.UTF-8"}}, "en_GB"},
      {{{"LC_ALL", "de_DE@euro"}, {"LANG", "en_GB.UTF-8"}}, "de_DE"},
      {{{"LANGUAGE", "fr_FR:en"}}, "fr_FR"},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LANG", "POSIX"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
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
  EXPECT_EQ(req.rfind("POST /api/report-receiver HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("Content-type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  EXPECT_NE(req.find("Accept: text/plain\r\n"), std::string::npos);
  json report = endpoint.report();
  EXPECT_EQ(report["reportkey"], "dev");
  EXPECT_EQ(report["platform"], "linux");
  const std::regex mem("-?\\d+\\.\\d(|Ki|Mi|Gi|Ti|Pi|Ei|Zi|Yi)B");
  for (const char* k : {"mem_RAM_total", "mem_RAM_available", "mem_RAM_vantle_used_phys",
                        "mem_RAM_vantle_used_virt"}) {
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
    test::FakeServer gone;
    port = gone.port();
  }
  for (bool only : {false, true}) {
    exits.clear();
    Reporter r(only ? args({{"only-run-with-report", true}}) : args({}), "linux");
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
  ASSERT_FALSE(req.empty());
  EXPECT_EQ(req[0], '\x16');  // a TLS handshake record
  EXPECT_EQ(req.find("report_data"), std::string::npos);
}

TEST_F(ReportTest, TheHostIsASetting) {
  ::setenv("VANTLE_REPORT_HOST", "reports.invalid:8080", 1);
  ::setenv("VANTLE_REPORT_DEV_HOST", "devbox", 1);
  Reporter r(args({}), "linux");
  ::unsetenv("VANTLE_REPORT_HOST");
  ::unsetenv("VANTLE_REPORT_DEV_HOST");
  EXPECT_EQ(r.host, "reports.invalid:8080");
  EXPECT_EQ(r.dev_host, "devbox");
  EXPECT_EQ(Reporter(args({}), "linux").host, "localhost:8000");
}

TEST(ReportOpenGL, NoContextMeansNoOpenGLData) {
  EXPECT_TRUE(Reporter::openGLReport().empty());
  Map r;
  EXPECT_FALSE(addOpenGLReportFields(r));
  EXPECT_TRUE(r.empty());
}

}  // namespace
}  // namespace vantle
