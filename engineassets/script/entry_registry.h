// Plugin entry modules built into the executable, keyed by the module path
// that a plugin's GAMEENTRY forms (e.g. "plugins.overworld25.game._entry").
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantle {

class VelApp;
using EntryFn = std::function<void(const std::shared_ptr<VelApp>&)>;

void registerEntry(const std::string& module_path, const std::string& function, EntryFn fn);
bool hasEntryModule(const std::string& module_path);
// Nothing when the module is registered but has no such function.
std::optional<EntryFn> findEntry(const std::string& module_path, const std::string& function);

struct EntryRegistrar {
  EntryRegistrar(const char* module_path, const char* function, EntryFn fn) {
    registerEntry(module_path, function, std::move(fn));
  }
};

}  // namespace vantle
