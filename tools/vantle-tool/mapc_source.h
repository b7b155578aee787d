// Reading a map source: the VelSON data together with the line each key and
// item stands on, so every complaint about the source can name file and line.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engineassets/data/value.h"

namespace vantle::mapc {

// A complaint about the source; what() is "FILE:LINE: message".
class SourceError : public std::runtime_error {
 public:
  SourceError(const std::string& file, int line, const std::string& message);
  std::string file;
  int line;  // 1-based; 0 when no line applies
};

// Lines of one value and of everything under it (1-based).
struct Loc {
  int line = 0;
  std::map<Key, Loc> keys;  // map entries
  std::vector<Loc> items;   // list items
};

// The source file, read by the engine's VelSON reader, plus its lines.
struct SourceFile {
  std::string path;
  std::string dir;  // folder of the file, for relative paths
  Value data;  // the top-level map
  Loc loc;
};

SourceFile readSource(const std::string& path);

// A value in the source with its place; accessors raise SourceError naming
// the line and the key path when the value is missing or of the wrong kind.
class Src {
 public:
  Src(const SourceFile* file, const Value* value, const Loc* loc, std::string path)
      : file_(file), value_(value), loc_(loc), path_(std::move(path)) {}
  static Src root(const SourceFile& f);

  bool isMap() const { return value_->isMap(); }
  bool isList() const { return value_->isList(); }
  bool isText() const { return value_->isText(); }
  const Value& value() const { return *value_; }
  int line() const { return loc_ ? loc_->line : 0; }
  const std::string& path() const { return path_; }

  bool has(const std::string& key) const;
  Src get(const std::string& key) const;  // error when missing
  std::optional<Src> opt(const std::string& key) const;
  std::vector<std::pair<std::string, Src>> entries() const;  // map entries (keys as text)
  std::vector<Src> items() const;                             // list items

  std::string text() const;
  double number() const;
  int64_t integer() const;
  bool boolean() const;
  std::array<double, 3> vec3() const;
  std::vector<double> numbers() const;
  // A script: a text, or a list of texts joined with line feeds.
  std::string script() const;

  std::string textOr(const std::string& key, const std::string& fallback) const;
  double numberOr(const std::string& key, double fallback) const;
  int64_t integerOr(const std::string& key, int64_t fallback) const;
  bool boolOr(const std::string& key, bool fallback) const;

  // Keys this map may hold; any other key is an error naming it.
  void allowKeys(std::initializer_list<const char*> keys) const;

  [[noreturn]] void fail(const std::string& message) const;
  const SourceFile& file() const { return *file_; }

 private:
  const SourceFile* file_;
  const Value* value_;
  const Loc* loc_;
  std::string path_;
};

}  // namespace vantle::mapc
