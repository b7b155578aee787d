// Values, callables and text forms of the async machinery.
#include <cmath>

#include "engineassets/async/async.h"
#include "engineassets/globjects/util.h"
#include "engineassets/data/value.h"

namespace vantle::async {

// A repeated key keeps its first position and takes its last value: {a:1, b:2, a:3} ends as a:3,
// b:2, because set() overwrites in place.
AsyncMap::AsyncMap(std::initializer_list<Entry> init) {
  for (const auto& e : init) set(e.first, e.second);
}

const AsyncValue* AsyncMap::find(const std::string& key) const {
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

AsyncValue* AsyncMap::find(const std::string& key) {
  for (auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

void AsyncMap::set(const std::string& key, AsyncValue v) {
  if (auto* found = find(key)) *found = std::move(v);
  else entries_.emplace_back(key, std::move(v));
}

bool AsyncMap::erase(const std::string& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      // Returns right after erasing, since the loop's iterator is no longer valid; set() keeps
      // keys unique, so there is no second match to look for.
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

AsyncValue Foreign::call(const AsyncList&, const AsyncMap&) {
  throw AsyncTypeError("'" + text() + "' is not callable");
}

std::optional<AsyncValue> Foreign::unwrap() const { return std::nullopt; }

AsyncValue Foreign::lerp(const AsyncValue&, double) const {
  throw AsyncTypeError("cannot interpolate " + reprText());
}

// Integers beyond 2^53 may round on the way to double. A bool is its own kind of value here and is
// refused, as is numeric text.
double AsyncValue::number() const {
  if (is<double>()) return get<double>();
  if (is<int64_t>()) return double(get<int64_t>());
  throw AsyncTypeError("a number was expected, got " + reprOf(*this));
}

// A null pointer of either kind counts as not callable. callValue() repeats these tests, so the
// two must change together.
bool isCallable(const AsyncValue& v) {
  if (v.is<CallablePtr>()) return bool(v.get<CallablePtr>());
  if (v.is<ForeignPtr>()) return v.get<ForeignPtr>() && v.get<ForeignPtr>()->callable();
  return false;
}

AsyncValue callValue(const AsyncValue& f, const AsyncList& args, const AsyncMap& kwargs) {
  if (f.is<CallablePtr>() && f.get<CallablePtr>()) return f.get<CallablePtr>()->fn(args, kwargs);
  if (f.is<ForeignPtr>() && f.get<ForeignPtr>() && f.get<ForeignPtr>()->callable())
    return f.get<ForeignPtr>()->call(args, kwargs);
  throw AsyncTypeError("'" + describe(f) + "' is not callable");
}

namespace {
std::string quatText(const glm::dquat& q) {
  return "Quaternion(" + floatRepr(q.w) + ", " + floatRepr(q.x) + ", " + floatRepr(q.y) + ", " + floatRepr(q.z) +
         ")";
}

// asRepr matters just for text and foreign objects at the top level. Elements inside a list or map
// are rendered with true, so describe() leaves a plain string bare but still passes the same
// string through quoteRepr() when it sits in a list.
std::string text(const AsyncValue& v, bool asRepr) {
  struct Visitor {
    bool asRepr;
    std::string operator()(std::monostate) const { return "None"; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return floatRepr(d); }
    std::string operator()(const std::string& s) const { return asRepr ? quoteRepr(s) : s; }
    std::string operator()(const Vector3& x) const { return x.str(); }
    std::string operator()(const glm::dquat& q) const { return quatText(q); }
    std::string operator()(const AsyncList& l) const {
      std::string out = "[";
      for (size_t i = 0; i < l.size(); ++i) out += (i ? ", " : "") + text(l[i], true);
      return out + "]";
    }
    std::string operator()(const AsyncMap& m) const {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, val] : m) {
        // Pairs appear in the map's own iteration order; nothing is sorted here.
        out += (first ? "" : ", ") + quoteRepr(k) + ": " + text(val, true);
        first = false;
      }
      return out + "}";
    }
    std::string operator()(const CallablePtr& c) const { return "<function " + (c ? c->name : "None") + ">"; }
    std::string operator()(const LateCallPtr& c) const { return c ? c->text() : "None"; }
    std::string operator()(const ItemPtr& i) const { return i ? i->text() : "None"; }
    std::string operator()(const QueuePtr& q) const {
      return q ? "<Async.Queue len=" + std::to_string(q->size()) + ">" : "None";
    }
    std::string operator()(PauseMarker) const { return "QueuePause"; }
    std::string operator()(const ForeignPtr& f) const { return f ? (asRepr ? f->reprText() : f->text()) : "None"; }
  };
  return std::visit(Visitor{asRepr}, v.v);
}
}  // namespace

std::string describe(const AsyncValue& v) { return text(v, false); }
std::string reprOf(const AsyncValue& v) { return text(v, true); }

// Eases in over the first half and out over the second. x = 0.25 gives t = 0.5 and 0.0625; x =
// 0.75 gives t = 1.5, shifted to -0.5, and 0.9375. Both branches meet at 0.5 when x = 0.5. x is
// not clamped, so callers wanting a result in 0..1 must pass 0..1.
double cubicEasing(double x) {
  double t = x / 0.5;
  if (t < 1.0) return 0.5 * t * t * t;
  t -= 2.0;
  return 0.5 * (t * t * t + 2.0);
}

}  // namespace vantle::async
