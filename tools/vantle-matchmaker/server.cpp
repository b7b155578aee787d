/*
 * Runs the matchmaking server as rounds of one epoll loop: step() accepts clients, reads their
 * line-by-line JSON packets, and at the end of the round sends what was queued and reaps the
 * dropped. A packet travels readClient(), handleLine(), handlePacket(), and from there either
 * straight to the apply functions or, in a shared pool, to RedisLink, whose events come back as
 * the same changes. The apply functions alone decide who is listed in a game's room, which
 * requests stand and who is told. Packets are appended to a client's buffer between begin() and
 * end(), not sent on the spot. A dropped client is only marked dead until reap(), so pointers held
 * during the round stay good.
 */
#include "tools/vantle-matchmaker/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

#include "tools/vantle-matchmaker/redis_link.h"

namespace vantle::matchmaker {

namespace {
const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

bool keyChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The packed key of a six-character text, or 0 when it cannot be a key.
Key packKey(std::string_view s) {
  // The first character ends up in the highest of six bytes: "abc123" becomes 0x616263313233. No
  // accepted character is a zero byte, so 0 cannot be a real key and is free to mean "not a key".
  if (s.size() != 6) return 0;
  Key k = 0;
  for (char c : s) {
    if (!keyChar(c)) return 0;
    k = (k << 8) | uint8_t(c);
  }
  return k;
}

// Peels off the lowest byte first, so it fills the text from its last character back. The buffer
// needs room for the terminator as well as the six characters.
void unpackKey(Key k, char out[7]) {
  for (int i = 5; i >= 0; --i, k >>= 8) out[i] = char(k & 0xFF);
  out[6] = 0;
}

// Seeded at the first call and then shared by later ones, so successive keys continue one
// sequence.
std::mt19937_64& rng() {
  static std::mt19937_64 r{std::random_device{}()};
  return r;
}

// A client that sent a whole buffer's worth is served again next round, so
// one fast sender cannot starve the rest.
constexpr int kReadsPerRound = 4;
}  // namespace

// Gives 0 for text of another length or with other characters, capitals included; test for it
// before using the result as a key.
Key keyOf(std::string_view s) { return packKey(s); }

std::string keyText(Key k) {
  char t[7];
  unpackKey(k, t);
  return std::string(t, 6);
}

Server::Server(ServerOptions opts) : opts_(std::move(opts)) {
  // Every client is a descriptor: take all the process may have.
  rlimit lim{};
  // Raises the soft limit to the hard one, which needs no privilege. A failure is ignored and the
  // server runs with the limit it had.
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  // Only the host of this result is used. The 1 stands in for port 0 in this lookup alone; bind()
  // below still gets the 0 and lets the system pick a free port.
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
      ::listen(listen_fd_, SOMAXCONN) != 0) {
    // Saved first, because close() may overwrite errno before the message is built.
    int e = errno;
    ::close(listen_fd_);
    throw wire::NetError("cannot listen on " + a.host + ":" + std::to_string(opts_.port) + ": " +
                             strerror(e),
                         e);
  }
  ::fcntl(listen_fd_, F_SETFL, ::fcntl(listen_fd_, F_GETFL, 0) | O_NONBLOCK);
  // Read back from the socket, since with a requested port of 0 only the system knows the number.
  port_ = wire::localAddress(listen_fd_).port;
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) throw wire::NetError("epoll: " + std::string(strerror(errno)), errno);
  epoll_event ev{};
  ev.events = EPOLLIN;
  // The loop reads this pointer back as a Watched* and chooses the handler by its kind, so
  // whatever joins the epoll set must be registered through that type.
  ev.data.ptr = &listener_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
  flush_.reserve(1024);
  // Last, because the link's sockets are served by the epoll set made above. When start() throws,
  // construction fails with it.
  if (!opts_.redis_host.empty()) {
    redis_ = std::make_unique<RedisLink>(*this);
    redis_->start();
  }
}

