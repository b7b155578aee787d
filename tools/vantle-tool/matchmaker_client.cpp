// vantle-tool matchmaker-client --name=NAME [options]
//
// A scriptable game client built on the engine's own MatchmakerConnection,
// for trying a matchmaking server (and the networks between players) without
// starting a game. It pumps check() once every 16 ms like a frame loop and
// prints every message it gets as one line: `message {json}`. The engine's
// console lines go to standard error.
//
//   --host=H --port=N   the server (default: the matchmaker settings)
//   --request=NAME      ask the first user called NAME for a connection
//   --accept            accept the first connection request
//   --say=TEXT          once the peer link is up, `say` TEXT
//   --send=JSON         once the peer link is up, send this packet (an object)
//   --expect=N          done after N packets from the peer (default 2)
//   --linger=SECONDS    keep the link open this long after being done (default 1),
//                       so the peer can still read what we sent
//   --timeout=SECONDS   give up after this long (default 20)
//
// Exit status 0 when the peer link came up and N peer packets arrived,
// 1 otherwise (timeout, refused, link lost), 2 for wrong arguments.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engineassets/online/json_value.h"
#include "engineassets/online/matchmaker.h"
#include "tools/vantle-tool/tool.h"

namespace {

using namespace std::chrono_literals;
using vantle::Map;
using vantle::Value;

const char* kUsage =
    "usage: vantle-tool matchmaker-client --name=NAME [--host=H] [--port=N] [--request=NAME] "
    "[--accept] [--say=TEXT] [--send=JSON] [--expect=N] [--linger=SECONDS] [--timeout=SECONDS]\n";

const char* kMessageTypes[] = {
    "server_connected",  "pub_address",          "server_message",         "server_user_list",
    "server_user_join",  "server_user_left",     "peer_request",           "peer_request_cancel",
    "peer_request_reject", "start_peer_connection", "handshake",           "peer_packet",
    "server_disconnected", "peer_disconnected",
};

bool takeValue(const std::string& arg, const char* name, std::string& out) {
  std::string prefix = std::string("--") + name + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  out = arg.substr(prefix.size());
  return true;
}

// Result lines go to the real standard output; the engine's console lines
// (which write to stdout) are sent to standard error for the run.
class Output {
 public:
  Output() : fd_(::dup(1)) { ::dup2(2, 1); }
  ~Output() {
    std::fflush(stdout);
    ::dup2(fd_, 1);
    ::close(fd_);
  }
  void line(const std::string& text) {
    std::fflush(stdout);
    std::string l = text + "\n";
    const char* p = l.data();
    size_t left = l.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n <= 0) return;
      p += n;
      left -= size_t(n);
    }
  }

 private:
  int fd_;
};

int matchmakerClient(const std::vector<std::string>& args) {
  std::string name, host, port_text, request, say, send_text, expect_text = "2", timeout_text = "20",
                                                               linger_text = "1";
  bool accept = false;
  for (const auto& a : args) {
    if (takeValue(a, "name", name) || takeValue(a, "host", host) || takeValue(a, "port", port_text) ||
        takeValue(a, "request", request) || takeValue(a, "say", say) || takeValue(a, "send", send_text) ||
        takeValue(a, "expect", expect_text) || takeValue(a, "timeout", timeout_text) ||
        takeValue(a, "linger", linger_text))
      continue;
    if (a == "--accept") {
      accept = true;
      continue;
    }
    std::fprintf(stderr, "vantle-tool matchmaker-client: unknown argument '%s'\n%s", a.c_str(), kUsage);
    return 2;
  }
  if (name.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  int expect = 0;
  double timeout = 0, linger = 0;
  std::optional<int> port;
  try {
    expect = std::stoi(expect_text);
    timeout = std::stod(timeout_text);
    linger = std::stod(linger_text);
    if (!port_text.empty()) port = std::stoi(port_text);
  } catch (const std::exception&) {
    std::fprintf(stderr, "vantle-tool matchmaker-client: --port, --expect, --linger and --timeout take numbers\n");
    return 2;
  }
  std::optional<Map> packet;
  if (!send_text.empty()) {
    try {
      Value v = vantle::online::jsonToValue(nlohmann::json::parse(send_text));
      if (!v.isMap()) throw std::runtime_error("not an object");
      packet = v.asMap();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vantle-tool matchmaker-client: --send needs a JSON object: %s\n", e.what());
      return 2;
    }
  }

  Output out;
  bool requested = false, accepted = false, linked = false, lost = false;
  int received = 0;
  std::unique_ptr<vantle::MatchmakerConnection> conn;

  vantle::MatchmakerConnection::Options opts;
  opts.name = name;
  if (!host.empty()) opts.host = host;
  opts.port = port;
  for (const char* mtype : kMessageTypes) {
    opts.callbacks[std::string("on") + mtype] = [&, mtype = std::string(mtype)](const Map& m,
                                                                                const vantle::Key&) {
      out.line("message " + vantle::online::valueToJson(Value(m)).dump());
      auto requestFrom = [&](const Value& user) {
        if (requested || request.empty() || !user.isMap()) return;
        const Value* n = user.asMap().find("name");
        const Value* k = user.asMap().find("key");
        if (n && k && n->isText() && n->asText() == request) {
          requested = true;
          conn->send(Map{{"ptype", "request_connection"}, {"to", *k}});
        }
      };
      if (mtype == "server_user_list") {
        if (const Value* users = m.find("users"); users && users->isList())
          for (const auto& u : users->asList()) requestFrom(u);
      } else if (mtype == "server_user_join") {
        requestFrom(Value(m));
      } else if (mtype == "peer_request") {
        if (accept && !accepted) {
          accepted = true;
          conn->send(Map{{"ptype", "accept_connection"}, {"to", m.at("key")}});
        }
      } else if (mtype == "handshake") {
        linked = true;
        if (!say.empty()) conn->say(say);
        if (packet) conn->send(*packet);
      } else if (mtype == "peer_packet") {
        ++received;
      } else if (mtype == "peer_disconnected" || (mtype == "server_disconnected" && !conn->matched)) {
        lost = true;
      } else if (mtype == "peer_request_reject") {
        lost = true;
      }
    };
  }

  try {
    conn = std::make_unique<vantle::MatchmakerConnection>(std::move(opts));
  } catch (const vantle::MatchmakerConnectError& e) {
    out.line(std::string("failed ") + e.what());
    return 1;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    conn->check();
    if (linked && received >= expect) break;
    if (lost) break;
    std::this_thread::sleep_for(16ms);
  }
  bool ok = linked && received >= expect;
  if (ok) {
    // Stay on the line a moment so the peer reads what we sent before our
    // end closes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(linger);
    while (std::chrono::steady_clock::now() < until) {
      conn->check();
      std::this_thread::sleep_for(16ms);
    }
  }
  out.line(ok ? "done" : (lost ? "failed link lost" : "failed timeout"));
  conn->stop();
  return ok ? 0 : 1;
}

vantle::tool::Command cmd("matchmaker-client",
                          "--name=NAME [--request=NAME | --accept] [--say=TEXT] [--send=JSON]: meet another "
                          "player through a matchmaking server and talk to them directly",
                          &matchmakerClient);

}  // namespace
