// libFuzzer target for the VelSON reader and writer (see docs/fuzzing.md).
// Any input may fail to read, but must never crash; input that reads must
// write out to a text that reads back and writes out to the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engineassets/velson.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader's console lines would drown the fuzzer's own output.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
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
    std::fprintf(stderr, "written text does not read back: %s\n", e.what());
    std::abort();
  }
  if (vantle::velSON().writeDataString(vantle::Value(second)) != written) {
    std::fprintf(stderr, "second write differs from the first\n");
    std::abort();
  }
  return 0;
}
