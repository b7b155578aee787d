// The overworld plugin's entry: starts the engine at the project's size,
// creates the UI and the element the overworld shows in, loads the save and
// runs the frame loop with the overworld as the state.
#include "engineassets/script/entry_registry.h"
#include "engineassets/data/helper.h"
#include "engineassets/data/velapp.h"
#include "plugins/overworld25/game/overworld.h"
#include "plugins/overworld25/game/debug_client.h"
#include "plugins/ui2d/components/ui.h"
#include "plugins/ui2d/components/ui_element.h"

namespace vantle::overworld25 {

namespace {

std::optional<std::pair<int, int>> pairFrom(const Value* v) {
  if (!v || !v->isList() || v->asList().size() < 2) return std::nullopt;
  return std::make_pair(int(v->asList()[0].asNumber()), int(v->asList()[1].asNumber()));
}

// "HH:MM" of the launch option game-time.
OverworldClock::Time timeOption(const std::string& text) {
  OverworldClock::Time t;
  if (text.empty()) return t;
  const auto colon = text.find(':');
  try {
    t.hour = std::stoi(text.substr(0, colon)) % 24;
    if (colon != std::string::npos) t.minute = std::stoi(text.substr(colon + 1)) % 60;
  } catch (const std::exception&) {
    throw std::runtime_error("--game-time needs HH:MM, not '" + text + "'");
  }
  return t;
}

void begin(const std::shared_ptr<VelApp>& app) {
  int w = 256, h = 384;
  std::optional<std::pair<int, int>> render_size;
  int scale = 1;
  if (app->project_data) {
    render_size = pairFrom(app->project_data->find("RENDER_SIZE"));
    if (render_size) std::tie(w, h) = *render_size;
    if (const Value* s = app->project_data->find("WINDOW_SCALE"); s && s->isNumber()) {
      scale = std::max(1, int(s->asNumber()));
      w = int(w * s->asNumber());
      h = int(h * s->asNumber());
    }
  }
  auto engine = std::dynamic_pointer_cast<VantleGame>(app->start("sdl", w, h));
  if (!engine) throw std::runtime_error("the overworld needs the sdl engine");
  if (render_size) engine->base_size = *render_size;
  engine->window_scale = scale;
  auto ui = std::make_shared<ui2d::UI>(*engine);
  engine->ui = ui;
  engine->testing = true;
  app->load();
  // The player's key bindings, window scale and fullscreen (the -w/-h
  // switches keep the window they asked for).
  engine->applyGameSettings();
  const std::string start_map = app->args.text("map", ".tmp-test");
  std::optional<std::string> start_node;
  if (Value n = app->getSaveVar("node"); n.isText() && !n.asText().empty()) start_node = n.asText();
  const auto ow_size = render_size.value_or(std::make_pair(256, 192));
  ui2d::ElementOptions wrapper_opts;
  wrapper_opts.id = "overworld-wrapper";
  wrapper_opts.width = double(ow_size.first);
  wrapper_opts.height = double(ow_size.second / 2);
  auto wrapper = ui2d::UIElement::create(nullptr, ui.get(), wrapper_opts);
  auto render = ui->createStateRenderBuffer("overworld25", wrapper);
  ui->loadMenus({"ingame"});
  engine->debug_connection = nullptr;
  OverworldOptions o;
  o.start_map = start_map;
  o.start_node = start_node;
  o.base_render_buffer = render;
  // A shortened game minute for tests and demos: a minute every N frames.
  if (app->args.has("minute-frames")) {
    const std::string t = app->args.text("minute-frames");
    try {
      o.minute_frames = std::stoll(t);
    } catch (const std::exception&) {
      o.minute_frames = 0;
    }
    if (o.minute_frames < 1) throw std::runtime_error("--minute-frames needs a whole number of at least 1, not '" + t + "'");
    o.start_time = timeOption(app->args.text("game-time"));
  }
  // The same random walks every run, for tests and recorded demos.
  if (app->args.has("seed")) {
    const std::string t = app->args.text("seed");
    try {
      o.random_seed = std::stoull(t);
    } catch (const std::exception&) {
      throw std::runtime_error("--seed needs a whole number, not '" + t + "'");
    }
  }
  auto overworld = Overworld::create(engine.get(), o);
  engine->state = overworld;
  auto debug = std::make_shared<DebugClient>(engine.get());
  engine->debug_connection = debug;
  overworld->debug_client = debug;
  debug->start();
  engine->mainloop();
  engine->state.reset();
}

EntryRegistrar entry("plugins.overworld25.game._entry", "begin", &begin);

}  // namespace

}  // namespace vantle::overworld25
