// The scripting sandbox: the wrapper's read and write rules with their
// messages, what a script run returns, the wrapper text and its line
// numbers in error reports, and compiling each wrapper text once.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "plugins/overworld25/game/sandbox.h"
#include <regex>
#include <thread>

#include "support/capture.h"

namespace ow_sandbox_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using namespace vantle::overworld25;
using vantle::test::captureStdout;

namespace {

// Each call defines the class anew and makes a new object, so a write in one case can't be seen in
// the next. The returned object holds its own reference and outlives the local namespace.
py::object thing() {
  py::dict ns;
  py::exec(R"(
class Thing:
    def __init__(self):
        self.a = 1
        self.secret = 2
        self.ro = 3
    def op(self):
        return 5
obj = Thing()
)",
           ns);
  return ns["obj"];
}

// A list left as nullopt means there is no such rule, which differs from an empty list. The cases
// fill this with designated initialisers, which C++ accepts only in the order of declaration, so
// moving a field breaks them.
struct Rules {
  std::optional<std::set<std::string>> private_attrs, whitelist, read_only;
  bool callable_only = false, allow_write = false;
};

// The argument order differs from the field order in Rules: read_only goes last, and the two bools
// stand side by side, where a swap would still compile.
py::object wrap(const Rules& r) {
  return makePrivatiser(thing(), r.private_attrs, r.whitelist, r.callable_only, r.allow_write, r.read_only);
}

// "" means success; otherwise the error message expected.
std::string tryRead(py::object p, const std::string& name, py::object* out = nullptr) {
  // p.attr() alone looks nothing up; the lookup happens when the result is turned into a
  // py::object. That conversion therefore has to stand inside the try.
  try {
    py::object v = p.attr(name.c_str());
    if (out) *out = v;
    return "";
  } catch (py::error_already_set& e) {
    // The text of the exception value alone, without its type name, so the expected strings hold
    // only the message.
    return py::str(e.value()).cast<std::string>();
  }
}

std::string tryWrite(py::object p, const std::string& name, py::object v) {
  try {
    // Assigning to the accessor sets the attribute at once, so the wrapper's refusal is thrown
    // here.
    p.attr(name.c_str()) = v;
    return "";
  } catch (py::error_already_set& e) {
    return py::str(e.value()).cast<std::string>();
  }
}

}  // namespace

// Each rule is tried alone first and then the one combination: "a" is on the whitelist but holds
// 1, so with callable_only it is still refused. A missing member gives Python's own message for
// Thing, not one about privacy.
TEST(OwSandbox, PrivatiserReadRules) {
  struct Case {
    const char* what;
    Rules rules;
    std::string name;
    std::string error;  // empty: readable
  } cases[] = {
      {"no rules", {}, "secret", ""},
      {"private name", {.private_attrs = std::set<std::string>{"secret"}}, "secret",
       "Attribute secret on Thing is private and cannot be read!"},
      {"other name with private list", {.private_attrs = std::set<std::string>{"secret"}}, "a", ""},
      {"whitelisted", {.whitelist = std::set<std::string>{"a"}}, "a", ""},
      {"not whitelisted", {.whitelist = std::set<std::string>{"a"}}, "secret",
       "Attribute secret on Thing is private and cannot be read!"},
      {"callable only, plain value", {.callable_only = true}, "a", "Attribute a on Thing is not callable!"},
      {"callable only, operation", {.callable_only = true}, "op", ""},
      {"callable only beats the whitelist", {.whitelist = std::set<std::string>{"a"}, .callable_only = true}, "a",
       "Attribute a on Thing is not callable!"},
      {"missing member", {}, "nope", "'Thing' object has no attribute 'nope'"},
  };
  for (const auto& c : cases) EXPECT_EQ(tryRead(wrap(c.rules), c.name), c.error) << c.what;
}

