#include "engineassets/data/velson.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>

#include "engineassets/data/helper.h"

namespace vantle {

namespace {

// Deepest nesting of blocks a read accepts; deeper input fails the read with
// its line rather than exhausting the stack.
constexpr size_t VELSON_MAX_DEPTH = 1000;

// ---------------------------------------------------------------- text helpers

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the bytes
// there are not a valid sequence (overlong forms and surrogates included).
size_t utf8At(std::string_view s, size_t i, uint32_t* cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t len;
  uint32_t v;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    v = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
      (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  *cp = v;
  return len;
}

// Offset of the first byte that is not valid UTF-8, or npos.
size_t firstInvalidUtf8(std::string_view s) {
  size_t i = 0;
  uint32_t cp;
  while (i < s.size()) {
    // Runs of plain ASCII, eight bytes at a time.
    while (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= s.size()) break;
    size_t n = utf8At(s, i, &cp);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

// White space as the script language's strip() sees it.
bool isSpace(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

inline bool isAsciiSpace(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

std::string_view strip(std::string_view s) {
  // Plain ASCII at either end needs no decoding.
  while (!s.empty() && static_cast<unsigned char>(s[0]) < 0x80 && isAsciiSpace(s[0])) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80 && isAsciiSpace(s.back())) s.remove_suffix(1);
  if (s.empty() || (static_cast<unsigned char>(s[0]) < 0x80 && static_cast<unsigned char>(s.back()) < 0x80))
    return s;
  uint32_t cp;
  while (!s.empty()) {
    size_t n = utf8At(s, 0, &cp);
    if (n == 0 || !isSpace(cp)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Step back to the start of the last character.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    size_t n = utf8At(s, start, &cp);
    if (n == 0 || start + n != s.size() || !isSpace(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Optional sign and at least one decimal digit.
bool isWholeNumberText(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int64_t> parseWholeNumber(std::string_view s) {
  if (!isWholeNumberText(s)) return std::nullopt;
  bool neg = s[0] == '-';
  if (s[0] == '-' || s[0] == '+') s.remove_prefix(1);
  // Accumulate negatively so that the most negative value fits.
  int64_t v = 0;
  for (char c : s) {
    int d = c - '0';
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

// Decimal notation with optional sign and exponent, or inf / infinity / nan.
std::optional<double> parseFloat(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  auto lowerIs = [&](std::string_view word) {
    if (body.size() != word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
      char c = body[k];
      if (char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != word[k]) return false;
    }
    return true;
  };
  if (lowerIs("inf") || lowerIs("infinity")) return neg ? -HUGE_VAL : HUGE_VAL;
  if (lowerIs("nan")) return neg ? -std::nan("") : std::nan("");
  size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // The text is checked above. from_chars rounds correctly and needs no
  // copy; out of range it leaves the value, and strtod then gives inf or 0
  // as the script language does.
  double d = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), d);
  if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    std::string text(body);
    d = std::strtod(text.c_str(), nullptr);
  }
  return neg ? -d : d;
}

// Standard base64 decoding that skips characters outside the alphabet and
// stops at a complete padding; a quad left unfinished fails.
std::optional<std::string> decodeBase64(std::string_view s) {
  auto value = [](unsigned char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int quad_pos = 0, pads = 0;
  unsigned left = 0;
  for (unsigned char c : s) {
    if (c >= 0x80) return std::nullopt;  // only ASCII text can be base64
    if (c == '=') {
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) return out;
      continue;
    }
    int v = value(c);
    if (v < 0) continue;
    pads = 0;
    switch (quad_pos) {
      case 0:
        left = unsigned(v);
        quad_pos = 1;
        break;
      case 1:
        out += char((left << 2) | (unsigned(v) >> 4));
        left = unsigned(v) & 0x0F;
        quad_pos = 2;
        break;
      case 2:
        out += char((left << 4) | (unsigned(v) >> 2));
        left = unsigned(v) & 0x03;
        quad_pos = 3;
        break;
      default:
        out += char((left << 6) | unsigned(v));
        quad_pos = 0;
        break;
    }
  }
  if (quad_pos != 0) return std::nullopt;
  return out;
}

std::string encodeBase64(std::string_view s) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    unsigned n = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8 | (unsigned char)s[i + 2];
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  if (i + 1 == s.size()) {
    unsigned n = (unsigned char)s[i] << 16;
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == s.size()) {
    unsigned n = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8;
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

Key readKey(std::string_view text) {
  if (auto n = parseWholeNumber(text)) return Key(*n);
  // Numbers too large for a whole-number key stay texts, so nothing is lost.
  return Key(std::string(text));
}

std::string keyText(const Key& k) {
  if (k.isText()) return k.text();
  if (k.isInt()) return std::to_string(k.integer());
  std::string out = "b'";
  for (unsigned char c : k.bytes().data) {
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "'";
}

// Compares two texts of optional sign and digits by numeric value, at any length.
int compareWholeNumberTexts(std::string_view a, std::string_view b) {
  auto split = [](std::string_view s, bool* neg) {
    *neg = s[0] == '-';
    if (s[0] == '-' || s[0] == '+') s.remove_prefix(1);
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    if (s == "0") *neg = false;
    return s;
  };
  bool na, nb;
  std::string_view da = split(a, &na), db = split(b, &nb);
  if (na != nb) return na ? -1 : 1;
  int mag = da.size() != db.size() ? (da.size() < db.size() ? -1 : 1) : da.compare(db);
  mag = mag < 0 ? -1 : mag > 0 ? 1 : 0;
  return na ? -mag : mag;
}

// A map entry with its key text worked out once for sorting; the text of
// a whole-number or byte-string key lives in the writer's scratch store.
struct SortKey {
  const Map::Entry* entry;
  std::string_view text;
  bool numeric;
};

// Key order of the writer: numbers (and number-like texts) by value, anything
// else by the code points of the key text, the first counting as greater on a tie.
int compareKeys(const SortKey& a, const SortKey& b) {
  if (a.numeric && b.numeric) return compareWholeNumberTexts(a.text, b.text);
  // UTF-8 byte order is code point order.
  return a.text < b.text ? -1 : 1;
}

// A stable merge sort that only asks "is right less than left": safe with the
// key comparison even where it is not a strict order (mixed key kinds).
void sortKeys(std::vector<SortKey>& keys, std::vector<SortKey>& tmp) {
  if (keys.size() < 2) return;
  tmp.resize(keys.size());
  for (size_t width = 1; width < keys.size(); width *= 2) {
    for (size_t lo = 0; lo < keys.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, keys.size()), hi = std::min(lo + 2 * width, keys.size());
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        if (compareKeys(keys[j], keys[i]) < 0)
          tmp[k++] = keys[j++];
        else
          tmp[k++] = keys[i++];
      }
      while (i < mid) tmp[k++] = keys[i++];
      while (j < hi) tmp[k++] = keys[j++];
    }
    std::swap(keys, tmp);
  }
}

void appendEscaped(std::string& out, const std::string& s) {
  size_t from = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    char c = s[k];
    if (c != '"' && c != '\n' && c != '\r') continue;
    out.append(s, from, k - from);
    if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    from = k + 1;
  }
  out.append(s, from, std::string::npos);
}

// Backslash and quote become a quote, then backslash and n a line break (in
// that order: the second pass sees the first one's output).
std::string unescapeText(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string quoted;
  quoted.reserve(s.size());
  for (size_t k = 0; k < s.size(); ++k) {
    if (s[k] == '\\' && k + 1 < s.size() && s[k + 1] == '"') {
      quoted += '"';
      ++k;
    } else {
      quoted += s[k];
    }
  }
  std::string out;
  out.reserve(quoted.size());
  for (size_t k = 0; k < quoted.size(); ++k) {
    if (quoted[k] == '\\' && k + 1 < quoted.size() && quoted[k + 1] == 'n') {
      out += '\n';
      ++k;
    } else {
      out += quoted[k];
    }
  }
  return out;
}

// Lines as the script language's readlines() gives them on a text file opened
// with universal newlines: every line break becomes a line feed, and a final
// line break does not start another (empty) line.
std::vector<std::string_view> fileLines(std::string_view content) {
  std::vector<std::string_view> lines;
  lines.reserve(size_t(std::count(content.begin(), content.end(), '\n')) + 1);
  size_t start = 0;
  for (size_t i = 0; i < content.size(); ++i) {
    char c = content[i];
    if (c != '\r' && c != '\n') continue;
    lines.push_back(content.substr(start, i - start));
    if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < content.size()) lines.push_back(content.substr(start));
  return lines;
}

std::vector<std::string_view> splitAtLineFeeds(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(size_t(std::count(text.begin(), text.end(), '\n')) + 1);
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string readWholeFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    int err = errno;
    throw VelsonFileError("Error reading data file " + path + ": " + std::strerror(err), path, err);
  }
  std::string content;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
  int err = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (err)
    throw VelsonFileError("Error reading data file " + path + ": " + std::strerror(err), path, err);
  return content;
}

}  // namespace

// ---------------------------------------------------------------- reader and writer

struct velSON::Impl {
  velSON& self;
  bool debug;
  // The opener line of the last block given up after a bad value; such a block
  // never meets its closer, so a read that still reaches the end is incomplete.
  std::optional<size_t> abandoned_opener;

  // The outcome of one body: where the enclosing body carries on (nothing when
  // the input ended first), and the value built.
  struct Body {
    std::optional<size_t> next;
    Value value;
  };

  // Blocks open around the current line. Each one is a level of recursion,
  // so a file of nothing but openers would otherwise exhaust the stack.
  size_t depth = 0;

  void enterBlock(size_t opener) {
    if (++depth > VELSON_MAX_DEPTH)
      throw VelsonReadError("Error reading data file " + self.source_ + ": blocks nested deeper than " +
                            std::to_string(VELSON_MAX_DEPTH) + " levels at line " + std::to_string(opener) + "!");
  }

  [[noreturn]] void failUnclosed(size_t opener) {
    throw VelsonReadError("Error reading data file " + self.source_ + ": the block opened at line " +
                          std::to_string(opener) + " is not closed before the end of the input!");
  }

  // The five typing tests; nothing when a parse fails.
  std::optional<Value> typeValue(std::string_view v, bool report_int_failure, size_t index) {
    if (startsWith(v, "b\"")) {
      std::string_view inner = v.size() > 3 ? v.substr(2, v.size() - 3) : "";
      auto bytes = decodeBase64(inner);
      if (!bytes) return std::nullopt;
      return Value(Bytes{*bytes});
    }
    if ((startsWith(v, "\"") || startsWith(v, "u\"")) && endsWith(v, "\"")) {
      size_t start = v[0] == 'u' ? 2 : 1;
      size_t end = v.size() - 1;
      return Value(unescapeText(end > start ? v.substr(start, end - start) : ""));
    }
    if (v == "True") return Value(true);
    if (v == "False") return Value(false);
    if (v == "None") return Value();
    if (v.find_first_not_of("-0123456789L") != std::string_view::npos) {
      auto d = parseFloat(v);
      if (!d) return std::nullopt;
      return Value(*d);
    }
    auto n = parseWholeNumber(v);
    // A leading "+" never gets here: it makes the text a float.
    if (!n || v[0] == '+') {
      if (report_int_failure) G().error("Cound't read value \"" + std::string(v) + "\" as an int @", index);
      return std::nullopt;
    }
    return Value(*n);
  }

  // Entries and items of the open blocks, innermost last: a block is built
  // once, at its closer, at its final size.
  std::vector<Map::Entry> entry_scratch;
  std::vector<Value> item_scratch;

  Value takeMap(size_t base) {
    Map m;
    m.reserve(entry_scratch.size() - base);
    // set() keeps a repeated key at its first place with its last value.
    for (size_t k = base; k < entry_scratch.size(); ++k)
      m.set(std::move(entry_scratch[k].first), std::move(entry_scratch[k].second));
    entry_scratch.resize(base);
    return Value(std::move(m));
  }

  Value takeList(size_t base) {
    List l(std::make_move_iterator(item_scratch.begin() + long(base)), std::make_move_iterator(item_scratch.end()));
    item_scratch.resize(base);
    return Value(std::move(l));
  }

  Body readDict(size_t i) {
    if (debug) G().debug("readDataDictItem(", i, ")");
    const size_t base = entry_scratch.size();
    const auto& lines = self.lines_;
    while (i < self.line_count_) {
      size_t index = i++;
      std::string_view line = strip(lines[index]);
      if (startsWith(line, "#")) continue;
      if (line == "}") {
        if (debug) G().debug("readDataDictItem end } @", index);
        return {i, takeMap(base)};
      }
      if (endsWith(line, "[") || endsWith(line, "{")) {
        Key key = readKey(strip(line.substr(0, line.size() - 1)));
        enterBlock(index);
        Body inner = line.back() == '[' ? readList(i) : readDict(i);
        --depth;
        if (!inner.next) failUnclosed(index);
        entry_scratch.emplace_back(std::move(key), std::move(inner.value));
        i = *inner.next;
        continue;
      }
      size_t space = line.find(' ');
      if (space == std::string_view::npos) {
        throw VelsonReadError("Error reading data file " + self.source_ + ": Could not read data line " +
                              std::to_string(index) + "!\n" + std::string(lines[0]) + "\n");
      }
      auto value = typeValue(strip(line.substr(space + 1)), true, index);
      if (!value) {
        abandoned_opener = index;
        entry_scratch.resize(base);
        return {i, Value(Map())};
      }
      entry_scratch.emplace_back(readKey(line.substr(0, space)), std::move(*value));
    }
    if (debug) G().debug("readDataDictItem end None @", i);
    return {std::nullopt, takeMap(base)};
  }

  Body readList(size_t i) {
    if (debug) G().debug("readDataListItem(", i, ")");
    const size_t base = item_scratch.size();
    const auto& lines = self.lines_;
    while (i < self.line_count_) {
      size_t index = i++;
      std::string_view line = strip(lines[index]);
      if (startsWith(line, "#")) continue;
      if (line == "]") {
        if (debug) G().debug("readDataListItem end ] @", index);
        return {i, takeList(base)};
      }
      if (endsWith(line, "[") || endsWith(line, "{")) {
        enterBlock(index);
        Body inner = line.back() == '[' ? readList(i) : readDict(i);
        --depth;
        if (!inner.next) failUnclosed(index);
        item_scratch.push_back(std::move(inner.value));
        i = *inner.next;
        continue;
      }
      auto value = typeValue(line, false, index);
      if (!value) {
        abandoned_opener = index;
        item_scratch.resize(base);
        return {i, Value(Map())};
      }
      item_scratch.push_back(std::move(*value));
    }
    if (debug) G().debug("readDataListItem end None @", i);
    return {std::nullopt, takeList(base)};
  }

  Map readTop(bool file_meta) {
    Body top = readDict(0);
    if (top.next) {
      G().error("ERROR LINES");
      G().error(*top.next);
      throw VelsonReadError("Error reading data file " + self.source_ +
                            (file_meta ? " meta" : "") + ", lines returned after finished read!");
    }
    // A block given up after a bad value whose closer never came: the input
    // ended while it was open.
    if (abandoned_opener) failUnclosed(*abandoned_opener);
    return std::move(top.value.asMap());
  }

  // ---- writing

  [[noreturn]] void failNotMap(const Value& v) {
    G().error("Write attempt failed!");
    G().error("--");
    if (self.current_write_) G().error(*self.current_write_);
    G().error("--");
    throw VelsonTypeError(std::string("writeDataDictItem requires a dict. Received: ") + v.typeName());
  }

  // The text is built in one buffer: each line starts with as many tabs as
  // its block is deep (an opener and its closer stand at their parent's).
  std::string out;
  bool first_line = true;
  // Key texts of whole-number and byte-string keys, and sort buffers, reused
  // from map to map.
  std::deque<std::string> key_store;  // grows without moving its texts
  std::vector<SortKey> sort_tmp;

  std::string_view newline{VELSON_NEWLINE};

  void beginLine(int depth) {
    if (!first_line) out += newline;
    first_line = false;
    out.append(size_t(depth), '\t');
  }

  // Appends the written form of a value that fits on one line; false for blocks.
  bool appendScalar(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Text:
        out += '"';
        appendEscaped(out, v.asText());
        out += '"';
        return true;
      case Value::Kind::Bytes:
        out += "b\"";
        out += encodeBase64(v.asBytes().data);
        out += '"';
        return true;
      case Value::Kind::Int: {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, v.asInt());
        out.append(buf, res.ptr);
        return true;
      }
      case Value::Kind::Float: appendFloatRepr(out, v.asNumber()); return true;
      case Value::Kind::Bool: out += v.asBool() ? std::string_view("True") : std::string_view("False"); return true;
      case Value::Kind::None: out += std::string_view("None"); return true;
      default: return false;
    }
  }

  static bool isScalar(const Value& v) { return !v.isList() && !v.isMap(); }

  void dictLines(const Value& v, int depth) {
    if (!v.isMap()) failNotMap(v);
    const Map& m = v.asMap();
    std::vector<SortKey> keys;
    keys.reserve(m.size());
    size_t store_from = key_store.size();
    for (const auto& e : m) {
      const Key& k = e.first;
      if (k.isText()) {
        keys.push_back({&e, k.text(), isWholeNumberText(k.text())});
      } else {
        key_store.push_back(keyText(k));
        keys.push_back({&e, key_store.back(), k.isInt()});
      }
    }
    sortKeys(keys, sort_tmp);
    for (const SortKey& sk : keys) {
      const Value& item = sk.entry->second;
      beginLine(depth);
      out += sk.text;
      if (isScalar(item)) {
        out += ' ';
        appendScalar(item);
      } else if (item.isList()) {
        out += '[';
        listLines(item.asList(), depth + 1);
        beginLine(depth);
        out += ']';
      } else {
        out += '{';
        dictLines(item, depth + 1);
        beginLine(depth);
        out += '}';
      }
    }
    key_store.resize(store_from);
  }

  void listLines(const List& l, int depth) {
    for (const Value& item : l) {
      beginLine(depth);
      if (appendScalar(item)) continue;
      if (item.isList()) {
        out += '[';
        listLines(item.asList(), depth + 1);
        beginLine(depth);
        out += ']';
      } else {
        out += '{';
        dictLines(item, depth + 1);
        beginLine(depth);
        out += '}';
      }
    }
  }
};

velSON::velSON(std::vector<std::string> options) : options_(std::move(options)) {}

bool velSON::hasOption(const std::string& o) const {
  return std::find(options_.begin(), options_.end(), o) != options_.end();
}

namespace {

// The views of a read point into its text: forget them when the read ends.
struct LinesGuard {
  std::vector<std::string_view>& lines;
  std::string& content;
  ~LinesGuard() {
    lines.clear();
    content.clear();
  }
};

void checkUtf8(const std::string& content, const std::string& path) {
  size_t bad = firstInvalidUtf8(content);
  if (bad != std::string::npos) {
    size_t line = size_t(std::count(content.begin(), content.begin() + long(bad), '\n'));
    throw VelsonReadError("Error reading data file " + path + ": not valid UTF-8 text (line " +
                          std::to_string(line) + ")!");
  }
}

}  // namespace

Map velSON::readDataFile(const std::string& path) {
  source_ = path;
  Impl impl{*this, hasOption("debug"), std::nullopt};
  if (impl.debug) G().debug("reading", path, "...");
  LinesGuard guard{lines_, content_};
  content_ = readWholeFile(path);
  checkUtf8(content_, path);
  lines_ = fileLines(content_);
  line_count_ = lines_.size();
  if (impl.debug) G().debug("read", line_count_, "lines.");
  return impl.readTop(false);
}

Map velSON::readDataFileMeta(const std::string& path) {
  source_ = path;
  Impl impl{*this, hasOption("debug"), std::nullopt};
  if (impl.debug) G().debug("reading meta", path, "...");
  LinesGuard guard{lines_, content_};
  content_ = readWholeFile(path);
  checkUtf8(content_, path);
  lines_ = fileLines(content_);
  size_t n = 0;
  // Meta lines start with "_" as written; a block opener ends them.
  while (n < lines_.size() && startsWith(lines_[n], "_") && !endsWith(lines_[n], "{") &&
         !endsWith(lines_[n], "["))
    ++n;
  lines_.resize(n);
  line_count_ = lines_.size();
  if (impl.debug) G().debug("read", line_count_, "lines.");
  return impl.readTop(true);
}

Map velSON::readDataString(const std::string& text) {
  source_ = "<string>";
  Impl impl{*this, hasOption("debug"), std::nullopt};
  if (impl.debug) G().debug("reading", source_, "...");
  LinesGuard guard{lines_, content_};
  lines_ = splitAtLineFeeds(text);
  if (hasOption("meta-only")) {
    size_t n = 0;
    while (n < lines_.size() && startsWith(lines_[n], "_")) ++n;
    lines_.resize(n);
  }
  line_count_ = lines_.size();
  if (impl.debug) G().debug("read", line_count_, "lines.");
  return impl.readTop(false);
}

Map velSON::readDataStringMeta(const std::string& text) {
  if (!hasOption("meta-only")) options_.push_back("meta-only");
  return readDataString(text);
}

std::string velSON::writeDataString(const Value& data) {
  // The data is shown in error output, never copied.
  current_write_ = &data;
  Impl impl{*this, false, std::nullopt};
  impl.dictLines(data, 0);
  current_write_ = nullptr;
  return std::move(impl.out);
}

void velSON::writeDataFile(const Value& data, const std::string& path) {
  // The text is made before the file is opened, so a write that fails on a
  // bad value leaves the old file as it was.
  std::string text = writeDataString(data);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    int err = errno;
    throw VelsonFileError("Error writing data file " + path + ": " + std::strerror(err), path, err);
  }
  size_t written = std::fwrite(text.data(), 1, text.size(), f);
  int err = written != text.size() ? errno : 0;
  if (std::fclose(f) != 0 && !err) err = errno;
  if (err)
    throw VelsonFileError("Error writing data file " + path + ": " + std::strerror(err), path, err);
}

std::string velsonKeyText(const Key& key) { return keyText(key); }

}  // namespace vantle
