/*
 * Shows a status in the Discord desktop application over a local Unix socket, without blocking the
 * thread that changes it. An update is translated and merged into the last status under one lock,
 * then a detached thread connects if needed and sends whatever status is newest by then. A second
 * lock keeps connecting and sending to one thread at a time, and a third guards the count of
 * running threads. A failed send clears the started flag, so the next update reconnects; too many
 * failed connects switch presence off.
 */
#include "engineassets/online/presence.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engineassets/data/helper.h"
#include "engineassets/online/json_value.h"
#include "engineassets/online/wire.h"
#include "engineassets/data/velapp.h"

namespace vantle {

using nlohmann::json;

// ---------------------------------------------------------------- IPC client

std::vector<std::string> DiscordIpc::candidatePaths() {
  // The first variable that is set and not empty decides the folder, even if no socket lies there;
  // later ones are not tried.
  std::string base = "/tmp";
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      base = v;
      break;
    }
  }
  std::vector<std::string> out;
  // Ten numbers per sub-folder give 30 paths, from base/discord-ipc-0 to
  // base/snap.discord/discord-ipc-9.
  for (const char* sub : {"", "app/com.discordapp.Discord/", "snap.discord/"})
    for (int i = 0; i < 10; ++i) out.push_back(base + "/" + sub + "discord-ipc-" + std::to_string(i));
  return out;
}

