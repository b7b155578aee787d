/*
 * Holds the window-independent side of the engine: OpenGL set-up, the rebuild after a resize,
 * player settings, the caption and matchmaker links. startGL needs a current GL context; it runs
 * gl_init first and then asks the hooks for the gizmo and the start-up report, whose waiting part
 * is left for awaitStartupReport. After a size change, rebuildAfterResize repeats gl_init and
 * walks the two resource registries before the framebuffers. The registries hold weak references,
 * so the owners of shaders and textures decide how long those live. Key bindings go through Input
 * first and are saved from there.
 */
#include "engineassets/engine.h"

#include "engineassets/gl/gl_log.h"

#include "engineassets/sdl/backend_image.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace vantle {

void ResourceRegistry::add(const std::shared_ptr<GpuResource>& r) {
  // Released resources are dropped as the list grows: a weak entry keeps the
  // memory of a resource made with make_shared, so a game that makes and
  // frees shaders all the time would otherwise grow without end.
  if (items_.size() >= prune_at_) {
    std::erase_if(items_, [](const auto& w) { return w.expired(); });
    // The limit follows what survived, so sweeps stay rare: with 50 live entries the next one
    // comes at 100, with 10 live ones at 64.
    prune_at_ = std::max<size_t>(64, items_.size() * 2);
  }
  items_.push_back(r);
}

void ResourceRegistry::remove(const GpuResource* r) {
  std::erase_if(items_, [&](const std::weak_ptr<GpuResource>& w) {
    auto p = w.lock();
    // Expired entries go as well. That also covers a resource whose last owner is already gone,
    // since its entry can no longer be locked and compared.
    return !p || p.get() == r;
  });
}

void ResourceRegistry::recreateAll() {
  std::erase_if(items_, [](const auto& w) { return w.expired(); });
  // Copy: recreating may register further resources.
  auto items = items_;
  // The copy is weak too: a resource freed by an earlier recreate() is skipped, and p keeps the
  // current one alive during its own call. Resources registered meanwhile are not recreated in
  // this pass.
  for (auto& w : items)
    if (auto p = w.lock()) p->recreate();
}

// The result holds strong references, so the resources in it stay alive for as long as the caller
// keeps the vector.
std::vector<std::shared_ptr<GpuResource>> ResourceRegistry::live() {
  std::vector<std::shared_ptr<GpuResource>> out;
  for (auto& w : items_)
    if (auto p = w.lock()) out.push_back(std::move(p));
  return out;
}

// Counts after dropping released entries, so it can be lower than a tracked() taken just before,
// and it changes the list.
size_t ResourceRegistry::size() {
  std::erase_if(items_, [](const auto& w) { return w.expired(); });
  return items_.size();
}

// The function-local static is built on first use, so a hook can be assigned from another source
// file's static initialiser whatever the initialisation order. The other hooks work the same way.
std::function<std::shared_ptr<FrameAudio>(VantleGame&)>& EngineHooks::audio() {
  static std::function<std::shared_ptr<FrameAudio>(VantleGame&)> f;
  return f;
}

std::function<std::shared_ptr<MatchmakerLink>(VantleGame&, const std::string&, const std::string&,
                                              const MatchmakerCallbacks&)>&
EngineHooks::matchmaker() {
  static std::function<std::shared_ptr<MatchmakerLink>(
      VantleGame&, const std::string&, const std::string&, const MatchmakerCallbacks&)>
      f;
  return f;
}

VantleGame::VantleGame(VelApp& app, int width, int height, bool show_orientation,
                       bool auto_report_)
    : vantle(&app), g(app.g ? app.g : &G()) {
  Image = app.Image;
  app.game = this;
  showorientation = show_orientation;
  auto_report = auto_report_;
  screensize = {256, 256};
  (void)width;
  (void)height;
}

VantleGame::~VantleGame() {
  // Cleared only if the app still points here; a game made later for the same app keeps its place.
  if (vantle && vantle->game == this) vantle->game = nullptr;
}

void VantleGame::setDPIScale(double scale) {
  dpi_scale = scale;
  if (Input) Input->setDPIScale(scale);
}