// Every refusal has its own message, so a case shows which rule stopped the write. The cases that
// must succeed all write 5, because the check after the write compares with that number.
TEST(OwSandbox, PrivatiserWriteRules) {
  py::object fn = py::eval("lambda: 1");
  struct Case {
    const char* what;
    Rules rules;
    std::string name;
    py::object value;
    std::string error;
  } cases[] = {
      {"writes off", {}, "a", py::int_(5), "Thing is not writeable!"},
      {"callable value", {.allow_write = true}, "a", fn, "Cannot add callable values to Thing!"},
      {"over an operation", {.allow_write = true}, "op", py::int_(5), "Cannot overwrite callable attr op on Thing!"},
      {"read-only", {.read_only = std::set<std::string>{"ro"}, .allow_write = true}, "ro", py::int_(5),
       "Attribute ro on Thing is private and cannot be written!"},
      {"private", {.private_attrs = std::set<std::string>{"secret"}, .allow_write = true}, "secret", py::int_(5),
       "Attribute secret on Thing is private and cannot be written!"},
      {"not whitelisted", {.whitelist = std::set<std::string>{"a"}, .allow_write = true}, "ro", py::int_(5),
       "Attribute ro on Thing is private and cannot be written!"},
      {"whitelisted", {.whitelist = std::set<std::string>{"a"}, .allow_write = true}, "a", py::int_(5), ""},
      {"new name, no lists", {.allow_write = true}, "fresh", py::int_(5), ""},
  };
  for (const auto& c : cases) {
    // A new wrapper around a new Thing for each case, so an earlier write can't decide a later
    // result.
    py::object p = wrap(c.rules);
    EXPECT_EQ(tryWrite(p, c.name, c.value), c.error) << c.what;
    if (c.error.empty()) {
      // Read from the object behind the wrapper: this shows that the write went through to it and
      // wasn't kept in the wrapper.
      EXPECT_EQ(unwrapPrivatised(p).attr(c.name.c_str()).cast<int>(), 5) << c.what;
    }
  }
}

TEST(OwSandbox, PrivatiserTextAndPassThrough) {
  py::object p = wrap({});
  EXPECT_EQ(py::str(p).cast<std::string>(), "Privatised Thing");
  // Not scriptable: passed through as it is; a wrapper stays the same wrapper.
  py::object t = thing();
  // is() compares identity, not equality: the very same Python object must come back.
  EXPECT_TRUE(getPrivatised(t).is(t));
  EXPECT_TRUE(getPrivatised(p).is(p));
  // Scriptable: wrapped by its own class rules.
  py::dict ns;
  py::exec(R"(
class Door:
    is_scriptable = True
    sc_private_attrs = None
    sc_attr_whitelist = ["open"]
    sc_read_callable_only = False
    sc_allow_write = False
    sc_read_only_attrs = None
    def __init__(self):
        self.code = 1234
    def open(self):
        return True
d = Door()
)",
           ns);
  // No rules are passed here; they come from the sc_ attributes of the class. The whitelist holds
  // only "open", so "code" is refused although no private list names it.
  py::object w = getPrivatised(ns["d"]);
  EXPECT_EQ(tryRead(w, "open"), "");
  EXPECT_EQ(tryRead(w, "code"), "Attribute code on Door is private and cannot be read!");
}

