// The matchmaker client's receive rules on their own: what reaches the game
// from lines a server or a peer sends, bad ones included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engineassets/online/matchmaker_lines.h"
#include "support/capture.h"

namespace vantle {
namespace {

using online::LinkSide;

struct Received {
  std::vector<std::string> mtypes;
  std::vector<std::string> sent;
};

Received feed(LinkSide side, const std::string& bytes) {
  Received r;
  online::MatchmakerLineHandler h(
      side, [&](Map m) { r.mtypes.push_back(m.at("mtype").asText()); },
      [&](const std::string& line) {
        r.sent.push_back(line);
        return true;
      });
  test::captureStdout([&] { h.feed(bytes.data(), bytes.size()); });
  return r;
}

std::string nestedArray(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(MatchmakerLines, PacketsNestedTooDeepAreSkippedAndTheConnectionLivesOn) {
  struct Case {
    const char* name;
    LinkSide side;
    std::string line;
    std::vector<std::string> mtypes;  // after the bad line, the good one's message
  } cases[] = {
      // Within the cap: handled as usual.
      {"server, shallow", LinkSide::Server,
       "{\"ptype\":\"user_list\",\"users\":" + nestedArray(online::MAX_PACKET_DEPTH - 1) + "}",
       {"server_user_list", "server_message"}},
      {"peer, shallow", LinkSide::Peer, "{\"ptype\":\"p\",\"a\":" + nestedArray(online::MAX_PACKET_DEPTH - 1) + "}",
       {"peer_packet", "peer_packet"}},
      // Too deep: skipped like a line that is not JSON. A line this deep
      // (well under the line cap) used to exhaust the receiving thread's stack.
      {"server, too deep", LinkSide::Server,
       "{\"ptype\":\"user_list\",\"users\":" + nestedArray(online::MAX_PACKET_DEPTH) + "}", {"server_message"}},
      {"server, far too deep", LinkSide::Server,
       "{\"ptype\":\"user_list\",\"users\":" + nestedArray(400000) + "}", {"server_message"}},
      {"peer, far too deep", LinkSide::Peer, "{\"ptype\":\"p\",\"a\":" + nestedArray(400000) + "}", {"peer_packet"}},
      // Brackets inside texts do not count.
      {"brackets in a text", LinkSide::Server,
       "{\"ptype\":\"server_message\",\"message\":\"" + std::string(1000, '[') + "\"}",
       {"server_message", "server_message"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string good = c.side == LinkSide::Server ? "{\"ptype\":\"server_message\",\"message\":\"after\"}"
                                                        : "{\"ptype\":\"after\"}";
    Received r = feed(c.side, c.line + "\n" + good + "\n");
    EXPECT_EQ(r.mtypes, c.mtypes);
  }
}

}  // namespace
}  // namespace vantle
