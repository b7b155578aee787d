/*
 * Keeps a two-level table, module path to function name to callable, which registerEntry fills and
 * the two lookups read without adding to it.
 */
#include "engineassets/script/entry_registry.h"

#include <map>

namespace vantle {

namespace {
// Built on first call, so EntryRegistrar objects in other source files can register during static
// initialisation in any order.
std::map<std::string, std::map<std::string, EntryFn>>& registry() {
  static std::map<std::string, std::map<std::string, EntryFn>> r;
  return r;
}
}  // namespace

void registerEntry(const std::string& module_path, const std::string& function, EntryFn fn) {
  registry()[module_path][function] = std::move(fn);
}

bool hasEntryModule(const std::string& module_path) { return registry().count(module_path) != 0; }

std::optional<EntryFn> findEntry(const std::string& module_path, const std::string& function) {
  auto m = registry().find(module_path);
  if (m == registry().end()) return std::nullopt;
  auto f = m->second.find(function);
  if (f == m->second.end()) return std::nullopt;
  return f->second;
}

}  // namespace vantle
