/*
 * Implements a dynamically typed value and the ordered map it can hold, with text forms that
 * follow Python's repr and str. The map keeps its entries in insertion order in entries_, while
 * index_ takes a key to its position there; the two must change together. The typed getters here
 * throw on a kind they do not accept. repr walks lists and maps recursively and leaves texts,
 * bytes and floats to helpers.
 */
#include "engineassets/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vantle {

bool Key::operator<(const Key& o) const { return k < o.k; }

// Goes through set, so a repeated key keeps its first place and takes the last value.
Map::Map(std::initializer_list<Entry> init) {
  for (const auto& e : init) set(e.first, e.second);
}

// The pointer leads into entries_, so use it before the next insertion or erase.
Value* Map::find(const Key& k) {
  auto it = index_.find(k);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

const Value* Map::find(const Key& k) const {
  auto it = index_.find(k);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

Value& Map::operator[](const Key& k) {
  if (Value* v = find(k)) return *v;
  // Taken before the append, when the size is still the position the new entry will get.
  index_[k] = entries_.size();
  entries_.emplace_back(k, Value());
  return entries_.back().second;
}

const Value& Map::at(const Key& k) const {
  if (const Value* v = find(k)) return *v;
  throw std::out_of_range("KeyError: " + keyRepr(k));
}

void Map::set(const Key& k, Value v) { (*this)[k] = std::move(v); }

bool Map::erase(const Key& k) {
  auto it = index_.find(k);
  if (it == index_.end()) return false;
  // Entries after the gap move down one, so their stored positions are stale until reindex:
  // erasing b from a, b, c moves c from 2 to 1.
  entries_.erase(entries_.begin() + long(it->second));
  reindex();
  return true;
}

void Map::clear() {
  entries_.clear();
  index_.clear();
}

void Map::reindex() {
  index_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].first] = i;
}

bool Map::operator==(const Map& o) const {
  // Dictionaries compare equal whatever their insertion order.
  if (size() != o.size()) return false;
  // One direction is enough: keys are unique and the sizes match, so no key of o can be left over.
  for (const auto& [k, v] : entries_) {
    const Value* ov = o.find(k);
    if (!ov || !(*ov == v)) return false;
  }
  return true;
}

int64_t Value::asInt() const {
  if (isInt()) return std::get<int64_t>(v);
  if (isBool()) return std::get<bool>(v) ? 1 : 0;
  throw std::runtime_error(std::string("expected a whole number, got ") + typeName());
}

double Value::asNumber() const {
  if (isFloat()) return std::get<double>(v);
  return double(asInt());
}

#define VANTLE_GET(T, name, kindname)                                                       \
  const T& Value::name() const {                                                            \
    if (auto* p = std::get_if<T>(&v)) return *p;                                            \
    throw std::runtime_error(std::string("expected " kindname ", got ") + typeName());       \
  }
VANTLE_GET(std::string, asText, "a text")
VANTLE_GET(Bytes, asBytes, "a byte string")
VANTLE_GET(List, asList, "a list")
VANTLE_GET(Map, asMap, "a map")
#undef VANTLE_GET

List& Value::asList() { return const_cast<List&>(static_cast<const Value*>(this)->asList()); }
// Casting const away is valid because this overload runs on a non-const Value; the const one does
// the kind check.
Map& Value::asMap() { return const_cast<Map&>(static_cast<const Value*>(this)->asMap()); }

bool Value::truthy() const {
  switch (kind()) {
    case Kind::None: return false;
    case Kind::Bool: return std::get<bool>(v);
    case Kind::Int: return std::get<int64_t>(v) != 0;
    // NaN is unequal to zero and so counts as true, while -0.0 counts as false.
    case Kind::Float: return std::get<double>(v) != 0.0;
    case Kind::Text: return !std::get<std::string>(v).empty();
    case Kind::Bytes: return !std::get<Bytes>(v).data.empty();
    case Kind::List: return !std::get<List>(v).empty();
    case Kind::Map: return !std::get<Map>(v).empty();
  }
  return false;
}

const char* Value::typeName() const {
  // Indexed by the variant's position, so the names must stay in the order of its alternatives.
  static const char* names[] = {"NoneType", "bool", "int", "float", "str", "bytes", "list", "dict"};
  return names[v.index()];
}

std::string floatRepr(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = false;
  size_t pos = 0;
  if (sci[0] == '-') {
    neg = true;
    pos = 1;
  }
  size_t epos = sci.find('e');
  std::string digits;
  for (size_t i = pos; i < epos; ++i)
    if (sci[i] != '.') digits += sci[i];
  int exp = std::stoi(sci.substr(epos + 1));
  // Trailing zeros are not significant (to_chars gives "0e+00" for zero).
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Digits before the decimal point: 150.0 arrives as 1.5e+02, giving digits "15", decpt 3 and the
  // output "150.0".
  int decpt = exp + 1;
  std::string out = neg ? "-" : "";
  // Plain notation covers 0.0001 (decpt -3) up to just below 1e16; 0.00001 has decpt -4 and
  // becomes "1e-05", 1e16 has decpt 17 and becomes "1e+16".
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0." + std::string(size_t(-decpt), '0') + digits;
    } else if (size_t(decpt) >= digits.size()) {
      out += digits + std::string(size_t(decpt) - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, size_t(decpt)) + "." + digits.substr(size_t(decpt));
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += ebuf;
  }
  return out;
}

// Prefers single quotes, switching to double ones when the text holds a single quote and no double
// one, which saves escaping it. Bytes from 0x80 up pass unchanged, which keeps UTF-8 intact.
std::string quoteRepr(const std::string& s) {
  char q = '\'';
  if (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) q = '"';
  std::string out(1, q);
  for (unsigned char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == q) out += std::string("\\") + char(q);
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else out += char(c);
  }
  out += q;
  return out;
}

// Unlike quoteRepr, escapes bytes from 0x7f up, since they need not be text: 0xe9 becomes \xe9.
static std::string bytesRepr(const std::string& s) {
  char q = '\'';
  if (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) q = '"';
  std::string out = "b";
  out += q;
  for (unsigned char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == q) out += std::string("\\") + char(q);
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else out += char(c);
  }
  out += q;
  return out;
}

std::string keyRepr(const Key& k) {
  if (k.isText()) return quoteRepr(k.text());
  if (k.isInt()) return std::to_string(k.integer());
  return bytesRepr(k.bytes().data);
}

std::string repr(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None: return "None";
    case Value::Kind::Bool: return v.asBool() ? "True" : "False";
    case Value::Kind::Int: return std::to_string(v.asInt());
    case Value::Kind::Float: return floatRepr(v.asNumber());
    case Value::Kind::Text: return quoteRepr(v.asText());
    case Value::Kind::Bytes: return bytesRepr(v.asBytes().data);
    case Value::Kind::List: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : v.asList()) {
        if (!first) out += ", ";
        first = false;
        out += repr(item);
      }
      return out + "]";
    }
    case Value::Kind::Map: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, item] : v.asMap()) {
        if (!first) out += ", ";
        first = false;
        out += keyRepr(k) + ": " + repr(item);
      }
      return out + "}";
    }
  }
  return "";
}

// A text loses its quotes only at the top level; inside a list it keeps them, so a list holding
// the text a gives ['a'].
std::string str(const Value& v) { return v.isText() ? v.asText() : repr(v); }

}  // namespace vantle
