// Runs script text on the embedded interpreter. Script errors are reported
// with a listing of the script and never escape.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

namespace vantle {

// The helper module's public names (helper object, run modes, row orders,
// colour constants), as scripts see them.
pybind11::dict helperModuleNames();

// Runs the text; returns the name table, also after a failure.
pybind11::dict execReturnLocals(const std::string& text, pybind11::dict names = pybind11::dict(),
                                bool globalise = false);

// Writes the error listing for the exception currently held in e.
void reportScriptError(const std::string& text, pybind11::error_already_set& e);

}  // namespace vantle
