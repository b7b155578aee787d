// libFuzzer target for the VelSON reader and writer (see docs/fuzzing.md).
// Any input may fail to read, but only with the reader's own error; input
// that reads must write out to a text that reads back to the same value. The
// meta read of the same input obeys the same rule for its errors.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engineassets/data/velson.h"

namespace {

bool same(const vantle::Value& a, const vantle::Value& b);

std::string withoutCR(std::string s) {
  std::erase(s, '\r');
  return s;
}

// Maps compare as sets of entries: the writer sorts keys, the reader keeps
// file order.
bool sameMap(const vantle::Map& a, const vantle::Map& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    const vantle::Value* w = b.find(k);
    if (!w || !same(v, *w)) return false;
  }
  return true;
}

bool same(const vantle::Value& a, const vantle::Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.isFloat()) {
    double x = std::get<double>(a.v), y = std::get<double>(b.v);
    return (std::isnan(x) && std::isnan(y)) || x == y;
  }
  // The writer drops carriage returns from texts.
  if (a.isText()) return withoutCR(a.asText()) == withoutCR(b.asText());
  if (a.isMap()) return sameMap(a.asMap(), b.asMap());
  if (a.isList()) {
    const auto& x = a.asList();
    const auto& y = b.asList();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!same(x[i], y[i])) return false;
    return true;
  }
  return a == b;
}

[[noreturn]] void broken(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "velson_fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader's console lines would drown the fuzzer's own output.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    vantle::velSON().readDataStringMeta(text);
  } catch (const vantle::VelsonReadError&) {
  }
  vantle::Map first;
  try {
    first = vantle::velSON().readDataString(text);
  } catch (const vantle::VelsonReadError&) {
    return 0;
  }
  std::string written = vantle::velSON().writeDataString(vantle::Value(first));
  vantle::Map second;
  try {
    second = vantle::velSON().readDataString(written);
  } catch (const vantle::VelsonReadError& e) {
    // An empty map writes the empty text, which is not readable as a string.
    if (first.empty()) return 0;
    broken("written text does not read back:", e.what());
  }
  if (!sameMap(first, second)) broken("written text reads back as another value:", written);
  // The text itself need not be a fixed point: with numeric-looking and other
  // keys in one map the key order is not transitive, so it can follow the
  // order the keys were read in.
  return 0;
}
