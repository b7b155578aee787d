// The image backend registers itself with the application object's hooks;
// targets that decode images without an application object get the hook's
// storage from here instead of linking the whole application.
#include "engineassets/data/velapp.h"

namespace vantle {

std::function<std::shared_ptr<ImageBackend>(VelApp&)>& AppHooks::image() {
  static std::function<std::shared_ptr<ImageBackend>(VelApp&)> hook;
  return hook;
}

}  // namespace vantle
