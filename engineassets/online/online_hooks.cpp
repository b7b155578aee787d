// Plugs the reporter and the presence client into the application object.
#include "engineassets/online/presence.h"
#include "engineassets/online/report.h"
#include "engineassets/velapp.h"

namespace vantle {
namespace {
const bool registered = [] {
  AppHooks::reporter() = [](VelApp& app) { return std::make_shared<Reporter>(app); };
  AppHooks::presence() = [](VelApp& app) {
    return std::static_pointer_cast<PresenceClient>(PresenceClient::forApp(app));
  };
  return true;
}();
}  // namespace
}  // namespace vantle
