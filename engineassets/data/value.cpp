/*
 * Implements the insertion-ordered Map, the checked access to a Value and the text forms of both.
 * A Map keeps its entries in a vector and, from kIndexFrom entries on, also an index from key to
 * position, which lookups use instead of scanning; code that adds, moves or removes entries must
 * keep the two in step. The typed getters throw on a wrong kind and name the one they found.
 * repr() walks lists and maps recursively and leaves floats, texts and keys to their own
 * formatters.
 */
#include "engineassets/data/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vantle {

// Has to agree with ==, since position() uses == in a small map and the index, sorted by this
// order, in a large one.
bool Key::operator<(const Key& o) const { return k < o.k; }

// A repeated key keeps its first place and takes its last value.
Map::Map(std::initializer_list<Entry> init) {
  for (const auto& e : init) set(e.first, e.second);
}

size_t Map::position(const Key& k) const {
  if (entries_.size() < kIndexFrom) {
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == k) return i;
    return npos;
  }
  // index_ must exist by now: operator[] and set() build it as the size reaches kIndexFrom.
  auto it = index_->find(k);
  return it == index_->end() ? npos : it->second;
}

// The pointer aims into the entry vector, so adding or erasing entries can invalidate it.
Value* Map::find(const Key& k) {
  size_t i = position(k);
  return i == npos ? nullptr : &entries_[i].second;
}

const Value* Map::find(const Key& k) const {
  size_t i = position(k);
  return i == npos ? nullptr : &entries_[i].second;
}

// An absent key is added with a default Value, so use find() or at() to look without changing the
// map. The reference lasts only until entries are next added or removed.
Value& Map::operator[](const Key& k) {
  if (Value* v = find(k)) return *v;
  entries_.emplace_back(k, Value());
  // Below kIndexFrom there is no index, so reaching it means indexing all entries; beyond it only
  // the new one is missing.
  if (entries_.size() == kIndexFrom) reindex();
  else if (entries_.size() > kIndexFrom) index_->emplace(k, entries_.size() - 1);
  return entries_.back().second;
}

const Value& Map::at(const Key& k) const {
  if (const Value* v = find(k)) return *v;
  throw std::out_of_range("KeyError: " + keyRepr(k));
}

void Map::set(const Key& k, Value v) { (*this)[k] = std::move(v); }

// Moves the key into a new entry instead of copying it; an existing entry keeps the key it has.
void Map::set(Key&& k, Value v) {
  if (Value* old = find(k)) {
    *old = std::move(v);
    return;
  }
  entries_.emplace_back(std::move(k), std::move(v));
  // k has been moved from by now, so the index copies its key from the stored entry.
  if (entries_.size() == kIndexFrom) reindex();
  else if (entries_.size() > kIndexFrom) index_->emplace(entries_.back().first, entries_.size() - 1);
}

bool Map::erase(const Key& k) {
  size_t i = position(k);
  if (i == npos) return false;
  entries_.erase(entries_.begin() + long(i));
  // Entries after the erased one have moved down by one, which makes their indexed positions
  // stale. The rebuild also drops the index when the size falls below kIndexFrom.
  reindex();
  return true;
}

void Map::clear() {
  entries_.clear();
  index_.reset();
}

void Map::reindex() {
  if (entries_.size() < kIndexFrom) {
    index_.reset();
    return;
  }
  if (!index_) index_ = std::make_unique<std::map<Key, size_t>>();
  index_->clear();
  for (size_t i = 0; i < entries_.size(); ++i) (*index_)[entries_[i].first] = i;
}

bool Map::operator==(const Map& o) const {
  // Dictionaries compare equal whatever their insertion order.
  if (size() != o.size()) return false;
  // Keys are unique and the sizes match, so finding each of these entries in the other map is
  // enough; no check the other way is needed.
  for (const auto& [k, v] : entries_) {
    const Value* ov = o.find(k);
    if (!ov || !(*ov == v)) return false;
  }
  return true;
}

