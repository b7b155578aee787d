// The server's own packet reader and writer against the JSON library the
// engine's wire code uses: the same lines accepted, the same fields read, the
// same bytes written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/vantle-matchmaker/packet.h"

namespace {

using nlohmann::json;
using vantle::matchmaker::PacketReader;
namespace out = vantle::matchmaker::out;

// Uses the JSON library as the reference: each input goes through both it and the packet code, and
// the outcomes are compared, so hardly any expected values are written by hand. The reader is
// checked for acceptance, for whether the top value is an object, and for its five named fields.
// Its nesting limit is tested without the library. The writer appends to an empty string, which is
// compared with the library's dump or parsed back.
TEST(MatchmakerPacketReader, AcceptsAndReadsWhatTheJsonLibraryDoes) {
  const char* lines[] = {
      R"({"ptype":"intro","name":"ann","game":"g","priv_address":["10.0.0.2",5000]})",
      R"(  { "ptype" : "request_connection" , "to" : "abc123" }  )",
      R"({"ptype":"message","message":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t"})",
      "{\"ptype\":\"message\",\"message\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\"}",
      R"({"ptype":"x","ptype":"y"})",                       // the last one wins
      R"({"ptype":7,"to":null,"name":["a"],"game":{"n":1},"message":true})",
      R"({"nested":{"ptype":"no","deep":[[[{"to":"x"}]]]},"ptype":"pong"})",
      R"({"ptype":"n","a":-0,"b":1.5e+10,"c":-12.25E-3,"d":123456789012345678901234567890})",
      R"([1,2,{"ptype":"intro"}])", R"("text")", "42", "null", "{}", "[]",
      // Refused by both:
      "garbage", "{", "{\"ptype\":\"a\"", "{\"ptype\":\"a\",}", "{\"ptype\" \"a\"}", "{'ptype':'a'}",
      "{\"ptype\":\"a\"} trailing", "{\"a\":01}", "{\"a\":1.}", "{\"a\":.5}", "{\"a\":1e}", "{\"a\":-}",
      "{\"a\":tru}", "{\"a\":nulls}", "{\"a\":\"\\x\"}", "{\"a\":\"\\u12\"}", "{\"a\":\"\\ud800\"}",
      "{\"a\":\"\\udc00\"}", "{\"a\":\"\\ud800\\u0041\"}", "{\"a\":\"tab\there\"}", "\xff\xfe",
      "{\"a\":\"\xff\"}", "{\"a\":\"\xc3\"}", "{\"a\":\"\xc0\xaf\"}", "{\"a\":\"\xed\xa0\x80\"}",
      "{\"a\":\"\xf4\x90\x80\x80\"}", "[1,]", "[1 2]", "",
  };
  // One reader takes every line in turn, so a field left over from an earlier line shows as a
  // mismatch on a later one.
  PacketReader r;
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    // With exceptions off, bad input yields a discarded value instead of a throw.
    json j = json::parse(line, nullptr, false);
    const bool ok = r.parse(line);
    ASSERT_EQ(ok, !j.is_discarded());
    if (!ok) continue;
    EXPECT_EQ(r.isObject(), j.is_object());
    if (!j.is_object()) continue;
    const std::pair<const char*, const PacketReader::Field*> fields[] = {
        {"ptype", &r.ptype}, {"to", &r.to}, {"name", &r.name}, {"game", &r.game}, {"message", &r.message}};
    for (const auto& [name, f] : fields) {
      SCOPED_TRACE(name);
      // Looks at the top level only: the "ptype" inside "nested" must not hide the outer "pong".
      // It also has to come before j[name], which would insert a null for a missing key.
      if (!j.contains(name)) {
        EXPECT_EQ(f->kind, PacketReader::Kind::Absent);
      } else if (j[name].is_string()) {
        ASSERT_EQ(f->kind, PacketReader::Kind::Text);
        EXPECT_EQ(f->text, j[name].get<std::string>());
      } else {
        // A key that is present with null, as in "to":null, counts as Other, not Absent.
        EXPECT_EQ(f->kind, PacketReader::Kind::Other);
      }
    }
  }
}

TEST(MatchmakerPacketReader, RefusesNestingPastAnyPacket) {
  PacketReader r;
  // Balanced brackets are valid JSON, so only the reader's depth limit can refuse them.
  std::string deep = std::string(100, '[') + std::string(100, ']');
  EXPECT_FALSE(r.parse("{\"ptype\":\"x\",\"a\":" + deep + "}"));
  std::string fine = std::string(20, '[') + std::string(20, ']');
  EXPECT_TRUE(r.parse("{\"ptype\":\"x\",\"a\":" + fine + "}"));
}

TEST(MatchmakerPacketWriter, WritesTextsAndNumbersAsTheWireCodeDoes) {
  const std::string texts[] = {"", "plain", "quote \" backslash \\ slash /", "\x01\x1f\x7f\b\f\n\r\t",
                               "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80 emoji", "\xef\xbf\xbf",
                               "\xf4\x8f\xbf\xbf"};
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    std::string o;
    out::text(o, t);
    EXPECT_EQ(o, json(t).dump(-1, ' ', true, json::error_handler_t::replace));
  }
  // Invalid UTF-8 becomes U+FFFD, and the result is still one valid text.
  for (const std::string bad : {"a\xff" "b", "\xc3", "\xc0\xaf", "\xed\xa0\x80"}) {
    std::string o;
    out::text(o, bad);
    json back = json::parse(o, nullptr, false);
    ASSERT_FALSE(back.is_discarded()) << o;
    EXPECT_NE(back.get<std::string>().find("\xef\xbf\xbd"), std::string::npos) << o;
  }
  for (double v : {1712345678.123456, 0.5, 3.0, 12.5, 1e20, -0.25, 1e-7}) {
    std::string o;
    out::real(o, v);
    EXPECT_EQ(o, json(v).dump()) << v;
    EXPECT_EQ(json::parse(o).get<double>(), v);
  }
  // The last value is 2^53 + 1, which a double cannot hold; going through one would print a final
  // 2.
  for (long long v : {0LL, -1LL, 65535LL, 9007199254740993LL}) {
    std::string o;
    out::number(o, v);
    EXPECT_EQ(o, json(v).dump());
  }
}

}  // namespace
