/*
 * Reads a VelSON map source into a value tree and pairs it with a parallel tree of line numbers,
 * so that a bad value can be reported with its file, line and key path. readSource parses the file
 * with the VelSON reader, then walks the same text again to record where each key and list item
 * starts. Src is a cursor over both trees: root begins at the top, and opt, get, entries and items
 * step down, extending the path. The typed getters check the kind of value and throw SourceError
 * through fail.
 */
#include "tools/vantle-tool/mapc_source.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engineassets/data/velson.h"

namespace vantle::mapc {

// A line of 0 or less means the place is unknown and is left out: "a.map:12: message" against
// "a.map: message".
SourceError::SourceError(const std::string& file, int line, const std::string& message)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : "") + ": " + message),
      file(file),
      line(line) {}

namespace {

std::string strip(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

// Keys as the reader stores them: whole-number texts become numbers.
Key keyOf(const std::string& text) {
  std::string t = strip(text);
  size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  bool digits = i < t.size();
  for (size_t k = i; k < t.size(); ++k) digits = digits && std::isdigit(static_cast<unsigned char>(t[k]));
  if (digits) {
    try {
      return Key(int64_t(std::stoll(t)));
    } catch (...) {
    }
  }
  return Key(t);
}

// Walks the lines with the reader's block rules; the reader has already
// accepted the text, so only the structure matters here.
size_t scanList(const std::vector<std::string>& lines, size_t i, Loc& out);

// Returns the index just after the closing brace, or lines.size() if the text ends first; the
// top-level map ends that way, having no braces of its own.
size_t scanMap(const std::vector<std::string>& lines, size_t i, Loc& out) {
  while (i < lines.size()) {
    std::string line = strip(lines[i]);
    const int number = int(i) + 1;
    ++i;
    if (line.empty() || line[0] == '#') continue;
    if (line == "}") return i;
    if (line.back() == '[' || line.back() == '{') {
      Loc child;
      child.line = number;
      // i is already past the opener, so the nested scan starts on the first inner line and hands
      // back the index after its own closer.
      i = line.back() == '[' ? scanList(lines, i, child) : scanMap(lines, i, child);
      // Dropping the bracket from "lights [" leaves "lights ", which keyOf strips to "lights". A
      // repeated key keeps its last position.
      out.keys[keyOf(line.substr(0, line.size() - 1))] = std::move(child);
      continue;
    }
    size_t sp = line.find(' ');
    Loc child;
    child.line = number;
    // A line without a space gives npos, so the whole line becomes the key.
    out.keys[keyOf(line.substr(0, sp))] = std::move(child);
  }
  return i;
}

size_t scanList(const std::vector<std::string>& lines, size_t i, Loc& out) {
  while (i < lines.size()) {
    std::string line = strip(lines[i]);
    const int number = int(i) + 1;
    ++i;
    if (line.empty() || line[0] == '#') continue;
    if (line == "]") return i;
    Loc child;
    child.line = number;
    if (line.back() == '[') i = scanList(lines, i, child);
    else if (line.back() == '{') i = scanMap(lines, i, child);
    // One entry for each line that isn't blank, a comment or the closer, so that items[i] matches
    // element i of the parsed list.
    out.items.push_back(std::move(child));
  }
  return i;
}

std::string kindName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None: return "None";
    case Value::Kind::Bool: return "a boolean";
    case Value::Kind::Int: return "a whole number";
    case Value::Kind::Float: return "a float";
    case Value::Kind::Text: return "a text";
    case Value::Kind::Bytes: return "a byte string";
    case Value::Kind::List: return "a list";
    case Value::Kind::Map: return "a map";
  }
  return "?";
}

std::string keyText(const Key& k) {
  if (k.isText()) return k.text();
  if (k.isInt()) return std::to_string(k.integer());
  return "<bytes>";
}

}  // namespace

SourceFile readSource(const std::string& path) {
  SourceFile f;
  f.path = path;
  f.dir = std::filesystem::path(path).parent_path().string();
  // A bare file name has no parent path, so the current directory stands in.
  if (f.dir.empty()) f.dir = ".";
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SourceError(path, 0, "cannot open the map source");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // Keeps the text after the last newline; a file ending in a newline therefore gets an empty
  // final entry.
  lines.push_back(cur);
  try {
    f.data = Value(velSON().readDataFile(path));
  } catch (const std::exception& e) {
    std::string msg = e.what();
    while (!msg.empty() && msg.back() == '\n') msg.pop_back();
    // The reader counts lines from 0 and names a bad line only for some
    // faults; a closer too many is found here.
    int line = 0;
    const std::string marker = "Could not read data line ";
    if (size_t at = msg.find(marker); at != std::string::npos) {
      line = std::atoi(msg.c_str() + at + marker.size()) + 1;
    } else {
      Loc probe;
      size_t end = scanMap(lines, 0, probe);
      // An unmatched brace ends the top-level scan early. The returned index is one past it, which
      // equals its line number counted from 1: a brace at index 4 gives 5.
      if (end < lines.size()) line = int(end);  // the stray closer's line
    }
    throw SourceError(path, line, "not readable VelSON: " + msg);
  }
  f.loc.line = 1;
  scanMap(lines, 0, f.loc);
  return f;
}

