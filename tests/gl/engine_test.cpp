// The SDL2 engine in a real window (run under Xvfb): context, frame order,
// window events, resize rebuilds and screenshots read back as pixels.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <cstdlib>

#include "engineassets/sdl/sdl_engine.h"
#include "plugins/ui2d/components/ui.h"
#include "support/capture.h"
#include "support/test_paths.h"

namespace engine_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using namespace vantle;

namespace {

// Records what the frame loop did, in order.
struct Journal {
  // One list is shared by reference between the state, UI, resources, audio and links of a test,
  // so it shows their calls in order relative to each other.
  std::vector<std::string> lines;
  std::string joined() const {
    std::string s;
    for (const auto& l : lines) s += (s.empty() ? "" : " ") + l;
    return s;
  }
};

// Stands in for a game state and notes what it sees during its own calls. Input is read in update,
// so an entry proves that the event had arrived by that frame's update. The fixed order of the
// checks fixes the order of words in the expected strings: z, scroll, click.
class RecordingState : public State {
 public:
  RecordingState(Journal& j, SDLEngine& e) : j_(j), e_(e) {}
  void update() override {
    j_.lines.push_back("update" + std::to_string(e_.frameNumber()));
    if (e_.Input->wasPressed("z")) j_.lines.push_back("z-pressed");
    if (e_.Input->wasScrolled()) j_.lines.push_back("scroll" + std::to_string(e_.Input->last_mouse_scroll.second));
    if (auto b = e_.Input->wasClicked()) j_.lines.push_back("click" + std::to_string(*b));
  }
  void draw() override {
    // Top half one colour, bottom half another, so a flipped image shows.
    auto [w, h] = e_.screensize;
    glEnable(GL_SCISSOR_TEST);
    // OpenGL counts scissor rows from the bottom, so starting at h / 2 selects the upper half.
    // Taking h - h / 2 rows leaves no gap at odd heights: for 5 rows, 3 above and 2 below.
    glScissor(0, h / 2, w, h - h / 2);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, 0, w, h / 2);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The scissor also limits later clears, so leaving it on would confine them to the lower half.
    glDisable(GL_SCISSOR_TEST);
    j_.lines.push_back("draw");
  }
  void refreshFramebuffers() override { j_.lines.push_back("state-refresh"); }

 private:
  Journal& j_;
  SDLEngine& e_;
};

// Shows when a registered resource is rebuilt, and by its name in which order.
struct CountingResource : GpuResource {
  CountingResource(Journal& j, std::string n) : j(j), name(std::move(n)) {}
  void recreate() override { j.lines.push_back("recreate-" + name); }
  Journal& j;
  std::string name;
};

struct RecordingUI : UIHooks {
  explicit RecordingUI(Journal& j) : j(j) {}
  void setRenderScale(int64_t s) override { j.lines.push_back("scale" + std::to_string(s)); }
  void refreshFramebuffers() override { j.lines.push_back("ui-refresh"); }
  Journal& j;
};

// Opens a real window per test on an app made from the global state. Tests call open() when they
// are ready, so they can change the command line or the hooks before the engine is built.
class EngineWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    // The command line is global and one test replaces it; TearDown puts it back for the tests
    // that follow.
    saved_argv_ = G().argv;
    AppEnvironment env = AppEnvironment::detect();
    env.engine_dir_override = VANTLE_SOURCE_DIR;
    app_ = std::make_shared<VelApp>(G(), std::nullopt, GAME_TEST, env);
  }
  void TearDown() override {
    // The engine goes first: it was built on the app, and its state and UI hold references to the
    // journal, which as the last member would otherwise be destroyed before them.
    engine_.reset();
    app_.reset();
    G().argv = saved_argv_;
  }
  SDLEngine& open(int w = 256, int h = 192) {
    engine_ = std::make_shared<SDLEngine>(*app_, w, h);
    return *engine_;
  }
  // Pixel (x, y) of a top-row-first RGB image.
  static std::array<int, 3> at(const std::vector<uint8_t>& px, int w, int x, int y) {
    // Three bytes per pixel with no padding between rows: (10, 10) in a picture 256 wide starts at
    // (10 * 256 + 10) * 3 = 7710.
    size_t i = (size_t(y) * w + x) * 3;
    return {px[i], px[i + 1], px[i + 2]};
  }

  std::shared_ptr<VelApp> app_;
  std::shared_ptr<SDLEngine> engine_;
  std::vector<std::string> saved_argv_;
  Journal j_;
};

