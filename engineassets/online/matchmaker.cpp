/*
 * Runs a client link to a matchmaker server and, once matched, a direct link to the peer. A
 * receive thread per link pushes incoming messages to a mutex-guarded queue; check() drains it on
 * the caller's thread, does the built-in steps and then runs the callbacks. The constructor
 * connects and queues server_connected, whose handling sends the intro. A later
 * start_peer_connection message makes handle() drop the server link and dial the peer, and send()
 * then goes to the peer. The socket pointers have no lock, so calls on one connection belong on
 * one thread.
 */
#include "engineassets/online/matchmaker.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>

#include "engineassets/data/helper.h"
#include "engineassets/online/json_value.h"
#include "engineassets/online/matchmaker_lines.h"

namespace vantle {

using nlohmann::json;
using namespace std::chrono_literals;

std::string matchmakerDefaultHost() {
  const char* h = std::getenv("VANTLE_MATCHMAKER_HOST");
  // An empty variable counts as unset, here and for the port.
  return (h && *h) ? h : "127.0.0.1";
}

int matchmakerDefaultPort() {
  const char* p = std::getenv("VANTLE_MATCHMAKER_PORT");
  if (!p || !*p) return 3333;
  char* end = nullptr;
  long v = std::strtol(p, &end, 10);
  // The whole text has to be a number from 1 to 65535: "3333x" stops before the end, and 0 and
  // 70000 are out of range. A number too large for long is clamped by strtol and fails the range
  // test as well.
  if (*end != '\0' || v <= 0 || v > 65535) {
    G().error("VANTLE_MATCHMAKER_PORT is not a port number:", std::string(p), "- using 3333");
    return 3333;
  }
  return int(v);
}

void MatchmakerConnection::Shared::push(Map m) {
  std::lock_guard<std::mutex> lock(mutex);
  queue.push_back(std::move(m));
}

std::deque<Map> MatchmakerConnection::Shared::drain() {
  std::lock_guard<std::mutex> lock(mutex);
  std::deque<Map> out;
  // Swapping under the lock keeps it short and leaves the messages to be handled without it, so a
  // handler can push new ones without deadlock.
  out.swap(queue);
  return out;
}

void MatchmakerConnection::Shared::pushFront(std::deque<Map> items) {
  std::lock_guard<std::mutex> lock(mutex);
  // Walking backwards keeps the order: putting a, b back in front of a newly arrived c gives a, b,
  // c.
  for (auto it = items.rbegin(); it != items.rend(); ++it) queue.push_front(std::move(*it));
}

namespace {

using Shared = MatchmakerConnection::Shared;
enum class Side { Server, Peer };

Map message(const char* mtype) {
  Map m;
  m.set("mtype", mtype);
  return m;
}

Value addressValue(const wire::Address& a) { return Value(List{Value(a.host), Value(int64_t(a.port))}); }

// Whoever shuts a socket down first announces it, so each connection ends
// with exactly one disconnected message.
void closeAndAnnounce(Shared& shared, wire::Socket& sock, Side side) {
  if (sock.shutdown())
    shared.push(message(side == Side::Server ? "server_disconnected" : "peer_disconnected"));
}

// The receive loop of the server thread and the peer thread.
void receiveLoop(std::shared_ptr<Shared> shared, std::shared_ptr<wire::Socket> sock, Side side,
                 Value priv_address) {
  // The thread owns its references to the queue and the socket, so both stay alive while it runs,
  // even after the connection has replaced its own socket pointer.
  const bool server = side == Side::Server;
  if (server) G().log("Connecting from", priv_address);
  online::MatchmakerLineHandler handler(
      server ? online::LinkSide::Server : online::LinkSide::Peer, [&](Map m) { shared->push(std::move(m)); },
      [&](const std::string& line) { return sock->sendLine(line); });
  char buf[1024];
  try {
    while (!shared->stop) {
      ssize_t n = ::recv(sock->fd(), buf, sizeof buf, 0);
      if (n < 0) {
        int e = errno;
        // The receive timeout set by prepareStream() shows up here as EAGAIN or EWOULDBLOCK. It is
        // not a failure; it lets a quiet link return to the loop test and notice stop.
        if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) continue;
        if (server)
          G().log("Receive from the matchmaker server failed, disconnecting from the server:",
                  std::string(std::strerror(e)));
        else
          G().log("listenToClient other exception", std::string(std::strerror(e)));
        break;
      }
      // Zero bytes means the stream has ended, either closed by the other side or shut down
      // locally.
      if (n == 0) {
        if (!server) G().log("Data?", "b''");
        G().log("Disconnected!");
        break;
      }
      // A stream keeps no line boundaries, so one chunk may hold part of a line or several lines.
      handler.feed(buf, size_t(n));
    }
  } catch (const wire::LineTooLong& e) {
    G().error(server ? "The matchmaker server" : "The peer", "sent", std::string(e.what()),
              "- dropping the connection");
  } catch (const std::exception& e) {
    // An exception that left the thread function would terminate the process, so it ends just this
    // link.
    G().log(server ? "ServerConnection Exception:" : "listenToClient other exception",
            std::string(e.what()));
  }
  // Normal ends, receive errors and the caught exceptions all arrive here. If the socket was
  // already shut elsewhere, nothing more is announced.
  closeAndAnnounce(*shared, *sock, side);
}

void prepareStream(int fd) {
  // The receive timeout bounds how long a thread can miss the stop flag. The send timeout keeps a
  // receiver that stops reading from blocking a send forever.
  wire::setReceiveTimeout(fd, 2000ms);
  wire::setSendTimeout(fd, 5000ms);
}

}  // namespace

