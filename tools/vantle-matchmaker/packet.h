// Reading and writing the server's packets without building JSON trees: a
// server relaying thousands of packets a second should not allocate for each
// one. The reader validates a whole line as JSON and keeps only the top-level
// text fields the server acts on, in buffers reused from line to line; the
// writer appends packets to a client's output buffer in the same compact,
// ASCII-only form (keys in order) that the engine's wire code writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantle::matchmaker {

class PacketReader {
 public:
  enum class Kind : uint8_t { Absent, Text, Other };
  struct Field {
    Kind kind = Kind::Absent;
    std::string text;  // unescaped UTF-8 when kind is Text
  };

  // Parses one line. False when it is not JSON at all; true otherwise, with
  // isObject() telling whether it was an object and the fields below filled
  // (the last occurrence wins, as with a JSON library's object).
  bool parse(std::string_view line);
  bool isObject() const { return object_; }

  Field ptype, to, name, game, message;

 private:
  bool value(int depth, Field* into);
  bool string(std::string* into);
  bool number();
  bool literal(const char* word);
  void skipSpace();
  Field* fieldFor(std::string_view key);

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  bool object_ = false;
  std::string key_;  // reused for every key
};

// Appends JSON pieces to an output buffer.
namespace out {
// A JSON string literal (quotes included): control characters (DEL too),
// quotes and backslashes escaped, everything past ASCII as \uXXXX (surrogate pairs past
// the basic plane), invalid UTF-8 as \ufffd.
void text(std::string& o, std::string_view s);
// The inside of a string literal only, for a text made of several parts.
void textPart(std::string& o, std::string_view s);
void number(std::string& o, long long v);
void real(std::string& o, double v);
}  // namespace out

}  // namespace vantle::matchmaker
