#include "engineassets/sdl/sdl_engine.h"

#include <SDL2/SDL_image.h>
#include <epoxy/gl.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "engineassets/gl/shader.h"
#include "engineassets/sdl/sdl_input.h"

namespace vantle {

namespace {

const double kFrameRate = 60.0;

std::string sdlError(const std::string& what) { return what + ": " + SDL_GetError(); }

}  // namespace

// ---- clock -----------------------------------------------------------------

int64_t FrameClock::tick(double fps, bool capped) {
  const uint64_t freq = SDL_GetPerformanceFrequency();
  const uint64_t period = uint64_t(double(freq) / fps);
  uint64_t now = SDL_GetPerformanceCounter();
  if (last_ == 0) last_ = now;
  if (capped && next_due_ != 0 && now < next_due_) {
    // Sleep most of the wait, then spin the last millisecond for accuracy.
    uint64_t wait_ms = (next_due_ - now) * 1000 / freq;
    if (wait_ms > 1) SDL_Delay(Uint32(wait_ms - 1));
    while ((now = SDL_GetPerformanceCounter()) < next_due_) {
    }
  }
  int64_t ms = int64_t((now - last_) * 1000 / freq);
  // Keep a steady cadence; after a long frame start afresh instead of
  // rushing to catch up.
  next_due_ = (next_due_ != 0 && now < next_due_ + period) ? next_due_ + period : now + period;
  last_ = now;
  times_.push_back(ms);
  if (times_.size() > 10) times_.pop_front();
  return ms;
}

double FrameClock::get_fps() const {
  if (times_.empty()) return 0.0;
  int64_t total = std::accumulate(times_.begin(), times_.end(), int64_t(0));
  if (total <= 0) return 0.0;
  return 1000.0 * double(times_.size()) / double(total);
}

// ---- engine ----------------------------------------------------------------

SDLEngine::SDLEngine(VelApp& app, int width, int height, bool show_orientation, bool auto_report)
    : VantleGame(app, width, height, show_orientation, auto_report) {
  // 1-2: the backend's input object; this engine is the "sdl" window type.
  Input = std::make_shared<SDLInput>();
  app.windowing_system = "sdl";

  // 3: window size, overridden by the raw -w/-h switches.
  auto [w, h] = windowSizeFromSwitches(*g, width, height);
  readHeadlessOptions();

  // 4: the audio handler opens the mixer before the rest of SDL starts.
  if (auto& make_audio = EngineHooks::audio()) Audio = make_audio(*this);

  // 5: SDL, the icon and the desktop size.
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0)
    throw std::runtime_error(sdlError("Could not start SDL"));
  sdl_started_ = true;
  // Gamepads are optional: without the subsystem the keyboard still works.
  gamepads_ = std::make_unique<Gamepads>([this](const std::string& line) { g->log(line); });
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    g->log(std::string("Gamepads are not available: ") + SDL_GetError());
  } else {
    std::vector<std::string> dbs = {app.engine_folder_path({"gamecontrollerdb.txt"})};
    if (app.project) dbs.push_back(app.project_folder_path({"gamecontrollerdb.txt"}));
    gamepads_->addMappingFiles(dbs);
  }
  std::string icon_path =
      app.bundle_internals_folder_path({"engineassets", "images", "appicons", "vantle-256.png"});
  SDL_Surface* icon = IMG_Load(icon_path.c_str());
  if (!icon) {
    shutdown();
    throw std::runtime_error("Could not load the window icon " + icon_path + ": " + IMG_GetError());
  }
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0) monitor_size = {mode.w, mode.h};
  g->debug("Monitor size:", "(" + std::to_string(monitor_size.first) + ", " +
                                std::to_string(monitor_size.second) + ")");

  // 6: a double-buffered OpenGL 2.1 compatibility window. SDL2 keeps the
  // context across resizes, so the depth size must be asked for up front.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  screensize = {w, h};
  window_ = SDL_CreateWindow("Vantle", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                             SDL_WINDOW_OPENGL);
  if (!window_) {
    SDL_FreeSurface(icon);
    shutdown();
    throw std::runtime_error(sdlError("Could not open the window"));
  }
  SDL_SetWindowIcon(window_, icon);
  SDL_FreeSurface(icon);
  context_ = SDL_GL_CreateContext(window_);
  if (!context_) {
    std::string err = sdlError("Could not create the OpenGL context");
    shutdown();
    throw std::runtime_error(err);
  }
  SDL_GL_MakeCurrent(window_, context_);
  SDL_GL_SetSwapInterval(0);  // the clock paces frames, not the display
  // Key repeat is off: repeated key-down events are dropped in handleEvent.

  // 7: caption options.
  display_caption_fps = app.args.has("show-fps");
  display_caption_camera = app.args.has("show-camera-pos");

  // 8.
  startGL();
}

