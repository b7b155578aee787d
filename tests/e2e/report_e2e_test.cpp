// The start-up report sent by the real Game: once OpenGL is up with
// --auto-report, and as a condition for running with --only-run-with-report,
// against a report endpoint on a loopback address.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/capture.h"
#include "support/report_endpoint.h"
#include "support/test_paths.h"

namespace report_e2e_test_file {  // apart from the files it shares a unity unit with

using vantle::test::ReportEndpoint;
using vantle::test::runCommand;
using vantle::test::TempDir;

namespace {

// A host where nothing listens: an endpoint's address, closed again.
std::string deadHost() {
  ReportEndpoint gone(200, "1");
  return gone.host();
}

// Takes connections into its backlog and never answers them.
class SilentEndpoint {
 public:
  SilentEndpoint() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentEndpoint() { ::close(fd_); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1, port_ = 0;
};

class ReportE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    vantle::test::copyCheckoutFolder(VANTLE_FIXTURES_DIR + "/engine", tmp / "engine");
  }
  vantle::test::CommandResult game(const std::string& host, const std::string& args) {
    std::string env = "cd " + tmp.path() + " && HOME=" + tmp / "home" + " XDG_DATA_HOME=" + tmp / "xdg" +
                      " VANTLE_ENGINE_DIR=" + tmp / "engine" + " VANTLE_REPORT_HOST=" + host +
                      " VANTLE_REPORT_DEV_HOST=" + host + " ";
    return runCommand(env + VANTLE_GAME_BIN + " EngineTest enginetest --frames=3 " + args);
  }
  // Starts the game with no frame limit; the test ends it.
  pid_t startGame(const std::string& host, const std::string& args) {
    std::string cmd = "cd " + tmp.path() + " && HOME=" + tmp / "home" + " XDG_DATA_HOME=" + tmp / "xdg" +
                      " VANTLE_ENGINE_DIR=" + tmp / "engine" + " VANTLE_REPORT_HOST=" + host + " exec " +
                      VANTLE_GAME_BIN + " EngineTest enginetest " + args + " > " + tmp / "out.txt" + " 2>&1";
    const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    return pid;
  }
  TempDir tmp;
};

TEST_F(ReportE2E, AutoReportPostsTheMachineAndOpenGLFiguresWhileTheGameRuns) {
  ReportEndpoint endpoint(200, "1\n");
  // The game runs until the report has arrived (a game ended after a few
  // frames may end before an optional report is out).
  pid_t pid = startGame(endpoint.host(), "--auto-report --reportkey=k3y");
  ASSERT_GT(pid, 0);
  std::string request;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (request.find("report_data=") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    request = endpoint.request();
  }
  int status = 0;
  const bool still_running = waitpid(pid, &status, WNOHANG) == 0;
  ::kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  EXPECT_TRUE(still_running) << vantle::test::readFile(tmp / "out.txt");
  ASSERT_NE(request.find("POST /api/report-receiver "), std::string::npos) << request;
  auto report = endpoint.report();
  EXPECT_EQ(report["reportkey"], "k3y");
  EXPECT_EQ(report["platform"], "linux");
  ASSERT_TRUE(report.contains("openg_version")) << report.dump();
  EXPECT_FALSE(report["opengl"]["GL_RENDERER"].get<std::string>().empty());
  EXPECT_GE(report["opengl"]["GL_MAX_TEXTURE_SIZE"].get<int64_t>(), 1024);
}

TEST_F(ReportE2E, WithoutTheOptionsNothingIsSent) {
  ReportEndpoint endpoint(200, "1");
  auto r = game(endpoint.host(), "--print-report-debug");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("Sending data to"), std::string::npos) << r.output;
  EXPECT_EQ(endpoint.request(), "");
}

// What the game does with each answer, with the report optional and required.
TEST_F(ReportE2E, RequiredReportDecidesWhetherTheGameRuns) {
  struct Row {
    const char* name;
    int status;  // endpoint answer; 0: no server
    const char* body;
    const char* option;
    bool runs;
    const char* reason;
  } rows[] = {
      {"accepted, required", 200, "1\n", "--only-run-with-report", true, ""},
      {"answer 0, required", 200, "0", "--only-run-with-report", false, "status 200, answer '0'"},
      {"status 500, required", 500, "1", "--only-run-with-report", false, "status 500"},
      {"no server, required", 0, "", "--only-run-with-report", false, "Couldn't connect"},
      {"answer 0, optional", 200, "0", "--auto-report", true, ""},
      {"no server, optional", 0, "", "--auto-report", true, ""},
  };
  for (const auto& row : rows) {
    std::unique_ptr<ReportEndpoint> endpoint;
    std::string host = deadHost();
    if (row.status) {
      endpoint = std::make_unique<ReportEndpoint>(row.status, row.body);
      host = endpoint->host();
    }
    auto r = game(host, row.option);
    if (row.runs) {
      EXPECT_EQ(r.status, 0) << row.name << "\n" << r.output;
      EXPECT_NE(r.output.find("LOOP ENDED 3 updates"), std::string::npos) << row.name << "\n" << r.output;
      EXPECT_EQ(r.output.find("Exiting because reporting failed!"), std::string::npos) << row.name;
    } else {
      EXPECT_EQ(r.status, 1) << row.name << "\n" << r.output;
      auto line = r.output.find("Exiting because reporting failed!");
      ASSERT_NE(line, std::string::npos) << row.name << "\n" << r.output;
      EXPECT_NE(r.output.find(row.reason, line), std::string::npos) << row.name << "\n" << r.output;
      // Ended before the first frame: the state never updated.
      EXPECT_EQ(r.output.find("FIRST UPDATE"), std::string::npos) << row.name << "\n" << r.output;
    }
  }
}

// An optional report does not hold the game up: the endpoint never answers,
// and the frames run and the game ends while the post is still waiting (a
// game that waited would log the timeout before the loop's end).
TEST_F(ReportE2E, OptionalReportDoesNotHoldUpTheFrames) {
  SilentEndpoint endpoint;
  auto r = game(endpoint.host(), "--auto-report --print-report-debug");
  ASSERT_EQ(r.status, 0) << r.output;
  auto posting = r.output.find("posting report...");
  auto ended = r.output.find("LOOP ENDED 3 updates");
  ASSERT_NE(posting, std::string::npos) << r.output;
  ASSERT_NE(ended, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Report not accepted"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("data recv:"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace report_e2e_test_file