TEST_F(EngineWindow, OpensDoubleBufferedGL21CompatibilityWindow) {
  SDLEngine& e = open(300, 200);
  int w = 0, h = 0;
  SDL_GetWindowSize(e.window(), &w, &h);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(e.screensize, std::make_pair(300, 200));
  EXPECT_STREQ(SDL_GetWindowTitle(e.window()), "Vantle");
  EXPECT_EQ(app_->game, &e);
  EXPECT_EQ(app_->windowing_system, "sdl");
  EXPECT_FALSE(SDL_GetWindowFlags(e.window()) & SDL_WINDOW_RESIZABLE);

  int dbl = 0;
  SDL_GL_GetAttribute(SDL_GL_DOUBLEBUFFER, &dbl);
  EXPECT_EQ(dbl, 1);
  EXPECT_GE(epoxy_gl_version(), 21);
  GLint profile = 0;
  // The profile mask can be queried only from OpenGL 3.2 on. Asking an older context would raise
  // an error, and the glGetError check at the end would then fail.
  if (epoxy_gl_version() >= 32) {
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_FALSE(profile & GL_CONTEXT_CORE_PROFILE_BIT) << "fixed-function calls need compatibility";
  }
  // gl_init's state.
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_FLOAT_EQ(clear[0], 0.0f);
  EXPECT_NEAR(clear[1], 0.6f, 1e-6);
  EXPECT_NEAR(clear[2], 0.8f, 1e-6);
  EXPECT_FLOAT_EQ(clear[3], 0.0f);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 300);
  EXPECT_EQ(vp[3], 200);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The switches win over the size passed by the caller: 256 x 192 is asked for, 512 x 384 opens.
TEST_F(EngineWindow, SwitchesOverrideSizeOnlyFromTheCommandLine) {
  G().argv = {"Proj", "-w", "512", "-h", "384"};
  SDLEngine& e = open(256, 192);
  int w = 0, h = 0;
  SDL_GetWindowSize(e.window(), &w, &h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(512, 384));
}

TEST_F(EngineWindow, ScreenshotOfLastFrameIsTopRowFirst) {
  test::TempDir dir;
  SDLEngine& e = open(64, 48);
  e.state = std::make_shared<RecordingState>(j_, e);
  // Makes mainloop return by itself after three frames.
  e.frame_limit = 3;
  e.screenshot_path = dir / "shot.png";
  e.mainloop();
  EXPECT_EQ(j_.joined(), "update1 draw update2 draw update3 draw");
  SDL_Surface* img = IMG_Load((dir / "shot.png").c_str());
  ASSERT_NE(img, nullptr) << IMG_GetError();
  // The loaded image may have another pixel layout; after this each pixel is three bytes in the
  // order red, green, blue.
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(img, SDL_PIXELFORMAT_RGB24, 0);
  SDL_FreeSurface(img);
  ASSERT_EQ(rgb->w, 64);
  ASSERT_EQ(rgb->h, 48);
  auto pixel = [&](int x, int y) {
    // Rows are stepped by pitch, since SDL may pad them beyond 64 * 3 bytes.
    auto* p = static_cast<uint8_t*>(rgb->pixels) + y * rgb->pitch + x * 3;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(pixel(0, 0), (std::array<int, 3>{255, 0, 0}));    // top: red
  EXPECT_EQ(pixel(63, 47), (std::array<int, 3>{0, 0, 255}));  // bottom: blue
  SDL_FreeSurface(rgb);
}

TEST_F(EngineWindow, WindowEventsReachInputInFrameOrder) {
  SDLEngine& e = open();
  Journal audio_j;
  e.state = std::make_shared<RecordingState>(j_, e);
  // SDL_PushEvent returns 1 only if the event was queued; 0 would mean that a filter dropped it.
  auto push = [](SDL_Event ev) { ASSERT_EQ(SDL_PushEvent(&ev), 1); };

  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.sym = SDLK_z;
  push(key);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  // One step up arrives in the state as -4, and the step down pushed later as 4.
  wheel.wheel.y = 1;  // a step up
  push(wheel);
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.button = 3;
  click.button.x = 4;
  click.button.y = 5;
  push(click);
  ASSERT_TRUE(e.frame());
  // Scrolls and clicks land in their own frame; the press one frame later.
  EXPECT_EQ(j_.joined(), "update1 scroll-4 click3 draw");
  j_.lines.clear();

  SDL_Event repeat = key;
  repeat.key.repeat = 1;  // key repeat is off
  push(repeat);
  wheel.wheel.y = -1;
  push(wheel);
  ASSERT_TRUE(e.frame());
  EXPECT_EQ(j_.joined(), "update2 z-pressed scroll4 draw");
  j_.lines.clear();
  ASSERT_TRUE(e.frame());
  // A press shows one frame late, so a repeat counted in frame 2 would appear here. The key still
  // reads as down because no release was sent.
  EXPECT_EQ(j_.joined(), "update3 draw");
  EXPECT_TRUE(e.Input->isDown("z"));
}

TEST_F(EngineWindow, ClosingEndsTheLoopInThatFrame) {
  test::TempDir dir;
  SDLEngine& e = open();
  e.state = std::make_shared<RecordingState>(j_, e);
  // Set before the first frame, because a frame's pixels are kept only while a path is set, and
  // the frame drawn next is the one to be saved.
  e.screenshot_path = dir / "closed.png";
  ASSERT_TRUE(e.frame());
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  // Only a backstop: if the quit event were missed, the loop would still end and the test would
  // fail instead of hanging.
  e.frame_limit = 50;
  e.mainloop();
  EXPECT_EQ(j_.joined(), "update1 draw");
  // The closing frame is counted but reaches neither update nor draw.
  EXPECT_EQ(e.frameNumber(), 2);
  EXPECT_EQ(e.window(), nullptr);  // shut down
  // The screenshot is the last frame that was drawn.
  SDL_Surface* img = IMG_Load((dir / "closed.png").c_str());
  ASSERT_NE(img, nullptr) << IMG_GetError();
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(img, SDL_PIXELFORMAT_RGB24, 0);
  auto* p = static_cast<uint8_t*>(rgb->pixels);
  EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{255, 0, 0}));
  SDL_FreeSurface(rgb);
  SDL_FreeSurface(img);
}

