// What a matchmaker connection does with the bytes it receives, apart from
// the socket: split them into lines, decode each as a packet and turn it into
// messages for the main thread (or, for a server "ping", a "pong" line sent
// straight back). The receive loop owns the socket; this owns the rules.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "engineassets/online/wire.h"
#include "engineassets/data/value.h"

namespace vantle::online {

enum class LinkSide { Server, Peer };

// A packet that breaks the protocol (no ptype, a field its type needs is
// missing): the connection ends.
class MalformedPacket : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Packets nested deeper than this are refused as undecodable lines: turning
// them into values would only exhaust the receiving thread's stack.
constexpr size_t MAX_PACKET_DEPTH = 256;

class MatchmakerLineHandler {
 public:
  using Push = std::function<void(Map)>;
  using SendLine = std::function<bool(const std::string&)>;
  MatchmakerLineHandler(LinkSide side, Push push, SendLine send, size_t max_line = wire::MAX_PENDING_LINE)
      : side_(side), push_(std::move(push)), send_(std::move(send)), splitter_(max_line) {}

  // Handles every line this chunk completes, in order. Lines that are not
  // JSON are logged and skipped. Throws wire::LineTooLong, MalformedPacket,
  // or std::runtime_error when a pong cannot be sent; each ends the
  // connection.
  void feed(const char* data, size_t size);
  void handleLine(const std::string& line);

 private:
  LinkSide side_;
  Push push_;
  SendLine send_;
  wire::LineSplitter splitter_;
};

}  // namespace vantle::online
