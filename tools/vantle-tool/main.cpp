// vantle-tool: command-line tools for game makers.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tools/vantle-tool/tool.h"

namespace vantle::tool {
namespace {
struct Entry {
  std::string summary;
  CommandFn fn;
};
// The map is a static inside the function, so it is built on first use. A static Command in
// another file can therefore register itself whatever order the files' statics are initialized in.
std::map<std::string, Entry>& commands() {
  static std::map<std::string, Entry> c;
  return c;
}
}  // namespace

// Registering a name a second time replaces the first entry. The map is ordered, so usage() lists
// the commands by name.
Command::Command(const char* name, const char* summary, CommandFn fn) {
  commands()[name] = {summary, fn};
}
}  // namespace vantle::tool

static int usage(FILE* to = stderr, int status = 2) {
  std::fprintf(to, "usage: vantle-tool COMMAND [ARGS...]\n\ncommands:\n");
  for (const auto& [name, e] : vantle::tool::commands())
    std::fprintf(to, "  %-11s %s\n", name.c_str(), e.summary.c_str());
  std::fprintf(to, "  %-11s %s\n", "--help", "this list");
  return status;
}

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  if (std::string(argv[1]) == "--help" || std::string(argv[1]) == "help") return usage(stdout, 0);
  auto it = vantle::tool::commands().find(argv[1]);
  if (it == vantle::tool::commands().end()) {
    std::fprintf(stderr, "vantle-tool: unknown command '%s'\n", argv[1]);
    return usage();
  }
  // Drops the program's and the command's names, so the handler sees its own arguments only,
  // possibly none.
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second.fn(args);
}
