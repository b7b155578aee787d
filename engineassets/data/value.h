// The one dynamic value type of the engine: what VelSON files carry, what
// settings and saves hold, and what crosses to and from scripts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vantle {

struct Value;

// Byte strings are kept apart from texts so that both survive a round trip.
struct Bytes {
  std::string data;
  auto operator<=>(const Bytes&) const = default;
  bool operator==(const Bytes&) const = default;
};

// Map keys: texts or whole numbers as read; byte strings only ever written.
struct Key {
  std::variant<std::string, int64_t, Bytes> k;

  Key() = default;
  Key(std::string s) : k(std::move(s)) {}
  Key(const char* s) : k(std::string(s)) {}
  Key(int64_t i) : k(i) {}
  Key(int i) : k(int64_t(i)) {}
  Key(Bytes b) : k(std::move(b)) {}

  bool isText() const { return k.index() == 0; }
  bool isInt() const { return k.index() == 1; }
  bool isBytes() const { return k.index() == 2; }
  const std::string& text() const { return std::get<0>(k); }
  int64_t integer() const { return std::get<1>(k); }
  const Bytes& bytes() const { return std::get<2>(k); }
  bool operator==(const Key& o) const { return k == o.k; }
  bool operator<(const Key& o) const;
};

using List = std::vector<Value>;

// Insertion-ordered map, like the script language's dictionaries.
class Map {
 public:
  using Entry = std::pair<Key, Value>;
  Map() = default;
  Map(std::initializer_list<Entry> init);
  Map(const Map& o);  // this and the others that touch entries_: below Value
  Map(Map&&) noexcept = default;
  Map& operator=(const Map& o);
  Map& operator=(Map&&) noexcept = default;

  bool contains(const Key& k) const { return find(k) != nullptr; }
  Value* find(const Key& k);
  const Value* find(const Key& k) const;
  Value& operator[](const Key& k);  // inserts nothing-valued entry when missing
  const Value& at(const Key& k) const;
  void set(const Key& k, Value v);
  void set(Key&& k, Value v);
  // Room for n entries (a reader that knows the count).
  void reserve(size_t n);
  bool erase(const Key& k);
  void clear();
  size_t size() const;
  bool empty() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  std::vector<Entry>::iterator begin();
  std::vector<Entry>::iterator end();
  const std::vector<Entry>& entries() const { return entries_; }

  bool operator==(const Map& o) const;

 private:
  // Small maps (most of them) are searched in order; only larger ones keep a
  // key index, built when they grow past kIndexFrom entries.
  static constexpr size_t kIndexFrom = 16;
  static constexpr size_t npos = size_t(-1);
  size_t position(const Key& k) const;
  void reindex();
  std::vector<Entry> entries_;
  // Held apart so that a map (and so every value) stays small.
  std::unique_ptr<std::map<Key, size_t>> index_;
};

struct None {
  bool operator==(const None&) const = default;
};

struct Value {
  enum class Kind { None, Bool, Int, Float, Text, Bytes, List, Map };
  std::variant<None, bool, int64_t, double, std::string, Bytes, List, Map> v;

  Value() = default;
  Value(None) {}
  Value(bool b) : v(b) {}
  Value(int i) : v(int64_t(i)) {}
  Value(int64_t i) : v(i) {}
  Value(long long i) : v(int64_t(i)) {}
  Value(double d) : v(d) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(Bytes b) : v(std::move(b)) {}
  Value(List l) : v(std::move(l)) {}
  Value(Map m) : v(std::move(m)) {}

  Kind kind() const { return Kind(v.index()); }
  bool isNone() const { return kind() == Kind::None; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isInt() const { return kind() == Kind::Int; }
  bool isFloat() const { return kind() == Kind::Float; }
  bool isNumber() const { return isInt() || isFloat() || isBool(); }
  bool isText() const { return kind() == Kind::Text; }
  bool isBytes() const { return kind() == Kind::Bytes; }
  bool isList() const { return kind() == Kind::List; }
  bool isMap() const { return kind() == Kind::Map; }

  bool asBool() const { return std::get<bool>(v); }
  int64_t asInt() const;      // whole numbers and booleans; throws otherwise
  double asNumber() const;    // any number
  const std::string& asText() const;
  const Bytes& asBytes() const;
  const List& asList() const;
  List& asList();
  const Map& asMap() const;
  Map& asMap();

  // Truth as the script language sees it.
  bool truthy() const;
  // The script language's name of the type ("int", "str", "NoneType", ...).
  const char* typeName() const;

  bool operator==(const Value& o) const { return v == o.v; }
};

// Map's members that touch entries_ need Value complete (clang insists).
inline Map::Map(const Map& o) : entries_(o.entries_) { reindex(); }
inline Map& Map::operator=(const Map& o) {
  if (this != &o) {
    entries_ = o.entries_;
    reindex();
  }
  return *this;
}
inline void Map::reserve(size_t n) { entries_.reserve(n); }
inline size_t Map::size() const { return entries_.size(); }
inline bool Map::empty() const { return entries_.empty(); }
inline std::vector<Map::Entry>::const_iterator Map::begin() const { return entries_.begin(); }
inline std::vector<Map::Entry>::const_iterator Map::end() const { return entries_.end(); }
inline std::vector<Map::Entry>::iterator Map::begin() { return entries_.begin(); }
inline std::vector<Map::Entry>::iterator Map::end() { return entries_.end(); }

// Text forms as the script language's str() and repr() give them.
std::string floatRepr(double d);
// floatRepr's text appended to out.
void appendFloatRepr(std::string& out, double d);
std::string repr(const Value& v);
std::string str(const Value& v);
std::string keyRepr(const Key& k);
std::string quoteRepr(const std::string& s);

}  // namespace vantle
