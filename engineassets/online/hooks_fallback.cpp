// Stand-ins for application-object hooks, used only until the application
// object's own definitions are linked in (those are strong and win).
#include <cstdlib>

#include "engineassets/velapp.h"

namespace vantle {

__attribute__((weak)) std::function<std::shared_ptr<Reporter>(VelApp&)>& AppHooks::reporter() {
  static std::function<std::shared_ptr<Reporter>(VelApp&)> f;
  return f;
}

__attribute__((weak)) std::function<std::shared_ptr<PresenceClient>(VelApp&)>& AppHooks::presence() {
  static std::function<std::shared_ptr<PresenceClient>(VelApp&)> f;
  return f;
}

__attribute__((weak)) ExitFn& processExit() {
  static ExitFn f = [](int status) { std::_Exit(status); };
  return f;
}

}  // namespace vantle