// The state clears going from inside its second update, through the app's pointer to the engine.
// The count staying at 2 shows that no third frame began.
TEST_F(EngineWindow, GoingZeroStopsBeforeTheNextFrame) {
  SDLEngine& e = open();
  struct Quitter : State {
    VelApp* app;
    int n = 0;
    void update() override {
      if (++n == 2) app->game->going = 0;
    }
    void draw() override {}
    void refreshFramebuffers() override {}
  };
  auto s = std::make_shared<Quitter>();
  s->app = app_.get();
  e.state = s;
  e.mainloop();
  EXPECT_EQ(s->n, 2);
}

// No state is set, so the loop has nothing to run and must throw instead of drawing empty frames.
TEST_F(EngineWindow, MissingStateIsAnError) {
  SDLEngine& e = open();
  EXPECT_THROW(e.mainloop(), std::runtime_error);
}

TEST_F(EngineWindow, ResizeEventSetsUIRenderScale) {
  SDLEngine& e = open();
  e.state = std::make_shared<RecordingState>(j_, e);
  e.ui = std::make_shared<RecordingUI>(j_);
  // All four events wait in the queue for a single frame, which handles each of them before
  // update. The height stays at 100, so only the width can account for the different scales.
  for (int width : {100, 600, 640, 896}) {
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = SDL_WINDOWEVENT_RESIZED;
    ev.window.data1 = width;
    ev.window.data2 = 100;
    SDL_PushEvent(&ev);
  }
  e.frame();
  // 100/256 -> 1 at least; 2.34 -> 2; 2.5 -> 2 (halves to even); 3.5 -> 4.
  EXPECT_EQ(j_.joined(), "scale1 scale2 scale2 scale4 update1 draw");
}

// Shaders are rebuilt before textures, although the texture is registered first here, and within a
// registry the order of adding holds. The framebuffers come last.
TEST_F(EngineWindow, SetWindowSizeRebuildsRegisteredResources) {
  SDLEngine& e = open(256, 192);
  auto s1 = std::make_shared<CountingResource>(j_, "shader1");
  auto s2 = std::make_shared<CountingResource>(j_, "shader2");
  auto gone = std::make_shared<CountingResource>(j_, "gone");
  auto t1 = std::make_shared<CountingResource>(j_, "texture1");
  e.shared_textures.add(t1);
  e.shaders.add(s1);
  e.shaders.add(gone);
  e.shaders.add(s2);
  // This was the only owner, so the registry must not keep its resources alive.
  gone.reset();  // released resources drop out
  e.ui = std::make_shared<RecordingUI>(j_);

  e.setWindowSize({256, 192});
  EXPECT_EQ(j_.joined(), "") << "same size rebuilds nothing";

  e.setWindowSize({320, 240});
  EXPECT_EQ(j_.joined(), "recreate-shader1 recreate-shader2 recreate-texture1 ui-refresh");
  int w = 0, h = 0;
  SDL_GetWindowSize(e.window(), &w, &h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(320, 240));
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 320);
  EXPECT_EQ(vp[3], 240);

  // With a state, the state's framebuffers are rebuilt instead of the UI's.
  j_.lines.clear();
  e.state = std::make_shared<RecordingState>(j_, e);
  e.setWindowSize({256, 192});
  EXPECT_EQ(j_.joined(), "recreate-shader1 recreate-shader2 recreate-texture1 state-refresh");
  EXPECT_EQ(e.shaders.size(), 2u);

  // The new size is what gets drawn and read back.
  j_.lines.clear();
  e.screenshot_path = "unused.png";  // keeps each frame's pixels
  e.frame();
  const auto& px = e.lastFramePixels();
  // The size matches the window after the second change, not the 320 x 240 in between.
  ASSERT_EQ(px.size(), size_t(256 * 192 * 3));
  // Row 10 is red, so these pixels start at the top row, like the saved screenshot.
  EXPECT_EQ(at(px, 256, 10, 10), (std::array<int, 3>{255, 0, 0}));
}