// 0 equals False in Python, yet "return 0" gives Nothing: only the object False itself counts. A
// script that raises gives Nothing too, since its later "return False" is never reached.
TEST(OwSandbox, ResultIsFalseOnlyForReturnedFalse) {
  struct Case {
    const char* text;
    ScriptResult want;
  } cases[] = {
      {"return False", ScriptResult::False}, {"return True", ScriptResult::Nothing},
      {"return 0", ScriptResult::Nothing},   {"return None", ScriptResult::Nothing},
      {"x = 1", ScriptResult::Nothing},      {"", ScriptResult::Nothing},
      {"if 1 > 0:\n    return False", ScriptResult::False},
      {"raise ValueError('no')\nreturn False", ScriptResult::Nothing},
  };
  for (const auto& c : cases) {
    Script s;
    ScriptResult got;
    // The capture keeps the error report of the raising case out of the test's own output.
    captureStdout([&] { got = s.run(nullptr, c.text); });
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(OwSandbox, VariablesAndNamesReachTheScript) {
  // The same Script serves all runs of this test. The checks below need SOUTH to be 0 again after
  // a run that replaced it with 99, so an extra name lasts for one run only.
  Script s;
  py::dict vars;
  vars["greeting"] = "hi";
  // A variable is a local name; an extra name replaces a standard one.
  EXPECT_EQ(s.run(nullptr, "if greeting == 'hi' and SOUTH == 99:\n\treturn False", vars, {{"SOUTH", py::int_(99)}}),
            ScriptResult::False);
  // The standard names: each check returns False when it holds.
  const char* checks[] = {
      "return not (SOUTH == 0 and WEST == 1 and NORTH == 2 and EAST == 3)",
      "return not (DIRECTION_OPPOSITES[0] == 2 and DIRECTION_OPPOSITES[1] == 3)",
      "return not (isinstance(gametime.hour, int) and isinstance(gametime.minute, int) and gametime.second is None)",
      "return not (str(G) == 'Privatised Helper')",
      "return not (overworld is None and warp is None)",
  };
  // The checks are written as "return not (...)" because an error also ends in Nothing. Only a
  // condition that was evaluated and held gives False, so a failing script can't pass for a
  // success. The null overworld is why overworld and warp are None.
  for (const char* c : checks) EXPECT_EQ(s.run(nullptr, c), ScriptResult::False) << c;
  // G is readable but not writeable.
  std::string out = captureStdout([&] { s.run(nullptr, "G.anything = 1"); });
  // The refused write doesn't throw out of run(); it shows up only in the printed report.
  EXPECT_NE(out.find("Helper is not writeable!"), std::string::npos) << out;
}

TEST(OwSandbox, WrapperTextNumbersLinesFromTheDeclaration) {
  EXPECT_EQ(Script::wrapperText("a = 1\nreturn a", {"v"}, {"x", "y"}),
            "def runScript(variables, x=None, y=None):\n\tv = variables['v']\n\ta = 1\n\treturn a\n");
  // An error on script line 2 is wrapper line 4 (declaration, one variable line, then the script).
  Script s;
  py::dict vars;
  vars["v"] = 1;
  std::string out = captureStdout([&] { s.run(nullptr, "a = 1\nraise ValueError('boom')\nb = 2", vars, {}, "map m1 onLoad"); });
  EXPECT_NE(out.find("Scripting error:"), std::string::npos) << out;
  EXPECT_NE(out.find("<map m1 onLoad>"), std::string::npos) << out;
  EXPECT_NE(out.find("ValueError: boom"), std::string::npos) << out;
  EXPECT_NE(out.find("Script source:"), std::string::npos) << out;
  EXPECT_NE(out.find("3:\ta = 1"), std::string::npos) << out;
  EXPECT_NE(out.find("4:\traise ValueError('boom')"), std::string::npos) << out;
  EXPECT_NE(out.find("5:\tb = 2"), std::string::npos) << out;
}

TEST(OwSandbox, SyntaxErrorIsReportedAndTheRunGivesNothing) {
  Script s;
  ScriptResult r;
  std::string out = captureStdout([&] { r = s.run(nullptr, "if True\n\treturn False", py::none(), {}, "trigger t1"); });
  EXPECT_EQ(r, ScriptResult::Nothing);
  EXPECT_NE(out.find("Scripting error:"), std::string::npos) << out;
  EXPECT_NE(out.find("Syntax error on line 2"), std::string::npos) << out;
}

TEST(OwSandbox, EachWrapperTextCompilesOnce) {
  Script s;
  // The count is static and covers every Script in the process, so only its growth is compared.
  // Fifty runs of one text add 1, and a text that differs in one digit adds another, which makes
  // before + 2.
  const size_t before = Script::compileCount();
  for (int i = 0; i < 50; ++i) s.run(nullptr, "n = 41 + 1");
  EXPECT_EQ(Script::compileCount(), before + 1);
  s.run(nullptr, "n = 41 + 2");
  EXPECT_EQ(Script::compileCount(), before + 2);
}

// The defined wrapper is reused, but each run gets its own module names: a
// name one run sets globally is gone in the next.
TEST(OwSandbox, ARunsGlobalNamesDoNotReachTheNextRun) {
  Script s;
  // The first run meets a NameError, sets the global and returns None. If the name survived, the
  // next run would read it without an error and reach "return False", so a leak shows up as
  // ScriptResult::False on the second pass.
  const char* script = "global seen\ntry:\n\tseen\nexcept NameError:\n\tseen = 1\n\treturn None\nreturn False";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.run(nullptr, script), ScriptResult::Nothing) << "run " << i;
}

TEST(OwSandbox, PrintingListsTheWrapper) {
  Script s;
  // A switch on the single Script object; the wrapper is listed even though this script runs
  // without an error.
  s.printing = true;
  std::string out = captureStdout([&] { s.run(nullptr, "x = 7"); });
  EXPECT_NE(out.find("1:def runScript(variables, overworld=None"), std::string::npos) << out;
  EXPECT_NE(out.find("2:\tx = 7"), std::string::npos) << out;
}
}  // namespace ow_sandbox_test_file

