// The generic engine: what every window backend shares (fields, OpenGL
// set-up, caption, the resource registries rebuilt after a resize, the
// matchmaker start). The SDL2 backend adds the window and the frame loop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engineassets/input/input.h"
#include "engineassets/data/velapp.h"

namespace vantle {

// What the engine updates and draws each frame.
class State {
 public:
  virtual ~State() = default;
  virtual void update() = 0;
  virtual void draw() = 0;
  virtual void refreshFramebuffers() = 0;

  // Optional facts for the camera caption.
  struct CameraInfo {
    double pos[3];
    double yaw_degrees, pitch_degrees;
  };
  virtual std::optional<CameraInfo> captionCamera() { return std::nullopt; }
  // Visible chunks of the current map; nothing without a current map.
  virtual std::optional<int64_t> visibleChunks() { return std::nullopt; }
  // The name of a required operation the state lacks, if any.
  virtual std::optional<std::string> missingOperation() const { return std::nullopt; }
};

// What the engine needs of the UI manager.
class UIHooks {
 public:
  virtual ~UIHooks() = default;
  virtual void setRenderScale(int64_t scale) = 0;
  virtual void refreshFramebuffers() = 0;
};

// A GPU object that keeps what it uploaded, so it can be rebuilt after the
// window (and with it the GL context state) changes.
class GpuResource {
 public:
  virtual ~GpuResource() = default;
  virtual void recreate() = 0;
};

// Shaders and shared textures register here; the registry does not keep
// them alive, so a released resource simply drops out.
class ResourceRegistry {
 public:
  void add(const std::shared_ptr<GpuResource>& r);
  void remove(const GpuResource* r);
  // Entries held, released ones not yet dropped included.
  size_t tracked() const { return items_.size(); }
  // Recreates every live resource in registration order.
  void recreateAll();
  size_t size();  // live resources
  std::vector<std::shared_ptr<GpuResource>> live();  // in registration order

 private:
  std::vector<std::weak_ptr<GpuResource>> items_;
  size_t prune_at_ = 64;
};

// The audio handler as the frame loop sees it.
class FrameAudio {
 public:
  virtual ~FrameAudio() = default;
  virtual void update() = 0;
  // When the loop ends, before SDL shuts down.
  virtual void close() {}
};

// A matchmaker connection as the frame loop sees it: check() drains the
// connection's message queue into the game's callbacks.
class MatchmakerLink {
 public:
  virtual ~MatchmakerLink() = default;
  virtual void check() = 0;
};
using EngineMatchmakerCallback = std::function<void(const List&)>;
using MatchmakerCallbacks = std::map<std::string, EngineMatchmakerCallback>;

class VantleGame;
class Image;  // backend image (sdl/backend_image.h)

// Later subsystems plug into the engine here at static-init time.
struct EngineHooks {
  // Creates the audio handler (it opens the mixer before the rest of SDL).
  static std::function<std::shared_ptr<FrameAudio>(VantleGame&)>& audio();
  // Opens a matchmaker connection (key, name, callbacks).
  static std::function<std::shared_ptr<MatchmakerLink>(
      VantleGame&, const std::string&, const std::string&, const MatchmakerCallbacks&)>&
  matchmaker();
  // Builds the orientation gizmo and returns what draws it.
  static std::function<std::function<void()>(VantleGame&)>& orientationGizmo();
  // Starts the diagnostic report once OpenGL is up and returns what must run
  // before the first frame (it may end the process when the report is required).
  static std::function<std::function<void()>(VantleGame&)>& startupReport();
};

class VantleGame : public EngineBase {
 public:
  VantleGame(VelApp& app, int width = 256, int height = 256, bool show_orientation = false,
             bool auto_report = false);
  ~VantleGame() override;

  VelApp* vantle;
  Helper* g;
  std::shared_ptr<UIHooks> ui;
  std::shared_ptr<State> state;
  std::shared_ptr<ImageBackend> Image;
  std::shared_ptr<InputHandler> Input;
  std::shared_ptr<FrameAudio> Audio;
  ResourceRegistry shaders;
  ResourceRegistry shared_textures;
  std::pair<int, int> screensize{256, 256};
  std::pair<int, int> monitor_size{0, 0};
  // In the order they were opened; the frame checks them in that order.
  std::vector<std::pair<std::string, std::shared_ptr<MatchmakerLink>>> matchmaker_connections;
  int64_t time_passed = 0;
  double time_passed_seconds = 0.0;
  double maxfps = 0.0, minfps = 1000.0;
  std::vector<double> thischunk;
  std::vector<std::vector<double>> fpschunks;
  int64_t secount = 0;
  std::optional<std::string> current_frame_buffer;
  std::shared_ptr<void> debug_connection;
  bool testing = false;
  double dpi_scale = 1.0;
  bool showorientation = false;
  std::function<void()> draw_orientation;  // set by startGL when shown
  bool auto_report = false;
  std::function<void()> await_startup_report;  // set by startGL with auto_report
  bool display_caption_fps = false, display_caption_camera = false;

  // The player's settings the engine applies itself: "key_bindings",
  // "window_scale" (the window is base_size times it) and "fullscreen".
  std::pair<int, int> base_size{0, 0};
  int window_scale = 1;
  bool fullscreen = false;
  void applyGameSettings();
  // Rebinding, as a settings menu does it: applied at once and saved with
  // the settings. bindKey returns the game key that gave up the key (swap).
  std::optional<std::string> bindKey(const std::string& name, const std::string& key);
  void resetKeyBindings();
  void saveKeyBindings();
  virtual void setFullscreen(bool on) { fullscreen = on; }
  virtual void setWindowScale(int scale) { window_scale = std::max(1, scale); }

  virtual void mainloop() = 0;
  virtual bool frame() = 0;
  virtual void setWindowSize(std::pair<int, int> size) = 0;
  virtual void setWindowCaption(const std::optional<std::string>& caption) = 0;

  // A new image through the image backend: loaded from path, or blank w x h.
  std::shared_ptr<vantle::Image> image(const std::string& path) const;
  std::shared_ptr<vantle::Image> image(int64_t width, int64_t height) const;
  void setDPIScale(double scale);
  std::shared_ptr<MatchmakerLink> startMatchmaker(std::optional<std::string> key = std::nullopt,
                                                  std::optional<std::string> user_name = std::nullopt,
                                                  std::optional<std::string> game = std::nullopt,
                                                  const MatchmakerCallbacks& callbacks = {});
  std::shared_ptr<MatchmakerLink> matchmaker(const std::string& key) const;

  void startGL();
  void gl_init();
  // Waits for a required start-up report; runs once, before the first frame.
  void awaitStartupReport();

  // The caption text of this frame (empty: leave the title alone), given the
  // clock's current frame rate.
  std::string buildCaption(double current_fps);

  // The width, height pair after the raw "-w"/"-h" switches (read only from
  // the command line, never from the entry-text file).
  static std::pair<int, int> windowSizeFromSwitches(const Helper& g, int width, int height);
  // max(1, width / 256 rounded half to even).
  static int64_t renderScaleFor(int width);
  // Rebuilds GPU state after a size change: GL set-up, registered shaders,
  // shared textures, then the state's (or else the UI's) framebuffers.
  void rebuildAfterResize();
};

}  // namespace vantle
