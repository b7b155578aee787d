// libFuzzer target for the compiled map reader (see docs/fuzzing.md). Any input
// may fail to read, but only with a VelcmError: no crash, no other exception,
// no unbounded allocation. Data that reads must write out (or be refused by
// the writer with its own error), and what is written must read back and
// write out to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugins/overworld25/mapformat/velcm.h"
#include "plugins/overworld25/mapformat/velcm_writer.h"

using namespace vantle::overworld25;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CompiledMapData d;
  try {
    d = readVelcm(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.velcm");
  } catch (const VelcmError&) {
    return 0;
  }
  std::string written;
  try {
    written = writeVelcm(d);
  } catch (const VelcmWriteError&) {
    return 0;
  }
  CompiledMapData again;
  try {
    again = readVelcm(written, "rewritten.velcm");
  } catch (const VelcmError& e) {
    std::fprintf(stderr, "written map does not read back: %s\n", e.what());
    std::abort();
  }
  if (writeVelcm(again) != written) {
    std::fprintf(stderr, "written map does not write out the same\n");
    std::abort();
  }
  return 0;
}
