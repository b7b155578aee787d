// Presence against a fake of the desktop application's IPC socket.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include "engineassets/online/presence.h"
#include "tests/support/capture.h"
#include "tests/unit/online_test_support.h"

namespace vantle {
namespace {

using nlohmann::json;
using test::eventually;
using namespace std::chrono_literals;

// Runs PresenceClient against a thread that plays the desktop application on a Unix socket in a
// temporary folder. Each frame is an opcode and a payload length, both 32-bit little-endian,
// followed by that many bytes of JSON; opcode 0 is the handshake, 1 a command or its answer, 2 a
// refusal. The fixture points XDG_RUNTIME_DIR at the folder, and the client looks for the socket
// when it is constructed, so a test must create the FakeDiscord before calling client(). Updates
// are sent in the background: tests first wait for the client to be idle, then for the fake's
// thread to have recorded the frames.
struct Frame {
  uint32_t op;
  json body;
};

// Listens at <dir>/discord-ipc-0 and answers like the application would.
class FakeDiscord {
 public:
  enum class Mode { Ready, RejectId };
  FakeDiscord(const std::string& dir, Mode mode = Mode::Ready) : mode_(mode) {
    path_ = dir + "/discord-ipc-0";
    lfd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copying one byte less than the array holds keeps the final zero from the initializer, since
    // strncpy adds none when the path fills the space.
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    if (::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd_, 4) != 0)
      throw std::runtime_error("fake discord cannot listen at " + path_);
    // Started last, when the socket is listening and every member is initialized. If listening
    // fails, the exception leaves no running thread behind.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDiscord() {
    // The thread notices the flag within one poll timeout of 20 ms. It must be joined before the
    // listening socket it polls is closed.
    quit_ = true;
    thread_.join();
    ::close(lfd_);
    ::unlink(path_.c_str());
  }
  // Returns a copy taken under the lock, because serve() may append at any moment.
  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<json> activities() {
    std::vector<json> out;
    for (const auto& f : frames())
      if (f.op == 1 && f.body.value("cmd", "") == "SET_ACTIVITY") out.push_back(f.body["args"]["activity"]);
    return out;
  }
  int connections() const { return connections_; }
  // Drops the current client, as an application that quits would.
  void dropClient() { drop_ = true; }

 private:
  // Serves one client at a time from a single loop. The short poll timeout is there so that quit_
  // and drop_ are noticed even when nothing arrives.
  void serve() {
    int cfd = -1;
    std::string buf;
    while (!quit_) {
      std::vector<pollfd> p = {{lfd_, POLLIN, 0}};
      if (cfd >= 0) p.push_back({cfd, POLLIN, 0});
      // A drop requested while no client is connected stays pending and hits the next one.
      if (drop_ && cfd >= 0) {
        ::close(cfd);
        cfd = -1;
        drop_ = false;
        continue;
      }
      if (::poll(p.data(), p.size(), 20) <= 0) continue;
      if (p[0].revents & POLLIN) {
        // A new connection replaces the current one, and clearing the buffer keeps half a frame
        // from the old client from being read as the start of the new one's data.
        if (cfd >= 0) ::close(cfd);
        cfd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        buf.clear();
        ++connections_;
        continue;
      }
      char tmp[4096];
      // The poll reported something and it wasn't the listener, so cfd is open and has data or an
      // end to report; this doesn't block.
      ssize_t n = ::recv(cfd, tmp, sizeof tmp, 0);
      if (n <= 0) {
        ::close(cfd);
        cfd = -1;
        continue;
      }
      buf.append(tmp, size_t(n));
      // One read may bring several frames or only part of one, so whole frames are taken off the
      // front and the rest is kept.
      while (buf.size() >= 8) {
        auto u32 = [&](size_t at) {
          // The bytes 2C 01 00 00 give 0x12C, which is 300. The cast to uint8_t is needed because
          // a plain char may be signed, and a byte of 0x80 or more would then set the higher bits
          // too.
          return uint32_t(uint8_t(buf[at])) | uint32_t(uint8_t(buf[at + 1])) << 8 |
                 uint32_t(uint8_t(buf[at + 2])) << 16 | uint32_t(uint8_t(buf[at + 3])) << 24;
        };
        uint32_t op = u32(0), len = u32(4);
        // With a length of 20 a frame takes 28 bytes; if only 15 are here, it waits for the next
        // read.
        if (buf.size() < 8 + len) break;
        json body = json::parse(buf.substr(8, len));
        buf.erase(0, 8 + len);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // Recorded before the answer is sent, so a client that has seen its answer can rely on
          // the frame being in the list.
          frames_.push_back({op, body});
        }
        if (op == 0 && mode_ == Mode::RejectId)
          reply(cfd, 2, {{"code", 4000}, {"message", "Invalid Client ID"}});
        else if (op == 0)
          reply(cfd, 1, {{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"v", 1}}}});
        else if (op == 1)
          reply(cfd, 1, {{"cmd", body["cmd"]}, {"evt", nullptr}, {"nonce", body["nonce"]},
                         {"data", body["args"]["activity"]}});
      }
    }
    if (cfd >= 0) ::close(cfd);
  }
  // Writes the header the way serve() reads it, lowest byte first, followed by the payload.
  static void reply(int fd, uint32_t op, const json& body) {
    std::string payload = body.dump();
    std::string out(8, '\0');
    uint32_t len = uint32_t(payload.size());
    for (int i = 0; i < 4; ++i) {
      out[size_t(i)] = char(op >> (8 * i));
      out[size_t(4 + i)] = char(len >> (8 * i));
    }
    out += payload;
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  }

  Mode mode_;
  std::string path_;
  int lfd_ = -1;
  std::thread thread_;
  std::atomic<bool> quit_{false}, drop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<Frame> frames_;
};