// The link goes first, while the server it refers to and the epoll set are still there. After
// shutdown() the client list is empty and listen_fd_ is -1, so nothing is closed twice.
Server::~Server() {
  redis_.reset();
  for (auto& c : clients_) ::close(c->fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

void Server::log(const char* fmt, ...) {
  if (!opts_.verbose) return;
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  // The limit of 1023 leaves one byte for the line feed. The return value is the length the full
  // text would have had, so a 5000-byte message is cut to 1022 below, and the line feed lands at
  // index 1022.
  int n = std::vsnprintf(line, sizeof line - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  n = std::min(n, int(sizeof line) - 2);
  line[n++] = '\n';
  std::fwrite(line, 1, size_t(n), stdout);
  std::fflush(stdout);
}

// Draws until a key is free, so it needs free keys to end. With a two-character prefix four
// characters are left to chance, which gives 36^4 = 1,679,616 keys per instance.
Key Server::newKey(char text[7]) {
  std::uniform_int_distribution<int> pick(0, 35);
  for (;;) {
    for (int i = 0; i < 6; ++i) text[i] = kAlphabet[pick(rng())];
    // Shared keys begin with this instance's own prefix, so two instances
    // never hand out the same one.
    if (prefix_.size() == 2) text[0] = prefix_[0], text[1] = prefix_[1];
    text[6] = 0;
    Key k = packKey({text, 6});
    // A departing key is still taken: its user_left has not gone out yet, and a new client with
    // the same key would be reported as gone.
    if (!by_key_.count(k) && !remote_.count(k) && !departing_.count(k)) return k;
  }
}

// Takes a used object before allocating a new one. The slot is the client's index in clients_,
// which lets reap() remove it without a search; the list holds owning pointers, so its growth does
// not move the clients.
Server::Client* Server::newClient() {
  std::unique_ptr<Client> c;
  if (!spare_.empty()) {
    c = std::move(spare_.back());
    spare_.pop_back();
  } else {
    c = std::make_unique<Client>();
  }
  c->slot = clients_.size();
  clients_.push_back(std::move(c));
  return clients_.back().get();
}

// Null for an unknown key and for a client already dropped, so callers can send to the result
// without checking for either again.
Server::Client* Server::local(Key k) {
  auto it = by_key_.find(k);
  return (it == by_key_.end() || it->second->dead) ? nullptr : it->second;
}

// Makes the game at its first mention. Each Game is held by its own pointer, so the references and
// Client::room pointers to it survive growth of the map.
Server::Game& Server::room(std::string_view name) {
  line_.assign(name);  // the lookup takes a std::string; this one's buffer is reused
  auto it = games_.find(line_);
  if (it != games_.end()) return *it->second;
  auto g = std::make_unique<Game>();
  g->name = line_;
  Game& ref = *g;
  games_.emplace(line_, std::move(g));
  return ref;
}

// ---- output -------------------------------------------------------------

std::string* Server::begin(Client& c) {
  // Null means the client takes no more packets, and the caller must then skip both the writing
  // and end().
  if (c.dead || c.doomed) return nullptr;
  // out_at counts the bytes already sent. They are cut off only once they pass half the buffer, so
  // little is moved for much gained: with 1000 bytes held, 600 sent moves the other 400 to the
  // front, while 400 sent moves nothing.
  if (c.out_at == c.out.size()) {
    c.out.clear();
    c.out_at = 0;
  } else if (c.out_at > (c.out.size() >> 1)) {
    c.out.erase(0, c.out_at);
    c.out_at = 0;
  }
  return &c.out;
}

void Server::end(Client& c) {
  c.out += '\n';
  // Only unsent bytes count against the limit, not what still lies in front of out_at.
  if (c.out.size() - c.out_at > opts_.max_outgoing) {
    // Dropped once the packet being handled is done: a drop in the middle
    // of sending to a room would change the room under the sender.
    c.doomed = true;
  }
  // News about others may wait for batch_seconds so that several packets share one send. The delay
  // is the same for all, so batch_ stays ordered by due time and its front is always next. A
  // doomed client skips the wait, so that the next flush drops it.
  if (news_ && !c.doomed) {
    if (!c.batched && !c.queued) {
      c.batched = true;
      batch_.emplace_back(&c, std::chrono::steady_clock::now() +
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(opts_.batch_seconds)));
    }
    return;
  }
  // The flag keeps a client in flush_ once, however many packets it gets in a round.
  if (!c.queued) {
    c.queued = true;
    flush_.push_back(&c);
  }
}

// Moves due clients to the flush list without sending. batch_at_ marks how far the list is used
// up; entries are not erased one by one, and the whole list is cleared once it is exhausted.
void Server::flushBatched(bool all) {
  const auto now = std::chrono::steady_clock::now();
  while (batch_at_ < batch_.size() && (all || batch_[batch_at_].second <= now)) {
    Client* c = batch_[batch_at_++].first;
    // A client can have two entries when an answer took its first news along and more came later.
    // The older entry then sends the new batch early, and the younger one finds the flag cleared.
    if (!c->batched) continue;  // sent with an answer meanwhile, or gone
    c->batched = false;
    if (!c->queued) {
      c->queued = true;
      flush_.push_back(c);
    }
  }
  if (batch_at_ == batch_.size()) {
    batch_.clear();
    batch_at_ = 0;
  }
}

int Server::msUntilBatchDue() const {
  // With nothing waiting this is about 17 minutes, long enough for the other timeouts in step() to
  // win.
  if (batch_at_ >= batch_.size()) return 1 << 20;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(batch_[batch_at_].second -
                                                                  std::chrono::steady_clock::now()).count();
  // The cast drops the fraction, so 4.7 ms left counts as 4; the added 1 makes the wait 5 and
  // keeps epoll from waking just before the time. An overdue batch gives 0.
  return int(std::max<long long>(0, ms + 1));
}

// The parts run together inside one JSON string, as with "Welcome, ", a name and ".", so callers
// need not join them first.
void Server::tell(Client& c, std::string_view a, std::string_view b, std::string_view d, std::string_view e) {
  std::string* o = begin(c);
  if (!o) return;
  *o += "{\"message\":\"";
  out::textPart(*o, a);
  out::textPart(*o, b);
  out::textPart(*o, d);
  out::textPart(*o, e);
  *o += "\",\"ptype\":\"server_message\"}";
  end(c);
}

// ptype is copied into the packet as it stands, so pass a plain literal.
void Server::sendFromClient(Client& c, const char* ptype, std::string_view from) {
  std::string* o = begin(c);
  if (!o) return;
  *o += "{\"from_client\":";
  out::text(*o, from);
  *o += ",\"ptype\":\"";
  *o += ptype;
  *o += "\"}";
  end(c);
}

void Server::sendUserJoin(Client& c, std::string_view key, std::string_view name) {
  std::string* o = begin(c);
  if (!o) return;
  *o += "{\"key\":";
  out::text(*o, key);
  *o += ",\"name\":";
  out::text(*o, name);
  *o += ",\"ptype\":\"user_join\"}";
  end(c);
}

void Server::sendUserLeft(Client& c, std::string_view key, std::string_view reason) {
  std::string* o = begin(c);
  if (!o) return;
  *o += "{\"key\":";
  out::text(*o, key);
  *o += ",\"ptype\":\"user_left\",\"reason\":";
  out::text(*o, reason);
  *o += '}';
  end(c);
}

// The address is that of the other client in the pair, not of the receiver.
void Server::sendPeer(Client& c, std::string_view host, int port, bool authority) {
  std::string* o = begin(c);
  if (!o) return;
  *o += authority ? "{\"authority\":true" : "{\"authority\":false";
  *o += ",\"ptype\":\"peer_connection\",\"to\":[";
  out::text(*o, host);
  *o += ',';
  out::number(*o, port);
  *o += "]}";
  end(c);
}

void Server::flushClient(Client& c) {
  while (!c.dead && c.out_at < c.out.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error here; without it SIGPIPE
    // would end the process.
    ssize_t n = ::send(c.fd, c.out.data() + c.out_at, c.out.size() - c.out_at, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The socket is full: the rest stays in the buffer until epoll reports room.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      char why[128];
      std::snprintf(why, sizeof why, "send failed: %s", strerror(errno));
      return drop(c, why);
    }
    c.out_at += size_t(n);
  }
  if (c.dead) return;
  if (c.out_at == c.out.size()) {
    c.out.clear();
    c.out_at = 0;
    // A burst (a long user list) is not kept for an idle client's life.
    if (c.out.capacity() > (size_t(64) << 10)) std::string().swap(c.out);
  }
  bool want = c.out_at < c.out.size();
  // EPOLLOUT is asked for only while bytes remain. An idle socket is nearly always writable, and
  // watching for that would wake the loop without pause.
  if (want != c.want_write) {
    c.want_write = want;
    watch(c);
  }
}

void Server::flushQueued() {
  // Due news joins the list first, so it leaves in this same pass.
  flushBatched(false);
  // Drops below may queue packets to others: the list grows while it is read.
  for (size_t i = 0; i < flush_.size(); ++i) {
    Client& c = *flush_[i];
    // Cleared before sending, so a packet caused by a later drop in this loop can put the client
    // back on the list.
    c.queued = false;
    c.batched = false;  // its news goes with this
    if (c.dead) continue;
    if (c.doomed) {
      drop(c, "not reading its packets");
      continue;
    }
    flushClient(c);
  }
  flush_.clear();
}

// Sets the whole mask anew, since EPOLL_CTL_MOD replaces the old one. EPOLLRDHUP stays on even
// while input is held, so that a client hanging up is still noticed.
void Server::watch(Client& c) {
  epoll_event ev{};
  ev.events = EPOLLRDHUP | (input_held_ ? 0u : uint32_t(EPOLLIN)) | (c.want_write ? uint32_t(EPOLLOUT) : 0u);
  ev.data.ptr = static_cast<Watched*>(&c);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev);
}

// ---- input --------------------------------------------------------------

void Server::acceptClients() {
  // The cap keeps a rush of connections from holding up the clients already here; those left over
  // are reported again next round.
  for (int i = 0; i < 256 && accepting_; ++i) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
    adoptAt(fd, host, ntohs(from.sin_port));
  }
}

