// Plugs the reporter and the presence client into the application object.
#include "engineassets/online/presence.h"
#include "engineassets/online/report.h"
#include "engineassets/engine.h"
#include "engineassets/data/velapp.h"

namespace vantle {
namespace {
const bool registered = [] {
  AppHooks::reporter() = [](VelApp& app) { return std::make_shared<Reporter>(app); };
  AppHooks::presence() = [](VelApp& app) {
    return std::static_pointer_cast<PresenceClient>(PresenceClient::forApp(app));
  };
  // The start-up report: built with the GL figures on the main thread once
  // the context is up, posted from a worker. A required report is waited for
  // before the first frame; an optional one never holds the game up.
  EngineHooks::startupReport() = [](VantleGame& engine) -> std::function<void()> {
    std::shared_ptr<Reporter> reporter = engine.vantle ? engine.vantle->reporter : nullptr;
    if (!reporter) return {};
    auto outcome = reporter->startReportHome(true);
    if (!reporter->reportRequired()) return {};
    return [reporter, outcome] { reporter->settle(outcome.get()); };
  };
  return true;
}();
}  // namespace
}  // namespace vantle
