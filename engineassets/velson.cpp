#include "engineassets/velson.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "engineassets/helper.h"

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

std::string_view strip(std::string_view s) {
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

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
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
  std::string lower;
  for (char c : body) lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "inf" || lower == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
  if (lower == "nan") return neg ? -std::nan("") : std::nan("");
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
  // The text is checked above; strtod gives inf or 0 for out-of-range values,
  // as the script language does.
  std::string text(s);
  return std::strtod(text.c_str(), nullptr);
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

// Key order of the writer: numbers (and number-like texts) by value, anything
// else by the code points of the key text, the first counting as greater on a tie.
int compareKeys(const Key& a, const Key& b) {
  std::string ta = keyText(a), tb = keyText(b);
  bool num_a = a.isInt() || (a.isText() && isWholeNumberText(ta));
  bool num_b = b.isInt() || (b.isText() && isWholeNumberText(tb));
  if (num_a && num_b) return compareWholeNumberTexts(ta, tb);
  // UTF-8 byte order is code point order.
  return ta < tb ? -1 : 1;
}

// A stable merge sort that only asks "is right less than left": safe with the
// key comparison even where it is not a strict order (mixed key kinds).
void sortKeys(std::vector<Key>& keys) {
  if (keys.size() < 2) return;
  std::vector<Key> tmp(keys.size());
  for (size_t width = 1; width < keys.size(); width *= 2) {
    for (size_t lo = 0; lo < keys.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, keys.size()), hi = std::min(lo + 2 * width, keys.size());
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        if (compareKeys(keys[j], keys[i]) < 0)
          tmp[k++] = std::move(keys[j++]);
        else
          tmp[k++] = std::move(keys[i++]);
      }
      while (i < mid) tmp[k++] = std::move(keys[i++]);
      while (j < hi) tmp[k++] = std::move(keys[j++]);
    }
    std::swap(keys, tmp);
  }
}

std::string escapeText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else if (c != '\r') out += c;
  }
  return out;
}

std::string unescapeText(std::string s) {
  s = replaceAll(std::move(s), "\\\"", "\"");
  return replaceAll(std::move(s), "\\n", "\n");
}

// Lines as the script language's readlines() gives them on a text file opened
// with universal newlines: every line break becomes a line feed, and a final
// line break does not start another (empty) line.
std::vector<std::string> fileLines(const std::string& content) {
  std::vector<std::string> lines;
  std::string cur;
  bool pending = false;
  for (size_t i = 0; i < content.size(); ++i) {
    char c = content[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
      lines.push_back(std::move(cur));
      cur.clear();
      pending = false;
    } else {
      cur += c;
      pending = true;
    }
  }
  if (pending) lines.push_back(std::move(cur));
  return lines;
}

