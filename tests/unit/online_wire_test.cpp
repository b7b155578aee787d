// Line framing and JSON conversion shared by the matchmaker client and server.
#include <gtest/gtest.h>

#include "engineassets/online/json_value.h"
#include "engineassets/online/wire.h"

namespace vantle {
namespace {

TEST(MatchmakerWire, LinesComeOutWhenTheirLineFeedArrives) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::vector<std::string>> lines;  // per chunk
  };
  const std::vector<Case> cases = {
      {"two in one", {"a\nb\n"}, {{"a", "b"}}},
      {"cut off", {"a\nb", "c\n"}, {{"a"}, {"bc"}}},
      {"no line feed yet", {"abc", "def", "\n"}, {{}, {}, {"abcdef"}}},
      {"CRLF and spaces trimmed", {"  x \r\n"}, {{"x"}}},
      {"blank lines dropped", {"\n\n \n", "y\n"}, {{}, {"y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wire::LineSplitter s;
    for (size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(s.feed(c.chunks[i]), c.lines[i]);
  }
}

TEST(MatchmakerWire, AnUnfinishedLineIsCapped) {
  wire::LineSplitter s(8);
  EXPECT_EQ(s.feed("12345678"), std::vector<std::string>{});  // at the limit: still waiting
  EXPECT_THROW(s.feed("9"), wire::LineTooLong);
  // Complete lines never count against the cap, however much arrives at once.
  wire::LineSplitter t(8);
  std::string many;
  for (int i = 0; i < 100; ++i) many += "line\n";
  EXPECT_EQ(t.feed(many).size(), 100u);
  // A line over the cap is refused however the stream was cut: whole, or
  // with its line feed arriving last.
  for (const std::vector<std::string>& reads :
       {std::vector<std::string>{"ok\n123456789\n"}, std::vector<std::string>{"ok\n12345", "6789\n"}}) {
    wire::LineSplitter u(8);
    EXPECT_THROW(
        for (const auto& r : reads) u.feed(r), wire::LineTooLong);
    EXPECT_EQ(u.pending(), 0u);
  }
}

TEST(MatchmakerWire, JsonAndValuesConvertBothWays) {
  auto j = nlohmann::json::parse(R"({"a":1,"b":2.5,"c":"t","d":[true,null],"e":{"f":-3}})");
  Value v = online::jsonToValue(j);
  EXPECT_EQ(v, Value(Map{{"a", 1}, {"b", 2.5}, {"c", "t"}, {"d", List{true, Value()}},
                         {"e", Map{{"f", -3}}}}));
  EXPECT_EQ(online::valueToJson(v), j);
  // Whole-number keys become texts; byte strings have no JSON form.
  EXPECT_EQ(online::valueToJson(Value(Map{{7, "x"}})), nlohmann::json({{"7", "x"}}));
  EXPECT_THROW(online::valueToJson(Value(Bytes{"b"})), std::invalid_argument);
  // Invalid UTF-8 goes out replaced rather than failing the send.
  EXPECT_EQ(wire::encodeLine(nlohmann::json("\xff")), "\"\\ufffd\"\n");
}

}  // namespace
}  // namespace vantle
