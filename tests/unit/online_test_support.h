// Small loopback peers for the online tests: a scripted TCP server end, the
// vantle-matchmaker process, and a pump that drives a matchmaker connection
// from its own "main" thread.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engineassets/online/matchmaker.h"
#include "support/test_paths.h"

namespace vantle::test {

using namespace std::chrono_literals;

// Polls a condition until it holds or the (generous) limit passes.
template <class F>
bool eventually(F&& cond, std::chrono::milliseconds limit = 10000ms) {
  // The steady clock keeps a change of the system time from cutting the wait short or stretching
  // it.
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look, because the condition may have come true during the final sleep.
  return cond();
}

// A listening socket on 127.0.0.1 and the one client it accepts, read line
// by line: the server side of a matchmaker connection, scripted by a test.
class FakeServer {
 public:
  FakeServer() {
    // SOCK_CLOEXEC keeps this socket out of a server process that a test starts by fork and exec.
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so bind picks a free one, and getsockname reads back which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd_, 4) != 0)
      throw std::runtime_error("fake server cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~FakeServer() {
    if (cfd_ >= 0) ::close(cfd_);
    ::close(lfd_);
  }
  int port() const { return port_; }

  bool accept(std::chrono::milliseconds limit = 5000ms) {
    pollfd p{lfd_, POLLIN, 0};
    // accept4 on its own would block without end when no client comes; poll gives the wait its
    // limit.
    if (::poll(&p, 1, int(limit.count())) <= 0) return false;
    cfd_ = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
    return cfd_ >= 0;
  }
  void sendRaw(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      // send may take only part of the data, so the loop goes on from the offset. MSG_NOSIGNAL
      // turns a write to a closed connection into an error return instead of a SIGPIPE that would
      // end the test process.
      ssize_t n = ::send(cfd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += size_t(n);
    }
  }
  // dump() escapes line breaks inside strings, so the added one is the only one and ends the
  // packet.
  void sendPacket(const nlohmann::json& j) { sendRaw(j.dump() + "\n"); }
  // The next line the client sent, or nothing within the limit.
  std::optional<nlohmann::json> readPacket(std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The buffer is searched before the socket is read, since one read can bring several lines.
      // After "A\nB" the call returns A and keeps B until its own line break arrives.
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return nlohmann::json::parse(line);
      }
      // The remaining time is worked out anew on each pass, so a client that sends byte by byte
      // cannot stretch the limit.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{cfd_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = ::recv(cfd_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, size_t(n));
    }
  }
  // True when the client closed its end (within the limit).
  bool clientClosed(std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{cfd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(cfd_, buf, sizeof buf, 0);
      // Zero means an orderly close and a negative value an error such as a reset; both count as
      // closed. Data read before that is thrown away and does not reach readPacket.
      if (n <= 0) return true;
    }
    return false;
  }
  void closeClient() {
    if (cfd_ >= 0) ::close(cfd_);
    // With -1 the destructor will not close the descriptor again, whose number may belong to
    // something else by then.
    cfd_ = -1;
  }

 private:
  int lfd_ = -1, cfd_ = -1, port_ = 0;
  std::string buffer_;
};

// Messages a connection handed to its callbacks, in order.
class MessageLog {
 public:
  MatchmakerCallback recorder() {
    // The log must outlive every connection that holds this callback. The lock is needed because
    // callbacks run on a pump thread while the test thread reads.
    return [this](const Map& m, const Key& key) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(m);
      keys_.push_back(key);
    };
  }
  // Registers the recorder for every message type the connection can deliver.
  void attach(MatchmakerConnection::Options& o) {
    // The option name is "on" plus the type, as in "onpub_address".
    for (const char* t : kTypes) o.callbacks[std::string("on") + t] = recorder();
  }
  std::vector<Map> all() const {
    // Returns a copy, so the caller can go through the messages after the lock is released.
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<Key> keys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_;
  }
  std::vector<Map> ofType(const std::string& mtype) const {
    std::vector<Map> out;
    // all() takes the lock. Taking it here too would deadlock, as std::mutex cannot be locked
    // twice by one thread.
    for (const auto& m : all())
      if (m.at("mtype").asText() == mtype) out.push_back(m);
    return out;
  }
  size_t count(const std::string& mtype) const { return ofType(mtype).size(); }

  // A type missing from this list gets no callback from attach(), so its count would stay at 0.
  static constexpr const char* kTypes[] = {
      "server_connected", "pub_address", "server_message", "server_user_list", "server_user_join",
      "server_user_left", "peer_request", "peer_request_cancel", "peer_request_reject",
      "start_peer_connection", "server_disconnected", "handshake", "peer_packet",
      "peer_disconnected"};

 private:
  mutable std::mutex mutex_;
  std::vector<Map> messages_;
  std::vector<Key> keys_;
};

