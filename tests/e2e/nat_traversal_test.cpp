// Two players behind their own address translators meet through the real
// vantle-matchmaker and connect to each other directly through both
// translators (tests/e2e/natlab.sh builds the networks in namespaces).
// Where namespaces or iptables are missing the test is skipped (and .ci/run
// says so); with VANTLE_NATLAB_REQUIRED=1, where the lab is expected to
// work, that is a failure instead.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/test_paths.h"

namespace nat_traversal_test_file {  // apart from the files it shares a unity unit with

namespace {

using nlohmann::json;

std::vector<json> messages(const std::string& out) {
  std::vector<json> r;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("message ", 0) == 0) r.push_back(json::parse(line.substr(8)));
  return r;
}

const json* first(const std::vector<json>& ms, const std::string& mtype) {
  for (const auto& m : ms)
    if (m.value("mtype", "") == mtype) return &m;
  return nullptr;
}

std::vector<json> peerPackets(const std::vector<json>& ms) {
  std::vector<json> r;
  for (const auto& m : ms)
    if (m.value("mtype", "") == "peer_packet") r.push_back(m);
  return r;
}

TEST(NatTraversal, PlayersBehindTwoTranslatorsConnectDirectly) {
  vantle::test::TempDir work;
  std::string script = std::string(VANTLE_SOURCE_DIR) + "/tests/e2e/natlab.sh";
  std::string mm = std::string(VANTLE_BUILD_DIR) + "/tools/vantle-matchmaker/vantle-matchmaker";
  std::string cmd = "bash '" + script + "' '" + mm + "' '" + VANTLE_TOOL_BIN + "' '" + work.path() + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string log;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) log.append(buf, n);
  int status = ::pclose(p);
  int rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (rc == 77) {
    const char* required = std::getenv("VANTLE_NATLAB_REQUIRED");
    if (required && *required && std::string(required) != "0")
      FAIL() << "the NAT lab cannot be built here, and VANTLE_NATLAB_REQUIRED is set:\n" << log;
    GTEST_SKIP() << log;
  }
  ASSERT_EQ(rc, 0) << log;

  auto a = messages(vantle::test::readFile(work.path() + "/a.out"));
  auto b = messages(vantle::test::readFile(work.path() + "/b.out"));

  // Each player's own end is the private address; the server saw the
  // translator's address.
  struct Side {
    const char* who;
    const std::vector<json>& ms;
    const char* pub_host;
    const char* peer_host;
    bool authority;
  };
  for (const Side& s : {Side{"ann", a, "198.51.100.2", "198.51.100.3", true},
                        Side{"bea", b, "198.51.100.3", "198.51.100.2", false}}) {
    SCOPED_TRACE(s.who);
    const json* conn = first(s.ms, "server_connected");
    ASSERT_NE(conn, nullptr) << log;
    EXPECT_EQ((*conn)["priv_address"][0], "10.0.0.2");
    const json* pub = first(s.ms, "pub_address");
    ASSERT_NE(pub, nullptr) << log;
    EXPECT_EQ(pub->at("pub_address")[0], s.pub_host);
    const json* start = first(s.ms, "start_peer_connection");
    ASSERT_NE(start, nullptr) << log;
    EXPECT_EQ(start->at("to")[0], s.peer_host);
    EXPECT_EQ(start->at("authority"), s.authority);
    EXPECT_NE(first(s.ms, "handshake"), nullptr) << log;
  }

  auto fromBea = peerPackets(a);
  ASSERT_EQ(fromBea.size(), 2u) << log;
  EXPECT_EQ(fromBea[0]["ptype"], "message");
  EXPECT_EQ(fromBea[0]["message"], "hello from bea");
  EXPECT_EQ(fromBea[1]["ptype"], "move");
  EXPECT_EQ(fromBea[1]["x"], 2);
  auto fromAnn = peerPackets(b);
  ASSERT_EQ(fromAnn.size(), 2u) << log;
  EXPECT_EQ(fromAnn[0]["message"], "hello from ann");
  EXPECT_EQ(fromAnn[1]["x"], 1);
}

}  // namespace
}  // namespace nat_traversal_test_file