SDLEngine::~SDLEngine() { shutdown(); }

void SDLEngine::readHeadlessOptions() {
  const LaunchArgs& a = vantle->args;
  if (a.has("frames")) {
    std::string t = a.text("frames");
    int64_t n = -1;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || p != t.data() + t.size() || n < 1)
      throw std::runtime_error("--frames needs a whole number of at least 1, not '" + t + "'.");
    frame_limit = n;
  }
  if (a.has("screenshot")) {
    std::string t = a.text("screenshot");
    if (t.empty()) throw std::runtime_error("--screenshot needs a file path: --screenshot=PATH");
    screenshot_path = t;
  }
  uncapped = a.has("uncapped");
  if (a.has("input")) {
    std::string t = a.text("input");
    if (t.empty()) throw std::runtime_error("--input needs a file path: --input=FILE");
    replay = loadInputReplay(t, *Input);
  }
}

void SDLEngine::shutdown() {
  if (Audio) Audio->close();
  if (context_) {
    AShader::forgetContextPrograms(context_);
    SDL_GL_DeleteContext(context_);
  }
  context_ = nullptr;
  if (window_) SDL_DestroyWindow(window_);
  window_ = nullptr;
  gamepads_.reset();
  if (sdl_started_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER);
  sdl_started_ = false;
}

namespace {
bool isLiveInputEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION:
      return true;
    default:
      return false;
  }
}
}  // namespace