std::shared_ptr<MatchmakerLink> VantleGame::startMatchmaker(std::optional<std::string> key,
                                                            std::optional<std::string> user_name,
                                                            std::optional<std::string> game,
                                                            const MatchmakerCallbacks& callbacks) {
  // An empty key or name counts as not given and gets a random one. The caller sees only the link,
  // while the key stays in matchmaker_connections.
  std::string k = key && !key->empty() ? *key : Helper::randString(6);
  std::string name = user_name && !user_name->empty() ? *user_name : Helper::randString(6);
  // The game id (project, or project "." game) is formed for the server
  // side; the connection itself does not take it.
  std::string game_id = vantle->project.value_or("");
  if (game && !game->empty()) game_id += "." + *game;
  (void)game_id;
  auto& factory = EngineHooks::matchmaker();
  if (!factory) throw std::runtime_error("Matchmaker connections are not available in this build.");
  auto conn = factory(*this, k, name, callbacks);
  // A second connection under the same key replaces the link in place and so keeps its position in
  // the checking order. If the factory throws, the list is unchanged.
  auto it = std::find_if(matchmaker_connections.begin(), matchmaker_connections.end(),
                         [&](const auto& e) { return e.first == k; });
  if (it != matchmaker_connections.end())
    it->second = conn;
  else
    matchmaker_connections.emplace_back(k, conn);
  return conn;
}

std::shared_ptr<MatchmakerLink> VantleGame::matchmaker(const std::string& key) const {
  for (const auto& [k, c] : matchmaker_connections)
    if (k == key) return c;
  return nullptr;
}

std::function<std::function<void()>(VantleGame&)>& EngineHooks::orientationGizmo() {
  static std::function<std::function<void()>(VantleGame&)> f;
  return f;
}

void VantleGame::startGL() {
  startOpenGLLogIfRequested();
  gl_init();
  if (showorientation && EngineHooks::orientationGizmo()) draw_orientation = EngineHooks::orientationGizmo()(*this);
  if (auto_report && EngineHooks::startupReport()) await_startup_report = EngineHooks::startupReport()(*this);
}

void VantleGame::awaitStartupReport() {
  if (!await_startup_report) return;
  // Moved out and cleared before the call, so the report is waited for once even if wait() throws
  // or gets back here.
  auto wait = std::move(await_startup_report);
  await_startup_report = nullptr;
  wait();
}

std::function<std::function<void()>(VantleGame&)>& EngineHooks::startupReport() {
  static std::function<std::function<void()>(VantleGame&)> f;
  return f;
}

// Also called after a resize, where the context may have lost its state, so everything set here
// must bear being set again.
void VantleGame::gl_init() {
  glViewport(0, 0, screensize.first, screensize.second);
  glClearColor(0.0f, 0.6f, 0.8f, 0.0f);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
#ifndef _WIN32
  glEnable(GL_POINT_SPRITE);
  glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
  glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
#endif
}

namespace {

// Python's round(): halves go to the even neighbour.
int64_t roundHalfEven(double x) { return int64_t(std::nearbyint(x)); }

// Keeps at most two decimals: 1.236 becomes 1.24.
std::string shortNumber(double x) { return floatRepr(std::round(x * 100.0) / 100.0); }

}  // namespace

std::string VantleGame::buildCaption(double current_fps) {
  std::string caption;
  if (display_caption_fps) {
    double fps = current_fps;
    if (fps > maxfps) maxfps = fps;
    // A rate of 0 is left out, or minfps would stay at 0 for good.
    if (fps != 0.0 && fps < minfps) minfps = fps;
    thischunk.push_back(fps);
    secount += time_passed;
    // The mean appears only in the frame where the summed time_passed goes over 1000; in the
    // frames between, the fps part is empty. thischunk has just received a value, so the division
    // is never by zero.
    if (secount > 1000) {
      double mean = std::accumulate(thischunk.begin(), thischunk.end(), 0.0) / double(thischunk.size());
      caption += std::to_string(roundHalfEven(mean)) + " fps";
      fpschunks.push_back(std::move(thischunk));
      thischunk.clear();
      secount = 0;
    }
  }
  if (display_caption_camera && state) {
    if (auto cam = state->captionCamera()) {
      caption += "; " + shortNumber(cam->pos[0]) + "," + shortNumber(cam->pos[1]) + "," +
                 shortNumber(cam->pos[2]) + "/" + std::to_string(int64_t(std::trunc(cam->yaw_degrees))) +
                 "," + std::to_string(int64_t(std::trunc(cam->pitch_degrees)));
    }
    if (auto chunks = state->visibleChunks())
      caption += "; " + std::to_string(*chunks) + " chunks vis";
  }
  return caption;
}