// Takes over a connection made elsewhere, with the public address the caller names for it. The
// descriptor must already be nonblocking, since nothing here makes it so, and the server closes it
// from now on.
std::string Server::adopt(int fd, const wire::Address& pub) {
  Client& c = adoptAt(fd, pub.host.c_str(), pub.port);
  return std::string(c.key_text, 6);
}

// Connected is not yet listed: the client has a key and hears its own public address, but joins a
// room only after its intro.
Server::Client& Server::adoptAt(int fd, const char* host, int port) {
  Client& c = *newClient();
  c.fd = fd;
  c.key = newKey(c.key_text);
  c.serial = next_serial_++;
  std::snprintf(c.host, sizeof c.host, "%s", host);
  c.port = port;
  by_key_[c.key] = &c;
  // Packets are gathered per round already; waiting for acknowledgements
  // on top of that only adds delay.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  epoll_event ev{};
  ev.events = EPOLLRDHUP | (input_held_ ? 0u : uint32_t(EPOLLIN));
  ev.data.ptr = static_cast<Watched*>(&c);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
  log("client %s connected from %s:%d", c.key_text, c.host, c.port);
  if (std::string* o = begin(c)) {
    *o += "{\"ptype\":\"pub_address\",\"pub_address\":[";
    out::text(*o, c.host);
    *o += ',';
    out::number(*o, c.port);
    *o += "]}";
    end(c);
  }
  return c;
}

