#include "engineassets/sdl/sdl_audio.h"

namespace vantle {

namespace {

// The engine opens the mixer before the rest of SDL. A machine without a
// sound device still runs the game, silently: the handler stays closed and
// its sounds do nothing.
const bool audioRegistered = [] {
  EngineHooks::audio() = [](VantleGame& engine) -> std::shared_ptr<FrameAudio> {
    auto handler = std::make_shared<AudioHandler>();
    try {
      handler->open();
    } catch (const AudioError& e) {
      engine.g->error("No sound:", e.what());
    }
    return std::make_shared<HandlerAudio>(handler);
  };
  return true;
}();

}  // namespace

}  // namespace vantle
