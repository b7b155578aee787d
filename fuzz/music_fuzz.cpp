// libFuzzer target for music description files (see docs/fuzzing.md): the
// VelSON text of a ".mus" file through the reader the overworld uses. Any
// text may be refused, but only with the VelSON reader's error or a
// MusicDescriptionError naming the file. An accepted description has
// sections whose times are finite numbers (the player cuts the tracks at
// them), and no section list when the file lists none.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engineassets/audio/music_file.h"
#include "engineassets/data/velson.h"

using namespace vantle;

namespace {

const std::string kPath = "/game/overworld25/music/fuzz.mus";

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "music_fuzz: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Map m;
  try {
    m = velSON().readDataString(text);
  } catch (const VelsonReadError&) {
    return 0;
  }
  MusicDescription d;
  try {
    d = musicDescriptionFromData(m, kPath);
  } catch (const MusicDescriptionError& e) {
    if (std::string(e.what()).find(kPath) == std::string::npos) broken(std::string("error without the file: ") + e.what());
    return 0;
  }
  if (d.sections) {
    if (d.sections->empty()) broken("an empty section list must read as no sections");
    for (const auto& s : *d.sections)
      if (!std::isfinite(s.start) || !std::isfinite(s.end)) broken("section " + s.name + " has a time that is not finite");
  }
  return 0;
}