void Server::readClient(Client& c) {
  // Whole lines are handled as views into buf_, and only an unfinished tail is copied to c.in. A
  // line may drop the client, hence the checks of dead along the way.
  for (int round = 0; round < kReadsPerRound && !c.dead; ++round) {
    ssize_t n = ::recv(c.fd, buf_, sizeof buf_, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // A client that closes with our packets still unread resets instead.
      if (errno == ECONNRESET) return drop(c, "disconnected");
      char why[128];
      std::snprintf(why, sizeof why, "receive failed: %s", strerror(errno));
      return drop(c, why);
    }
    if (n == 0) return drop(c, "disconnected");
    const char* p = buf_;
    const char* end = buf_ + n;
    bool too_long = false;
    // The line begun in an earlier read, completed (or lengthened) by this one.
    if (!c.in.empty()) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
      size_t take = size_t((nl ? nl : end) - p);
      // Checked before appending, so c.in does not grow past max_line. At exactly the limit the
      // line is still accepted.
      too_long = c.in.size() + take > opts_.max_line;
      if (!too_long) {
        c.in.append(p, take);
        p = nl ? nl + 1 : end;
        if (nl) {
          // Handling may drop c, but the object lives until reap(), so c.in can still be cleared
          // afterwards.
          handleLine(c, c.in);
          c.in.clear();
          if (c.in.capacity() > (size_t(64) << 10)) std::string().swap(c.in);
        }
      }
    }
    while (!too_long && p < end && !c.dead) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
      if (!nl) {
        too_long = size_t(end - p) > opts_.max_line;
        // Nothing is overwritten: c.in is empty here, because an earlier tail was either finished
        // above or took in the entire read.
        if (!too_long) c.in.assign(p, size_t(end - p));
        break;
      }
      too_long = size_t(nl - p) > opts_.max_line;
      if (!too_long) handleLine(c, {p, size_t(nl - p)});
      p = nl + 1;
    }
    if (too_long && !c.dead) {
      char why[96];
      std::snprintf(why, sizeof why, "sent a line longer than %zu bytes without a line feed", opts_.max_line);
      return drop(c, why);
    }
    // A short read means the socket was most likely emptied, which saves a further recv() just to
    // be told so. Anything newer is reported next round.
    if (size_t(n) < sizeof buf_) return;
  }
}

void Server::handleLine(Client& c, std::string_view line) {
  // Trimming also removes the carriage return of clients that end their lines with CR LF.
  size_t a = 0, b = line.size();
  auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v'; };
  while (a < b && space(line[a])) ++a;
  while (b > a && space(line[b - 1])) --b;
  if (a == b) return;  // blank lines are allowed
  // The parsed fields stay in reader_, and target() and handlePacket() take them from there; they
  // hold until the next parse.
  if (!reader_.parse(line.substr(a, b - a))) {
    log("client %s sent a line that is not JSON; ignored", c.key_text);
    return;
  }
  if (!reader_.isObject() || reader_.ptype.kind != PacketReader::Kind::Text) {
    log("client %s sent a packet without ptype; ignored", c.key_text);
    return;
  }
  handlePacket(c);
}

// The other side of a request, when both are introduced in the same game.
Server::Client* Server::target(Client& from, const char* what, bool* remote, const Remote** r) {
  *remote = false;
  // There are three outcomes: a client of ours is returned, or null comes with *remote set and *r
  // pointing at the other instance's player, or null comes alone and the sender has been told why.
  if (!from.introduced) {
    tell(from, "Introduce yourself before you ", what, ".");
    return nullptr;
  }
  const auto& to = reader_.to;
  if (to.kind != PacketReader::Kind::Text) {
    std::string* o = begin(from);
    if (o) {
      *o += "{\"message\":\"A ";
      out::textPart(*o, what);
      *o += " needs the key of a user in \\\"to\\\".\",\"ptype\":\"server_message\"}";
      end(from);
    }
    return nullptr;
  }
  Key k = packKey(to.text);
  // Text that cannot be a key gives 0 and falls through to the same answer as an unknown user, a
  // player of another game or the sender itself.
  if (k) {
    if (Client* t = local(k); t && t->listed && t->room == from.room && t != &from) return t;
    if (auto it = remote_.find(k); it != remote_.end() && from.room && it->second.game == from.room->name) {
      *remote = true;
      *r = &it->second;
      return nullptr;
    }
  }
  tell(from, "No such user: ", to.text);
  return nullptr;
}

