// vantle-tool subcommands register themselves by name.
#pragma once

#include <string>
#include <vector>

namespace vantle::tool {

using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
  Command(const char* name, const char* summary, CommandFn fn);
};

}  // namespace vantle::tool
