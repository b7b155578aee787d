#include "tools/vantle-matchmaker/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <random>
#include <vector>

namespace vantle::matchmaker {

using nlohmann::json;

static void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

Server::Server(ServerOptions opts) : opts_(std::move(opts)) {
  wire::Address a = wire::resolve(opts_.host, opts_.port == 0 ? 1 : opts_.port);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw wire::NetError("socket: " + std::string(strerror(errno)), errno);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_port = htons(uint16_t(opts_.port));
  ::inet_pton(AF_INET, a.host.c_str(), &s.sin_addr);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    int e = errno;
    ::close(listen_fd_);
    throw wire::NetError("cannot listen on " + a.host + ":" + std::to_string(opts_.port) + ": " +
                             strerror(e),
                         e);
  }
  setNonBlocking(listen_fd_);
  port_ = wire::localAddress(listen_fd_).port;
}

Server::~Server() {
  for (auto& [k, c] : clients_) ::close(c.fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void Server::log(const std::string& line) {
  if (!opts_.verbose) return;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string Server::newKey() {
  static std::mt19937 rng{std::random_device{}()};
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<int> pick(0, 35);
  for (;;) {
    std::string k;
    for (int i = 0; i < 6; ++i) k += alphabet[pick(rng)];
    if (!clients_.count(k)) return k;
  }
}

Server::Client* Server::find(const std::string& key) {
  auto it = clients_.find(key);
  return (it == clients_.end() || it->second.dead) ? nullptr : &it->second;
}

void Server::send(Client& c, const json& p) {
  if (c.dead) return;
  c.out += wire::encodeLine(p);
  if (c.out.size() > opts_.max_outgoing) return drop(c, "not reading its packets");
  flushClient(c);
}

void Server::tell(Client& c, const std::string& text) {
  send(c, {{"ptype", "server_message"}, {"message", text}});
}

void Server::flushClient(Client& c) {
  while (!c.dead && !c.out.empty()) {
    ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      return drop(c, std::string("send failed: ") + strerror(errno));
    }
    c.out.erase(0, size_t(n));
  }
}

void Server::acceptClient() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    adopt(fd, wire::peerAddress(fd));
  }
}

std::string Server::adopt(int fd, const wire::Address& pub) {
  std::string key = newKey();
  auto [it, ok] = clients_.emplace(key, Client(opts_.max_line));
  Client& c = it->second;
  c.fd = fd;
  c.key = key;
  c.pub = pub;
  log("client " + key + " connected from " + c.pub.host + ":" + std::to_string(c.pub.port));
  send(c, {{"ptype", "pub_address"}, {"pub_address", {c.pub.host, c.pub.port}}});
  return key;
}

void Server::readClient(Client& c) {
  char buf[4096];
  for (int rounds = 0; rounds < 64 && !c.dead; ++rounds) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // A client that closes with our packets still unread resets instead.
      if (errno == ECONNRESET) return drop(c, "disconnected");
      return drop(c, std::string("receive failed: ") + strerror(errno));
    }
    if (n == 0) return drop(c, "disconnected");
    std::vector<std::string> lines;
    try {
      lines = c.splitter.feed(buf, size_t(n));
    } catch (const wire::LineTooLong& e) {
      return drop(c, std::string("sent ") + e.what());
    }
    for (const auto& line : lines) {
      if (c.dead) return;
      handleLine(c, line);
    }
  }
}

void Server::handleLine(Client& c, const std::string& line) {
  json p;
  try {
    p = json::parse(line);
  } catch (const json::exception&) {
    log("client " + c.key + " sent a line that is not JSON; ignored");
    return;
  }
  if (!p.is_object() || !p.contains("ptype") || !p["ptype"].is_string()) {
    log("client " + c.key + " sent a packet without ptype; ignored");
    return;
  }
  try {
    handlePacket(c, p);
  } catch (const json::exception& e) {
    log("client " + c.key + " sent a malformed packet (" + e.what() + "); ignored");
  }
}

Server::Client* Server::target(Client& from, const json& p, const char* what) {
  if (!from.introduced) {
    tell(from, std::string("Introduce yourself before you ") + what + ".");
    return nullptr;
  }
  auto it = p.find("to");
  if (it == p.end() || !it->is_string()) {
    tell(from, std::string("A ") + what + " needs the key of a user in \"to\".");
    return nullptr;
  }
  Client* t = find(it->get<std::string>());
  if (!t || !t->introduced || t->game != from.game || t == &from) {
    tell(from, "No such user: " + it->get<std::string>());
    return nullptr;
  }
  return t;
}