void Server::handlePacket(Client& c) {
  const std::string& ptype = reader_.ptype.text;
  if (ptype == "intro") {
    // A repeated intro changes nothing. Being matched clears the flag, so a client that stays
    // connected can introduce itself again.
    if (c.introduced) return;
    // A name that is absent or not text becomes the default, and a game likewise the empty name,
    // which is a room like any other.
    c.name = reader_.name.kind == PacketReader::Kind::Text ? reader_.name.text : std::string("velbot");
    c.game = reader_.game.kind == PacketReader::Kind::Text ? reader_.game.text : std::string();
    c.introduced = true;
    // Set before the join is applied, as applyJoin() takes the room from the client.
    c.room = &room(c.game);
    if (redis_) {
      redis_->intro(c);
    } else {
      applyJoin(c.key, c.name, c.game, instance_);
    }
  } else if (ptype == "pong") {
    // Nothing to do: pings only keep idle translators from forgetting us.
  } else if (ptype == "message") {
    if (!c.introduced || reader_.message.kind != PacketReader::Kind::Text) return;
    if (redis_) {
      redis_->chat(c, reader_.message.text);
    } else {
      // Straight to the room, without building the text first.
      for (Client* other : c.room->members)
        if (other != &c) news_ = true, tell(*other, c.name, ": ", reader_.message.text), news_ = false;
    }
  } else if (ptype == "request_connection" || ptype == "cancel_connection" ||
             ptype == "reject_connection" || ptype == "accept_connection") {
    // The third letter tells "request" from "reject", which both begin with "re"; the first is
    // enough for "cancel" and "accept".
    const char* what = ptype[0] == 'r' && ptype[2] == 'q' ? "request a connection"
                       : ptype[0] == 'c'                  ? "cancel a request"
                       : ptype[0] == 'r'                  ? "reject a request"
                                                          : "accept a request";
    bool remote = false;
    const Remote* r = nullptr;
    Client* t = target(c, what, &remote, &r);
    if (!t && !remote) return;
    // From here on exactly one of t and r is set, as target() leaves it.
    const Key tk = t ? t->key : packKey(reader_.to.text);
    const std::string_view tinst = t ? std::string_view(instance_) : std::string_view(r->instance);
    if (ptype[0] == 'r' && ptype[2] == 'q') {
      if (redis_) redis_->request(c, tk, tinst);
      else applyRequest(c.key, tk);
    } else if (ptype[0] == 'c') {
      // Shared, the pool's keys decide: a request may be pending there
      // before its news has come back here.
      if (!redis_ && !requests_.has(c.key, tk)) return;
      // The instance passed is the requester's: this one for a cancel, the other side's for a
      // reject or an accept.
      if (redis_) redis_->withdraw(c, c.key, tk, instance_, false);
      else applyWithdraw(c.key, tk, false);
    } else if (ptype[0] == 'r') {
      if (!redis_ && !requests_.has(tk, c.key)) return;
      if (redis_) redis_->withdraw(c, tk, c.key, tinst, true);
      else applyWithdraw(tk, c.key, true);
    } else {
      // Without Redis the pair must have a recorded request from the other side to this client, in
      // that direction.
      if (!redis_ && !requests_.has(tk, c.key)) {
        char kt[7];
        unpackKey(tk, kt);
        tell(c, "There is no request from ", std::string_view(kt, 6), " to accept.");
        return;
      }
      if (redis_) {
        redis_->accept(c, tk, tinst);
      } else {
        Client* a = t;  // the requester leads the session
        applyPaired(a->key, c.key, a->host, a->port, c.host, c.port);
      }
    }
  }
  // Other packet types are the game's own business.
}

// ---- the pool -------------------------------------------------------------

void Server::applyJoin(Key k, std::string_view name, std::string_view game, std::string_view instance) {
  char kt[7];
  unpackKey(k, kt);
  const std::string_view key(kt, 6);
  if (instance == instance_) {
    Client* c = local(k);
    // In a shared pool the client may have gone or been matched before its own join came back, or
    // the join may come twice; it is then ignored.
    if (!c || c->listed || !c->introduced) return;
    Game& g = *c->room;
    // The user_list stays half-written in this client's buffer while the members get their
    // packets. That works only because the client is not yet in g.members: any packet to it now
    // would land inside the list.
    std::string* o = begin(*c);
    if (o) *o += "{\"ptype\":\"user_list\",\"users\":[";
    bool first = true;
    auto entry = [&](std::string_view ek, std::string_view en) {
      if (!o) return;
      *o += first ? "{\"key\":" : ",{\"key\":";
      first = false;
      out::text(*o, ek);
      *o += ",\"name\":";
      out::text(*o, en);
      *o += '}';
    };
    for (Client* m : g.members) {
      news_ = true;
      sendUserJoin(*m, key, c->name);
      news_ = false;
      entry(m->keyView(), m->name);
    }
    char rk[7];
    for (const auto& [rkey, r] : g.remote) {
      unpackKey(rkey, rk);
      entry({rk, 6}, r->name);
    }
    if (o) {
      *o += "]}";
      end(*c);
    }
    // The slot is the size before the push, hence the client's own index, which unlist() relies
    // on.
    c->listed = true;
    c->room_slot = g.members.size();
    g.members.push_back(c);
    tell(*c, "Welcome, ", c->name, ".");
    log("client %s is %s (%s)", c->key_text, c->name.c_str(), c->game.c_str());
    return;
  }
  // A join heard twice changes nothing, and a key held by one of our clients is not taken for a
  // remote player.
  if (remote_.count(k) || by_key_.count(k)) return;
  Remote& r = remote_[k];
  r.name.assign(name);
  r.game.assign(game);
  r.instance.assign(instance);
  Game& g = room(game);
  // The room keeps a pointer into remote_, so the two entries must go together, as applyLeft() and
  // applyPaired() see to.
  g.remote.emplace(k, &r);
  news_ = true;
  for (Client* m : g.members) sendUserJoin(*m, key, r.name);
  news_ = false;
}

