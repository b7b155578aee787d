// Test entry: starts the embedded interpreter once for every test binary.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "engineassets/data/helper.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The console tests compare colour codes byte for byte, whatever the output is.
  vantle::Helper::forceConsoleColour(true);
  pybind11::scoped_interpreter python;
  pybind11::module_::import("vantle");
  return RUN_ALL_TESTS();
}
