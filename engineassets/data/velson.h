// VelSON: the engine's line-based text format for structured data.
// A new velSON object is made for every read or write.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engineassets/data/value.h"

namespace vantle {

// A read that failed; the message is the one the format gives.
class VelsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A write that met a value or key it cannot write.
class VelsonTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file itself could not be opened, read or written (missing, no
// permission, ...); kept apart from bad content so callers can tell a missing
// file from a broken one.
class VelsonFileError : public std::runtime_error {
 public:
  VelsonFileError(const std::string& message, std::string path, int error_number)
      : std::runtime_error(message), path(std::move(path)), error_number(error_number) {}
  std::string path;
  int error_number;  // errno of the failed call
};

class velSON {
 public:
  explicit velSON(std::vector<std::string> options = {});

  Map readDataFile(const std::string& path);
  Map readDataFileMeta(const std::string& path);
  // Honours the option "meta-only".
  Map readDataString(const std::string& text);
  Map readDataStringMeta(const std::string& text);

  // data must be a map; anything else fails with the writer's type error.
  std::string writeDataString(const Value& data);
  // Writes the text to path (UTF-8, replacing its contents).
  void writeDataFile(const Value& data, const std::string& path);

 private:
  struct Impl;
  std::vector<std::string> options_;
  // Views into the text being read (held in content_ for a file); only
  // valid during a read.
  std::string content_;
  std::vector<std::string_view> lines_;
  size_t line_count_ = 0;
  std::string source_ = "<string>";
  const Value* current_write_ = nullptr;  // shown in the writer's error output
  bool hasOption(const std::string& o) const;
  friend struct Impl;
};

// A key as the writer writes it (byte-string keys as b'...' with \xNN escapes).
std::string velsonKeyText(const Key& key);

// Line break the writer uses on this platform.
inline const char* VELSON_NEWLINE = "\n";

}  // namespace vantle