void Server::unlist(Client& c) {
  if (!c.listed) return;
  // The last member takes the vacated place: with four members and slot 1 leaving, member 3 moves
  // to 1. Order is not kept, so do not call this while walking the members.
  auto& m = c.room->members;
  Client* last = m.back();
  m[c.room_slot] = last;
  last->room_slot = c.room_slot;
  m.pop_back();
  c.listed = false;
}

void Server::applyLeft(Key k, std::string_view game, std::string_view reason) {
  // Before the key leaves remote_, because forget() looks there to tell another instance's
  // requests from ours.
  forget(k);
  bool known = departing_.erase(k) > 0;
  if (auto it = remote_.find(k); it != remote_.end()) {
    room(it->second.game).remote.erase(k);
    remote_.erase(it);
    known = true;
  }
  // A key that was never listed, or whose leaving was already told, stays silent.
  if (!known) return;
  char kt[7];
  unpackKey(k, kt);
  news_ = true;
  for (Client* m : room(game).members) sendUserLeft(*m, {kt, 6}, reason);
  news_ = false;
}

void Server::applyRequest(Key from, Key to) {
  Client* f = local(from);
  Client* t = local(to);
  // A request between two players of other instances is not recorded. One from our client to a
  // remote player is, so that a later rejection can reach it.
  if (!f && !t) return;
  requests_.add(from, to);
  if (t) {
    char kt[7];
    unpackKey(from, kt);
    sendFromClient(*t, "connection_requested", {kt, 6});
  }
}

void Server::applyWithdraw(Key from, Key to, bool rejected) {
  // Only a recorded request is reported, so a second withdrawal, or one after the match, says
  // nothing. A rejection goes to the requester, a cancellation to the one asked.
  if (!requests_.remove(from, to)) return;
  char kt[7];
  if (rejected) {
    if (Client* f = local(from)) unpackKey(to, kt), sendFromClient(*f, "connection_rejected", {kt, 6});
  } else {
    if (Client* t = local(to)) unpackKey(from, kt), sendFromClient(*t, "connection_cancelled", {kt, 6});
  }
}

void Server::applyPaired(Key a, Key b, std::string_view ahost, int aport, std::string_view bhost, int bport) {
  // Removed first, or forget() below would report the accepted request as cancelled or rejected.
  requests_.remove(a, b);
  Client* ca = local(a);
  Client* cb = local(b);
  if (ca) sendPeer(*ca, bhost, bport, true);
  if (cb) sendPeer(*cb, ahost, aport, false);
  char at[7], bt[7];
  unpackKey(a, at);
  unpackKey(b, bt);
  log("matched %s with %s", at, bt);
  // Both are leaving for each other: nobody else may still ask them. Both
  // are off the lists before anyone is told.
  Game* rooms[2] = {nullptr, nullptr};
  const Key pair[2] = {a, b};
  // This pass finds each one's room while the entries still exist; the second pass tells the
  // rooms.
  for (int i = 0; i < 2; ++i) {
    const Key k = pair[i];
    if (Client* c = local(k)) {
      if (c->listed) rooms[i] = c->room;
      // With this cleared, a later disconnect is not taken to the pool as a second leave.
      c->introduced = false;
      unlist(*c);
    } else if (auto it = remote_.find(k); it != remote_.end()) {
      rooms[i] = &room(it->second.game);
    } else if (auto d = departing_.find(k); d != departing_.end()) {
      // Our client was dropped before the match arrived. Its room still has to hear of it once,
      // and erasing the entry keeps the leave event that follows quiet.
      rooms[i] = d->second;
      departing_.erase(d);
    }
  }
  for (int i = 0; i < 2; ++i) {
    const Key k = pair[i];
    forget(k);
    if (auto it = remote_.find(k); it != remote_.end()) {
      rooms[i]->remote.erase(k);
      remote_.erase(it);
    }
    if (!rooms[i]) continue;
    char kt[7];
    unpackKey(k, kt);
    news_ = true;
    for (Client* m : rooms[i]->members) sendUserLeft(*m, {kt, 6}, "matched");
    news_ = false;
  }
}