MatchmakerConnection::MatchmakerConnection(Options opts)
    : key(std::move(opts.key)),
      server_host(opts.host ? *opts.host : matchmakerDefaultHost()),
      server_port(opts.port ? *opts.port : matchmakerDefaultPort()),
      name(std::move(opts.name)),
      shared_(std::make_shared<Shared>()) {
  // Entries without the "on" prefix are dropped because handle() looks callbacks up as "on" plus
  // the message type. Empty functions are dropped too.
  for (auto& [cb_name, cb] : opts.callbacks)
    if (cb_name.rfind("on", 0) == 0 && cb) callbacks[cb_name] = std::move(cb);

  int fd = -1;
  try {
    wire::Address to = wire::resolve(server_host, server_port);
    fd = wire::openReusableSocket();
    // Bound before connecting, the port is reserved for us: connections other
    // programs open cannot share it, so the peer link can bind it again later.
    wire::bindAny(fd, 0);
    wire::connectWithTimeout(fd, to, 10000ms);
  } catch (const wire::NetError& e) {
    // The destructor does not run when a constructor throws, so the descriptor is closed here. It
    // is still -1 if resolving the host or opening the socket failed.
    if (fd >= 0) ::close(fd);
    throw MatchmakerConnectError("Could not connect to the matchmaker server " + server_host + ":" +
                                 std::to_string(server_port) + ": " + e.what());
  }
  prepareStream(fd);
  server_sock_ = std::make_shared<wire::Socket>(fd);
  // Read after connecting, when the system has settled both the local host address and the port it
  // chose for the bind to 0.
  priv_address = addressValue(wire::localAddress(fd));
  Map m = message("server_connected");
  m.set("priv_address", priv_address);
  // Queued before the thread starts, so server_connected comes ahead of anything the server sends.
  shared_->push(std::move(m));
  server_thread_ = std::thread(receiveLoop, shared_, server_sock_, Side::Server, priv_address);
}

MatchmakerConnection::~MatchmakerConnection() {
  // The flag alone could take a full receive timeout to be seen; shutting the sockets down wakes a
  // blocked recv, so the joins finish soon. The joins are required, since destroying a joinable
  // std::thread terminates the process.
  shared_->stop = true;
  if (server_sock_) server_sock_->shutdown();
  if (peer_sock_) peer_sock_->shutdown();
  if (server_thread_.joinable()) server_thread_.join();
  if (peer_thread_.joinable()) peer_thread_.join();
}

void MatchmakerConnection::setCallback(const std::string& cb_name, MatchmakerCallback callback) {
  if (callback)
    callbacks[cb_name] = std::move(callback);
  else
    callbacks.erase(cb_name);
}

bool MatchmakerConnection::send(const Map& packet) {
  json j;
  try {
    j = online::valueToJson(Value(packet));
  } catch (const std::exception& e) {
    G().error("Matchmaker packet not sent:", std::string(e.what()));
    return false;
  }
  // matched is set when the peer attempt begins, so after a failed attempt sends are refused for
  // lack of a peer and do not fall back to the server.
  const Side side = matched ? Side::Peer : Side::Server;
  const auto& sock = matched ? peer_sock_ : server_sock_;
  if (!sock || sock->isShut()) {
    G().error("Matchmaker packet not sent: no connection to the", matched ? "peer" : "server");
    return false;
  }
  if (!sock->sendLine(wire::encodeLine(j))) {
    // A half-written line would garble the stream: end the connection.
    G().error("Matchmaker packet not sent: the", matched ? "peer" : "server",
              "connection failed");
    closeAndAnnounce(*shared_, *sock, side);
    return false;
  }
  return true;
}

bool MatchmakerConnection::say(const std::string& text) {
  return send(Map{{"ptype", "message"}, {"message", text}});
}