bool SDLEngine::handleEvent(const SDL_Event& e) {
  if (gamepads_ && gamepads_->handle(e, *Input)) return true;
  switch (e.type) {
    case SDL_MOUSEBUTTONUP: {
      int b = e.button.button;
      Input->mouseUp(e.button.x, e.button.y, b > 3 ? b + 2 : b);
      break;
    }
    case SDL_MOUSEBUTTONDOWN: {
      // Side buttons follow the wheel's numbers (4 and 5).
      int b = e.button.button > 3 ? e.button.button + 2 : e.button.button;
      if (b <= 3)
        Input->mouseDown(e.button.x, e.button.y, b);
      else
        Input->mouseScroll(true, b % 2 == 1 ? b - 1 : -b);
      break;
    }
    case SDL_MOUSEWHEEL: {
      // Each wheel step is a press of button 4 (up) or 5 (down).
      int steps = e.wheel.y;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
      for (int i = 0; i < std::abs(steps); ++i) {
        int b = steps > 0 ? 4 : 5;
        Input->mouseScroll(true, b % 2 == 1 ? b - 1 : -b);
      }
      break;
    }
    case SDL_MOUSEMOTION:
      Input->mouseMove(e.motion.x, e.motion.y);
      break;
    case SDL_KEYUP:
      if (e.key.keysym.sym == SDLK_LALT || e.key.keysym.sym == SDLK_RALT) alt_held_ = false;
      Input->keyUp(e.key.keysym.sym);
      break;
    case SDL_KEYDOWN:
      if (e.key.repeat) break;
      if (e.key.keysym.sym == SDLK_LALT || e.key.keysym.sym == SDLK_RALT) alt_held_ = true;
      if (e.key.keysym.sym == SDLK_F12) screenshot_due_ = true;
      if (e.key.keysym.sym == SDLK_RETURN && (alt_held_ || (e.key.keysym.mod & KMOD_ALT))) {
        // Alt+Enter: the game does not also see the Enter.
        setFullscreen(!fullscreen);
        if (vantle && vantle->project) vantle->setGameSetting("fullscreen", Value(fullscreen), true);
        break;
      }
      Input->keyDown(e.key.keysym.sym);
      break;
    case SDL_QUIT:
      return false;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_RESIZED:
          if (ui) ui->setRenderScale(renderScaleFor(e.window.data1));
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          syncWindowSize();
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
          if (!paused_) {
            paused_ = true;
            paused_frames_ = 0;
            g->log("Window minimised: the game is paused.");
          }
          break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
          if (paused_) {
            paused_ = false;
            g->log("Window restored after " + std::to_string(paused_frames_) +
                   " paused frames: the game goes on.");
            // Keys held when the window went away may have been let go elsewhere.
            Input->cancelAllNextFrame();
            if (gamepads_) gamepads_->releaseAll(*Input);
          }
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return true;
}

// Written beside the target and renamed over it, as an editor saves.
void SDLEngine::replayCopy(const ReplayEvent& r) {
  namespace fs = std::filesystem;
  const fs::path to = vantle && vantle->project ? fs::path(vantle->project_folder_path({})) / r.copy_to : fs::path(r.copy_to);
  std::error_code ec;
  const fs::path tmp = to.string() + ".copying";
  fs::create_directories(to.parent_path(), ec);
  fs::copy_file(r.copy_from, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(tmp, to, ec);
  if (ec) {
    fs::remove(tmp, ec);
    g->error("Replay: cannot copy " + r.copy_from + " to " + to.string());
    return;
  }
  g->log("Replay: copied " + r.copy_from + " to " + to.string());
}

bool SDLEngine::frame() {
  // A required report must be accepted before anything is shown.
  awaitStartupReport();
  ++frame_number_;
  // 1-2: input, window events, and replayed events behind them.
  Input->reset();
  // While a replay runs, the display's own keys and pointer are dropped: a
  // window opening or closing under the pointer moves it, which would mix
  // into the replayed clicks (seen with other programs on the same display).
  const bool replaying = !replay.empty();
  SDL_Event e;
  while (SDL_PollEvent(&e))
    if (!(replaying && isLiveInputEvent(e)) && !handleEvent(e)) return false;
  while (replay_next_ < replay.size() && replay[replay_next_].frame <= frame_number_) {
    const ReplayEvent& r = replay[replay_next_++];
    if (!r.copy_from.empty()) replayCopy(r);
    else if (!handleEvent(r.event)) return false;
  }

  // Minimised: nothing to show and no one playing. Game time stands still
  // (it counts frames); the loop only waits for the window to come back.
  if (paused_) {
    ++paused_frames_;
    if (replay.empty() && !uncapped) SDL_WaitEventTimeout(nullptr, 100);
    return true;
  }

  // 3: matchmaker connections, in the order they were opened.
  for (size_t i = 0; i < matchmaker_connections.size(); ++i)
    if (auto c = matchmaker_connections[i].second) c->check();

  // 4: the clock.
  time_passed = clock.tick(kFrameRate, !uncapped);
  time_passed_seconds = double(time_passed) / 1000.0;

  // 5-6.
  if (Audio) Audio->update();
  if (!state) throw std::runtime_error("The engine has no state to update and draw.");
  auto s = state;  // the state may replace itself while it runs
  s->update();
  s->draw();

  // 7: the orientation gizmo.
  if (showorientation && draw_orientation) draw_orientation();

  // 8: caption.
  std::string caption = buildCaption(clock.get_fps());
  if (!caption.empty()) setWindowCaption(caption);

  // Kept before the swap, while the back buffer still holds the frame: the
  // loop may end at the next frame's window close.
  if (screenshot_path) {
    last_frame_ = readPixels();
    last_frame_size_ = screensize;
  }
  if (screenshot_due_) {
    screenshot_due_ = false;
    takeScreenshot();
  }
  // 9.
  SDL_GL_SwapWindow(window_);
  return true;
}

void SDLEngine::mainloop() {
  if (!state) throw std::runtime_error("The engine has no state: set one before the loop starts.");
  if (auto missing = state->missingOperation())
    throw std::runtime_error("The engine's state has no " + *missing + "() operation.");
  while (going.load()) {
    if (!frame()) break;
    if (frame_limit && frame_number_ >= *frame_limit) break;
  }
  shutdown();
  if (screenshot_path) saveScreenshot(*screenshot_path);
}

void SDLEngine::setWindowSize(std::pair<int, int> size) {
  if (size == screensize) return;
#ifdef _WIN32
  g->error("Can't set window size on Windows, ironically!");
#endif
  screensize = size;
  SDL_SetWindowSize(window_, size.first, size.second);
  rebuildAfterResize();
}

void SDLEngine::syncWindowSize() {
  if (!window_) return;
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window_, &w, &h);
  if (w < 1 || h < 1) return;
  if (std::make_pair(w, h) != screensize) {
    screensize = {w, h};
    rebuildAfterResize();
  }
  // The UI draws at the largest whole scale that fits, centred.
  if (ui) ui->setRenderScale(fullscreen ? 1 << 16 : window_scale);
}

void SDLEngine::setFullscreen(bool on) {
  if (!window_ || on == fullscreen) return;
  if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
    g->error("Could not switch to " + std::string(on ? "fullscreen" : "a window") + ": " + SDL_GetError());
    return;
  }
  fullscreen = on;
  if (!on && base_size.first > 0) SDL_SetWindowSize(window_, base_size.first * window_scale, base_size.second * window_scale);
  syncWindowSize();
}