void Server::applyChat(std::string_view game, Key from, std::string_view text) {
  // Looks the game up without creating it, unlike room(). The text goes out as it stands, so the
  // sender's name must already be in it.
  auto it = games_.find(std::string(game));
  if (it == games_.end()) return;
  for (Client* m : it->second->members)
    if (m->key != from) news_ = true, tell(*m, text), news_ = false;
}

// Withdraws every request made by or to a client that is leaving.
void Server::forget(Key key) {
  char kt[7];
  unpackKey(key, kt);
  // The side that remains is told from its own point of view: when the requester goes, the one
  // asked sees a cancellation; when the one asked goes, the requester sees a rejection.
  requests_.removeAll(key, [&](Key from, Key to) {
    if (from == key) {
      if (Client* t = local(to)) sendFromClient(*t, "connection_cancelled", {kt, 6});
    } else if (Client* f = local(from)) {
      sendFromClient(*f, "connection_rejected", {kt, 6});
    }
    // Requests live in the requester's instance's keys: ours are ours to clear.
    if (redis_ && !remote_.count(from)) redis_->dropRequest(from, to);
  });
}

void Server::drop(Client& c, std::string_view why) {
  if (c.dead) return;
  // Marked, not freed: the event array, the flush list or a caller may still hold the client. From
  // here on begin() refuses it packets.
  c.dead = true;
  dead_.push_back(&c);
  log("client %s dropped: %.*s", c.key_text, int(why.size()), why.data());
  // Closed at the end of the round.
  if (by_key_.count(c.key) && by_key_[c.key] == &c) by_key_.erase(c.key);
  // Kept before unlist() clears it. departing_ then remembers the room of a player others have
  // seen, until applyLeft() tells them.
  const bool was_listed = c.listed;
  unlist(c);
  if (redis_) {
    if (c.introduced) {
      if (was_listed) departing_[c.key] = c.room;
      redis_->leave(c.key, c.game, why);
    }
    // Its requests stay recorded until the pool's event withdraws them.
    return;
  }
  // The entry is used up at once by applyLeft(), which would otherwise take the key for unknown
  // and tell nobody.
  if (was_listed) departing_[c.key] = c.room;
  applyLeft(c.key, c.game, why);
}

void Server::pingAll() {
  const double now = wire::wallClock();
  for (auto& c : clients_) {
    // Pings are not news, so they go out this round and take any waiting batch along.
    std::string* o = begin(*c);
    if (!o) continue;
    *o += "{\"ptype\":\"ping\",\"sent_at\":";
    out::real(*o, now);
    *o += '}';
    end(*c);
  }
}

// Runs last in a round, when neither the event array nor the flush list is in use any more.
void Server::reap() {
  for (Client* d : dead_) {
    // Read afresh for each one, since filling an earlier gap may have moved this client.
    const size_t i = d->slot;
    ::close(d->fd);  // leaves the epoll set too
    std::unique_ptr<Client> gone = std::move(clients_[i]);
    // The last client fills the gap: of five, reaping slot 1 moves the one in slot 4 there. The
    // last one itself is simply popped.
    if (i + 1 < clients_.size()) {
      clients_[i] = std::move(clients_.back());
      clients_[i]->slot = i;
    }
    clients_.pop_back();
    // Kept for the next client, buffers and all (within reason).
    gone->fd = -1;
    // Clearing batched makes a leftover batch entry skip this object while it is spare.
    gone->dead = gone->introduced = gone->listed = gone->want_write = gone->queued = gone->doomed = gone->batched = false;
    gone->room = nullptr;
    gone->in.clear();
    gone->out.clear();
    gone->out_at = 0;
    if (gone->out.capacity() > 4096) std::string().swap(gone->out);
    if (gone->in.capacity() > 4096) std::string().swap(gone->in);
    // Never freed: the batch list may still point at it.
    spare_.push_back(std::move(gone));
  }
  dead_.clear();
}

void Server::holdInput(bool hold) {
  // Once the server is stopping, input stays held, whoever asks for its release.
  if (stopping_ && !hold) return;
  if (hold == input_held_) return;
  // Changed before the loop, because watch() builds each mask from it.
  input_held_ = hold;
  for (auto& c : clients_)
    if (!c->dead) watch(*c);
}

// Lets Redis and outgoing packets progress while client input and new connections wait; epoll
// reports those again later. It does not reap, so clients the caller holds remain valid.
void Server::pumpRedis(int ms) {
  epoll_event events[256];
  int n = ::epoll_wait(epoll_fd_, events, 256, ms);
  for (int i = 0; i < n; ++i) {
    auto* w = static_cast<Watched*>(events[i].data.ptr);
    if (w->kind == Watched::Kind::Redis) {
      redis_->handle(w, events[i].events);
    } else if (w->kind == Watched::Kind::Client) {
      Client& c = *static_cast<Client*>(w);
      if (!c.dead && (events[i].events & EPOLLOUT)) flushClient(c);
    }
  }
  flushQueued();
}