struct FakeAudio : FrameAudio {
  Journal* j;
  void update() override { j->lines.push_back("audio"); }
  void close() override { j->lines.push_back("audio-closed"); }
};
struct FakeLink : MatchmakerLink {
  Journal* j;
  std::string key;
  void check() override { j->lines.push_back("check-" + key); }
};

TEST_F(EngineWindow, AudioAndMatchmakersRunBeforeTheState) {
  // The hooks are global, and the replacements below refer to this test object. They are put back
  // at the end so that no later test calls into a fixture that is gone.
  auto saved_audio = EngineHooks::audio();
  auto saved_mm = EngineHooks::matchmaker();
  EngineHooks::audio() = [&](VantleGame&) {
    auto a = std::make_shared<FakeAudio>();
    a->j = &j_;
    return a;
  };
  EngineHooks::matchmaker() = [&](VantleGame&, const std::string& key, const std::string& name,
                                  const MatchmakerCallbacks&) {
    auto l = std::make_shared<FakeLink>();
    l->j = &j_;
    // Links started without a key get a generated one, which would make the journal differ from
    // run to run, so it is noted under a fixed word.
    l->key = key == "b" ? "b" : "random";
    EXPECT_EQ(name.size(), 6u);
    return l;
  };
  SDLEngine& e = open();
  e.state = std::make_shared<RecordingState>(j_, e);
  auto first = e.startMatchmaker();
  auto second = e.startMatchmaker("b");
  auto third = e.startMatchmaker();
  ASSERT_EQ(e.matchmaker_connections.size(), 3u);
  // The first and third links were both started without a key and must not share one.
  EXPECT_NE(e.matchmaker_connections[0].first, e.matchmaker_connections[2].first);
  EXPECT_EQ(e.matchmaker_connections[0].first.size(), 6u);
  EXPECT_EQ(e.matchmaker("b"), second);
  e.frame();
  // Links are checked in the order they were started, then audio is updated, and only then does
  // the state run.
  EXPECT_EQ(j_.joined(), "check-random check-b check-random audio update1 draw");
  j_.lines.clear();
  // With going already zero the loop runs no frame, so what remains is the shutdown, which closes
  // the audio.
  e.going = 0;
  e.mainloop();
  EXPECT_EQ(j_.joined(), "audio-closed");
  EngineHooks::audio() = saved_audio;
  EngineHooks::matchmaker() = saved_mm;
}

TEST_F(EngineWindow, ScriptObjectAsStateAndUI) {
  SDLEngine& e = open();
  // Importing comes before the cast: pybind11 can only wrap the engine once its type is
  // registered.
  py::module_::import("vantle");
  py::dict ns;
  ns["engine"] = py::cast(engine_);
  // The script sets Python objects as state and UI, runs one frame, then resizes from the default
  // 256 x 192 so that the state's refresh is called. It also reads the state back, which must give
  // the same object and not a new wrapper, and finally swaps in the real UI class.
  py::exec(R"(
class S:
    def __init__(self):
        self.log = []
    def update(self):
        self.log.append(("u", engine.Input.isDown("z")))
    def draw(self):
        self.log.append("d")
    def refreshFramebuffers(self):
        self.log.append("r")
class U:
    def __init__(self):
        self.scales = []
    def setRenderScale(self, s):
        self.scales.append(s)
    def refreshFramebuffers(self):
        pass
s = S()
engine.state = s
engine.ui = U()
same = engine.state is s
engine.frame()
engine.setWindowSize((512, 384))
import vantle
ui = vantle.UI(engine)
engine.ui = ui
ui_back = engine.ui is ui and ui.engine is engine
)", ns);
  EXPECT_TRUE(ns["ui_back"].cast<bool>());
  // A UI made in the script must reach C++ as the actual ui2d::UI and point back at this engine.
  EXPECT_EQ(dynamic_cast<ui2d::UI*>(e.ui.get())->engine, &e);
  EXPECT_TRUE(ns["same"].cast<bool>());
  EXPECT_EQ(py::repr(ns["s"].attr("log")).cast<std::string>(), "[('u', False), 'd', 'r']");

  // This class has update but no draw. The error must name the missing method, so that a script's
  // author can find it.
  py::exec("class Bad:\n    def update(self): pass\nengine.state = Bad()\n", ns);
  try {
    e.mainloop();
    ADD_FAILURE() << "a state without draw ran";
  } catch (const std::runtime_error& err) {
    EXPECT_NE(std::string(err.what()).find("draw"), std::string::npos) << err.what();
  }
}