std::vector<std::string> splitAtLineFeeds(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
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
  std::optional<Value> typeValue(const std::string& v, bool report_int_failure, size_t index) {
    if (startsWith(v, "b\"")) {
      std::string_view inner = v.size() > 3 ? std::string_view(v).substr(2, v.size() - 3) : "";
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
    if (v.find_first_not_of("-0123456789L") != std::string::npos) {
      auto d = parseFloat(v);
      if (!d) return std::nullopt;
      return Value(*d);
    }
    auto n = parseWholeNumber(v);
    // A leading "+" never gets here: it makes the text a float.
    if (!n || v[0] == '+') {
      if (report_int_failure) G().error("Cound't read value \"" + v + "\" as an int @", index);
      return std::nullopt;
    }
    return Value(*n);
  }

  Body readDict(size_t i) {
    if (debug) G().debug("readDataDictItem(", i, ")");
    Map data;
    const auto& lines = self.lines_;
    while (i < self.line_count_) {
      size_t index = i++;
      std::string_view line = strip(lines[index]);
      if (startsWith(line, "#")) continue;
      if (line == "}") {
        if (debug) G().debug("readDataDictItem end } @", index);
        return {i, Value(std::move(data))};
      }
      if (endsWith(line, "[") || endsWith(line, "{")) {
        Key key = readKey(strip(line.substr(0, line.size() - 1)));
        enterBlock(index);
        Body inner = line.back() == '[' ? readList(i) : readDict(i);
        --depth;
        if (!inner.next) failUnclosed(index);
        data.set(key, std::move(inner.value));
        i = *inner.next;
        continue;
      }
      size_t space = line.find(' ');
      if (space == std::string_view::npos) {
        throw VelsonReadError("Error reading data file " + self.source_ + ": Could not read data line " +
                              std::to_string(index) + "!\n" + lines[0] + "\n");
      }
      std::string value_text(strip(line.substr(space + 1)));
      auto value = typeValue(value_text, true, index);
      if (!value) {
        abandoned_opener = index;
        return {i, Value(Map())};
      }
      data.set(readKey(line.substr(0, space)), std::move(*value));
    }
    if (debug) G().debug("readDataDictItem end None @", i);
    return {std::nullopt, Value(std::move(data))};
  }

  Body readList(size_t i) {
    if (debug) G().debug("readDataListItem(", i, ")");
    List data;
    const auto& lines = self.lines_;
    while (i < self.line_count_) {
      size_t index = i++;
      std::string_view line = strip(lines[index]);
      if (startsWith(line, "#")) continue;
      if (line == "]") {
        if (debug) G().debug("readDataListItem end ] @", index);
        return {i, Value(std::move(data))};
      }
      if (endsWith(line, "[") || endsWith(line, "{")) {
        enterBlock(index);
        Body inner = line.back() == '[' ? readList(i) : readDict(i);
        --depth;
        if (!inner.next) failUnclosed(index);
        data.push_back(std::move(inner.value));
        i = *inner.next;
        continue;
      }
      auto value = typeValue(std::string(line), false, index);
      if (!value) {
        abandoned_opener = index;
        return {i, Value(Map())};
      }
      data.push_back(std::move(*value));
    }
    if (debug) G().debug("readDataListItem end None @", i);
    return {std::nullopt, Value(std::move(data))};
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
    G().error(self.current_write_);
    G().error("--");
    throw VelsonTypeError(std::string("writeDataDictItem requires a dict. Received: ") + v.typeName());
  }

  static void indent(std::vector<std::string>& lines, size_t from, int depth) {
    if (depth == 0) return;
    for (size_t k = from; k < lines.size(); ++k) lines[k].insert(0, 1, '\t');
  }

  // The written form of a value that fits on one line; false for blocks.
  static bool scalarForm(const Value& v, std::string* out) {
    switch (v.kind()) {
      case Value::Kind::Text: *out = "\"" + escapeText(v.asText()) + "\""; return true;
      case Value::Kind::Bytes: *out = "b\"" + encodeBase64(v.asBytes().data) + "\""; return true;
      case Value::Kind::Int: *out = std::to_string(v.asInt()); return true;
      case Value::Kind::Float: *out = floatRepr(v.asNumber()); return true;
      case Value::Kind::Bool: *out = v.asBool() ? "True" : "False"; return true;
      case Value::Kind::None: *out = "None"; return true;
      default: return false;
    }
  }

  void dictLines(const Value& v, int depth, std::vector<std::string>& lines) {
    if (!v.isMap()) failNotMap(v);
    const Map& m = v.asMap();
    size_t from = lines.size();
    std::vector<Key> keys;
    keys.reserve(m.size());
    for (const auto& e : m) keys.push_back(e.first);
    sortKeys(keys);
    for (const Key& k : keys) {
      const Value& item = m.at(k);
      std::string kt = keyText(k), scalar;
      if (scalarForm(item, &scalar)) {
        lines.push_back(kt + " " + scalar);
      } else if (item.isList()) {
        lines.push_back(kt + "[");
        listLines(item.asList(), depth + 1, lines);
        lines.push_back("]");
      } else {
        lines.push_back(kt + "{");
        dictLines(item, depth + 1, lines);
        lines.push_back("}");
      }
    }
    indent(lines, from, depth);
  }

  void listLines(const List& l, int depth, std::vector<std::string>& lines) {
    size_t from = lines.size();
    for (const Value& item : l) {
      std::string scalar;
      if (scalarForm(item, &scalar)) {
        lines.push_back(scalar);
      } else if (item.isList()) {
        lines.push_back("[");
        listLines(item.asList(), depth + 1, lines);
        lines.push_back("]");
      } else {
        lines.push_back("{");
        dictLines(item, depth + 1, lines);
        lines.push_back("}");
      }
    }
    indent(lines, from, depth);
  }
};

velSON::velSON(std::vector<std::string> options) : options_(std::move(options)) {}

bool velSON::hasOption(const std::string& o) const {
  return std::find(options_.begin(), options_.end(), o) != options_.end();
}

Map velSON::readDataFile(const std::string& path) {
  source_ = path;
  Impl impl{*this, hasOption("debug"), std::nullopt};
  if (impl.debug) G().debug("reading", path, "...");
  std::string content = readWholeFile(path);
  size_t bad = firstInvalidUtf8(content);
  if (bad != std::string::npos) {
    size_t line = size_t(std::count(content.begin(), content.begin() + long(bad), '\n'));
    throw VelsonReadError("Error reading data file " + path + ": not valid UTF-8 text (line " +
                          std::to_string(line) + ")!");
  }
  lines_ = fileLines(content);
  line_count_ = lines_.size();
  if (impl.debug) G().debug("read", line_count_, "lines.");
  return impl.readTop(false);
}

Map velSON::readDataFileMeta(const std::string& path) {
  source_ = path;
  Impl impl{*this, hasOption("debug"), std::nullopt};
  if (impl.debug) G().debug("reading meta", path, "...");
  std::string content = readWholeFile(path);
  size_t bad = firstInvalidUtf8(content);
  if (bad != std::string::npos) {
    size_t line = size_t(std::count(content.begin(), content.begin() + long(bad), '\n'));
    throw VelsonReadError("Error reading data file " + path + ": not valid UTF-8 text (line " +
                          std::to_string(line) + ")!");
  }
  lines_.clear();
  for (auto& line : fileLines(content)) {
    // Meta lines start with "_" as written; a block opener ends them.
    if (!startsWith(line, "_") || endsWith(line, "{") || endsWith(line, "[")) break;
    lines_.push_back(std::move(line));
  }
  line_count_ = lines_.size();
  if (impl.debug) G().debug("read", line_count_, "lines.");
  return impl.readTop(true);
}

Map velSON::readDataString(const std::string& text) {
  source_ = "<string>";
  Impl impl{*this, hasOption("debug"), std::nullopt};
  if (impl.debug) G().debug("reading", source_, "...");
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
  current_write_ = data;
  Impl impl{*this, false, std::nullopt};
  std::vector<std::string> lines;
  impl.dictLines(data, 0, lines);
  std::string out;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k) out += VELSON_NEWLINE;
    out += lines[k];
  }
  return out;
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
