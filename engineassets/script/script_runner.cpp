/*
 * Compiles and runs script text on the embedded Python interpreter and hands back the names it
 * leaves behind. execReturnLocals works on a copy of the caller's names, with the helper names
 * added beside or into it. A Python exception goes to reportScriptError, which picks a message by
 * exception type and logs the script's lines with it.
 */
#include "engineassets/script/script_runner.h"

#include <pybind11/embed.h>

#include <sstream>
#include <vector>

#include "engineassets/bindings/registry.h"
#include "engineassets/data/helper.h"

namespace py = pybind11;

namespace vantle {

namespace {

std::vector<std::string> scriptLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void numberedListing(const std::string& text) {
  auto lines = scriptLines(text);
  for (size_t i = 0; i < lines.size(); ++i) G().error(std::to_string(i + 1) + ":" + lines[i]);
}

}  // namespace

py::dict helperModuleNames() {
  bindings::ensurePython();
  py::module_ m = py::module_::import("vantle");
  py::dict names;
  for (const char* n : {"G", "EDITOR", "GAME_TEST", "GAME", "Y_UP", "Y_DOWN", "EPSILON"})
    names[n] = m.attr(n);
  for (const auto& [n, _] : colour::all()) names[n.c_str()] = m.attr(n.c_str());
  return names;
}

// IndentationError is a subclass of SyntaxError in Python, so it has to be tested first or the
// second branch would take it.
void reportScriptError(const std::string& text, py::error_already_set& e) {
  if (e.matches(PyExc_IndentationError)) {
    G().error("Indentation error. Code:");
    for (const auto& line : scriptLines(text)) G().error(">" + line);
    return;
  }
  if (e.matches(PyExc_SyntaxError)) {
    std::string lineno = "?";
    try {
      py::object ln = e.value().attr("lineno");
      if (!ln.is_none()) lineno = py::str(ln).cast<std::string>();
    } catch (const std::exception&) {
    }
    G().error("Syntax error on line " + lineno + ". Code:");
    numberedListing(text);
    return;
  }
  G().error("Error! Code:");
  std::string trace;
  try {
    py::module_ tb = py::module_::import("traceback");
    py::list parts = tb.attr("format_exception")(e.type(), e.value(), e.trace());
    for (auto p : parts) trace += p.cast<std::string>();
  } catch (const std::exception&) {
    trace = e.what();
  }
  G().error(trace);
  numberedListing(text);
  G().error(colour::ENDC);
}

// With globalise, one dict serves as globals and locals: functions the script defines can see its
// top-level names, and helper names replace equal caller names and appear in the result. Without
// it, top-level assignments land in the table alone, so those functions find only helper names and
// builtins as globals.
py::dict execReturnLocals(const std::string& text, py::dict names, bool globalise) {
  bindings::ensurePython();
  py::dict table;
  for (auto item : names) table[item.first] = item.second;
  try {
    py::dict helper_names = helperModuleNames();
    py::module_ builtins = py::module_::import("builtins");
    // Compiling the whole text first means a syntax error is raised before a single statement has
    // run.
    py::object code = builtins.attr("compile")(py::str(text), "<script>", "exec");
    if (globalise) {
      for (auto item : helper_names) table[item.first] = item.second;
      builtins.attr("exec")(code, table);
    } else {
      py::dict globals = helper_names;
      globals["__builtins__"] = builtins;
      builtins.attr("exec")(code, globals, table);
    }
  } catch (py::error_already_set& e) {
    reportScriptError(text, e);
  }
  return table;
}

}  // namespace vantle