// Sets the flag and returns without waiting. The receive threads leave their loops later, and each
// shuts its socket down on the way out.
void MatchmakerConnection::stop() { shared_->stop = true; }

size_t MatchmakerConnection::pendingMessages() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->queue.size();
}

void MatchmakerConnection::sendIntro() {
  Map intro{{"ptype", "intro"}, {"name", name}, {"game", "vantle"}, {"priv_address", priv_address}};
  json j = online::valueToJson(Value(intro));
  if (!server_sock_ || !server_sock_->sendLine(wire::encodeLine(j))) {
    G().error("Matchmaker intro not sent: no connection to the server");
    if (server_sock_) closeAndAnnounce(*shared_, *server_sock_, Side::Server);
  }
}

void MatchmakerConnection::check() {
  // One batch is taken per call, so messages pushed while it is handled wait for the next check().
  std::deque<Map> batch = shared_->drain();
  while (!batch.empty()) {
    Map m = std::move(batch.front());
    batch.pop_front();
    try {
      handle(m);
    } catch (...) {
      // An error reaches the frame loop; the messages behind it are kept.
      shared_->pushFront(std::move(batch));
      throw;
    }
  }
}

// The built-in step runs before the callback. A callback for pub_address therefore finds the
// member already updated, and one for start_peer_connection runs after the whole connection
// attempt has finished.
void MatchmakerConnection::handle(const Map& m) {
  const Value* mt = m.find("mtype");
  const std::string mtype = (mt && mt->isText()) ? mt->asText() : "";
  if (mtype == "server_connected") {
    if (const Value* a = m.find("priv_address")) priv_address = *a;
    sendIntro();
  } else if (mtype == "pub_address") {
    pub_address = m.at("pub_address");
  } else if (mtype == "start_peer_connection") {
    makeConnection(m.at("to"), m.at("authority"));
  }
  G().log("MESSAGE:", Value(m));
  auto it = callbacks.find("on" + mtype);
  if (it != callbacks.end() && it->second) {
    MatchmakerCallback cb = it->second;  // the callback may replace itself
    cb(m, key);
  }
}

namespace {

std::optional<wire::Address> addressFrom(const Value& v) {
  // Accepts a list such as ["host", 3333] and ignores further elements. Port 0 is refused because
  // it names no port that can be dialled.
  if (!v.isList() || v.asList().size() < 2) return std::nullopt;
  const auto& l = v.asList();
  if (!l[0].isText() || !l[1].isInt()) return std::nullopt;
  int64_t port = l[1].asInt();
  if (port <= 0 || port > 65535) return std::nullopt;
  return wire::Address{l[0].asText(), int(port)};
}

// Holds the public port open while the connector dials out. It also takes a
// connection the peer makes to us first (only from the peer's host), since
// then our own dial can no longer succeed.
int holdHole(int listen_fd, std::string peer_host, std::shared_ptr<std::atomic<bool>> done,
             std::chrono::milliseconds minimum) {
  auto start = std::chrono::steady_clock::now();
  int accepted = -1;
  while (accepted < 0) {
    // Being done is not enough to stop: if the dial succeeds after 100 ms and minimum is 500 ms,
    // the port stays open for the other 400 ms.
    bool min_passed = std::chrono::steady_clock::now() - start >= minimum;
    if (min_passed && *done) break;
    pollfd p{listen_fd, POLLIN, 0};
    // The short poll lets the loop look at done about every 20 ms. A poll error is treated like a
    // timeout and tried again.
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The hosts are compared as text, so the caller has to pass the resolved peer address and not
    // a host name.
    if (wire::peerAddress(fd).host == peer_host) {
      accepted = fd;
    } else {
      G().log("HoleHolder refused a connection from", wire::peerAddress(fd).host);
      ::close(fd);
    }
  }
  G().log("Closting HoleHolder!");
  ::close(listen_fd);
  // The caller owns the returned descriptor; -1 means that the peer did not connect.
  return accepted;
}

}  // namespace