// ---- the loop ---------------------------------------------------------------

void Server::run(const std::atomic<bool>& stop) {
  log("vantle-matchmaker listening on %s:%d", opts_.host.c_str(), port_);
  // The flag is looked at between rounds, so stopping can take up to the 200 ms wait plus the
  // round's work. A failed wait also ends in shutdown().
  while (!stop)
    if (!step(200)) break;
  shutdown();
}

bool Server::step(int max_wait_ms) {
  using clock = std::chrono::steady_clock;
  const auto interval = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(opts_.ping_interval));
  if (!next_ping_set_) {
    // The first ping is due a full interval after the first step, not at once.
    next_ping_ = clock::now() + interval;
    next_ping_set_ = true;
  }
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_ping_ - clock::now());
  // The nearest due time wins: with a ping due in 12,000 ms, a cap of 200 and a batch due in 7,
  // the wait is 7. An overdue ping gives 0.
  long long timeout = std::clamp<long long>(wait.count(), 0, max_wait_ms);
  if (redis_) timeout = std::min<long long>(timeout, redis_->msUntilDue());
  timeout = std::min<long long>(timeout, msUntilBatchDue());
  epoll_event events[256];
  int n = ::epoll_wait(epoll_fd_, events, 256, int(timeout));
  // An interrupted wait leaves n at -1, so the event loop is skipped, but timers, sending and
  // reaping still get their turn.
  if (n < 0 && errno != EINTR) return false;
  for (int i = 0; i < n; ++i) {
    auto* w = static_cast<Watched*>(events[i].data.ptr);
    const uint32_t e = events[i].events;
    if (w->kind == Watched::Kind::Listener) {
      acceptClients();
    } else if (w->kind == Watched::Kind::Redis) {
      redis_->handle(w, e);
    } else {
      Client& c = *static_cast<Client*>(w);
      // An earlier event in this round may have dropped it.
      if (c.dead) continue;
      if (e & EPOLLOUT) flushClient(c);
      // A hang-up is also handled by reading, so packets sent just before closing still count;
      // recv() then reports the end. While input is held that is not possible, and the client is
      // dropped directly.
      if (!input_held_ && (e & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP))) readClient(c);
      else if (input_held_ && (e & (EPOLLHUP | EPOLLERR | EPOLLRDHUP))) drop(c, "disconnected");
    }
  }
  if (redis_) redis_->tick();
  if (clock::now() >= next_ping_) {
    pingAll();
    // Counted from now, so a late round does not bring several pings in a row.
    next_ping_ = clock::now() + interval;
  }
  // After everything that can queue packets this round, and before reap(), because the flush list
  // holds plain pointers.
  flushQueued();
  reap();
  return true;
}

void Server::shutdown(std::chrono::milliseconds max_wait) {
  // One deadline covers both the wait for Redis and the last sends to clients, so a slow Redis
  // leaves the clients less time.
  const auto deadline = std::chrono::steady_clock::now() + max_wait;
  if (stopping_) return;
  accepting_ = false;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
  ::close(listen_fd_);
  listen_fd_ = -1;
  // No more packets from clients; what was asked of Redis is answered first.
  holdInput(true);
  stopping_ = true;
  // Before the farewell, so packets caused by Redis's last answers come ahead of it.
  if (redis_) redis_->shutdown(deadline);
  log("vantle-matchmaker stopping: %zu clients told", clients_.size());
  for (auto& c : clients_) tell(*c, "This server is shutting down. Please connect again.");
  // Sends waiting news without regard to its due time; no later round would do it.
  flushBatched(true);
  flushQueued();
  // Whatever they can still read within the time left, then the end.
  for (;;) {
    bool pending = false;
    for (auto& c : clients_)
      if (!c->dead && c->out_at < c->out.size()) pending = true;
    if (!pending || std::chrono::steady_clock::now() >= deadline) break;
    epoll_event events[256];
    int n = ::epoll_wait(epoll_fd_, events, 256, 20);
    for (int i = 0; i < n; ++i) {
      auto* w = static_cast<Watched*>(events[i].data.ptr);
      // Events of other sockets are passed over, as only unsent client data matters now.
      if (w->kind != Watched::Kind::Client) continue;
      Client& c = *static_cast<Client*>(w);
      if (!c.dead && (events[i].events & EPOLLOUT)) flushClient(c);
      else if (!c.dead && (events[i].events & (EPOLLHUP | EPOLLERR))) c.dead = true;
    }
  }
  // Takes in the dead as well: nothing is reaped during shutdown, so their descriptors are still
  // open.
  for (auto& c : clients_) {
    ::shutdown(c->fd, SHUT_RDWR);
    ::close(c->fd);
  }
  // Emptied so that the destructor finds no descriptor to close again.
  clients_.clear();
  by_key_.clear();
}

}  // namespace vantle::matchmaker