void Server::handlePacket(Client& c, const json& p) {
  const std::string ptype = p["ptype"].get<std::string>();
  if (ptype == "intro") {
    if (c.introduced) return;
    c.name = p.value("name", json("velbot")).is_string() ? p.value("name", "velbot") : "velbot";
    c.game = p.value("game", json("")).is_string() ? p.value("game", "") : "";
    c.introduced = true;
    json users = json::array();
    for (auto& [k, other] : clients_) {
      if (&other == &c || other.dead || !other.introduced || other.game != c.game) continue;
      users.push_back({{"key", other.key}, {"name", other.name}});
      send(other, {{"ptype", "user_join"}, {"key", c.key}, {"name", c.name}});
    }
    send(c, {{"ptype", "user_list"}, {"users", users}});
    tell(c, "Welcome, " + c.name + ".");
    log("client " + c.key + " is " + c.name + " (" + c.game + ")");
  } else if (ptype == "pong") {
    // Nothing to do: pings only keep idle translators from forgetting us.
  } else if (ptype == "message") {
    if (!c.introduced || !p.contains("message") || !p["message"].is_string()) return;
    for (auto& [k, other] : clients_)
      if (&other != &c && !other.dead && other.introduced && other.game == c.game)
        tell(other, c.name + ": " + p["message"].get<std::string>());
  } else if (ptype == "request_connection") {
    Client* t = target(c, p, "request a connection");
    if (!t) return;
    requests_.insert({c.key, t->key});
    send(*t, {{"ptype", "connection_requested"}, {"from_client", c.key}});
  } else if (ptype == "cancel_connection") {
    Client* t = target(c, p, "cancel a request");
    if (!t || !requests_.erase({c.key, t->key})) return;
    send(*t, {{"ptype", "connection_cancelled"}, {"from_client", c.key}});
  } else if (ptype == "reject_connection") {
    Client* t = target(c, p, "reject a request");
    if (!t || !requests_.erase({t->key, c.key})) return;
    send(*t, {{"ptype", "connection_rejected"}, {"from_client", c.key}});
  } else if (ptype == "accept_connection") {
    Client* t = target(c, p, "accept a request");
    if (!t) return;
    if (!requests_.erase({t->key, c.key})) {
      tell(c, "There is no request from " + t->key + " to accept.");
      return;
    }
    // The requester leads the session.
    send(*t, {{"ptype", "peer_connection"}, {"to", {c.pub.host, c.pub.port}}, {"authority", true}});
    send(c, {{"ptype", "peer_connection"}, {"to", {t->pub.host, t->pub.port}}, {"authority", false}});
    log("matched " + t->key + " with " + c.key);
    // Both are leaving for each other: nobody else may still ask them.
    const std::string a = t->key, b = c.key;
    for (const auto& k : {a, b}) {
      Client* m = find(k);
      if (!m) continue;
      m->introduced = false;
      forget(k);
      for (auto& [ok, other] : clients_)
        if (ok != a && ok != b && !other.dead && other.introduced && other.game == m->game)
          send(other, {{"ptype", "user_left"}, {"key", k}, {"reason", "matched"}});
    }
  }
  // Other packet types are the game's own business.
}

// Withdraws every request made by or to a client that is leaving.
void Server::forget(const std::string& key) {
  for (auto it = requests_.begin(); it != requests_.end();) {
    const auto [from, to] = *it;
    if (from != key && to != key) {
      ++it;
      continue;
    }
    it = requests_.erase(it);
    if (from == key) {
      if (Client* t = find(to)) send(*t, {{"ptype", "connection_cancelled"}, {"from_client", key}});
    } else if (Client* f = find(from)) {
      send(*f, {{"ptype", "connection_rejected"}, {"from_client", key}});
    }
  }
}

void Server::drop(Client& c, const std::string& why) {
  if (c.dead) return;
  c.dead = true;
  log("client " + c.key + " dropped: " + why);
  ::shutdown(c.fd, SHUT_RDWR);
  forget(c.key);
  if (c.introduced) {
    for (auto& [k, other] : clients_)
      if (&other != &c && !other.dead && other.introduced && other.game == c.game)
        send(other, {{"ptype", "user_left"}, {"key", c.key}, {"reason", why}});
  }
}

void Server::pingAll() {
  const double now = wire::wallClock();
  for (auto& [k, c] : clients_) send(c, {{"ptype", "ping"}, {"sent_at", now}});
}

void Server::run(const std::atomic<bool>& stop) {
  log("vantle-matchmaker listening on " + opts_.host + ":" + std::to_string(port_));
  while (!stop)
    if (!step(200)) break;
}

bool Server::step(int max_wait_ms) {
  using clock = std::chrono::steady_clock;
  if (!next_ping_set_) {
    next_ping_ = clock::now() + std::chrono::duration_cast<clock::duration>(
                                    std::chrono::duration<double>(opts_.ping_interval));
    next_ping_set_ = true;
  }
  std::vector<pollfd> fds;
  std::vector<std::string> keys;
  fds.push_back({listen_fd_, POLLIN, 0});
  for (auto& [k, c] : clients_) {
    fds.push_back({c.fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
    keys.push_back(k);
  }
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_ping_ - clock::now());
  int timeout = int(std::clamp<long long>(wait.count(), 0, max_wait_ms));
  int n = ::poll(fds.data(), fds.size(), timeout);
  if (n < 0 && errno != EINTR) return false;
  if (n > 0) {
    for (size_t i = 1; i < fds.size(); ++i) {
      Client* c = find(keys[i - 1]);
      if (!c) continue;
      if (fds[i].revents & POLLOUT) flushClient(*c);
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readClient(*c);
    }
    if (fds[0].revents & POLLIN) acceptClient();
  }
  if (clock::now() >= next_ping_) {
    pingAll();
    next_ping_ = clock::now() + std::chrono::duration_cast<clock::duration>(
                                    std::chrono::duration<double>(opts_.ping_interval));
  }
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (it->second.dead) {
      ::close(it->second.fd);
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
  return true;
}

}  // namespace vantle::matchmaker