class Presence : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* old = std::getenv(v);
      // The value is copied because setenv may invalidate the pointer from getenv. An empty
      // optional marks a variable that wasn't set, so that TearDown() unsets it instead of leaving
      // an empty one.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  }
  void TearDown() override {
    for (auto& [k, v] : saved_) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
  }
  std::shared_ptr<PresenceClient> client(std::optional<std::string> id = "123456") {
    auto p = std::make_shared<PresenceClient>(std::move(id));
    // A fixed time with a fraction: tests can compare exact values and see where the fraction is
    // cut off and where it is kept.
    p->clock = [] { return 1700000000.75; };
    p->poll_seconds = 0.01;
    return p;
  }
  test::TempDir dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Presence, HandshakeThenActivityFrames) {
  FakeDiscord discord(dir.path());
  auto p = client();
  EXPECT_FALSE(p->cannot_run);
  // The flat fields are sorted into nested objects: both party numbers become the size pair [2,
  // 4], "now" becomes the clock's 1700000000.75 cut to 1700000000, and the unknown field must
  // disappear.
  p->update(false, Map{{"state", "In the woods"}, {"details", "Level 3"}, {"largeImageKey", "map"},
                       {"startTimestamp", "now"}, {"partySize", 2}, {"partyMax", 4},
                       {"joinSecret", "s3"}, {"unknownField", "dropped"}});
  ASSERT_TRUE(p->waitIdle(10000ms));
  ASSERT_TRUE(eventually([&] { return discord.activities().size() == 1; }));
  auto frames = discord.frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0].op, 0u);
  EXPECT_EQ(frames[0].body, (json{{"v", 1}, {"client_id", "123456"}}));
  EXPECT_EQ(frames[1].op, 1u);
  EXPECT_EQ(frames[1].body["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(frames[1].body["args"]["pid"], ::getpid());
  EXPECT_TRUE(frames[1].body["nonce"].is_string());
  EXPECT_EQ(frames[1].body["args"]["activity"],
            (json{{"state", "In the woods"},
                  {"details", "Level 3"},
                  {"timestamps", {{"start", 1700000000}}},
                  {"assets", {{"large_image", "map"}}},
                  {"party", {{"size", {2, 4}}}},
                  {"secrets", {{"join", "s3"}}}}));
  EXPECT_TRUE(p->started);
  EXPECT_EQ(p->start_attempts, 0);
}

TEST_F(Presence, FieldsMergeUnlessReset) {
  FakeDiscord discord(dir.path());
  auto p = client();
  struct Step {
    bool reset;
    Map fields;
    json activity;
  };
  // The third step gives a party size without a maximum, which must produce no party at all. The
  // last one resets, so the state, the old details and the party size are all forgotten, and 99.9
  // is cut to 99.
  const std::vector<Step> steps = {
      {false, Map{{"state", "A"}}, {{"state", "A"}}},
      {false, Map{{"details", "B"}}, {{"state", "A"}, {"details", "B"}}},
      {false, Map{{"state", "C"}, {"partySize", 3}}, {{"state", "C"}, {"details", "B"}}},
      {true, Map{{"details", "D"}, {"endTimestamp", 99.9}}, {{"details", "D"}, {"timestamps", {{"end", 99}}}}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    p->update(steps[i].reset, steps[i].fields);
    ASSERT_TRUE(p->waitIdle(10000ms));
    ASSERT_TRUE(eventually([&] { return discord.activities().size() == i + 1; }));
    EXPECT_EQ(discord.activities().back(), steps[i].activity);
  }
  // The merged status is kept under the short names and already converted: endTimestamp 99.9 is
  // stored as end 99.
  EXPECT_EQ(p->lastUpdate(), (Map{{"details", "D"}, {"end", 99}}));
  EXPECT_EQ(discord.connections(), 1);  // one connection serves every update
}

TEST_F(Presence, WithoutAnIdOnlyDebugLinesAreWritten) {
  FakeDiscord discord(dir.path());
  auto p = client(std::nullopt);
  std::string out = test::captureStdout([&] {
    p->update(false, Map{{"state", "x"}});
    // No value means that no start was attempted; a start that was tried and failed returns false.
    EXPECT_EQ(p->start(), std::nullopt);
  });
  EXPECT_NE(out.find("Presence update"), std::string::npos);
  EXPECT_NE(out.find("No Discord app id set!"), std::string::npos);
  EXPECT_EQ(out.find("Presence thread"), std::string::npos);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(discord.connections(), 0);
  EXPECT_TRUE(p->lastUpdate().empty());
}

TEST_F(Presence, NoApplicationMeansPresenceCannotRun) {
  auto p = client();  // no socket in the folder
  EXPECT_TRUE(p->cannot_run);
  std::string out = test::captureStdout([&] { p->update(false, Map{{"state", "x"}}); });
  EXPECT_EQ(out.find("Presence thread"), std::string::npos);
  EXPECT_EQ(p->start(), std::nullopt);
}

TEST_F(Presence, RefusedConnectionsAreCountedUntilPresenceGivesUp) {
  // A socket file nobody listens on: every connect is refused.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding creates the socket file and closing the descriptor doesn't remove it, so the client
    // finds a file but its connects are refused.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = dir / "discord-ipc-0";
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  auto p = client();
  EXPECT_FALSE(p->cannot_run);
  EXPECT_EQ(p->start(), std::optional<bool>(false));
  EXPECT_EQ(p->start_attempts, 1);
  EXPECT_FALSE(p->starting);
  EXPECT_EQ(p->start_attempted_at, 1700000000.75);
  // The start() above counted as the first attempt, so MAX_ATTEMPTS failing updates bring the
  // count to MAX_ATTEMPTS + 1. The five further ones show that it stops there.
  for (int i = 0; i < PresenceClient::MAX_ATTEMPTS + 5; ++i) {
    p->update(false, Map{{"state", "try"}});
    ASSERT_TRUE(p->waitIdle(10000ms));
  }
  EXPECT_TRUE(p->cannot_run);
  EXPECT_EQ(p->start_attempts, PresenceClient::MAX_ATTEMPTS + 1);
  EXPECT_FALSE(p->started);
}

TEST_F(Presence, ARejectedIdCountsAsAFailedStart) {
  FakeDiscord discord(dir.path(), FakeDiscord::Mode::RejectId);
  auto p = client("bad-id");
  EXPECT_EQ(p->start(), std::optional<bool>(false));
  EXPECT_EQ(p->start_attempts, 1);
  EXPECT_FALSE(p->started);
}

TEST_F(Presence, ReconnectsAfterTheApplicationDropsIt) {
  FakeDiscord discord(dir.path());
  auto p = client();
  p->update(false, Map{{"state", "one"}});
  ASSERT_TRUE(p->waitIdle(10000ms));
  ASSERT_TRUE(eventually([&] { return discord.activities().size() == 1; }));
  discord.dropClient();
  ASSERT_TRUE(eventually([&] { return discord.connections() == 1; }));
  // Spans several rounds of the fake's 20 ms poll, so the drop has been carried out before the
  // next update is sent.
  std::this_thread::sleep_for(100ms);
  // The first update after the drop fails quietly; the next reconnects.
  p->update(false, Map{{"state", "two"}});
  ASSERT_TRUE(p->waitIdle(10000ms));
  p->update(false, Map{{"state", "three"}});
  ASSERT_TRUE(p->waitIdle(10000ms));
  // Only the newest activity is checked, not the number of them, because the update that met the
  // dropped connection may be lost.
  ASSERT_TRUE(eventually([&] { return discord.connections() == 2 && !discord.activities().empty() &&
                                      discord.activities().back()["state"] == "three"; }));
}

TEST_F(Presence, ManyUpdatesAtOnceShareOneConnection) {
  FakeDiscord discord(dir.path());
  auto p = client();
  for (int i = 0; i < 20; ++i) p->update(false, Map{{"details", "n" + std::to_string(i)}});
  ASSERT_TRUE(p->waitIdle(20000ms));
  EXPECT_EQ(discord.connections(), 1);
  // Every update leads to a send, so there are 20, but their contents may repeat: a thread started
  // for n3 may already find n5 and send that.
  ASSERT_TRUE(eventually([&] { return discord.activities().size() == 20; }));
  // Each thread sends the newest merged status, so the last one sent is the last given.
  EXPECT_EQ(discord.activities().back()["details"], "n19");
}

}  // namespace
}  // namespace vantle