// A bool counts as 1 or 0, but a float throws instead of being cut to a whole number.
int64_t Value::asInt() const {
  if (isInt()) return std::get<int64_t>(v);
  if (isBool()) return std::get<bool>(v) ? 1 : 0;
  throw std::runtime_error(std::string("expected a whole number, got ") + typeName());
}

// Whole numbers beyond 2 to the 53rd may be rounded in the conversion. Kinds that are not numbers
// throw from asInt().
double Value::asNumber() const {
  if (isFloat()) return std::get<double>(v);
  return double(asInt());
}

// get_if gives null on a mismatch instead of throwing, so the error can name both the wanted and
// the actual kind.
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
// Removing const is allowed because the object itself is not const here, and the kind check stays
// in one place.
Map& Value::asMap() { return const_cast<Map&>(static_cast<const Value*>(this)->asMap()); }

bool Value::truthy() const {
  switch (kind()) {
    case Kind::None: return false;
    case Kind::Bool: return std::get<bool>(v);
    case Kind::Int: return std::get<int64_t>(v) != 0;
    // Negative zero is false, while NaN compares unequal to zero and so is true.
    case Kind::Float: return std::get<double>(v) != 0.0;
    case Kind::Text: return !std::get<std::string>(v).empty();
    case Kind::Bytes: return !std::get<Bytes>(v).data.empty();
    case Kind::List: return !std::get<List>(v).empty();
    case Kind::Map: return !std::get<Map>(v).empty();
  }
  return false;
}

const char* Value::typeName() const {
  // Indexed by the variant's position, so the names must follow the order of its alternatives.
  static const char* names[] = {"NoneType", "bool", "int", "float", "str", "bytes", "list", "dict"};
  return names[v.index()];
}

void appendFloatRepr(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest digits that read back, then laid out as the script
  // language's repr() does; all in local buffers.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  // The sign comes from the text, not from comparing with zero, so negative zero prints as "-0.0".
  bool neg = *p == '-';
  if (neg) ++p;
  char digits[32];
  size_t nd = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[nd++] = *p;
    ++p;
  }
  int exp = 0;
  // from_chars accepts a minus but not a plus, so a plus after the 'e' is skipped first.
  std::from_chars(p + 1 + (p[1] == '+'), end, exp);
  // Trailing zeros are not significant (to_chars gives "0e+00" for zero).
  while (nd > 1 && digits[nd - 1] == '0') --nd;
  // Where the decimal point falls among the digits: 1500 has digits "15" and decpt 4, so two zeros
  // and ".0" follow; 12.5 has "125" and decpt 2.
  int decpt = exp + 1;
  if (neg) out += '-';
  // Plain notation runs from 0.0001 up to, but not including, 1e+16; 0.00001 is written as 1e-05.
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0.";
      out.append(size_t(-decpt), '0');
      out.append(digits, nd);
    } else if (size_t(decpt) >= nd) {
      out.append(digits, nd);
      out.append(size_t(decpt) - nd, '0');
      out += ".0";
    } else {
      out.append(digits, size_t(decpt));
      out += '.';
      out.append(digits + decpt, nd - size_t(decpt));
    }
  } else {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits + 1, nd - 1);
    }
    char ebuf[16];
    int n = std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out.append(ebuf, size_t(n));
  }
}

std::string floatRepr(double d) {
  std::string out;
  appendFloatRepr(out, d);
  return out;
}

// Double quotes are chosen only when the text holds a single quote and no double one, which saves
// escaping. Bytes from 0x80 up are copied as they are, so UTF-8 text stays readable.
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

// Quotes as quoteRepr does, but also escapes bytes from 0x80 up: 0xC6 is written as \xc6.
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

// Texts are quoted at every level, and the recursion goes as deep as the value is nested.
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
  // Each case above returns; this gives the function a result for a kind outside them.
  return "";
}

// Only a text at the top level loses its quotes: the text a prints as a, but a list holding it
// prints as ['a'].
std::string str(const Value& v) { return v.isText() ? v.asText() : repr(v); }

}  // namespace vantle
