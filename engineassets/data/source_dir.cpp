/*
 * Returns the source folder's path, fixed when the engine is compiled.
 */
#include "engineassets/data/source_dir.h"

namespace vantle {

const char* sourceDir() { return VANTLE_SOURCE_DIR; }

}  // namespace vantle
