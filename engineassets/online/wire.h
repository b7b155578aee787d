// Line-framed JSON over TCP, shared by the matchmaker client and the
// vantle-matchmaker server. No engine dependencies: the server builds this
// file on its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantle::wire {

// Longest line we accept, finished or not. Anything longer is a peer trying
// to make us buffer without end.
constexpr size_t MAX_PENDING_LINE = size_t(1) << 20;

class LineTooLong : public std::runtime_error {
 public:
  explicit LineTooLong(size_t limit);
};

// Splits a byte stream into lines. Complete lines come out as soon as their
// line feed arrives, in order; only the unfinished tail is kept.
class LineSplitter {
 public:
  explicit LineSplitter(size_t limit = MAX_PENDING_LINE) : limit_(limit) {}
  // Returns the lines completed by this chunk, trimmed, empty ones dropped.
  // Throws LineTooLong for any line past the limit, however the stream was
  // cut into chunks.
  std::vector<std::string> feed(const char* data, size_t size);
  std::vector<std::string> feed(const std::string& s) { return feed(s.data(), s.size()); }
  size_t pending() const { return pending_.size(); }

 private:
  size_t limit_;
  std::string pending_;
};

// One packet as it goes on the wire: compact JSON, non-ASCII escaped, then a
// line feed. Invalid UTF-8 in texts is replaced rather than refused.
std::string encodeLine(const nlohmann::json& packet);

// Trims spaces, tabs, CR and LF from both ends.
std::string trim(const std::string& s);

struct Address {
  std::string host;
  int port = 0;
  bool operator==(const Address&) const = default;
};

class NetError : public std::runtime_error {
 public:
  NetError(const std::string& what, int err) : std::runtime_error(what), code(err) {}
  int code;
};

// An IPv4 TCP socket with SO_REUSEADDR and SO_REUSEPORT set (the hole punch
// binds several sockets to one port). Throws NetError.
int openReusableSocket();
// Binds to all interfaces at the port (0: any).
void bindAny(int fd, int port);
// Resolves host (name or dotted quad) to an IPv4 address.
Address resolve(const std::string& host, int port);
// Connects, waiting at most timeout. Throws NetError (code = errno).
void connectWithTimeout(int fd, const Address& to, std::chrono::milliseconds timeout);
Address localAddress(int fd);
Address peerAddress(int fd);
void setReceiveTimeout(int fd, std::chrono::milliseconds timeout);
void setSendTimeout(int fd, std::chrono::milliseconds timeout);
// Writes everything (retrying short writes); false when the socket failed.
bool sendAll(int fd, const char* data, size_t size);

// A socket shared by the thread that reads it and the thread(s) that write
// it. Writes are serialised so two packets never interleave; shutdown wakes a
// blocked reader without closing the descriptor under it (the owner of the
// last reference closes it).
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool sendLine(const std::string& line);
  // Idempotent; returns true only for the call that actually shut it down.
  bool shutdown();
  bool isShut() const { return shut_; }

 private:
  int fd_;
  std::mutex send_mutex_;
  std::atomic<bool> shut_{false};
};

// Wall-clock seconds since the epoch, as a float.
double wallClock();

}  // namespace vantle::wire