std::pair<int, int> VantleGame::windowSizeFromSwitches(const Helper& g, int width, int height) {
  if (g.args_text) return {width, height};
  const auto& a = g.argv;
  // The bound leaves room for a value, so a switch standing last is ignored. If a switch is
  // repeated, the last one wins.
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] != "-w" && a[i] != "-h") continue;
    size_t used = 0;
    int n = 0;
    try {
      n = std::stoi(a[i + 1], &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // The whole text must be used up: "12px" parses as 12 but uses 2 of 4 characters and is
    // refused. An empty value passes the length test and is caught by n being 0.
    if (used != a[i + 1].size() || n <= 0)
      throw std::runtime_error("The switch " + a[i] + " needs a positive whole number, not '" +
                               a[i + 1] + "'.");
    (a[i] == "-w" ? width : height) = n;
  }
  return {width, height};
}

void VantleGame::applyGameSettings() {
  if (!vantle) return;
  const Value kb = vantle->getGameSetting(KeyBindings::kSettingKey);
  auto b = KeyBindings::fromValue(
      &kb, [this](const std::string& k) { return Input && Input->isKeyName(k); },
      [this](const std::string& line) { g->log(line); });
  if (Input) Input->applyBindings(b);
  const Value scale = vantle->getGameSetting("window_scale");
  // Clamped to 64 while still 64-bit, so a huge setting cannot overflow the int. Unset values are
  // passed over silently; wrong ones are logged.
  if (scale.isInt() && scale.asInt() >= 1) setWindowScale(int(std::min<int64_t>(scale.asInt(), 64)));
  else if (!scale.isNone()) g->log("The game setting \"window_scale\" must be a whole number of at least 1; it is ignored.");
  const Value full = vantle->getGameSetting("fullscreen");
  if (full.isBool()) setFullscreen(full.asBool());
  else if (!full.isNone()) g->log("The game setting \"fullscreen\" must be True or False; it is ignored.");
}

std::optional<std::string> VantleGame::bindKey(const std::string& name, const std::string& key) {
  if (!Input) throw std::runtime_error("The engine has no input to bind keys on.");
  if (!Input->isKeyName(key)) throw std::invalid_argument("'" + key + "' is not a key name.");
  // Works on a copy, so a bind() that throws leaves the active bindings as they were. Applying
  // comes before saving because saveKeyBindings reads them back from Input.
  KeyBindings b = Input->bindings;
  auto swapped = b.bind(name, key);
  Input->applyBindings(b);
  saveKeyBindings();
  return swapped;
}

void VantleGame::resetKeyBindings() {
  if (!Input) return;
  Input->applyBindings(KeyBindings());
  saveKeyBindings();
}

void VantleGame::saveKeyBindings() {
  if (vantle && Input) vantle->setGameSetting(KeyBindings::kSettingKey, Input->bindings.toValue(), true);
}

int64_t VantleGame::renderScaleFor(int width) {
  // 640 / 256 is 2.5 and gives 2, 896 / 256 is 3.5 and gives 4, and a width of 100 is raised from
  // 0 to 1.
  return std::max<int64_t>(1, roundHalfEven(double(width) / 256.0));
}

void VantleGame::rebuildAfterResize() {
  gl_init();
  // Shaders come before the framebuffers, which attach textures that belong to shaders and ask
  // them for the GL names.
  shaders.recreateAll();
  shared_textures.recreateAll();
  if (state)
    state->refreshFramebuffers();
  else if (ui)
    ui->refreshFramebuffers();
}

std::shared_ptr<Image> VantleGame::image(const std::string& path) const {
  if (!Image) throw std::runtime_error("no image backend");
  return (*Image)(path);
}

std::shared_ptr<Image> VantleGame::image(int64_t width, int64_t height) const {
  if (!Image) throw std::runtime_error("no image backend");
  return (*Image)(width, height);
}

}  // namespace vantle