namespace ow_sandbox_test_file {

namespace {

// What a script reads, or the error it gets: the script's result is logged.
std::string scriptSays(const std::string& text, const vantle::overworld25::ScriptNames& names = {}) {
  // Gives back what follows SAYS if the script logged it, otherwise the error line. If neither is
  // found the whole output is returned, so that a failed comparison shows what was printed.
  Script s;
  std::string out = captureStdout([&] { s.run(nullptr, text, py::none(), names, "test script"); });
  std::smatch m;
  // Group 1 is the logged text and group 2 an error, a time limit or a refusal. The lazy match
  // with " ?\n" leaves out one space before the line end, so the expected strings need no trailing
  // space.
  static const std::regex said(R"(SAYS ([^\n]*?) ?\n|((\w*Error|ScriptTimeLimit): [^\n]*?|Refused on line [^\n]*?) ?\n)");
  if (std::regex_search(out, m, said)) return m[1].matched ? m[1].str() : m[2].str();
  return out;
}

}  // namespace

TEST(OwSandbox, WhatScriptsGetForValues) {
  py::dict ns;
  py::exec(R"(
import vantle
class Plain:
    pass
plain = Plain()
)",
           ns);
  // The vector is the value v in the cases: its x is 1, so (v + v).x reads 2.0.
  py::object vec = py::module_::import("vantle").attr("Vector3")(1, 2, 3);
  py::object node_cls = py::module_::import("vantle.overworld25").attr("Node");
  struct Case {
    const char* what;
    std::string script;
    std::string says;
  } cases[] = {
      // Plain values and values of value classes come as they are.
      {"numbers and texts", "G.log('SAYS', [1, 2.5, 'a', None, (True,)])", "[1, 2.5, 'a', None, (True,)]"},
      {"a vector", "G.log('SAYS', (v + v).x)", "2.0"},
      // A bound method is a plain function: no __self__ to follow, and calling it works.
      {"a helper operation", "G.log('SAYS', str(type(G.clamp)).split('.')[-1], G.clamp(5, 0, 3))",
       "ScriptFunction'> 3"},
      {"no way to its object", "G.log('SAYS', hasattr(G.clamp, 'self'), getattr(G.clamp, 'func', None))",
       "False None"},
      // A class's objects without rules of their own: wrapped, readable, and
      // what they give back is wrapped too.
      {"the application object by its rules", "G.log('SAYS', G.vantle)",
       "AttributeError: Attribute vantle on Helper is private and cannot be read!"},
      {"objects of other Python classes", "G.log('SAYS', type(plain).__name__)",
       "Refused on line 2: the attribute __name__ starts with _, which map scripts may not use"},
      {"getattr refuses built names", "G.log('SAYS', getattr(v, '_' + '_class__'))",
       "AttributeError: getattr: map scripts may not use the name __class__ (it starts with _)"},
      {"hasattr too", "G.log('SAYS', hasattr(v, '_' + '_class__'))",
       "AttributeError: hasattr: map scripts may not use the name __class__ (it starts with _)"},
      {"a lone _ is a name", "for _ in range(2):\n\tpass\nG.log('SAYS', 'ok')", "ok"},
      {"imports beyond math and random", "import json", "ImportError: Map scripts may not import json (only math and random)"},
      {"the allowed ones", "import math\nG.log('SAYS', math.sqrt(16))", "4.0"},
      {"no way to the real builtins", "try:\n\topen\nexcept NameError:\n\tG.log('SAYS', 'no open', callable(print))",
       "no open True"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scriptSays(c.script, {{"v", vec}, {"plain", ns["plain"]}, {"Node", node_cls}}), c.says) << c.what;
}

TEST(OwSandbox, OperationsAreToldFromValues) {
  py::dict ns;
  py::exec(R"(
import vantle
class Mover:
    def __init__(self):
        self.position = vantle.Vector3(1, 2, 3)   # callable, but a value
        self.callback = lambda: 1                 # callable, but a value
    def step(self):
        return 1
    @property
    def where(self):
        return 5
m = Mover()
)",
           ns);
  // The last argument is callable_only. Only step, a method of the class, may be read. A vector or
  // a lambda stored on the object can be called too, but counts as a value and is refused.
  py::object p = makePrivatiser(ns["m"], std::nullopt, std::nullopt, true);
  for (const char* value : {"position", "callback", "where"})
    EXPECT_EQ(tryRead(p, value), std::string("Attribute ") + value + " on Mover is not callable!") << value;
  // Filled through tryRead's out pointer, so that what the wrapper hands out is also called and
  // not only read.
  py::object step;
  EXPECT_EQ(tryRead(p, "step", &step), "");
  EXPECT_EQ(step().cast<int>(), 1);
}