// Blocks the thread that called check() while it shuts the old links, listens on the public port
// in a helper thread and dials the peer until the window closes. Whichever of the two gets a
// connection supplies the new peer link; a failure is reported through the queue as
// peer_disconnected.
void MatchmakerConnection::makeConnection(const Value& peer_address, const Value& authority) {
  G().log("Close server connection");
  if (server_sock_) closeAndAnnounce(*shared_, *server_sock_, Side::Server);
  // Shutting an earlier peer link also ends its receive thread, which is joined before the new one
  // starts.
  if (peer_sock_) closeAndAnnounce(*shared_, *peer_sock_, Side::Peer);
  G().log("Start peer connections");
  matched = true;

  auto fail = [&](const std::string& why) {
    G().error("PeerConnection failed:", why);
    // No peer socket exists yet, so the message is pushed directly instead of through
    // closeAndAnnounce().
    shared_->push(message("peer_disconnected"));
  };
  auto to = addressFrom(peer_address);
  if (!to) return fail("the peer address " + repr(peer_address) + " is not [host, port]");
  try {
    to = wire::resolve(to->host, to->port);
  } catch (const wire::NetError& e) {
    return fail(e.what());
  }
  auto priv = addressFrom(priv_address);
  auto pub = addressFrom(pub_address);
  // The dial reuses the local port of the server connection, and the listener uses the public
  // port. With private port 40000 and public port 51000, it listens on 51000 and dials from 40000.
  // Without a public address both use 40000, and 0 lets the system choose.
  const int local_port = priv ? priv->port : 0;
  const int hole_port = pub ? pub->port : local_port;

  G().log("hold open the hole");
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::future<int> held;
  std::thread hole_holder;
  try {
    int lfd = wire::openReusableSocket();
    try {
      wire::bindAny(lfd, hole_port);
      G().log("HoleHolder Binding", Value(List{"0.0.0.0", int64_t(hole_port)}));
      if (::listen(lfd, 1) != 0) throw wire::NetError("listen: " + std::string(strerror(errno)), errno);
    } catch (...) {
      ::close(lfd);
      throw;
    }
    std::packaged_task<int()> task(
        [lfd, host = to->host, done] { return holdHole(lfd, host, done, 500ms); });
    // The future has to be taken before the task is moved into the thread.
    held = task.get_future();
    hole_holder = std::thread(std::move(task));
  } catch (const wire::NetError& e) {
    // Listening is optional: held stays invalid and the dial below goes on alone.
    G().error("HoleHolder could not hold port", hole_port, ":", std::string(e.what()));
  }

  std::this_thread::sleep_for(10ms);
  G().log("connector");
  const auto deadline = std::chrono::steady_clock::now() + peer_connect_window;
  int fd = -1;
  std::string last_error = "no attempt made";
  bool printed = false;
  int dial_port = local_port;
  while (fd < 0) {
    // Each attempt opens a fresh socket, as one whose connect failed cannot be relied on for
    // another try.
    int s = -1;
    try {
      s = wire::openReusableSocket();
      try {
        wire::bindAny(s, dial_port);
      } catch (const wire::NetError& e) {
        // Someone else holds the port: the punched hole is lost, but a direct
        // dial from any port still reaches a peer that is reachable.
        if (dial_port == 0 || e.code != EADDRINUSE) throw;
        G().log("PeerConnection cannot bind port", dial_port, "-", std::string(e.what()),
                "- dialling from any port");
        // dial_port lives outside the loop, so later attempts also use any port.
        dial_port = 0;
        wire::bindAny(s, dial_port);
      }
      if (!printed) {
        G().log("PeerConnection binding", Value(List{"0.0.0.0", int64_t(dial_port)}));
        G().log("PeerConnection connecting to", to->host, to->port);
        printed = true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Near the deadline an attempt still gets 50 ms; left may be only 20 ms or already negative.
      wire::connectWithTimeout(s, *to, std::max(left, 50ms));
      fd = s;
      break;
    } catch (const wire::NetError& e) {
      if (s >= 0) ::close(s);
      last_error = e.what();
    }
    // The peer may have reached our hole holder first.
    if (held.valid() && held.wait_for(0ms) == std::future_status::ready) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(30ms);
  }
  *done = true;
  // The join may wait out the holder's 500 ms minimum. After it the result is ready, so get() does
  // not block.
  if (hole_holder.joinable()) hole_holder.join();
  int incoming = held.valid() ? held.get() : -1;
  // Our own dial takes precedence, and an accepted connection is used just when the dial failed.
  // The surplus one is closed so that it does not leak.
  if (fd < 0) {
    fd = incoming;
  } else if (incoming >= 0) {
    ::close(incoming);
  }
  if (fd < 0) return fail("could not connect to " + to->host + ":" + std::to_string(to->port) + ": " +
                          last_error);

  prepareStream(fd);
  peer_sock_ = std::make_shared<wire::Socket>(fd);
  G().log("PeerConnection connected!");
  if (!peer_sock_->sendLine(wire::encodeLine(json{{"ptype", "handshake"}}))) {
    closeAndAnnounce(*shared_, *peer_sock_, Side::Peer);
    return;
  }
  // Assigning to a joinable std::thread terminates the process, so the previous peer thread is
  // joined first.
  if (peer_thread_.joinable()) peer_thread_.join();
  peer_thread_ = std::thread(receiveLoop, shared_, peer_sock_, Side::Peer, Value());
}

}  // namespace vantle