// Looks only at the file type and opens no connection, so a socket file left behind by an ended
// application also counts.
bool DiscordIpc::applicationPresent() {
  struct stat st {};
  for (const auto& p : candidatePaths())
    if (::stat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
  return false;
}

void DiscordIpc::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// A stream socket may deliver a frame in pieces, so this reads on until n bytes are there. End of
// stream, a timeout or an error gives false; bytes already taken are lost, so the callers close
// the connection rather than read on out of step.
static bool readExact(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool DiscordIpc::writeFrame(uint32_t op, const json& body) {
  // The replace handler swaps invalid UTF-8 for a replacement character, where the default would
  // throw.
  std::string payload = body.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string frame(8, '\0');
  uint32_t len = uint32_t(payload.size());
  // Lowest byte first, whatever the machine's own order. The length covers the payload without the
  // header: opcode 1 with 300 bytes gives 01 00 00 00 2C 01 00 00.
  for (int i = 0; i < 4; ++i) {
    frame[size_t(i)] = char((op >> (8 * i)) & 0xff);
    frame[size_t(4 + i)] = char((len >> (8 * i)) & 0xff);
  }
  frame += payload;
  return wire::sendAll(fd_, frame.data(), frame.size());
}

bool DiscordIpc::readFrame(uint32_t& op, json& body) {
  unsigned char head[8];
  if (!readExact(fd_, reinterpret_cast<char*>(head), 8)) return false;
  op = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
  uint32_t len =
      uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 | uint32_t(head[7]) << 24;
  if (len > (1u << 20)) return false;  // nothing this client asks for is that long
  std::string payload(len, '\0');
  if (!readExact(fd_, payload.data(), len)) return false;
  // Exceptions are off here: bad JSON yields a discarded value, which is reported as a failed
  // read.
  body = json::parse(payload, nullptr, false);
  return !body.is_discarded();
}

DiscordIpc::Result DiscordIpc::connect(const std::string& client_id) {
  close();
  bool any = false;
  for (const auto& path : candidatePaths()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    // Set as soon as a path exists, so one that is too long or does not accept still ends in
    // Refused rather than NotFound.
    any = true;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // A path exactly as long as the array is refused too, because the terminating zero needs a
    // place.
    if (path.size() >= sizeof a.sun_path) continue;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      fd_ = fd;
      break;
    }
    ::close(fd);
  }
  if (fd_ < 0) return any ? Result::Refused : Result::NotFound;
  using namespace std::chrono_literals;
  // Set before the handshake, so an application that accepts but never answers cannot hold the
  // caller, and with it the connection lock, forever.
  wire::setReceiveTimeout(fd_, 5000ms);
  wire::setSendTimeout(fd_, 5000ms);
  uint32_t op = 0;
  json reply;
  if (!writeFrame(0, {{"v", 1}, {"client_id", client_id}}) || !readFrame(op, reply)) {
    close();
    return Result::Broken;
  }
  if (op != 1 || reply.value("evt", json()) != "READY") {
    close();
    return Result::Invalid;
  }
  return Result::Ok;
}

DiscordIpc::Result DiscordIpc::setActivity(const json& activity, int64_t pid) {
  if (fd_ < 0) return Result::Broken;
  // The counter goes on across reconnects, so each command has its own nonce, such as 4242-1 and
  // then 4242-2 for process 4242.
  const std::string nonce = std::to_string(::getpid()) + "-" + std::to_string(++nonce_);
  json frame = {{"cmd", "SET_ACTIVITY"},
                {"args", {{"pid", pid}, {"activity", activity}}},
                {"nonce", nonce}};
  if (!writeFrame(1, frame)) {
    close();
    return Result::Broken;
  }
  // Skip unrelated events until the answer to this command.
  for (int i = 0; i < 16; ++i) {
    // At most 16 frames are read. Without a match among them the connection is closed, so a stream
    // of other events cannot keep the thread here.
    uint32_t op = 0;
    json reply;
    if (!readFrame(op, reply)) {
      close();
      return Result::Broken;
    }
    if (op == 2) {  // the application closed the connection
      close();
      return Result::Invalid;
    }
    if (op != 1 || reply.value("nonce", json()) != nonce) continue;
    // An ERROR answer leaves the socket open; the client then clears its started flag, and the
    // next connect() closes this socket first.
    return reply.value("evt", json()) == "ERROR" ? Result::Invalid : Result::Ok;
  }
  close();
  return Result::Broken;
}

// ---------------------------------------------------------------- status

namespace {

// Accepted key -> the client's field name.
const std::vector<std::pair<const char*, const char*>>& fieldNames() {
  // Keys outside this table are dropped by update(). The party size is absent because it is built
  // from two fields there.
  static const std::vector<std::pair<const char*, const char*>> t = {
      {"state", "state"},
      {"details", "details"},
      {"buttons", "buttons"},
      {"startTimestamp", "start"},
      {"endTimestamp", "end"},
      {"largeImageKey", "large_image"},
      {"largeImageText", "large_text"},
      {"smallImageKey", "small_image"},
      {"smallImageText", "small_text"},
      {"partyId", "party_id"},
      {"joinSecret", "join"},
      {"spectateSecret", "spectate"},
      {"matchSecret", "match"},
  };
  return t;
}

double systemClock() { return wire::wallClock(); }

// "now" or a number -> whole seconds; nothing for anything else.
std::optional<int64_t> timestamp(const Value& v, double now) {
  double t;
  if (v.isText() && v.asText() == "now")
    t = now;
  else if (v.isNumber())
    t = v.asNumber();
  else if (v.isText()) {
    char* end = nullptr;
    // The whole text must be a number: "12.9" gives 12 and "-1.5" gives -1, while "12s" and an
    // empty text give nothing.
    t = std::strtod(v.asText().c_str(), &end);
    if (end == v.asText().c_str() || *end != '\0') return std::nullopt;
  } else {
    return std::nullopt;
  }
  // strtod also accepts "inf" and "nan", which have no integer form.
  if (!std::isfinite(t)) return std::nullopt;
  return int64_t(std::trunc(t));
}

}  // namespace

// Sorts flat fields into nested objects, creating a group only when one of its fields is present.
// For example, details "Lobby" with party_size [2, 4] becomes {"details": "Lobby", "party":
// {"size": [2, 4]}}.
json presenceActivity(const Map& status) {
  json a = json::object();
  auto put = [&](const char* field, const char* group, const char* name) {
    const Value* v = status.find(field);
    if (!v) return;
    try {
      if (group)
        a[group][name] = online::valueToJson(*v);
      else
        a[name] = online::valueToJson(*v);
    } catch (const std::exception&) {
      // Byte strings have no place in an activity; leave the field out.
    }
  };
  put("state", nullptr, "state");
  put("details", nullptr, "details");
  put("start", "timestamps", "start");
  put("end", "timestamps", "end");
  put("large_image", "assets", "large_image");
  put("large_text", "assets", "large_text");
  put("small_image", "assets", "small_image");
  put("small_text", "assets", "small_text");
  put("party_id", "party", "id");
  put("party_size", "party", "size");
  put("join", "secrets", "join");
  put("spectate", "secrets", "spectate");
  put("match", "secrets", "match");
  put("buttons", nullptr, "buttons");
  return a;
}

// ---------------------------------------------------------------- client

PresenceClient::PresenceClient(std::optional<std::string> app_id)
    : discord_app_id(std::move(app_id)), clock(systemClock) {
  if (discord_app_id && discord_app_id->empty()) discord_app_id.reset();
  // Looked up once, at construction. Nothing here clears cannot_run again, so an application
  // launched later is not noticed by this object.
  if (discord_app_id && !DiscordIpc::applicationPresent()) cannot_run = true;
}

std::shared_ptr<PresenceClient> PresenceClient::forApp(VelApp& app) {
  std::optional<std::string> id;
  if (app.run_mode == EDITOR) {
    if (const char* e = std::getenv("VANTLE_EDITOR_DISCORD_APP_ID"); e && *e) id = e;
  } else if (app.project_data) {
    // The id may be stored as text or as an integer; the handshake takes text, so an integer is
    // converted.
    if (const Value* v = app.project_data->find("discord_app_id")) {
      if (v->isText())
        id = v->asText();
      else if (v->isInt())
        id = std::to_string(v->asInt());
    }
  }
  return std::make_shared<PresenceClient>(id);
}

Map PresenceClient::lastUpdate() const {
  std::lock_guard<std::mutex> lock(last_mutex_);
  return last_update_;
}

std::optional<bool> PresenceClient::start() {
  std::lock_guard<std::mutex> lock(conn_mutex_);
  return startLocked();
}

// The caller must hold conn_mutex_. The mutex is not recursive, so sendFromThread(), which already
// holds it, calls this and not start().
std::optional<bool> PresenceClient::startLocked() {
  if (cannot_run) {
    G().debug("Presence cannot run!");
    return std::nullopt;
  }
  if (!discord_app_id) {
    G().debug("No Discord app id set!");
    return std::nullopt;
  }
  // Tells waiting update threads that an attempt is under way and when it began; they poll both
  // values without the lock.
  starting = true;
  start_attempted_at = clock();
  DiscordIpc::Result r = ipc_.connect(*discord_app_id);
  starting = false;
  if (r == DiscordIpc::Result::Ok) {
    started = true;
    return true;
  }
  // Failures add up over the object's life, as a success does not reset the count. The first 20
  // leave further tries open; the 21st switches presence off.
  if (++start_attempts > MAX_ATTEMPTS) cannot_run = true;
  return false;
}

// Without reset, fields not named keep their last value: details "Menu" followed by state "Level
// 2" sends both. With reset, only the new fields remain.
void PresenceClient::update(bool reset, const Map& fields) {
  G().debug("Presence update", Value(fields));
  if (cannot_run) return;
  if (!discord_app_id) {
    G().debug("No Discord app id set!");
    return;
  }
  Map status;
  // Read once, so a start and an end both given as "now" get the same second.
  const double now = clock();
  for (const auto& [accepted, client_name] : fieldNames()) {
    const Value* v = fields.find(accepted);
    if (!v) continue;
    if (std::string(client_name) == "start" || std::string(client_name) == "end") {
      // An unreadable time is left out, so a merge keeps the earlier one.
      if (auto t = timestamp(*v, now)) status.set(client_name, Value(*t));
      continue;
    }
    status.set(client_name, *v);
  }
  const Value* size = fields.find("partySize");
  const Value* max = fields.find("partyMax");
  if (size && max) status.set("party_size", Value(List{*size, *max}));

  {
    // Held from reading the old status to storing the new one, so two updates at once cannot lose
    // each other's fields.
    std::lock_guard<std::mutex> lock(last_mutex_);
    if (!reset) {
      Map merged = last_update_;
      for (const auto& [k, v] : status) merged.set(k, v);
      status = std::move(merged);
    }
    last_update_ = status;
  }

  // The thread's own reference keeps the object alive until the send is over, even if the owner
  // lets go.
  auto self = shared_from_this();
  G().debug("Presence thread create...");
  {
    // Counted before the thread exists, so a waitIdle() call right after update() cannot see zero
    // too early.
    std::lock_guard<std::mutex> lock(idle_mutex_);
    ++running_;
  }
  std::thread t([self] {
    self->sendFromThread();
    std::lock_guard<std::mutex> lock(self->idle_mutex_);
    --self->running_;
    self->idle_cv_.notify_all();
  });
  G().debug("Presence thread start...");
  t.detach();  // never keeps the process alive
  G().debug("Presence thread started.");
}

void PresenceClient::sendFromThread() {
  while (starting && clock() - start_attempted_at < give_up_seconds)
    std::this_thread::sleep_for(std::chrono::duration<double>(poll_seconds.load()));
  if (starting) {
    G().error("Waited more than a minute for Discord presence to connect.");
    return;
  }
  // Held through connect and send, so requests and answers of two threads do not mix on the
  // socket. The status is read under it as well: if two updates are queued, both threads may send
  // the newer one, and the order in which they run does not matter.
  std::lock_guard<std::mutex> lock(conn_mutex_);
  // Checked under the lock, because another thread may have connected while this one waited.
  if (!started) {
    auto ok = startLocked();
    if (!ok || !*ok) {
      G().debug("Starting presence failed, update not sent");
      return;
    }
  }
  Map status = lastUpdate();  // the newest merged status goes out
  G().debug("Presence update dispatch", Value(status));
  if (ipc_.setActivity(presenceActivity(status), int64_t(::getpid())) != DiscordIpc::Result::Ok) {
    // The application went away or refused us: reconnect on the next update.
    started = false;
    return;
  }
  G().debug("Presence updated");
}

// Returns at once when nothing runs, and false if threads are still running at the timeout; it
// does not stop them.
bool PresenceClient::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(idle_mutex_);
  return idle_cv_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

}  // namespace vantle
