// libFuzzer target for the matchmaker client's receive side (see
// docs/fuzzing.md): the bytes a server or a peer sends, through the same line
// handler the connection's threads use. The first byte picks the side and
// how the rest is cut into reads. Any input may end the connection, but only
// with the handler's own errors (a line too long, a malformed packet); every
// message queued for the game carries a known "mtype", every line sent back
// is a "pong" in JSON, and cutting the same bytes into other reads changes
// nothing that the connection lives to see.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engineassets/online/matchmaker_lines.h"

using namespace vantle;
using namespace vantle::online;

namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "mm_client_fuzz: %s\n", what.c_str());
  std::abort();
}

// A small line limit, so that the fuzzer reaches it.
constexpr size_t kMaxLine = 2048;

struct Outcome {
  std::vector<std::string> mtypes;
  std::vector<std::string> sent;
  std::string ended;  // the error that ended the connection, if any
};

Outcome feedAll(LinkSide side, const std::string& bytes, size_t step) {
  Outcome o;
  MatchmakerLineHandler h(
      side,
      [&](Map m) {
        const Value* t = m.find(Key("mtype"));
        if (!t || !t->isText()) broken("message without mtype");
        o.mtypes.push_back(t->asText());
      },
      [&](const std::string& line) {
        o.sent.push_back(line);
        return true;
      },
      kMaxLine);
  try {
    for (size_t at = 0; at < bytes.size(); at += step) h.feed(bytes.data() + at, std::min(step, bytes.size() - at));
  } catch (const wire::LineTooLong& e) {
    o.ended = e.what();
  } catch (const MalformedPacket& e) {
    o.ended = e.what();
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The handler logs every peer packet and every line that is not JSON.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const LinkSide side = (data[0] & 1) ? LinkSide::Peer : LinkSide::Server;
  const size_t step = 1 + (data[0] >> 1);
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  static const std::set<std::string> server_types = {
      "pub_address",      "server_message",      "server_user_list",    "server_user_join",
      "server_user_left", "peer_request",        "peer_request_cancel", "peer_request_reject",
      "start_peer_connection"};
  Outcome cut = feedAll(side, bytes, step);
  for (const auto& t : cut.mtypes) {
    bool known = side == LinkSide::Server ? server_types.count(t) != 0 : (t == "handshake" || t == "peer_packet");
    if (!known) broken("unknown message type " + t);
  }
  for (const auto& line : cut.sent) {
    if (side == LinkSide::Peer) broken("the peer side answered a packet");
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.value("ptype", "") != "pong" || line.back() != '\n')
      broken("sent something other than a pong line: " + line);
  }
  // The same bytes in one read end the same way and, when the connection
  // lives on, give the same messages and answers. (Lines that came in the
  // read that ended the connection may be dropped with it.)
  Outcome whole = feedAll(side, bytes, bytes.size() + 1);
  if (whole.ended.empty() != cut.ended.empty())
    broken("cutting the bytes into reads changed whether the connection ends: " + whole.ended + " / " + cut.ended);
  if (whole.ended.empty() && (whole.mtypes != cut.mtypes || whole.sent.size() != cut.sent.size()))
    broken("cutting the bytes into reads changed what was handled");
  return 0;
}