TEST_F(EngineWindow, ReplayedEventsTakeTheWindowPath) {
  SDLEngine& e = open();
  e.state = std::make_shared<RecordingState>(j_, e);
  // Each line gives a frame number, an event and its values. As with window events, z pressed in
  // frame 2 shows in frame 3, while the scroll and the click show in their own frames. The quit in
  // frame 5 ends the loop before that frame's update, well short of the limit of 10.
  e.replay = parseInputReplay("2 down z\n2 scroll 1\n3 click 1 1 1\n5 quit\n", "r", *e.Input);
  e.frame_limit = 10;
  e.mainloop();
  EXPECT_EQ(j_.joined(),
            "update1 draw update2 scroll-4 draw update3 z-pressed click1 draw update4 draw");
}

TEST_F(EngineWindow, AReplayDropsTheDisplaysOwnKeysAndPointer) {
  // What other programs on the display can send the window: a key, the
  // pointer moving over it, a click and a wheel turn.
  auto pushLive = [] {
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_z;
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 100;
    motion.motion.y = 150;
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = 3;
    click.button.x = 100;
    click.button.y = 150;
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    for (SDL_Event* ev : {&key, &motion, &click, &wheel}) ASSERT_EQ(SDL_PushEvent(ev), 1);
  };
  {
    SCOPED_TRACE("without a replay they count");
    SDLEngine& e = open();
    e.state = std::make_shared<RecordingState>(j_, e);
    pushLive();
    ASSERT_TRUE(e.frame());
    // The second frame is needed because the key press shows one frame after it was pushed.
    ASSERT_TRUE(e.frame());
    EXPECT_EQ(j_.joined(), "update1 scroll-4 click3 draw update2 z-pressed draw");
    // (Where the pointer is now is not checked here: the display's real
    // pointer may be over the window too.)
    EXPECT_EQ(e.Input->mouse_start_drag_pos[3], Pos(100, 150));
    // Closes the first window before the second opens; assigning alone would build the new engine
    // while the old one still existed.
    engine_.reset();
    j_.lines.clear();
  }
  SCOPED_TRACE("during a replay only the replayed ones count");
  SDLEngine& e = open();
  e.state = std::make_shared<RecordingState>(j_, e);
  // The script is silent until frame 3, so anything that shows in the first two frames could only
  // be live input.
  e.replay = parseInputReplay("3 move 10 20\n3 down z\n4 click 10 20 1\n", "r", *e.Input);
  pushLive();
  ASSERT_TRUE(e.frame());
  ASSERT_TRUE(e.frame());
  // Neither the pushed pointer nor the display's real one moved it.
  EXPECT_EQ(e.Input->mousepos, Pos(0, 0));
  EXPECT_FALSE(e.Input->isDown("z"));
  EXPECT_FALSE(e.Input->mouse_start_drag_pos.count(3));
  // Live input in the same frames as replayed input is dropped too.
  pushLive();
  ASSERT_TRUE(e.frame());
  EXPECT_EQ(e.Input->mousepos, Pos(10, 20));
  pushLive();
  ASSERT_TRUE(e.frame());
  EXPECT_EQ(e.Input->mousepos, Pos(10, 20));
  // The live events would have added a scroll, and click3 in place of click1. Neither appears, and
  // the single z press is the replay's, shown one frame after its line.
  EXPECT_EQ(j_.joined(), "update1 draw update2 draw update3 draw update4 z-pressed click1 draw");
  // A window event (the close button) still counts.
  SDL_Event quit{};
  // Only keys and the pointer are dropped during a replay, so a person can still close the window
  // while one runs.
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  EXPECT_FALSE(e.frame());
}

}  // namespace
}  // namespace engine_test_file
