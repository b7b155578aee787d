#include "plugins/overworld25/game/sandbox.h"

#include <pybind11/embed.h>

#include <sstream>
#include <unordered_map>

#include "engineassets/bindings/registry.h"
#include "engineassets/helper.h"
#include "engineassets/script_runner.h"
#include "plugins/overworld25/game/overworld.h"

namespace py = pybind11;

namespace vantle::overworld25 {

namespace {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool isIdentifier(const std::string& s) {
  if (s.empty() || !(std::isalpha((unsigned char)s[0]) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum((unsigned char)c) || c == '_')) return false;
  return true;
}

bool callable(py::handle h) { return PyCallable_Check(h.ptr()) != 0; }

// Compiled wrapper texts by origin and text. Never freed, so nothing is
// released after the interpreter has gone.
std::unordered_map<std::string, py::object>& codeCache() {
  static auto* cache = new std::unordered_map<std::string, py::object>();
  return *cache;
}
size_t compiled_count = 0;

void reportRunError(const std::string& wrapper, const std::string& filename, py::error_already_set& e) {
  G().error("Scripting error:", filename);
  std::string trace;
  py::list frames;
  try {
    py::module_ tb = py::module_::import("traceback");
    py::list parts = tb.attr("format_exception")(e.type(), e.value(), e.trace());
    for (auto p : parts) trace += p.cast<std::string>();
    frames = tb.attr("extract_tb")(e.trace());
  } catch (const std::exception&) {
    trace = e.what();
  }
  if (!trace.empty() && trace.back() == '\n') trace.pop_back();
  G().error(trace);
  const auto lines = splitLines(wrapper);
  for (auto f : frames) {
    if (py::str(f.attr("filename")).cast<std::string>() != filename) continue;
    const long n = f.attr("lineno").cast<long>();
    G().debug("Script source:");
    for (long i = n - 1; i <= n + 1; ++i)
      if (i >= 1 && i <= long(lines.size())) G().error(std::to_string(i) + ":" + lines[size_t(i - 1)]);
  }
  G().windowsColourablePrint(colour::ENDC + colour::ENDBG);
}

}  // namespace

// ---- Privatiser ---------------------------------------------------------------

std::string Privatiser::className() const { return py::str(py::type::of(obj).attr("__name__")).cast<std::string>(); }

py::object Privatiser::get(const std::string& n) const {
  const std::string C = className();
  auto privateRead = [&] { return py::attribute_error("Attribute " + n + " on " + C + " is private and cannot be read!"); };
  py::object member;
  if (read_callable_only) {
    member = obj.attr(n.c_str());
    if (!callable(member)) throw py::attribute_error("Attribute " + n + " on " + C + " is not callable!");
  }
  auto fetch = [&] { return member ? member : py::object(obj.attr(n.c_str())); };
  if (attr_whitelist) {
    if (attr_whitelist->count(n)) return fetch();
    throw privateRead();
  }
  if (!private_attrs || !private_attrs->count(n)) return fetch();
  throw privateRead();
}

void Privatiser::set(const std::string& n, py::handle v) {
  const std::string C = className();
  auto privateWrite = [&] {
    return py::attribute_error("Attribute " + n + " on " + C + " is private and cannot be written!");
  };
  if (!allow_write) throw py::attribute_error(C + " is not writeable!");
  if (callable(v)) throw py::attribute_error("Cannot add callable values to " + C + "!");
  if (py::hasattr(obj, n.c_str()) && callable(obj.attr(n.c_str())))
    throw py::attribute_error("Cannot overwrite callable attr " + n + " on " + C + "!");
  // Read-only names stay read-only whether or not a whitelist is given.
  if (read_only_attrs && read_only_attrs->count(n)) throw privateWrite();
  if (attr_whitelist) {
    if (!attr_whitelist->count(n)) throw privateWrite();
  } else if (private_attrs && private_attrs->count(n)) {
    throw privateWrite();
  }
  py::setattr(obj, n.c_str(), v);
}

std::optional<std::set<std::string>> nameSetFromPy(py::handle h) {
  if (!h || h.is_none()) return std::nullopt;
  std::set<std::string> out;
  if (py::isinstance<py::str>(h)) {
    out.insert(h.cast<std::string>());
    return out;
  }
  for (auto item : py::iter(h)) out.insert(py::str(item).cast<std::string>());
  return out;
}

py::object getPrivatised(py::handle value) {
  if (!value || value.is_none()) return py::none();
  if (py::isinstance<Privatiser>(value)) return py::reinterpret_borrow<py::object>(value);
  py::object scriptable = py::getattr(value, "is_scriptable", py::none());
  if (scriptable.is_none() || !py::bool_(scriptable)) return py::reinterpret_borrow<py::object>(value);
  Privatiser p;
  p.obj = py::reinterpret_borrow<py::object>(value);
  p.private_attrs = nameSetFromPy(py::getattr(value, "sc_private_attrs", py::none()));
  p.attr_whitelist = nameSetFromPy(py::getattr(value, "sc_attr_whitelist", py::none()));
  p.read_only_attrs = nameSetFromPy(py::getattr(value, "sc_read_only_attrs", py::none()));
  p.read_callable_only = py::bool_(py::getattr(value, "sc_read_callable_only", py::bool_(false)));
  p.allow_write = py::bool_(py::getattr(value, "sc_allow_write", py::bool_(false)));
  return py::cast(std::move(p));
}

py::object makePrivatiser(py::object obj, std::optional<std::set<std::string>> private_attrs,
                          std::optional<std::set<std::string>> attr_whitelist, bool read_callable_only,
                          bool allow_write, std::optional<std::set<std::string>> read_only_attrs) {
  if (obj.is_none()) return obj;
  Privatiser p;
  p.obj = std::move(obj);
  p.private_attrs = std::move(private_attrs);
  p.attr_whitelist = std::move(attr_whitelist);
  p.read_only_attrs = std::move(read_only_attrs);
  p.read_callable_only = read_callable_only;
  p.allow_write = allow_write;
  return py::cast(std::move(p));
}

py::object unwrapPrivatised(py::handle value) {
  if (value && py::isinstance<Privatiser>(value)) return value.cast<const Privatiser&>().obj;
  return py::reinterpret_borrow<py::object>(value);
}

// ---- Script -------------------------------------------------------------------

std::string Script::wrapperText(const std::string& text, const std::vector<std::string>& variable_names,
                                const std::vector<std::string>& names) {
  std::string out = "def runScript(variables";
  for (const auto& n : names) out += ", " + n + "=None";
  out += "):\n";
  for (const auto& v : variable_names) out += "\t" + v + " = variables['" + v + "']\n";
  bool any = false;
  for (const auto& line : splitLines(text)) {
    out += "\t" + line + "\n";
    any = any || line.find_first_not_of(" \t") != std::string::npos;
  }
  // An empty script still makes a valid function.
  if (!any) out += "\tpass\n";
  return out;
}

size_t Script::compileCount() { return compiled_count; }

ScriptResult Script::run(Overworld* overworld, const std::string& text, py::object variables,
                         const ScriptNames& extra, const std::string& origin) {
  bindings::ensurePython();
  py::gil_scoped_acquire gil;
  // Standard names, then the caller's, each wrapped by its own rules.
  ScriptNames names = standardScriptNames(overworld);
  for (const auto& [name, value] : extra) {
    auto it = std::find_if(names.begin(), names.end(), [&](const auto& e) { return e.first == name; });
    if (it != names.end()) it->second = value;
    else names.emplace_back(name, value);
  }
  std::vector<std::string> name_list;
  py::dict kwargs;
  for (const auto& [name, value] : names) {
    if (!isIdentifier(name)) {
      G().error("Script name is not a valid name, left out:", name);
      continue;
    }
    name_list.push_back(name);
    kwargs[name.c_str()] = getPrivatised(value);
  }
  py::dict vars;
  std::vector<std::string> var_names;
  if (variables && !variables.is_none()) {
    for (auto item : py::dict(variables)) {
      std::string key = py::str(item.first).cast<std::string>();
      if (!isIdentifier(key)) {
        G().error("Script variable is not a valid name, left out:", key);
        continue;
      }
      var_names.push_back(key);
      vars[key.c_str()] = item.second;
    }
  }
  const std::string wrapper = wrapperText(text, var_names, name_list);
  const std::string filename = "<" + origin + ">";
  if (printing) {
    const auto lines = splitLines(wrapper);
    for (size_t i = 0; i < lines.size(); ++i) G().debug(std::to_string(i + 1) + ":" + lines[i]);
  }
  py::module_ builtins = py::module_::import("builtins");
  py::object code;
  const std::string key = filename + '\0' + wrapper;
  auto& cache = codeCache();
  if (auto it = cache.find(key); it != cache.end()) {
    code = it->second;
  } else {
    try {
      code = builtins.attr("compile")(py::str(wrapper), filename, "exec");
    } catch (py::error_already_set& e) {
      // Definition errors: the script runner's own report, listing the wrapper.
      G().error("Scripting error:", filename);
      reportScriptError(wrapper, e);
      return ScriptResult::Nothing;
    }
    ++compiled_count;
    cache.emplace(key, code);
  }
  try {
    py::dict globals = helperModuleNames();
    globals["__builtins__"] = builtins;
    builtins.attr("exec")(code, globals);
    py::object result = globals["runScript"](vars, **kwargs);
    return result.ptr() == Py_False ? ScriptResult::False : ScriptResult::Nothing;
  } catch (py::error_already_set& e) {
    reportRunError(wrapper, filename, e);
    return ScriptResult::Nothing;
  }
}

ScriptNames standardScriptNames(Overworld* overworld) {
  if (overworld) return overworld->standardScriptNames();
  py::module_ ow = py::module_::import("vantle.overworld25");
  py::dict opposites;
  for (int d = 0; d < 4; ++d) opposites[py::int_(d)] = DIRECTION_OPPOSITES[size_t(d)];
  ScriptNames n;
  for (const char* name : {"overworld", "camera", "player"}) n.emplace_back(name, py::none());
  n.emplace_back("G", makePrivatiser(py::module_::import("vantle").attr("G")()));
  n.emplace_back("ui", py::none());
  n.emplace_back("gametime", ow.attr("GameTime")());
  for (const char* name : {"getPlayingSound", "playMusicVar", "warp", "getSaveVar", "setSaveVar", "deleteSaveVar",
                           "save", "getGameSetting", "setGameSetting", "getTempVar", "setTempVar", "deleteTempVar",
                           "linearTween", "easeTween", "wait", "action", "lateCall"})
    n.emplace_back(name, py::none());
  n.emplace_back("SOUTH", py::int_(SOUTH));
  n.emplace_back("WEST", py::int_(WEST));
  n.emplace_back("NORTH", py::int_(NORTH));
  n.emplace_back("EAST", py::int_(EAST));
  n.emplace_back("DIRECTION_OPPOSITES", opposites);
  return n;
}

}  // namespace vantle::overworld25
