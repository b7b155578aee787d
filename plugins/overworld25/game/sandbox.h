// The scripting sandbox: runs a map, trigger, entity or spawn-condition
// script with a fixed set of names, every game object wrapped so a script
// sees only what its class allows.
//
// A class opts in by having `is_scriptable` true and the `sc_*` rule
// attributes (see Privatiser); `getPrivatised` wraps such objects and passes
// everything else through unchanged.
#pragma once

#include <optional>
#include <set>
#include <string>

#include <pybind11/pybind11.h>

#include "plugins/overworld25/game/overworld_types.h"

namespace vantle::overworld25 {

// The wrapper: reads and writes go through the rules fixed at construction.
struct VANTLE_PY_HIDDEN Privatiser {
  pybind11::object obj;
  std::optional<std::set<std::string>> private_attrs, attr_whitelist, read_only_attrs;
  bool read_callable_only = false;
  bool allow_write = false;

  std::string className() const;
  pybind11::object get(const std::string& name) const;
  void set(const std::string& name, pybind11::handle value);
};

// A wrapper with the given rules (used for objects wrapped by the caller's
// rules rather than their own).
pybind11::object makePrivatiser(pybind11::object obj, std::optional<std::set<std::string>> private_attrs = {},
                                std::optional<std::set<std::string>> attr_whitelist = {},
                                bool read_callable_only = false, bool allow_write = false,
                                std::optional<std::set<std::string>> read_only_attrs = {});

// Rule lists from script values: None is no list, any iterable of texts a list.
std::optional<std::set<std::string>> nameSetFromPy(pybind11::handle h);

// A Privatiser with the value's own rules when it is scriptable; the value otherwise.
pybind11::object getPrivatised(pybind11::handle value);
// The wrapped object of a Privatiser; anything else as it is.
pybind11::object unwrapPrivatised(pybind11::handle value);

class VANTLE_PY_HIDDEN Script {
 public:
  // Prints the wrapper text as a numbered debug listing before running.
  bool printing = false;

  // Runs `text`. `variables` (a dict or None) become local names; `extra`
  // names are added to the standard ones. `origin` says where the script
  // comes from in error reports ("map town01 onLoad").
  ScriptResult run(Overworld* overworld, const std::string& text, pybind11::object variables = pybind11::none(),
                   const ScriptNames& extra = {}, const std::string& origin = "script");

  // The wrapper text for a script, its variables and names (exposed for tests).
  static std::string wrapperText(const std::string& text, const std::vector<std::string>& variable_names,
                                 const std::vector<std::string>& names);
  // How many wrapper texts were compiled so far (each distinct one once).
  static size_t compileCount();
};

// The standard names every script sees, in order. Without an overworld the
// names that need one are None.
ScriptNames standardScriptNames(Overworld* overworld);

}  // namespace vantle::overworld25
