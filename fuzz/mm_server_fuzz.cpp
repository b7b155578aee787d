// libFuzzer target for the matchmaking server's handling of one connection
// (tools/vantle-matchmaker; see docs/fuzzing.md). A fresh server gets two
// clients over socket pairs: a well-behaved one that has introduced itself,
// and one that sends the fuzzer's bytes, cut into reads by the first byte.
// Whatever arrives, every line the server sends either client is a JSON
// packet with a "ptype", nothing escapes the server, and afterwards the
// well-behaved client is still answered.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/vantle-matchmaker/server.h"

using namespace vantle;

namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "mm_server_fuzz: %s\n", what.c_str());
  std::abort();
}

// The end of a socket pair a test client holds, and what it has received.
struct Peer {
  int fd = -1;
  std::string got;
  wire::LineSplitter lines{size_t(1) << 22};
  std::vector<std::string> packets;  // ptypes received

  void drain() {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return;
      for (const auto& line : lines.feed(buf, size_t(n))) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object() || !j.contains("ptype") || !j["ptype"].is_string())
          broken("the server sent a line that is not a packet: " + line.substr(0, 200));
        packets.push_back(j["ptype"].get<std::string>());
      }
    }
  }
  void write(const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) return;  // dropped by the server, or its buffer is full
      data += n;
      size -= size_t(n);
    }
  }
};

std::pair<int, int> socketPair() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) broken("socketpair failed");
  return {sv[0], sv[1]};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + size_t(data[0]) * 16;
  const char* bytes = reinterpret_cast<const char*>(data) + 1;
  const size_t n = size - 1;

  matchmaker::ServerOptions opts;
  opts.port = 0;
  opts.ping_interval = 1e6;
  opts.max_line = 2048;          // small, so the fuzzer reaches it
  opts.max_outgoing = 1 << 16;
  opts.verbose = false;
  matchmaker::Server server(opts);

  auto [good_server_end, good_fd] = socketPair();
  auto [bad_server_end, bad_fd] = socketPair();
  Peer good{good_fd}, bad{bad_fd};
  server.adopt(good_server_end, {"10.0.0.1", 1001});
  server.adopt(bad_server_end, {"10.0.0.2", 1002});
  const std::string intro = "{\"ptype\":\"intro\",\"name\":\"good\",\"game\":\"vantle\"}\n";
  good.write(intro.data(), intro.size());
  server.step(0);
  good.drain();

  for (size_t at = 0; at < n; at += step) {
    bad.write(bytes + at, std::min(step, n - at));
    server.step(0);
    good.drain();
    bad.drain();
  }
  server.step(0);
  good.drain();
  bad.drain();

  // The well-behaved client still gets an answer: a request to nobody.
  const size_t before = good.packets.size();
  const std::string ask = "{\"ptype\":\"request_connection\",\"to\":\"nobody\"}\n";
  good.write(ask.data(), ask.size());
  auto answered = [&] {
    for (size_t i = before; i < good.packets.size(); ++i)
      if (good.packets[i] == "server_message") return true;
    return false;
  };
  for (int round = 0; round < 4 && !answered(); ++round) {
    server.step(0);
    good.drain();
  }
  if (!answered()) broken("the well-behaved client got no answer after the other one's bytes");

  ::close(good_fd);
  ::close(bad_fd);
  return 0;
}
