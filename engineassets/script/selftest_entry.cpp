// A built-in plugin entry that checks a project starts without opening a
// window: "Game PROJECT selftest" (or selftest:fail to see the error path).
#include <stdexcept>

#include "engineassets/script/entry_registry.h"
#include "engineassets/data/velapp.h"

namespace vantle {
namespace {

EntryRegistrar begin("plugins.selftest.entry", "begin", [](const std::shared_ptr<VelApp>& app) {
  std::string plugins;
  for (const auto& [name, _] : app->loadPluginList()) plugins += (plugins.empty() ? "" : ",") + keyRepr(name);
  G().log("SELFTEST project", app->project.value_or("None"), "mode", app->run_mode, "plugins", plugins);
});

EntryRegistrar fail("plugins.selftest.entry", "fail", [](const std::shared_ptr<VelApp>&) {
  throw std::runtime_error("selftest failure requested");
});

}  // namespace
}  // namespace vantle