void SDLEngine::setWindowScale(int scale) {
  scale = std::max(1, scale);
  // No bigger than the desktop: a window larger than the screen cannot be seen whole.
  if (base_size.first > 0 && monitor_size.first > 0)
    while (scale > 1 && (base_size.first * scale > monitor_size.first || base_size.second * scale > monitor_size.second))
      --scale;
  window_scale = scale;
  if (fullscreen || base_size.first < 1) return;
  SDL_SetWindowSize(window_, base_size.first * scale, base_size.second * scale);
  syncWindowSize();
}

std::string SDLEngine::screenshotFileName(const std::string& project, const std::tm& when,
                                          const std::function<bool(const std::string&)>& taken) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &when);
  const std::string base = (project.empty() ? std::string("Vantle") : project) + " " + stamp;
  std::string name = base + ".png";
  for (int n = 2; taken(name); ++n) name = base + " " + std::to_string(n) + ".png";
  return name;
}

std::string SDLEngine::screenshotFolder() const {
  const std::string project = vantle->project.value_or("");
  if (auto local = vantle->getLocalDataFolder({"Vantle Saves", project.empty() ? "Vantle" : project, "screenshots"}))
    return *local;
  if (!project.empty()) return vantle->project_folder_path({"screenshots"});
  return vantle->engine_folder_path({"user", "screenshots"});
}

void SDLEngine::takeScreenshot() {
  namespace fs = std::filesystem;
  try {
    const fs::path folder = screenshotFolder();
    fs::create_directories(folder);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string name = screenshotFileName(vantle->project.value_or(""), local, [&](const std::string& n) {
      std::error_code ec;
      return fs::exists(folder / n, ec);
    });
    const std::string path = (folder / name).string();
    auto pixels = readPixels();
    auto [w, h] = screensize;
    SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), w, h, 24, w * 3, SDL_PIXELFORMAT_RGB24);
    if (!surf) throw std::runtime_error(sdlError("Could not make the screenshot image"));
    int rc = IMG_SavePNG(surf, path.c_str());
    SDL_FreeSurface(surf);
    if (rc != 0) throw std::runtime_error("Could not write the screenshot " + path + ": " + IMG_GetError());
    g->log("Screenshot saved: " + path);
  } catch (const std::exception& e) {
    // A full disk or a locked folder must not end the game.
    g->error(e.what());
  }
}

void SDLEngine::setWindowCaption(const std::optional<std::string>& caption) {
  if (window_) SDL_SetWindowTitle(window_, caption ? caption->c_str() : "Vantle");
}

std::vector<uint8_t> SDLEngine::readPixels() const {
  auto [w, h] = screensize;
  std::vector<uint8_t> raw(size_t(w) * h * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // The window's own pixels, whatever off-screen buffer a state left bound.
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, raw.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
  // GL's rows run bottom to top; images run top to bottom.
  std::vector<uint8_t> out(raw.size());
  size_t row = size_t(w) * 3;
  for (int y = 0; y < h; ++y) std::memcpy(&out[size_t(y) * row], &raw[size_t(h - 1 - y) * row], row);
  return out;
}

void SDLEngine::saveScreenshot(const std::string& path) const {
  if (last_frame_.empty())
    throw std::runtime_error("No frame was drawn, so there is no screenshot for " + path + ".");
  auto pixels = last_frame_;
  auto [w, h] = last_frame_size_;
  SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), w, h, 24, w * 3,
                                                         SDL_PIXELFORMAT_RGB24);
  if (!surf) throw std::runtime_error(sdlError("Could not make the screenshot image"));
  int rc = IMG_SavePNG(surf, path.c_str());
  SDL_FreeSurface(surf);
  if (rc != 0) throw std::runtime_error("Could not write the screenshot " + path + ": " + IMG_GetError());
}

namespace {
const bool engineRegistered = [] {
  AppHooks::windowTypes()["sdl"] = [](VelApp& app, int w, int h, bool auto_report) {
    return std::static_pointer_cast<EngineBase>(std::make_shared<SDLEngine>(app, w, h, false, auto_report));
  };
  return true;
}();
}  // namespace

}  // namespace vantle
