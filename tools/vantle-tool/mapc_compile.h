// The map compiler: a map source in, the bytes of a compiled map out.
#pragma once

#include <string>

namespace vantle::mapc {

struct CompileOptions {
  std::string sprite_folder;  // overrides the source's sprite_folder when set
  bool progress = true;       // progress lines on standard output
};

struct CompiledMap {
  std::string id;
  std::string bytes;
};

// Throws SourceError (file and line) for a bad source.
CompiledMap compileMapSource(const std::string& path, const CompileOptions& opts = {});

}  // namespace vantle::mapc
