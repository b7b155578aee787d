// libFuzzer target for map sources through the map compiler (vantle-tool
// mapc; see docs/fuzzing.md). The input is written as a source file in a
// scratch project that holds the owgame fixture's pictures and sprites, and
// compiled without GL. Any source may be refused, but only with a
// SourceError that names the file (and a line whenever the message says
// where); a source that compiles must give a compiled map the map reader
// accepts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plugins/overworld25/mapformat/velcm.h"
#include "tools/vantle-tool/mapc_compile.h"
#include "tools/vantle-tool/mapc_source.h"

namespace fs = std::filesystem;
using namespace vantle;

namespace {

std::string g_source;
std::string g_project;
bool g_verbose = false;  // MAPSOURCE_FUZZ_VERBOSE=1: print why each source was refused

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "mapsource_fuzz: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The VelSON reader's error lines would drown the fuzzer's output.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  std::string tmpl = (fs::temp_directory_path() / "vantle-mapsource-fuzz-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  const fs::path project = tmpl;
  g_project = tmpl;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_project, ec);
  });
  g_verbose = std::getenv("MAPSOURCE_FUZZ_VERBOSE") != nullptr;
  const fs::path fixture = fs::path(VANTLE_ROOT) / "tests/fixtures/owgame/user/Projects/OwGame/overworld25";
  fs::copy(fixture / "pictures", project / "pictures", fs::copy_options::recursive);
  fs::copy(fixture / "sprites", project / "sprites", fs::copy_options::recursive);
  fs::create_directories(project / "map-sources");
  g_source = (project / "map-sources" / "fuzz.velson").string();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream f(g_source, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  mapc::CompiledMap m;
  try {
    m = mapc::compileMapSource(g_source, {.sprite_folder = "", .progress = false});
  } catch (const mapc::SourceError& e) {
    if (e.file != g_source) broken("error names another file: " + std::string(e.what()));
    if (g_verbose) std::fprintf(stderr, "refused: %s\n", e.what());
    return 0;
  }
  try {
    overworld25::readVelcm(m.bytes, m.id + ".velcm");
  } catch (const overworld25::VelcmError& e) {
    broken(std::string("compiled map does not read: ") + e.what());
  }
  return 0;
}
