// vantle-tool velson FILE [--json]
//
// Reads a VelSON file. Without --json, prints the writer's text for the data
// read (keys sorted, tabs per depth) followed by one line feed, or nothing at
// all for an empty map. With --json, prints the data as JSON: byte strings as
// {"base64": "..."}, whole-number keys as their decimal text, floats as
// numbers, and nan / inf / -inf (which JSON cannot carry) as null.
// Standard output carries only the data; the reader's console lines go to
// standard error. A file that does not read prints the reader's message on
// standard error and exits with status 1; wrong arguments exit with 2.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engineassets/data/velson.h"
#include "tools/vantle-tool/tool.h"

namespace {

using Json = nlohmann::ordered_json;

std::string base64(const std::string& data) {
  // The writer's form of a byte string is b"<base64>": reuse it.
  vantle::Map m;
  m.set("k", vantle::Value(vantle::Bytes{data}));
  std::string line = vantle::velSON().writeDataString(vantle::Value(m));
  return line.substr(4, line.size() - 5);  // strip `k b"` and the closing quote
}

Json toJson(const vantle::Value& v) {
  using K = vantle::Value::Kind;
  switch (v.kind()) {
    case K::None: return nullptr;
    case K::Bool: return v.asBool();
    case K::Int: return v.asInt();
    case K::Float: {
      double d = v.asNumber();
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case K::Text: return v.asText();
    case K::Bytes: return Json{{"base64", base64(v.asBytes().data)}};
    case K::List: {
      Json out = Json::array();
      for (const auto& item : v.asList()) out.push_back(toJson(item));
      return out;
    }
    case K::Map: {
      Json out = Json::object();
      for (const auto& [k, item] : v.asMap()) {
        std::string key = k.isText() ? k.text() : k.isInt() ? std::to_string(k.integer())
                                                            : base64(k.bytes().data);
        out[key] = toJson(item);
      }
      return out;
    }
  }
  return nullptr;
}

// Sends standard output to standard error while it lives, so the reader's
// console lines never mix with the data.
class StdoutToStderr {
 public:
  StdoutToStderr() {
    std::fflush(stdout);
    saved_ = dup(1);
    if (saved_ >= 0) dup2(2, 1);
  }
  ~StdoutToStderr() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
    }
  }

 private:
  int saved_;
};

int velsonCommand(const std::vector<std::string>& args) {
  std::string path;
  bool json = false;
  for (const auto& a : args) {
    if (a == "--json") {
      json = true;
    } else if (path.empty() && !(a.size() > 1 && a[0] == '-' && a[1] == '-')) {
      path = a;
    } else {
      std::fprintf(stderr, "usage: vantle-tool velson FILE [--json]\n");
      return 2;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: vantle-tool velson FILE [--json]\n");
    return 2;
  }

  vantle::Map data;
  try {
    StdoutToStderr quiet;
    data = vantle::velSON().readDataFile(path);
  } catch (const std::exception& e) {
    std::string msg = e.what();
    if (msg.empty() || msg.back() != '\n') msg += '\n';
    std::fputs(msg.c_str(), stderr);
    return 1;
  }

  std::string out;
  if (json) {
    out = toJson(vantle::Value(data)).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  } else {
    out = vantle::velSON().writeDataString(vantle::Value(data));
    if (!out.empty()) out += "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

vantle::tool::Command cmd("velson",
                          "FILE [--json]: check a VelSON file; print it normalised (writer text, "
                          "one final line feed) or as JSON (bytes as {\"base64\": ...}, nan/inf as null)",
                          &velsonCommand);

}  // namespace
