// Writes compiled map data in the .velcm layout (see velcm.h). Lengths that
// follow from the content (header, section lists, chunk and entity length
// lists) are computed here; the `section_list` fields of the data are not used.
#pragma once

#include <stdexcept>
#include <string>

#include "plugins/overworld25/mapformat/velcm.h"

namespace vantle::overworld25 {

// Data the layout cannot hold: a key that is not 6 ASCII bytes, a text longer
// than its fixed field, sizes that disagree. The message names the field.
class VelcmWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string writeVelcm(const CompiledMapData& data);

}  // namespace vantle::overworld25
