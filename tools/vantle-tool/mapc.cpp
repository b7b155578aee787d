// vantle-tool mapc SOURCE [-o OUT.velcm] [--sprites DIR]
//
// Compiles a map source (VelSON, documented in docs/map-source.md) into a
// compiled map file. Complaints about the source name the file and line.
// Progress goes to standard output; the output file is replaced only when
// the whole map compiled.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/vantle-tool/mapc_compile.h"
#include "tools/vantle-tool/tool.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: vantle-tool mapc SOURCE [-o OUT.velcm] [--sprites DIR]\n");
  return 2;
}

int mapcCommand(const std::vector<std::string>& args) {
  std::string source, out, sprites;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-o" || a == "--output") {
      if (++i >= args.size()) return usage();
      out = args[i];
    } else if (a.rfind("--output=", 0) == 0) {
      out = a.substr(9);
    } else if (a == "--sprites") {
      if (++i >= args.size()) return usage();
      sprites = args[i];
    } else if (a.rfind("--sprites=", 0) == 0) {
      sprites = a.substr(10);
    } else if (source.empty() && (a.empty() || a[0] != '-')) {
      source = a;
    } else {
      return usage();
    }
  }
  if (source.empty()) return usage();
  try {
    vantle::mapc::CompileOptions opts;
    opts.sprite_folder = sprites;
    vantle::mapc::CompiledMap m = vantle::mapc::compileMapSource(source, opts);
    if (out.empty()) out = (std::filesystem::path(source).parent_path() / (m.id + ".velcm")).string();
    if (std::filesystem::path(out).stem().string() != m.id)
      std::printf("mapc: note: the game looks for the file %s.velcm\n", m.id.c_str());
    // Written beside the target and renamed, so a failed write never leaves
    // half a map where the game would load it.
    const std::string tmp = out + ".part";
    if (auto parent = std::filesystem::path(out).parent_path(); !parent.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(parent, ec);
    }
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f.write(m.bytes.data(), std::streamsize(m.bytes.size()));
      f.close();
      if (!f) {
        std::filesystem::remove(tmp);
        std::fprintf(stderr, "mapc: cannot write %s\n", out.c_str());
        return 1;
      }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, out, ec);
    if (ec) {
      std::filesystem::remove(tmp);
      std::fprintf(stderr, "mapc: cannot write %s: %s\n", out.c_str(), ec.message().c_str());
      return 1;
    }
    std::printf("mapc: wrote %s (%zu bytes)\n", out.c_str(), m.bytes.size());
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

vantle::tool::Command cmd("mapc", "SOURCE [-o OUT.velcm] [--sprites DIR]: compile a map source into a .velcm file",
                          &mapcCommand);

}  // namespace