// The cursor holds pointers into f, so f must outlive it, and every Src derived from it, without
// being moved.
Src Src::root(const SourceFile& f) {
  return Src(&f, &f.data, &f.loc, "");
}

void Src::fail(const std::string& message) const {
  throw SourceError(file_->path, line(), (path_.empty() ? "" : path_ + ": ") + message);
}

bool Src::has(const std::string& key) const { return isMap() && value_->asMap().contains(keyOf(key)); }

// Gives nullopt only for an absent key; calling it on something other than a map throws.
std::optional<Src> Src::opt(const std::string& key) const {
  if (!isMap()) fail("expected a map, found " + kindName(*value_));
  Key k = keyOf(key);
  const Value* v = value_->asMap().find(k);
  if (!v) return std::nullopt;
  const Loc* l = nullptr;
  if (loc_) {
    auto it = loc_->keys.find(k);
    if (it != loc_->keys.end()) l = &it->second;
  }
  // With no recorded position for the key, the parent's is used, so an error still points near the
  // right place.
  Src s(file_, v, l ? l : loc_, path_.empty() ? key : path_ + "." + key);
  return s;
}

Src Src::get(const std::string& key) const {
  auto s = opt(key);
  if (!s) fail("missing key '" + key + "'");
  return *s;
}

std::vector<std::pair<std::string, Src>> Src::entries() const {
  if (!isMap()) fail("expected a map, found " + kindName(*value_));
  std::vector<std::pair<std::string, Src>> out;
  for (const auto& [k, v] : value_->asMap()) {
    const Loc* l = loc_;
    if (loc_) {
      auto it = loc_->keys.find(k);
      if (it != loc_->keys.end()) l = &it->second;
    }
    std::string name = keyText(k);
    out.emplace_back(name, Src(file_, &v, l, path_.empty() ? name : path_ + "." + name));
  }
  return out;
}

// Paths count from 0, so the third element of "lights" is "lights[2]".
std::vector<Src> Src::items() const {
  if (!isList()) fail("expected a list, found " + kindName(*value_));
  std::vector<Src> out;
  const auto& list = value_->asList();
  for (size_t i = 0; i < list.size(); ++i) {
    const Loc* l = (loc_ && i < loc_->items.size()) ? &loc_->items[i] : loc_;
    out.emplace_back(file_, &list[i], l, path_ + "[" + std::to_string(i) + "]");
  }
  return out;
}

std::string Src::text() const {
  if (!value_->isText()) fail("expected a text (in double quotes), found " + kindName(*value_));
  return value_->asText();
}

// Whole numbers are accepted too; infinities and NaN are refused.
double Src::number() const {
  if (!value_->isInt() && !value_->isFloat()) fail("expected a number, found " + kindName(*value_));
  double d = value_->asNumber();
  if (!std::isfinite(d)) fail("expected a finite number");
  return d;
}

int64_t Src::integer() const {
  if (!value_->isInt()) fail("expected a whole number, found " + kindName(*value_));
  return value_->asInt();
}

bool Src::boolean() const {
  if (!value_->isBool()) fail("expected True or False, found " + kindName(*value_));
  return value_->asBool();
}

std::vector<double> Src::numbers() const {
  std::vector<double> out;
  for (const auto& item : items()) out.push_back(item.number());
  return out;
}

// A non-number element fails first, under its own index; a wrong count is reported against the
// list itself.
std::array<double, 3> Src::vec3() const {
  auto n = numbers();
  if (n.size() != 3) fail("expected a list of 3 numbers, found " + std::to_string(n.size()));
  return {n[0], n[1], n[2]};
}

// Lines are joined with no trailing newline: "a" and "b" give "a\nb", and an empty list gives an
// empty script.
std::string Src::script() const {
  if (value_->isText()) return value_->asText();
  if (!value_->isList()) fail("expected a script: a text or a list of texts (one per line)");
  std::string out;
  bool first = true;
  for (const auto& item : items()) {
    if (!first) out += "\n";
    out += item.text();
    first = false;
  }
  return out;
}

// In this and the three getters below, the fallback covers only a missing key. A present value of
// the wrong kind still throws.
std::string Src::textOr(const std::string& key, const std::string& fallback) const {
  auto s = opt(key);
  return s ? s->text() : fallback;
}
double Src::numberOr(const std::string& key, double fallback) const {
  auto s = opt(key);
  return s ? s->number() : fallback;
}
int64_t Src::integerOr(const std::string& key, int64_t fallback) const {
  auto s = opt(key);
  return s ? s->integer() : fallback;
}
bool Src::boolOr(const std::string& key, bool fallback) const {
  auto s = opt(key);
  return s ? s->boolean() : fallback;
}

// Catches misspelt keys that opt would treat as absent. Names are compared as text, so a numeric
// key 7 matches "7".
void Src::allowKeys(std::initializer_list<const char*> keys) const {
  for (const auto& [name, child] : entries()) {
    bool ok = false;
    for (const char* k : keys) ok = ok || name == k;
    if (!ok) {
      std::string list;
      for (const char* k : keys) list += (list.empty() ? "" : ", ") + std::string(k);
      // Failing on the child rather than the map makes the error carry the unknown key's own line.
      child.fail("unknown key '" + name + "' (known here: " + list + ")");
    }
  }
}

}  // namespace vantle::mapc
