// The online services as scripts see them.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "tests/unit/online_test_support.h"

namespace py = pybind11;

namespace vantle {
namespace {

TEST(OnlineScripts, MatchmakerConnectionDeliversToScriptCallbacks) {
  test::FakeServer server;
  py::dict scope;
  scope["PORT"] = server.port();
  // The connection takes its callbacks as keyword arguments, and a keyword it does not know is
  // accepted and ignored.
  py::exec(R"(
import vantle
got = []
def on_message(message, key):
    got.append((message, key))
conn = vantle.MatchmakerConnection("pykey", host="127.0.0.1", port=PORT, name="py",
                                   onserver_message=on_message, ignored_option=5)
)", scope);
  ASSERT_TRUE(server.accept());
  server.sendPacket({{"ptype", "server_message"}, {"message", "hi script"}});
  // Messages reach the callback through check(), so the script polls, for at most ten seconds. The
  // "ptype" sent by the server arrives as "mtype", with the connection's key as second argument.
  // Setting a callback to None removes its entry.
  py::exec(R"(
import time
end = time.time() + 10
while not got and time.time() < end:
    conn.check()
    time.sleep(0.005)
assert got == [({"mtype": "server_message", "message": "hi script"}, "pykey")], got
assert conn.callbacks == {"onserver_message": on_message}
assert conn.key == "pykey" and conn.name == "py" and conn.matched is False
assert conn.priv_address[0] == "127.0.0.1"
assert conn.send({"ptype": "custom", "n": [1, 2]})
conn.setCallback("onserver_message", None)
assert conn.callbacks == {}
)", scope);
  // The client introduces itself first, so the packet with its name is read before the custom one,
  // although the script has already sent both.
  auto intro = server.readPacket();
  ASSERT_TRUE(intro.has_value());
  EXPECT_EQ((*intro)["name"], "py");
  auto custom = server.readPacket();
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(*custom, (nlohmann::json{{"ptype", "custom"}, {"n", {1, 2}}}));
  py::exec("del conn", scope);
}

TEST(OnlineScripts, UnreachableServerIsAConnectionError) {
  int port;
  {
    // The server lives just long enough to be given a port. Once this block ends nothing should be
    // listening there, so the connection is refused.
    test::FakeServer gone;
    port = gone.port();
  }
  py::dict scope;
  scope["PORT"] = port;
  // An AssertionError is not a ConnectionError, so a connection that succeeds passes the except
  // clause and fails the test.
  py::exec(R"(
import vantle
try:
    vantle.MatchmakerConnection("k", host="127.0.0.1", port=PORT)
    raise AssertionError("connected to a closed port")
except ConnectionError as e:
    assert str(PORT) in str(e)
)", scope);
}

TEST(OnlineScripts, PresenceAndReporterSurface) {
  // Nothing has been started here, so the updates leave last_update empty and count no attempts.
  // Memory is shown in steps of 1024: 1536 / 1024 gives 1.5KiB.
  py::exec(R"(
import vantle
p = vantle.Presence(None)
p.update(state="x")
p.update(True, details="y")
assert p.cannot_run is False and p.started is False and p.start_attempts == 0
assert p.start() is None
assert p.last_update == {}
assert vantle.Presence.MAX_ATTEMPTS == 20
assert vantle.Reporter.readableMemory(1536) == "1.5KiB"
assert vantle.Reporter.readableMemory(0) == "0.0B"
assert vantle.Reporter.openGLReport() == {}
)");
}

}  // namespace
}  // namespace vantle
