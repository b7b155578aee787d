// The SDL2 engine: window and OpenGL context, the event pump and the frame
// loop, plus the headless options (--frames, --input, --screenshot,
// --uncapped) used by tests and game makers' CI.
#pragma once

#include <SDL2/SDL.h>

#include <ctime>
#include <deque>
#include <functional>
#include <optional>

#include "engineassets/engine.h"
#include "engineassets/sdl/gamepad.h"
#include "engineassets/sdl/input_replay.h"

namespace vantle {

// Holds the loop to a frame rate and measures frame times in milliseconds.
class FrameClock {
 public:
  // Waits (unless uncapped) so frames come at most `fps` a second; returns
  // the milliseconds since the previous tick.
  int64_t tick(double fps, bool capped);
  // Mean frame rate over the last ten frames; 0 before any.
  double get_fps() const;

 private:
  uint64_t last_ = 0;      // performance counter at the previous tick
  uint64_t next_due_ = 0;  // when the next frame may start
  std::deque<int64_t> times_;
};

class SDLEngine : public VantleGame {
 public:
  SDLEngine(VelApp& app, int width = 256, int height = 256, bool show_orientation = false,
            bool auto_report = false);
  ~SDLEngine() override;

  void mainloop() override;
  bool frame() override;
  void setWindowSize(std::pair<int, int> size) override;
  void setWindowCaption(const std::optional<std::string>& caption) override;
  void setFullscreen(bool on) override;
  void setWindowScale(int scale) override;

  // The F12 screenshot: "PROJECT YYYY-MM-DD HH-MM-SS.png", with " 2", " 3"
  // ... before ".png" while `taken` says a name is in use.
  static std::string screenshotFileName(const std::string& project, const std::tm& when,
                                        const std::function<bool(const std::string&)>& taken);
  // Where F12 screenshots go: the game's folder in the local data folder
  // (the project folder in development runs), "screenshots".
  std::string screenshotFolder() const;
  bool paused() const { return paused_; }

  // One window event; false when it ends the loop (window closed).
  bool handleEvent(const SDL_Event& e);
  void replayCopy(const ReplayEvent& r);
  // The back buffer now, top row first, RGB.
  std::vector<uint8_t> readPixels() const;
  // With a screenshot path, each frame is kept as it was before its swap
  // (the front buffer cannot be read back reliably on every system).
  const std::vector<uint8_t>& lastFramePixels() const { return last_frame_; }
  // Writes the last finished frame as PNG.
  void saveScreenshot(const std::string& path) const;

  SDL_Window* window() const { return window_; }
  Gamepads& gamepads() { return *gamepads_; }
  int64_t frameNumber() const { return frame_number_; }
  FrameClock clock;

  // Headless options.
  std::optional<int64_t> frame_limit;
  std::optional<std::string> screenshot_path;
  bool uncapped = false;
  std::vector<ReplayEvent> replay;

 private:
  void readHeadlessOptions();
  void shutdown();

  void takeScreenshot();
  // Follows the window's real size after a fullscreen switch or a resize.
  void syncWindowSize();

  std::unique_ptr<Gamepads> gamepads_;
  bool paused_ = false;          // minimised: the loop does no game work
  int64_t paused_frames_ = 0;
  bool screenshot_due_ = false;  // F12 this frame
  bool alt_held_ = false;
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  bool sdl_started_ = false;
  int64_t frame_number_ = 0;
  size_t replay_next_ = 0;
  std::vector<uint8_t> last_frame_;
  std::pair<int, int> last_frame_size_{0, 0};
};

}  // namespace vantle