TEST(OwSandbox, NamesStartingWithAnUnderscoreNeverPassAWrapper) {
  // Two wrappers are tried: one made with no lists at all, and that of the helper G, whose rules
  // come from its own class. Only the presence of an error is checked, not its text.
  for (bool open_rules : {false, true}) {
    py::object p = open_rules ? getPrivatised(py::module_::import("vantle").attr("G")()) : wrap({});
    for (const char* n : {"__class__", "__dict__", "_private"}) {
      EXPECT_NE(tryRead(p, n), "") << n;
      EXPECT_NE(tryWrite(p, n, py::int_(1)), "") << n;
    }
  }
}

TEST(OwSandbox, AnEndlessScriptIsStoppedAfterTheTimeLimit) {
  // The limit is static and in seconds, shared by every Script, so it is put back at the end. The
  // checks in between are EXPECTs, which let the test run on to that line.
  const double before = Script::time_limit;
  Script::time_limit = 0.05;
  EXPECT_EQ(scriptSays("while True:\n\tpass", {}),
            "ScriptTimeLimit: test script ran longer than its time limit of 0.05 s and was stopped");
  // The next script has its own time.
  EXPECT_EQ(scriptSays("G.log('SAYS', sum(range(1000)))"), "499500");
  // Restored only after the second script, which had to finish within the same 0.05 s: 0 + 1 + ...
  // + 999 = 499500.
  Script::time_limit = before;
}

TEST(OwSandbox, ScriptsRunOnTheMainThreadOnly) {
  Script s;
  // Starts as False, the value the script itself would return, so that Nothing afterwards proves
  // that run() answered and that the script's result didn't get through.
  ScriptResult r = ScriptResult::False;
  std::string out = captureStdout([&] {
    // The main thread has to give up the interpreter lock before it waits in join(). Otherwise the
    // worker could never acquire it and both would wait forever.
    py::gil_scoped_release released;
    std::thread([&] {
      // The new thread has to hold the lock before it touches a Python object, and run() is called
      // with one.
      py::gil_scoped_acquire gil;
      r = s.run(nullptr, "return False", py::none(), {}, "off-thread script");
    }).join();
  });
  EXPECT_EQ(r, ScriptResult::Nothing);
  EXPECT_NE(out.find("Scripting error: <off-thread script> map scripts run on the main thread only"), std::string::npos)
      << out;
}

}  // namespace ow_sandbox_test_file
