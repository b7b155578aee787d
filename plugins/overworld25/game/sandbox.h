// The scripting sandbox: runs a map, trigger, entity or spawn-condition
// script with a fixed set of names, every game object wrapped so a script
// sees only what its class allows.
//
// A class opts in by having `is_scriptable` true and the `sc_*` rule
// attributes (see Privatiser). `getPrivatised` is the one place that decides
// what a script gets for any value: plain values as they are, containers
// element by element, operations as plain functions (ScriptFunction, no
// `__self__`), game objects wrapped by their class's rules (or, for a bound
// class without rules, by a wrapper that reads and writes everything but
// names starting with "_"). Every name a script is given and everything a
// wrapper hands out goes through it, so a binding added later is covered.
//
// A class whose objects are plain values (vectors, matrices) sets
// `is_scriptable` to False and reaches scripts as it is. Rules for engine
// classes that do not declare their own live in sandbox_bindings.cpp.
#pragma once

#include <optional>
#include <set>
#include <string>

#include <pybind11/pybind11.h>

#include "plugins/overworld25/game/overworld_types.h"

namespace vantle::overworld25 {

// The wrapper: reads and writes go through the rules fixed at construction.
// Names starting with "_" are never read or written through it.
struct VANTLE_PY_HIDDEN Privatiser {
  pybind11::object obj;
  std::optional<std::set<std::string>> private_attrs, attr_whitelist, read_only_attrs;
  bool read_callable_only = false;
  bool allow_write = false;
  // A game object of a class without rules: everything else readable and
  // writeable, and its text is the object's own.
  bool open = false;

  std::string className() const;
  std::string text() const;
  pybind11::object get(const std::string& name) const;
  void set(const std::string& name, pybind11::handle value);
};

// An operation handed to a script: calling it unwraps the arguments for the
// engine and wraps what comes back.
struct VANTLE_PY_HIDDEN ScriptFunction {
  pybind11::object fn;
  pybind11::object call(pybind11::args args, pybind11::kwargs kwargs) const;
  std::string text() const;
};

// A script's own function handed to the engine (a callback): what the engine
// passes in is wrapped, what it gives back unwrapped, and it runs under the
// map-script rules and time limit.
struct VANTLE_PY_HIDDEN ScriptCallback {
  pybind11::object fn;
  pybind11::object call(pybind11::args args, pybind11::kwargs kwargs) const;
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
// A script's value as the engine takes it: wrappers unwrapped and script
// functions made callbacks, also inside lists, tuples and dicts.
pybind11::object unwrapForEngine(pybind11::handle value);

// True while map-script code runs on this thread (not the engine code it calls).
bool inMapScript();
// Installs the audit hook and the time-limit watchdog once (the interpreter runs).
void installSandbox();

class VANTLE_PY_HIDDEN Script {
 public:
  // Prints the wrapper text as a numbered debug listing before running.
  bool printing = false;

  // Seconds a script (with the scripts and callbacks it sets off) may run
  // before it is interrupted; the project's overworld settings set it.
  static double time_limit;
  // The recursion limit every script runs under, whatever the game set.
  static constexpr int RECURSION_LIMIT = 1000;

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
