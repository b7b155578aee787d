/*
 * Checks a line of JSON by recursive descent, keeping a few top-level text members, and appends
 * escaped JSON pieces to a caller's string. PacketReader::parse sets the cursor p_, then value
 * picks a reader by the first byte; each reader moves p_ past what it accepted, and a false from
 * one ends the whole parse. Both directions decode UTF-8 through utf8Length, but the reader
 * refuses a line with invalid bytes while the writer replaces them.
 */
#include "tools/vantle-matchmaker/packet.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vantle::matchmaker {

namespace {
// Deeper than any packet a game sends; deeper lines are refused rather than
// walked.
constexpr int kMaxDepth = 64;

// The first byte tells the length and each later byte carries six bits: 0x20AC becomes E2 82 AC.
// Surrogates are not checked here; string() has ruled them out before calling.
void appendUtf8(std::string& s, uint32_t cp) {
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    s += char(0xC0 | (cp >> 6));
    s += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += char(0xE0 | (cp >> 12));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  } else {
    s += char(0xF0 | (cp >> 18));
    s += char(0x80 | ((cp >> 12) & 0x3F));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when it is invalid
// (overlong forms, surrogates and values past U+10FFFF included).
size_t utf8Length(const unsigned char* p, const unsigned char* end, uint32_t* cp) {
  // Reads p[0] unchecked, so p must be before end.
  unsigned char c = p[0];
  size_t n;
  // min is the smallest value that needs n bytes. C0 80 decodes to 0, below 0x80, and is refused
  // as overlong.
  uint32_t v, min;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (size_t(end - p) < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[i] & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}
}  // namespace

void PacketReader::skipSpace() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
}

// What follows the word is not looked at: "truex" leaves p_ at the x, and the caller refuses that.
bool PacketReader::literal(const char* word) {
  size_t n = std::strlen(word);
  if (size_t(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
  p_ += n;
  return true;
}

// Checks the JSON number grammar only; the value is not kept.
bool PacketReader::number() {
  if (p_ < end_ && *p_ == '-') ++p_;
  if (p_ >= end_) return false;
  // A leading zero stands alone, so "01" leaves the 1 unread and the caller fails on it.
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  } else {
    return false;
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  return true;
}

// A string literal at p_; its unescaped text goes to into (when given).
bool PacketReader::string(std::string* into) {
  if (p_ >= end_ || *p_ != '"') return false;
  ++p_;
  if (into) into->clear();
  while (p_ < end_) {
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    // JSON allows control characters in a string only as escapes.
    if (c < 0x20) return false;
    if (c == '\\') {
      if (++p_ >= end_) return false;
      char e = *p_++;
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          auto hex4 = [this](uint32_t* v) {
            // All four digits are tested before p_ moves, so nothing past the end is read.
            if (end_ - p_ < 4) return false;
            *v = 0;
            for (int i = 0; i < 4; ++i) {
              int d = hexDigit(p_[i]);
              if (d < 0) return false;
              *v = (*v << 4) | uint32_t(d);
            }
            p_ += 4;
            return true;
          };
          uint32_t cp;
          if (!hex4(&cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone low half
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          if (into) appendUtf8(*into, cp);
          // Goes on with the outer loop, past the append of plain below, which is for one-byte
          // escapes.
          continue;
        }
        default: return false;
      }
      if (into) *into += plain;
      continue;
    }
    uint32_t cp;
    size_t n = utf8Length(reinterpret_cast<const unsigned char*>(p_),
                          reinterpret_cast<const unsigned char*>(end_), &cp);
    if (n == 0) return false;
    if (into) into->append(p_, n);
    p_ += n;
  }
  return false;
}

PacketReader::Field* PacketReader::fieldFor(std::string_view key) {
  if (key == "ptype") return &ptype;
  if (key == "to") return &to;
  if (key == "name") return &name;
  if (key == "game") return &game;
  if (key == "message") return &message;
  return nullptr;
}

// One value at p_. A field to fill is given only for the top level's members.
bool PacketReader::value(int depth, Field* into) {
  skipSpace();
  if (p_ >= end_) return false;
  // Set before the value is read, so a repeated key takes the kind of its last value:
  // {"to":"a","to":1} ends as Other.
  if (into) into->kind = Kind::Other;
  switch (*p_) {
    case '"':
      if (!into) return string(nullptr);
      into->kind = Kind::Text;
      return string(&into->text);
    case '{': {
      // The outermost value has depth 0, so 64 nested containers pass and the 65th is refused.
      // This bounds the recursion and with it the stack.
      if (depth >= kMaxDepth) return false;
      ++p_;
      skipSpace();
      // The empty object is handled apart because the loop demands a member; that is also what
      // refuses a comma right before the closing brace.
      if (p_ < end_ && *p_ == '}') {
        ++p_;
        return true;
      }
      for (;;) {
        skipSpace();
        Field* f = nullptr;
        // Only top-level keys are stored in key_; deeper ones are just checked.
        if (depth == 0) {
          if (!string(&key_)) return false;
          f = fieldFor(key_);
        } else if (!string(nullptr)) {
          return false;
        }
        skipSpace();
        if (p_ >= end_ || *p_ != ':') return false;
        ++p_;
        if (!value(depth + 1, f)) return false;
        skipSpace();
        if (p_ >= end_) return false;
        if (*p_ == ',') {
          ++p_;
          continue;
        }
        if (*p_ == '}') {
          ++p_;
          return true;
        }
        return false;
      }
    }
    case '[': {
      if (depth >= kMaxDepth) return false;
      ++p_;
      skipSpace();
      if (p_ < end_ && *p_ == ']') {
        ++p_;
        return true;
      }
      for (;;) {
        // Elements get no field and a depth above 0, so objects inside a top-level array fill
        // nothing.
        if (!value(depth + 1, nullptr)) return false;
        skipSpace();
        if (p_ >= end_) return false;
        if (*p_ == ',') {
          ++p_;
          continue;
        }
        if (*p_ == ']') {
          ++p_;
          return true;
        }
        return false;
      }
    }
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    default: return number();
  }
}

bool PacketReader::parse(std::string_view line) {
  // Only the kinds are reset. The texts keep old content and capacity, so a text may be read only
  // when its kind is Text.
  for (Field* f : {&ptype, &to, &name, &game, &message}) f->kind = Kind::Absent;
  p_ = line.data();
  end_ = line.data() + line.size();
  skipSpace();
  // Judged by the first byte alone, so it means something only when parse returns true.
  object_ = p_ < end_ && *p_ == '{';
  if (!value(0, nullptr)) return false;
  skipSpace();
  // Anything but white space after the value makes the line invalid.
  return p_ == end_;
}

namespace out {

void textPart(std::string& o, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  auto u = [&](uint32_t v) {
    char b[6] = {'\\', 'u', hex[(v >> 12) & 15], hex[(v >> 8) & 15], hex[(v >> 4) & 15], hex[v & 15]};
    o.append(b, 6);
  };
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      // Runs of plain characters go in one piece.
      const auto* q = p;
      while (q < end && *q >= 0x20 && *q < 0x7F && *q != '"' && *q != '\\') ++q;
      o.append(reinterpret_cast<const char*>(p), size_t(q - p));
      p = q;
      continue;
    }
    switch (c) {
      case '"': o += "\\\""; ++p; continue;
      case '\\': o += "\\\\"; ++p; continue;
      case '\b': o += "\\b"; ++p; continue;
      case '\f': o += "\\f"; ++p; continue;
      case '\n': o += "\\n"; ++p; continue;
      case '\r': o += "\\r"; ++p; continue;
      case '\t': o += "\\t"; ++p; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      u(c);
      ++p;
      continue;
    }
    uint32_t cp;
    size_t n = utf8Length(p, end, &cp);
    if (n == 0) {
      // Skips one byte only, so valid text right after a bad byte is still found.
      u(0xFFFD);
      ++p;
      continue;
    }
    if (cp < 0x10000) {
      u(cp);
    } else {
      // The reverse of the reader's sum: 0x1F600 leaves 0xF600, which splits into 0xD83D and
      // 0xDE00.
      cp -= 0x10000;
      u(0xD800 + (cp >> 10));
      u(0xDC00 + (cp & 0x3FF));
    }
    p += n;
  }
}

void text(std::string& o, std::string_view s) {
  o += '"';
  textPart(o, s);
  o += '"';
}

void number(std::string& o, long long v) {
  // A long long needs at most 20 characters with its sign, so the conversion cannot run out of
  // room.
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  o.append(b, size_t(r.ptr - b));
}

void real(std::string& o, double v) {
  // JSON has no form for infinity or NaN.
  if (!std::isfinite(v)) {
    o += "null";
    return;
  }
  char b[32];
  // Gives the shortest text that reads back as the same value: 3 comes out as "3" and gets the
  // suffix below, while 1e+30 already has an e.
  auto r = std::to_chars(b, b + sizeof b, v);
  o.append(b, size_t(r.ptr - b));
  // Like the wire code's writer, a whole number stays visibly a float.
  if (!std::memchr(b, '.', size_t(r.ptr - b)) && !std::memchr(b, 'e', size_t(r.ptr - b))) o += ".0";
}

}  // namespace out
}  // namespace vantle::matchmaker