// Stands in for a game's frame loop: owns a connection and calls check()
// every few milliseconds on its own thread. Everything else the test does
// with the connection runs on that thread too, through run().
class Pump {
 public:
  explicit Pump(MatchmakerConnection::Options opts) {
    // Carries the outcome of the connection's construction to the test thread: an empty text for
    // success, otherwise the text of the exception.
    std::promise<std::string> ready;
    auto fut = ready.get_future();
    thread_ = std::thread([this, opts = std::move(opts), &ready]() mutable {
      try {
        conn_ = std::make_unique<MatchmakerConnection>(std::move(opts));
        ready.set_value("");
      } catch (const std::exception& e) {
        ready.set_value(e.what());
        return;
      }
      while (!quit_) {
        std::deque<std::function<void(MatchmakerConnection&)>> tasks;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // The tasks are swapped out under the lock and run without it, so the test thread can
          // queue more while they run. They keep the order they were queued in.
          tasks.swap(tasks_);
        }
        for (auto& t : tasks) t(*conn_);
        conn_->check();
        std::this_thread::sleep_for(5ms);
      }
      // The connection is destroyed on the thread that built and used it.
      conn_.reset();
    });
    std::string err = fut.get();
    if (!err.empty()) {
      // A constructor that throws does not run ~Pump, and destroying a std::thread that was not
      // joined ends the program.
      thread_.join();
      throw std::runtime_error(err);
    }
  }
  ~Pump() {
    quit_ = true;
    thread_.join();
  }
  // Runs fn on the pump thread and waits for it.
  template <class F>
  auto run(F&& fn) {
    using R = decltype(fn(std::declval<MatchmakerConnection&>()));
    // std::function needs something it can copy, while a packaged_task can only be moved, so the
    // task is shared through a pointer.
    auto task = std::make_shared<std::packaged_task<R(MatchmakerConnection&)>>(std::forward<F>(fn));
    auto fut = task->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back([task](MatchmakerConnection& c) { (*task)(c); });
    }
    // An exception thrown by fn comes out here. run() must not be called from the pump thread,
    // which would then wait for itself.
    return fut.get();
  }

 private:
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  std::deque<std::function<void(MatchmakerConnection&)>> tasks_;
  std::unique_ptr<MatchmakerConnection> conn_;
};

// The vantle-matchmaker binary on a free loopback port.
class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> extra = {}) {
    std::string bin = std::string(VANTLE_BUILD_DIR) + "/tools/vantle-matchmaker/vantle-matchmaker";
    // Checked before the fork, because a failed exec would show only as a child that printed
    // nothing.
    if (::access(bin.c_str(), X_OK) != 0)
      throw std::runtime_error("build the vantle-matchmaker target first: " + bin);
    int out[2];
    // Both ends close on exec. The copy that dup2 makes as standard output does not carry the
    // flag, so it is the one the new program keeps.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      std::vector<std::string> args = {bin, "--port=0"};
      for (auto& e : extra) args.push_back(e);
      std::vector<char*> argv;
      // These pointers refer to the strings in args, which must stay unchanged until execv. The
      // list has to end in a null pointer.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(bin.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    // The port line is read before the reader thread starts, so the two never compete for the
    // pipe. "vantle-matchmaker port 40123" sets port_ to 40123.
    std::string first = readLine(5000ms);
    if (std::sscanf(first.c_str(), "vantle-matchmaker port %d", &port_) != 1)
      throw std::runtime_error("vantle-matchmaker did not start: " + first);
    // Keeps emptying the pipe, since a server that prints a lot would otherwise block once it is
    // full. The loop ends when the child exits and its end closes.
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buf, size_t(n));
      }
    });
  }
  ~ServerProcess() {
    // The signal goes out only while the child runs. Waiting for its exit comes before the join,
    // because the reader stops only when the pipe ends. If alive() already collected the child,
    // waitpid returns at once with an error.
    if (alive()) ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    reader_.join();
    ::close(out_);
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Zero means still running. The first call after the exit collects the child and returns its
  // pid, and later ones return -1; both read as not alive.
  bool alive() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }

 private:
  std::string readLine(std::chrono::milliseconds limit) {
    std::string line;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char c;
      // Reads one byte at a time so that nothing after the line break is taken away from the
      // reader thread. On a timeout or an early end, the partial line is returned and ends up in
      // the error message.
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

// A raw client of the server, speaking lines.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("raw client cannot connect");
  }
  ~RawClient() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close() harmless, as when a test closes the client and the destructor runs
    // later.
    fd_ = -1;
  }
  // Adds no line break, so a test can send broken or endless lines. False means the connection
  // failed before all bytes were sent.
  bool sendRaw(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += size_t(n);
    }
    return true;
  }
  void send(const nlohmann::json& j) { sendRaw(j.dump() + "\n"); }
  // Next packet of the given type (others skipped), or nothing.
  std::optional<nlohmann::json> waitFor(const std::string& ptype,
                                        std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto nl = buffer_.find('\n');
      while (nl != std::string::npos) {
        auto j = nlohmann::json::parse(buffer_.substr(0, nl));
        buffer_.erase(0, nl + 1);
        // Packets of other types are removed for good: with user_list and user_join buffered,
        // waiting for user_join loses the user_list. Lines behind the match stay for the next
        // call.
        if (j.value("ptype", "") == ptype) return j;
        nl = buffer_.find('\n');
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !fill(left)) return std::nullopt;
    }
  }
  // True once the server closes the connection.
  bool closedByServer(std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  // Adds the result of one read to the buffer, which may be part of a line or several. A timeout,
  // a close and an error all give false.
  bool fill(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(limit.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer_.append(buf, size_t(n));
    return true;
  }
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace vantle::test
