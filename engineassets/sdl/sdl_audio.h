// The audio handler in the engine's frame loop.
#pragma once

#include <memory>

#include "engineassets/audio/audio_handler.h"
#include "engineassets/engine.h"

namespace vantle {

class HandlerAudio : public FrameAudio {
 public:
  explicit HandlerAudio(std::shared_ptr<AudioHandler> h) : handler(std::move(h)) {}
  void update() override { handler->update(); }
  void close() override { handler->close(); }
  std::shared_ptr<AudioHandler> handler;
};

}  // namespace vantle
