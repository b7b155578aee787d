#pragma once

namespace vantle {

// The checkout this engine was built from: the last place the engine folder
// is looked for, and where tests find their assets.
const char* sourceDir();

}  // namespace vantle
