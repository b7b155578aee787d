/*
 * Turns a received byte stream into queued messages, one JSON packet per line. Each completed line
 * is checked for depth, parsed and then treated by link side: peer packets pass on almost whole,
 * while server packets are translated through a fixed table or, for a ping, answered directly.
 * Text that cannot be decoded costs only its own line, but a packet that breaks the protocol
 * leaves through feed() as an exception.
 */
#include "engineassets/online/matchmaker_lines.h"

#include <vector>

#include "engineassets/data/helper.h"
#include "engineassets/online/json_value.h"

namespace vantle::online {

using nlohmann::json;

namespace {

Map message(const char* mtype) {
  Map m;
  m.set("mtype", mtype);
  return m;
}

std::string shorten(const std::string& s, size_t n = 200) {
  return s.size() <= n ? s : s.substr(0, n) + "...";
}

// Deepest nesting of arrays and objects in a JSON text, strings skipped.
// Stops counting once past the limit.
bool nestedDeeperThan(const std::string& text, size_t limit) {
  // Runs before the parser, so it counts brackets without checking that they match. With limit 2,
  // [[1]] passes, while [[[ returns true at its third bracket.
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash hides the next character, so an escaped quote does not end the string and
      // brackets after it stay uncounted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// The result refers into p, so p must outlive it.
const json& need(const json& p, const std::string& ptype, const char* field) {
  auto it = p.find(field);
  if (it == p.end()) throw MalformedPacket("'" + ptype + "' packet lacks field '" + field + "'");
  return *it;
}

// Server packets that become a message: ptype, mtype, then (packet field,
// message field) pairs.
struct Route {
  const char* ptype;
  const char* mtype;
  std::vector<std::pair<const char*, const char*>> fields;
};
const std::vector<Route>& routes() {
  static const std::vector<Route> r = {
      {"pub_address", "pub_address", {{"pub_address", "pub_address"}}},
      {"server_message", "server_message", {{"message", "message"}}},
      {"user_list", "server_user_list", {{"users", "users"}}},
      {"user_join", "server_user_join", {{"key", "key"}, {"name", "name"}}},
      {"user_left", "server_user_left", {{"key", "key"}, {"reason", "reason"}}},
      {"connection_requested", "peer_request", {{"from_client", "key"}}},
      {"connection_cancelled", "peer_request_cancel", {{"from_client", "key"}}},
      {"connection_rejected", "peer_request_reject", {{"from_client", "key"}}},
      {"peer_connection", "start_peer_connection", {{"authority", "authority"}, {"to", "to"}}},
  };
  return r;
}

}  // namespace

void MatchmakerLineHandler::feed(const char* data, size_t size) {
  for (const auto& line : splitter_.feed(data, size)) handleLine(line);
}

void MatchmakerLineHandler::handleLine(const std::string& line) {
  const bool server = side_ == LinkSide::Server;
  json p;
  try {
    if (nestedDeeperThan(line, MAX_PACKET_DEPTH))
      throw std::invalid_argument("nested deeper than " + std::to_string(MAX_PACKET_DEPTH) + " levels");
    p = json::parse(line);
  } catch (const std::exception& e) {
    G().log(server ? "JSON decode error" : "JSON decode error:", shorten(line), std::string(e.what()));
    return;
  }
  if (!p.is_object() || !p.contains("ptype")) throw MalformedPacket("packet without ptype: " + shorten(line));

  if (!server) {
    Value packet = jsonToValue(p);
    G().log(packet);
    const json& t = p["ptype"];
    if (t.is_string() && t.get<std::string>() == "handshake") {
      push_(message("handshake"));
      return;
    }
    Map m = packet.asMap();
    // Set after the conversion, so an mtype field sent by the peer does not choose the message.
    m.set("mtype", "peer_packet");
    push_(std::move(m));
    return;
  }

  const json& t = p["ptype"];
  // A ptype that is not text, like one absent from the table, is ignored and the connection goes
  // on.
  if (!t.is_string()) return;
  const std::string ptype = t.get<std::string>();
  if (ptype == "ping") {
    json pong = {{"ptype", "pong"}, {"sent_at", need(p, ptype, "sent_at")}, {"received_at", wire::wallClock()}};
    if (!send_(wire::encodeLine(pong))) throw std::runtime_error("could not send pong");
    return;
  }
  for (const auto& r : routes()) {
    if (ptype != r.ptype) continue;
    Map m = message(r.mtype);
    // A missing field throws before the push, so no half-filled message is queued. For example,
    // connection_requested with from_client K becomes mtype peer_request with key K.
    for (const auto& [from, to] : r.fields) m.set(to, jsonToValue(need(p, ptype, from)));
    push_(std::move(m));
    return;
  }
}

}  // namespace vantle::online
