// The SDL2 input object: the input rules plus the table of SDL2 key symbols.
#pragma once

#include "engineassets/input/input.h"

namespace vantle {

class SDLInput : public InputHandler {
 public:
  SDLInput();
  // SDL2 key symbols to names, in table order (shared names resolve to the
  // first symbol in getKeyCode).
  static const std::vector<std::pair<int32_t, std::string>>& sdlKeyTable();
};

}  // namespace vantle
