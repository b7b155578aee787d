/*
 * Provides line framing for JSON packets and the IPv4 socket calls that carry them. Outgoing
 * packets pass through encodeLine to Socket::sendLine; received bytes go through
 * LineSplitter::feed, which returns finished lines. For a connection, resolve turns a name into a
 * numeric Address, openReusableSocket makes the descriptor, bindAny may fix its local port and
 * connectWithTimeout links it up. These four throw NetError and leave a descriptor passed to them
 * open, so the caller owns it until a Socket takes it over and closes it on destruction.
 */
#include "engineassets/online/wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantle::wire {

LineTooLong::LineTooLong(size_t limit)
    : std::runtime_error("a line longer than " + std::to_string(limit) +
                         " bytes without a line feed") {}

// Text made only of whitespace gives an empty string, which feed uses to drop blank lines.
std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

// With "ab" pending, the chunk "c\nde" returns "abc" and keeps "de". The limit counts bytes before
// trimming and without the line feed.
std::vector<std::string> LineSplitter::feed(const char* data, size_t size) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') continue;
    // The same limit for a line that arrives whole as for one still arriving,
    // so how the stream was cut into reads never decides.
    if (pending_.size() + (i - start) > limit_) {
      // Emptied before throwing, so a later call starts on a fresh line.
      pending_.clear();
      throw LineTooLong(limit_);
    }
    pending_.append(data + start, i - start);
    std::string line = trim(pending_);
    pending_.clear();
    if (!line.empty()) lines.push_back(std::move(line));
    start = i + 1;
  }
  pending_.append(data + start, size - start);
  // The tail is measured too, so a peer that never sends a line feed cannot grow the buffer from
  // call to call.
  if (pending_.size() > limit_) {
    pending_.clear();
    throw LineTooLong(limit_);
  }
  return lines;
}

std::string encodeLine(const nlohmann::json& packet) {
  // JSON escapes line feeds inside texts and the compact form adds none, so the one appended here
  // is the only one and marks the packet's end.
  return packet.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

static std::string errText(int err) { return std::strerror(err); }

int openReusableSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw NetError("socket: " + errText(errno), errno);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#ifdef SO_REUSEPORT
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
#endif
  return fd;
}

void bindAny(int fd, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(uint16_t(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // Saved at once, because building the message could change errno.
    int e = errno;
    throw NetError("bind to port " + std::to_string(port) + ": " + errText(e), e);
  }
}

Address resolve(const std::string& host, int port) {
  // Port 0 is refused here, though bindAny takes it as a request for a free port.
  if (port <= 0 || port > 65535)
    throw NetError("bad port " + std::to_string(port), EINVAL);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  // Resolver codes are not errno values, so NetError carries a fixed errno and the text holds the
  // resolver's reason.
  if (rc != 0 || !res)
    throw NetError("cannot resolve " + host + ": " + gai_strerror(rc), EHOSTUNREACH);
  char buf[INET_ADDRSTRLEN] = {};
  // The hints ask for AF_INET only, which makes this cast valid; just the first address found is
  // used.
  auto* sin = reinterpret_cast<sockaddr_in*>(res->ai_addr);
  ::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
  ::freeaddrinfo(res);
  return {buf, port};
}

static sockaddr_in toSockaddr(const Address& a) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_port = htons(uint16_t(a.port));
  // Accepts numeric addresses only, so names have to go through resolve first.
  if (::inet_pton(AF_INET, a.host.c_str(), &s.sin_addr) != 1)
    throw NetError("not an IPv4 address: " + a.host, EINVAL);
  return s;
}

// Switches the descriptor to non-blocking so that poll can bound the wait, and puts the old flags
// back on success and on each failure after the switch.
void connectWithTimeout(int fd, const Address& to, std::chrono::milliseconds timeout) {
  sockaddr_in s = toSockaddr(to);
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string where = to.host + ":" + std::to_string(to.port);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
  if (rc != 0 && errno != EINPROGRESS) {
    int e = errno;
    ::fcntl(fd, F_SETFL, flags);
    throw NetError("connect to " + where + ": " + errText(e), e);
  }
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = ::poll(&p, 1, int(timeout.count()));
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      ::fcntl(fd, F_SETFL, flags);
      throw NetError("connect to " + where + ": timed out", ETIMEDOUT);
    }
    // Being writable only says that the attempt has ended; SO_ERROR says whether it worked.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (n < 0) err = errno;
    if (err != 0) {
      ::fcntl(fd, F_SETFL, flags);
      throw NetError("connect to " + where + ": " + errText(err), err);
    }
  }
  ::fcntl(fd, F_SETFL, flags);
}

static Address fromSockaddr(const sockaddr_in& s) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &s.sin_addr, buf, sizeof buf);
  return {buf, ntohs(s.sin_port)};
}

// After a bind to port 0 this tells which port the system chose.
Address localAddress(int fd) {
  sockaddr_in s{};
  socklen_t len = sizeof s;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
  return fromSockaddr(s);
}

Address peerAddress(int fd) {
  sockaddr_in s{};
  socklen_t len = sizeof s;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&s), &len);
  return fromSockaddr(s);
}

void setReceiveTimeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000. Zero in both means
  // no timeout.
  tv.tv_sec = timeout.count() / 1000;
  tv.tv_usec = (timeout.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void setSendTimeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = timeout.count() / 1000;
  tv.tv_usec = (timeout.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Part of the data may already have gone out; an expired send timeout ends here too.
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

bool Socket::sendLine(const std::string& line) {
  if (shut_) return false;
  // Held for the whole line. shutdown does not take this lock, so it can break off a write that is
  // blocked.
  std::lock_guard<std::mutex> lock(send_mutex_);
  return sendAll(fd_, line.data(), line.size());
}

bool Socket::shutdown() {
  // The exchange lets exactly one caller through, even when several threads call at once.
  if (shut_.exchange(true)) return false;
  ::shutdown(fd_, SHUT_RDWR);
  return true;
}

double wallClock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace vantle::wire
