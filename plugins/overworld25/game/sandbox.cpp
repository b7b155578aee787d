#include "plugins/overworld25/game/sandbox.h"

#include <pybind11/embed.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "engineassets/bindings/registry.h"
#include "engineassets/data/helper.h"
#include "engineassets/script/script_runner.h"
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

size_t compiled_count = 0;

// How many frames of a script a report shows before it counts the rest.
constexpr size_t SHOWN_SCRIPT_FRAMES = 3;
constexpr long SHOWN_TRACE_FRAMES = 8;

// The trace of an error: the interpreter's own form, or for a deep stack the
// first and last frames with a count between them.
std::string traceText(py::error_already_set& e, py::list& frames) {
  py::module_ tb = py::module_::import("traceback");
  frames = tb.attr("extract_tb")(e.trace());
  const long n = long(frames.size());
  std::string trace;
  py::list parts;
  if (n <= 2 * SHOWN_TRACE_FRAMES) {
    parts = tb.attr("format_exception")(e.type(), e.value(), e.trace());
  } else {
    parts.append("Traceback (most recent call last):\n");
    for (auto p : tb.attr("format_list")(frames[py::slice(0, SHOWN_TRACE_FRAMES, 1)])) parts.append(p);
    parts.append("  ... " + std::to_string(n - 2 * SHOWN_TRACE_FRAMES) + " more frames ...\n");
    for (auto p : tb.attr("format_list")(frames[py::slice(n - SHOWN_TRACE_FRAMES, n, 1)])) parts.append(p);
    for (auto p : tb.attr("format_exception_only")(e.type(), e.value())) parts.append(p);
  }
  for (auto p : parts) trace += p.cast<std::string>();
  if (!trace.empty() && trace.back() == '\n') trace.pop_back();
  return trace;
}

void reportRunErrorLines(const std::string& wrapper, const std::string& filename, py::error_already_set& e) {
  G().error("Scripting error:", filename);
  py::list frames;
  std::string trace;
  try {
    // The script's locals can hold what used up the memory; the report needs none of them.
    py::module_::import("traceback").attr("clear_frames")(e.trace());
    trace = traceText(e, frames);
  } catch (const std::exception&) {
    trace = e.what();
  }
  G().error(trace);
  const auto lines = splitLines(wrapper);
  size_t shown = 0, more = 0;
  for (auto f : frames) {
    if (py::str(f.attr("filename")).cast<std::string>() != filename) continue;
    if (shown == SHOWN_SCRIPT_FRAMES) {
      ++more;
      continue;
    }
    ++shown;
    const long n = f.attr("lineno").cast<long>();
    G().debug("Script source:");
    for (long i = n - 1; i <= n + 1; ++i)
      if (i >= 1 && i <= long(lines.size())) G().error(std::to_string(i) + ":" + lines[size_t(i - 1)]);
  }
  if (more) G().debug("... and " + std::to_string(more) + " more frames of the script");
  G().windowsColourablePrint(colour::ENDC + colour::ENDBG);
}

// Reports a script's error; a report that fails itself (no memory left)
// falls back to one fixed line rather than leaving the game.
void reportRunError(const std::string& wrapper, const std::string& filename, py::error_already_set& e) {
  try {
    reportRunErrorLines(wrapper, filename, e);
  } catch (...) {
    std::fputs("ERROR: Scripting error: the report failed (out of memory?)\n", stdout);
    std::fflush(stdout);
  }
}

void reportRefusal(const std::string& wrapper, const std::string& filename, long line, const std::string& what) {
  G().error("Scripting error:", filename);
  G().error("Refused on line " + std::to_string(line) + ": " + what + ", which map scripts may not use");
  const auto lines = splitLines(wrapper);
  G().debug("Script source:");
  for (long i = line - 1; i <= line + 1; ++i)
    if (i >= 1 && i <= long(lines.size())) G().error(std::to_string(i) + ":" + lines[size_t(i - 1)]);
  G().windowsColourablePrint(colour::ENDC + colour::ENDBG);
}

}  // namespace

// ---- where scripts run ------------------------------------------------------------

namespace {

// What runs on this thread: 's' map-script code, 'e' engine code a script
// called. Only the top counts; an empty stack is the engine's own code.
thread_local std::vector<char> tl_context;

// File names the sandbox compiled script code under: a function whose code
// carries one of them is a script's own.
std::unordered_set<std::string>& scriptFilenames() {
  static auto* names = new std::unordered_set<std::string>();
  return *names;
}

bool isScriptCode(PyObject* code) {
  if (!code || !PyCode_Check(code)) return false;
  const char* f = PyUnicode_AsUTF8(reinterpret_cast<PyCodeObject*>(code)->co_filename);
  if (!f) {
    PyErr_Clear();
    return false;
  }
  return scriptFilenames().count(f) != 0;
}

// A script's own function (or a method of a class a script defined).
bool isScriptFunction(py::handle h) {
  PyObject* p = h.ptr();
  if (PyMethod_Check(p)) p = PyMethod_GET_FUNCTION(p);
  return PyFunction_Check(p) && isScriptCode(PyFunction_GET_CODE(p));
}

// ---- the time limit ------------------------------------------------------------------

// The watchdog thread waits for the deadline of the running script and then
// asks the main thread to interrupt it (an interpreter pending call). The
// interruption raises an error at the script's next instruction, and again
// at every later one until the script has ended, so a script that catches
// it is interrupted again.
struct Watchdog {
  std::mutex m;
  std::condition_variable cv;
  uint64_t generation = 0;
  bool active = false;
  std::chrono::steady_clock::time_point deadline;
  std::atomic<uint64_t> fired{0};  // the generation whose deadline passed
  // When the thread wakes by itself next (it waits for an earlier window's
  // deadline), or nothing while it waits to be told of a window. A window
  // that ends, or one whose deadline is no earlier, need not wake it: a
  // script run is then no thread switch.
  std::optional<std::chrono::steady_clock::time_point> wakes_at;
};

Watchdog& watchdog() {
  static auto* w = new Watchdog();  // never freed: the thread may outlive statics
  return *w;
}

// A window of script time on the main thread: the outermost script run or
// callback, with the scripts it sets off.
struct ScriptWindow {
  uint64_t generation = 0;
  std::string origin;
  int interruptions = 0;
  int saved_recursion_limit = 0;
};
ScriptWindow* current_window = nullptr;
std::thread::id main_thread;

PyObject* timeout_type = nullptr;

std::string limitText() {
  std::ostringstream s;
  s << Script::time_limit;
  return s.str() + " s";
}

int interruptScript(void* arg) {
  const auto generation = uint64_t(reinterpret_cast<uintptr_t>(arg));
  if (!current_window || current_window->generation != generation) return 0;
  // Engine code the script called is not interrupted; the script is, when it
  // is back (see enterContext).
  if (!inMapScript()) return 0;
  ++current_window->interruptions;
  PyErr_SetString(timeout_type, (current_window->origin + " ran longer than its time limit of " + limitText() +
                                 " and was stopped")
                                    .c_str());
  Py_AddPendingCall(&interruptScript, arg);
  return -1;
}

void requestInterrupt(uint64_t generation) {
  while (Py_AddPendingCall(&interruptScript, reinterpret_cast<void*>(uintptr_t(generation))) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void watchdogLoop() {
  Watchdog& w = watchdog();
  std::unique_lock lock(w.m);
  for (;;) {
    w.wakes_at.reset();
    w.cv.wait(lock, [&] { return w.active && w.fired.load() != w.generation; });
    const uint64_t gen = w.generation;
    w.wakes_at = w.deadline;
    // Woken only by a window with an earlier deadline (see WindowScope);
    // at its own deadline it looks again at whatever window is open then.
    const auto until = w.deadline;
    while (w.generation == gen && w.active && w.deadline == until &&
           w.cv.wait_until(lock, until) != std::cv_status::timeout) {
    }
    if (!w.active || w.generation != gen || std::chrono::steady_clock::now() < w.deadline) continue;
    w.fired = gen;
    lock.unlock();
    requestInterrupt(gen);
    // A call added from another thread does not wake the main thread's
    // interpreter by itself; asking for the interpreter lock does, and the
    // main thread runs its pending calls before it hands the lock over.
    PyGILState_STATE st = PyGILState_Ensure();
    PyGILState_Release(st);
    lock.lock();
  }
}

void enterContext(char c) {
  tl_context.push_back(c);
  // Back in script code after its deadline passed in engine code: interrupt now.
  if (c == 's' && current_window && watchdog().fired.load() == current_window->generation)
    requestInterrupt(current_window->generation);
}

struct ContextScope {
  explicit ContextScope(char c) { enterContext(c); }
  ~ContextScope() {
    tl_context.pop_back();
    if (!tl_context.empty() && tl_context.back() == 's' && current_window &&
        watchdog().fired.load() == current_window->generation)
      requestInterrupt(current_window->generation);
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
};

// Opens a window when none is open (the outermost script); nested runs and
// callbacks share the outer one.
class WindowScope {
 public:
  explicit WindowScope(const std::string& origin) {
    // Pending calls reach the main thread only: elsewhere no window opens.
    if (current_window || std::this_thread::get_id() != main_thread) return;
    owned_ = std::make_unique<ScriptWindow>();
    owned_->origin = origin;
    owned_->saved_recursion_limit = Py_GetRecursionLimit();
    PyThreadState* ts = PyThreadState_Get();
    const int depth = ts->recursion_limit - ts->recursion_remaining;
    Py_SetRecursionLimit(std::max(Script::RECURSION_LIMIT, depth + 50));
    Watchdog& w = watchdog();
    bool wake = false;
    {
      std::lock_guard lock(w.m);
      owned_->generation = ++w.generation;
      w.active = Script::time_limit > 0;
      w.deadline = std::chrono::steady_clock::now() +
                   std::chrono::microseconds(int64_t(std::min(Script::time_limit, 1e6) * 1e6));
      // Waiting for a window, or to wake after this one's deadline: tell it.
      wake = w.active && (!w.wakes_at || *w.wakes_at > w.deadline);
    }
    if (wake) w.cv.notify_all();
    current_window = owned_.get();
  }
  // Ends the window; true when it was interrupted at least once.
  int close() {
    if (!owned_ || closed_) return 0;
    closed_ = true;
    Watchdog& w = watchdog();
    {
      // Not woken: at the deadline it finds the window closed.
      std::lock_guard lock(w.m);
      w.active = false;
    }
    current_window = nullptr;
    Py_SetRecursionLimit(owned_->saved_recursion_limit);
    return owned_->interruptions;
  }
  ~WindowScope() { close(); }
  bool owned() const { return bool(owned_); }

 private:
  std::unique_ptr<ScriptWindow> owned_;
  bool closed_ = false;
};

// ---- the audit hook ------------------------------------------------------------------

const std::set<std::string>& allowedImports() {
  static const std::set<std::string> allowed = {"math", "random"};
  return allowed;
}

int refuse(const std::string& message) {
  PyErr_SetString(PyExc_PermissionError, message.c_str());
  return -1;
}

bool startsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Refuses, while map-script code runs, what would reach the system: imports
// beyond the allowed ones, file opens, processes, sockets, native calls and
// the interpreter's frames. Engine code and Python plugins are not held to it.
int sandboxAuditHook(const char* event, PyObject* args, void*) {
  if (!inMapScript()) return 0;
  if (std::strcmp(event, "import") == 0) {
    PyObject* name = PyTuple_Check(args) && PyTuple_GET_SIZE(args) > 0 ? PyTuple_GET_ITEM(args, 0) : nullptr;
    const char* n = name && PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
    std::string mod = n ? n : "?";
    if (allowedImports().count(mod.substr(0, mod.find('.')))) return 0;
    return refuse("Map scripts may not import " + mod);
  }
  if (std::strcmp(event, "open") == 0 || startsWith(event, "os.") || startsWith(event, "shutil.") ||
      startsWith(event, "glob.") || startsWith(event, "tempfile."))
    return refuse(std::string("Map scripts may not use files (") + event + ")");
  if (startsWith(event, "subprocess.") || startsWith(event, "_posixsubprocess.") || startsWith(event, "pty."))
    return refuse(std::string("Map scripts may not start programs (") + event + ")");
  if (startsWith(event, "socket.") || startsWith(event, "urllib.") || startsWith(event, "http.") ||
      startsWith(event, "ftplib.") || startsWith(event, "smtplib.") || startsWith(event, "webbrowser."))
    return refuse(std::string("Map scripts may not use the network (") + event + ")");
  if (startsWith(event, "ctypes.") || startsWith(event, "mmap.") || startsWith(event, "marshal.") ||
      startsWith(event, "pickle.") || startsWith(event, "cpython.") || std::strcmp(event, "code.__new__") == 0 ||
      std::strcmp(event, "function.__new__") == 0)
    return refuse(std::string("Map scripts may not use ") + event);
  if (startsWith(event, "sys.") && (std::strstr(event, "frame") || std::strstr(event, "trace") ||
                                    std::strstr(event, "profile") || std::strstr(event, "audithook")))
    return refuse(std::string("Map scripts may not use ") + event);
  if (std::strcmp(event, "object.__getattr__") == 0 || std::strcmp(event, "object.__setattr__") == 0 ||
      std::strcmp(event, "object.__delattr__") == 0) {
    PyObject* name = PyTuple_Check(args) && PyTuple_GET_SIZE(args) > 1 ? PyTuple_GET_ITEM(args, 1) : nullptr;
    const char* n = name && PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
    return refuse(std::string("Map scripts may not read ") + (n ? n : "that attribute"));
  }
  return 0;
}

// ---- what scripts get as builtins ----------------------------------------------------

void refuseUnderscore(const char* op, py::handle name) {
  if (py::isinstance<py::str>(name) && name.cast<std::string>().rfind('_', 0) == 0)
    throw py::attribute_error(std::string(op) + ": map scripts may not use the name " + name.cast<std::string>() +
                              " (it starts with _)");
}

py::dict& sourceCheckNamespace();

// The builtins a script sees: the plain ones, every error class, and
// getattr, setattr, delattr and hasattr that refuse names starting with "_";
// no way to import (beyond the allowed modules), open, compile or run text.
py::dict& scriptBuiltins() {
  static py::dict* d = [] {
    auto* out = new py::dict();
    py::dict all = py::module_::import("builtins").attr("__dict__");
    for (const char* n :
         {"abs", "all", "any", "ascii", "bin", "bool", "bytearray", "bytes", "callable", "chr", "classmethod",
          "complex", "dict", "divmod", "enumerate", "filter", "float", "format", "frozenset", "hash", "hex", "id",
          "int", "isinstance", "issubclass", "iter", "len", "list", "map", "max", "min", "next", "object", "oct",
          "ord", "pow", "print", "property", "range", "repr", "reversed", "round", "set", "slice", "sorted",
          "staticmethod", "str", "sum", "super", "tuple", "type", "zip", "None", "Ellipsis", "NotImplemented",
          "False", "True", "__build_class__"})
      (*out)[n] = all[n];
    for (auto item : all)
      if (PyExceptionClass_Check(item.second.ptr())) (*out)[item.first] = item.second;
    py::object real_getattr = all["getattr"], real_setattr = all["setattr"], real_delattr = all["delattr"],
               real_hasattr = all["hasattr"], real_import = all["__import__"];
    py::object checked = sourceCheckNamespace()["_checked"];
    (*out)["_format_attr"] = sourceCheckNamespace()["format_attr"];
    (*out)["getattr"] = py::cpp_function([real_getattr, checked](py::object o, py::object name, py::args fallback) {
      refuseUnderscore("getattr", name);
      return getPrivatised(checked(fallback.size() ? real_getattr(o, name, fallback[0]) : real_getattr(o, name)));
    });
    (*out)["setattr"] = py::cpp_function([real_setattr](py::object o, py::object name, py::object v) {
      refuseUnderscore("setattr", name);
      real_setattr(o, name, v);
    });
    (*out)["delattr"] = py::cpp_function([real_delattr](py::object o, py::object name) {
      refuseUnderscore("delattr", name);
      real_delattr(o, name);
    });
    (*out)["hasattr"] = py::cpp_function([real_hasattr](py::object o, py::object name) {
      refuseUnderscore("hasattr", name);
      return real_hasattr(o, name);
    });
    (*out)["__import__"] = py::cpp_function([real_import](py::str name, py::args rest, py::kwargs kw) {
      // The engine's own imports (its bindings import modules while a script
      // called them) go through the interpreter's builtins of the script.
      if (!inMapScript()) return real_import(name, *rest, **kw);
      const std::string n = name;
      const bool relative = (rest.size() > 3 && py::int_(rest[3]).cast<int>() > 0) ||
                            (kw.contains("level") && py::int_(kw["level"]).cast<int>() > 0);
      if (relative || !allowedImports().count(n.substr(0, n.find('.')))) {
        PyErr_SetString(PyExc_ImportError, ("Map scripts may not import " + n + " (only math and random)").c_str());
        throw py::error_already_set();
      }
      return real_import(name, *rest, **kw);
    });
    return out;
  }();
  return *d;
}

// Checks a script's source before it is compiled: no attribute or name may
// start with "_" (a lone "_" is a name like any other), nor may a text
// constant hold a format field that reads such an attribute. Gives
// (line, what) for the first such place, or None.
const char* SOURCE_CHECK = R"(
import ast, re
_field = re.compile(r'\{[^{}!:]*\._[^{}]*\}')
def _bad(name):
    return isinstance(name, str) and name.startswith('_') and name != '_'
def check(source):
    found = []
    for node in ast.walk(ast.parse(source)):
        line = (getattr(node, 'lineno', 0), getattr(node, 'end_col_offset', 0) or 0)
        if isinstance(node, ast.Attribute) and node.attr.startswith('_'):
            found.append((line, 'the attribute %s starts with _' % node.attr))
        elif isinstance(node, ast.Name) and _bad(node.id):
            found.append((line, 'the name %s starts with _' % node.id))
        elif isinstance(node, ast.arg) and _bad(node.arg):
            found.append((line, 'the name %s starts with _' % node.arg))
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)) and _bad(node.name):
            found.append((line, 'the name %s starts with _' % node.name))
        elif isinstance(node, ast.keyword) and _bad(node.arg):
            found.append((line, 'the name %s starts with _' % node.arg))
        elif isinstance(node, ast.alias):
            for n in (node.name.split('.')[-1], node.asname):
                if _bad(n):
                    found.append((line, 'the name %s starts with _' % n))
        elif isinstance(node, ast.ExceptHandler) and _bad(node.name):
            found.append((line, 'the name %s starts with _' % node.name))
        elif isinstance(node, (ast.Global, ast.Nonlocal)):
            found += [(line, 'the name %s starts with _' % n) for n in node.names if _bad(n)]
        elif isinstance(node, (ast.MatchAs, ast.MatchStar)) and _bad(node.name):
            found.append((line, 'the name %s starts with _' % node.name))
        elif isinstance(node, ast.MatchMapping) and _bad(node.rest):
            found.append((line, 'the name %s starts with _' % node.rest))
        elif isinstance(node, ast.MatchClass):
            found += [(line, 'the attribute %s starts with _' % n) for n in node.kwd_attrs if _bad(n)]
        elif isinstance(node, ast.Constant) and isinstance(node.value, str):
            m = _field.search(node.value)
            if m:
                found.append((line, 'the format field %s reaches a name that starts with _' % m.group(0)))
    if not found:
        return None
    (line, _col), what = min(found)
    return line, what

# A format text built while the script runs escapes the check above, so every
# `.format` and `.format_map` a script reads goes through _format_attr, which
# checks the text's fields (and those inside a field's own format) when the
# method is called.
import _string
def _check_fields(text):
    if not isinstance(text, str):
        return
    for _lit, field, inner, _conv in _string.formatter_parser(text):
        if field is not None:
            _first, rest = _string.formatter_field_name_split(field)
            for is_attr, name in rest:
                if is_attr and name.startswith('_'):
                    raise AttributeError('format: map scripts may not read the attribute %s (it starts with _)' % name)
        if inner:
            _check_fields(inner)
def _checked(method):
    if method is str.format or method is str.format_map:
        def unbound(text, *args, **kw):
            _check_fields(text)
            return method(text, *args, **kw)
        return unbound
    holder = getattr(method, '__self__', None)
    if isinstance(holder, str) and getattr(method, '__name__', '') in ('format', 'format_map'):
        def bound(*args, **kw):
            _check_fields(holder)
            return method(*args, **kw)
        return bound
    return method
def format_attr(obj, name):
    return _checked(getattr(obj, name))
class _Formats(ast.NodeTransformer):
    def visit_Attribute(self, node):
        self.generic_visit(node)
        if node.attr in ('format', 'format_map') and isinstance(node.ctx, ast.Load):
            call = ast.Call(func=ast.Name(id='_format_attr', ctx=ast.Load()),
                            args=[node.value, ast.Constant(node.attr)], keywords=[])
            return ast.copy_location(call, node)
        return node
def tree(source):
    return ast.fix_missing_locations(_Formats().visit(ast.parse(source)))
)";

py::dict& sourceCheckNamespace() {
  static py::dict* ns = [] {
    auto* d = new py::dict();
    (*d)["__builtins__"] = py::module_::import("builtins");
    py::exec(SOURCE_CHECK, *d);
    return d;
  }();
  return *ns;
}

py::object& sourceChecker() {
  static py::object* check = new py::object(sourceCheckNamespace()["check"]);
  return *check;
}

// Deep enough for any real data; deeper containers pass as they are.
constexpr int MAX_WRAP_DEPTH = 32;

bool isPlainValue(py::handle h) {
  PyObject* p = h.ptr();
  return p == Py_None || PyBool_Check(p) || PyLong_CheckExact(p) || PyFloat_CheckExact(p) ||
         PyUnicode_CheckExact(p) || PyBytes_CheckExact(p) || PyComplex_CheckExact(p) || p == Py_Ellipsis;
}

bool isBoundClassInstance(py::handle h) { return py::detail::get_type_info(Py_TYPE(h.ptr())) != nullptr; }

// An operation of the object: what the class holds under the name is a
// function or method, not a value (an instance's own attribute is a value,
// even a callable one).
bool isOperation(py::handle obj, const std::string& n) {
  PyObject* dict = nullptr;
  if (PyObject** dp = _PyObject_GetDictPtr(obj.ptr()); dp && *dp) dict = *dp;
  if (dict && PyDict_GetItemString(dict, n.c_str())) return false;
  py::object cls_attr = py::getattr(py::type::of(obj), n.c_str(), py::none());
  PyObject* a = cls_attr.ptr();
  return PyFunction_Check(a) || PyCFunction_Check(a) || PyMethod_Check(a) || PyInstanceMethod_Check(a) ||
         Py_IS_TYPE(a, &PyMethodDescr_Type) || Py_IS_TYPE(a, &PyClassMethodDescr_Type) ||
         Py_IS_TYPE(a, &PyWrapperDescr_Type);
}

template <class F>
py::object mapContainer(py::handle v, int depth, F&& f) {
  PyObject* p = v.ptr();
  if (PyList_CheckExact(p) || PyTuple_CheckExact(p)) {
    py::list out;
    bool changed = false;
    for (auto item : v) {
      py::object w = f(item, depth + 1);
      changed = changed || !w.is(item);
      out.append(w);
    }
    if (!changed) return py::reinterpret_borrow<py::object>(v);
    return PyTuple_CheckExact(p) ? py::object(py::tuple(out)) : py::object(out);
  }
  if (PyDict_CheckExact(p)) {
    py::dict out;
    bool changed = false;
    for (auto item : py::reinterpret_borrow<py::dict>(v)) {
      py::object w = f(item.second, depth + 1);
      changed = changed || !w.is(item.second);
      out[item.first] = w;
    }
    if (!changed) return py::reinterpret_borrow<py::object>(v);
    return out;
  }
  return py::object();
}

py::object toScript(py::handle v, int depth);

py::object toEngine(py::handle v, int depth) {
  if (!v || isPlainValue(v)) return py::reinterpret_borrow<py::object>(v);
  if (py::isinstance<Privatiser>(v)) return v.cast<const Privatiser&>().obj;
  if (py::isinstance<ScriptFunction>(v)) return v.cast<const ScriptFunction&>().fn;
  if (depth < MAX_WRAP_DEPTH)
    if (py::object c = mapContainer(v, depth, toEngine)) return c;
  if (isScriptFunction(v)) {
    ScriptCallback cb;
    cb.fn = py::reinterpret_borrow<py::object>(v);
    return py::cast(std::move(cb));
  }
  return py::reinterpret_borrow<py::object>(v);
}

// One wrapper per object while any script holds it, so `is` works on what
// scripts get (getPlayingSound(var) is the sound a script started). Holds
// only weak references; an object cannot be freed while its wrapper lives.
std::unordered_map<PyObject*, py::object>& wrapperCache() {
  static auto* cache = new std::unordered_map<PyObject*, py::object>();
  return *cache;
}

py::object cachedWrapper(py::handle value) {
  auto& cache = wrapperCache();
  auto it = cache.find(value.ptr());
  if (it == cache.end()) return py::object();
  PyObject* w = PyWeakref_GetObject(it->second.ptr());
  if (!w || w == Py_None) return py::object();
  return py::reinterpret_borrow<py::object>(w);
}

void rememberWrapper(py::handle value, const py::object& wrapper) {
  auto& cache = wrapperCache();
  if (cache.size() > 4096)
    for (auto it = cache.begin(); it != cache.end();) {
      PyObject* w = PyWeakref_GetObject(it->second.ptr());
      it = (!w || w == Py_None) ? cache.erase(it) : std::next(it);
    }
  cache[value.ptr()] = py::reinterpret_steal<py::object>(PyWeakref_NewRef(wrapper.ptr(), nullptr));
  if (!cache[value.ptr()]) {
    PyErr_Clear();
    cache.erase(value.ptr());
  }
}

py::object wrapWithRules(py::handle value, bool open) {
  if (py::object known = cachedWrapper(value)) return known;
  Privatiser p;
  p.obj = py::reinterpret_borrow<py::object>(value);
  p.open = open;
  if (!open) {
    p.private_attrs = nameSetFromPy(py::getattr(value, "sc_private_attrs", py::none()));
    p.attr_whitelist = nameSetFromPy(py::getattr(value, "sc_attr_whitelist", py::none()));
    p.read_only_attrs = nameSetFromPy(py::getattr(value, "sc_read_only_attrs", py::none()));
    p.read_callable_only = py::bool_(py::getattr(value, "sc_read_callable_only", py::bool_(false)));
    p.allow_write = py::bool_(py::getattr(value, "sc_allow_write", py::bool_(false)));
  }
  py::object wrapper = py::cast(std::move(p));
  rememberWrapper(value, wrapper);
  return wrapper;
}

py::object toScript(py::handle v, int depth) {
  if (!v || isPlainValue(v)) return py::reinterpret_borrow<py::object>(v);
  PyObject* p = v.ptr();
  if (py::isinstance<Privatiser>(v) || py::isinstance<ScriptFunction>(v)) return py::reinterpret_borrow<py::object>(v);
  if (py::isinstance<ScriptCallback>(v)) return v.cast<const ScriptCallback&>().fn;
  if (depth < MAX_WRAP_DEPTH)
    if (py::object c = mapContainer(v, depth, toScript)) return c;
  if (PyModule_Check(p) || PyFunction_Check(p) || isScriptFunction(v)) return py::reinterpret_borrow<py::object>(v);
  // Operations and constructors become plain functions.
  if (PyMethod_Check(p) || PyCFunction_Check(p) || (PyType_Check(p) && py::detail::get_type_info((PyTypeObject*)p))) {
    ScriptFunction f;
    f.fn = py::reinterpret_borrow<py::object>(v);
    return py::cast(std::move(f));
  }
  if (PyType_Check(p)) return py::reinterpret_borrow<py::object>(v);
  py::object scriptable = py::getattr(v, "is_scriptable", py::none());
  if (scriptable.ptr() == Py_False) return py::reinterpret_borrow<py::object>(v);  // a plain value type
  if (scriptable.ptr() == Py_True) return wrapWithRules(v, false);
  if (isBoundClassInstance(v)) return wrapWithRules(v, true);
  return py::reinterpret_borrow<py::object>(v);
}

}  // namespace

bool inMapScript() { return !tl_context.empty() && tl_context.back() == 's'; }

void installSandbox() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  main_thread = std::this_thread::get_id();
  // Loaded now, by the engine: a script's import of them finds them loaded,
  // and the reporter's own modules never load while a script runs.
  for (const char* m : {"math", "random", "traceback", "linecache", "json", "ast", "re"}) py::module_::import(m);
  sourceChecker();
  scriptBuiltins();
  timeout_type = PyErr_NewException("vantle.overworld25.ScriptTimeLimit", PyExc_BaseException, nullptr);
  PySys_AddAuditHook(&sandboxAuditHook, nullptr);
  std::thread(watchdogLoop).detach();
}

// ---- Privatiser ---------------------------------------------------------------

std::string Privatiser::className() const { return py::str(py::type::of(obj).attr("__name__")).cast<std::string>(); }

std::string Privatiser::text() const {
  return open ? py::str(obj).cast<std::string>() : "Privatised " + className();
}

py::object Privatiser::get(const std::string& n) const {
  const std::string C = className();
  auto privateRead = [&] { return py::attribute_error("Attribute " + n + " on " + C + " is private and cannot be read!"); };
  if (n.rfind('_', 0) == 0) throw privateRead();
  // Reading runs the object's own code (a property), which is the engine's.
  auto read = [&] {
    ContextScope engine('e');
    return py::object(obj.attr(n.c_str()));
  };
  if (open) return getPrivatised(read());
  py::object member;
  if (read_callable_only) {
    member = read();
    if (!isOperation(obj, n)) throw py::attribute_error("Attribute " + n + " on " + C + " is not callable!");
  }
  auto fetch = [&] { return getPrivatised(member ? member : read()); };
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
  if (n.rfind('_', 0) == 0) throw privateWrite();
  auto write = [&] {
    py::object engine_value = unwrapForEngine(v);
    ContextScope engine('e');
    py::setattr(obj, n.c_str(), engine_value);
  };
  if (open) {
    write();
    return;
  }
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
  write();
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

py::object getPrivatised(py::handle value) { return toScript(value, 0); }

py::object unwrapForEngine(py::handle value) { return toEngine(value, 0); }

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

// ---- plain functions and callbacks ----------------------------------------------------

py::object ScriptFunction::call(py::args args, py::kwargs kwargs) const {
  py::tuple a = py::reinterpret_borrow<py::tuple>(unwrapForEngine(args));
  py::dict kw;
  for (auto item : kwargs) kw[item.first] = unwrapForEngine(item.second);
  py::object result;
  {
    ContextScope engine('e');
    result = fn(*a, **kw);
  }
  return getPrivatised(result);
}

std::string ScriptFunction::text() const {
  py::object name = py::getattr(fn, "__name__", py::str("?"));
  return "<script function " + py::str(name).cast<std::string>() + ">";
}

py::object ScriptCallback::call(py::args args, py::kwargs kwargs) const {
  WindowScope window("a script callback");
  py::tuple a = py::reinterpret_borrow<py::tuple>(getPrivatised(args));
  py::dict kw;
  for (auto item : kwargs) kw[item.first] = getPrivatised(item.second);
  py::object result;
  {
    ContextScope script('s');
    result = fn(*a, **kw);
  }
  return unwrapForEngine(result);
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

double Script::time_limit = 1.0;

namespace {

// The globals of a script: the safe builtins and the helper module's names,
// the helper object wrapped.
py::dict scriptGlobals() {
  py::dict globals;
  for (auto item : helperModuleNames()) globals[item.first] = getPrivatised(item.second);
  globals["__builtins__"] = scriptBuiltins();
  globals["__name__"] = "mapscript";
  return globals;
}

// A script name as the interned text the compiled wrapper's parameters are
// (a call then matches each name by identity, not by comparing texts), or
// null when the name is no identifier. Names are few and come back every
// call; they are kept for the interpreter's life.
PyObject* internedName(const std::string& name) {
  static auto* known = new std::unordered_map<std::string, PyObject*>();
  auto it = known->find(name);
  if (it != known->end()) return it->second;
  PyObject* key = nullptr;
  if (isIdentifier(name)) {
    key = PyUnicode_InternFromString(name.c_str());
    if (!key) throw py::error_already_set();
  }
  known->emplace(name, key);
  return key;
}

struct CompiledScript {
  py::object code;  // None when refused
  long refused_line = 0;
  std::string refusal;
  py::object defined;  // runScript, once defined over the script globals
};

}  // namespace

ScriptResult Script::run(Overworld* overworld, const std::string& text, py::object variables,
                         const ScriptNames& extra, const std::string& origin) {
  bindings::ensurePython();
  py::gil_scoped_acquire gil;
  installSandbox();
  // The time limit interrupts the main thread only, and game state belongs to it.
  if (std::this_thread::get_id() != main_thread) {
    G().error("Scripting error: <" + origin + ">", "map scripts run on the main thread only");
    return ScriptResult::Nothing;
  }
  // Standard names, then the caller's, each wrapped by its own rules.
  ScriptNames names = standardScriptNames(overworld);
  for (const auto& [name, value] : extra) {
    auto it = std::find_if(names.begin(), names.end(), [&](const auto& e) { return e.first == name; });
    if (it != names.end()) it->second = value;
    else names.emplace_back(name, value);
  }
  std::vector<std::string> name_list;
  name_list.reserve(names.size());
  py::dict kwargs;
  for (const auto& [name, value] : names) {
    PyObject* key = internedName(name);
    if (!key) {
      G().error("Script name is not a valid name, left out:", name);
      continue;
    }
    name_list.push_back(name);
    py::object wrapped = getPrivatised(value);
    if (PyDict_SetItem(kwargs.ptr(), key, wrapped.ptr()) != 0) throw py::error_already_set();
  }
  py::dict vars;
  std::vector<std::string> var_names;
  if (variables && !variables.is_none()) {
    for (auto item : py::dict(variables)) {
      std::string key = py::str(item.first).cast<std::string>();
      if (!isIdentifier(key) || key[0] == '_') {
        G().error("Script variable is not a valid name, left out:", key);
        continue;
      }
      var_names.push_back(key);
      vars[key.c_str()] = getPrivatised(item.second);
    }
  }
  const std::string filename = "<" + origin + ">";
  // The wrapper is made of the text and the names alone: they are the key,
  // and the wrapper text is built when it is compiled or reported.
  std::string key;
  key.reserve(filename.size() + text.size() + 16 * (name_list.size() + var_names.size()));
  key += filename;
  key += '\0';
  key += std::to_string(text.size());  // the text may hold anything, even the separators
  key += ':';
  key += text;
  for (const auto* list : {&var_names, &name_list}) {
    key += '\0';
    for (const auto& n : *list) key += n, key += ',';
  }
  std::string wrapper_text;
  auto wrapperOf = [&]() -> const std::string& {
    if (wrapper_text.empty()) wrapper_text = wrapperText(text, var_names, name_list);
    return wrapper_text;
  };
  if (printing) {
    const auto lines = splitLines(wrapperOf());
    for (size_t i = 0; i < lines.size(); ++i) G().debug(std::to_string(i + 1) + ":" + lines[i]);
  }
  static auto* cache = new std::unordered_map<std::string, CompiledScript>();
  auto it = cache->find(key);
  if (it == cache->end()) {
    const std::string& wrapper = wrapperOf();
    CompiledScript c;
    try {
      py::object found;
      try {
        found = sourceChecker()(wrapper);
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_SyntaxError)) throw;  // compiling reports it with the listing
      }
      if (found && !found.is_none()) {
        c.code = py::none();
        c.refused_line = found[py::int_(0)].cast<long>();
        c.refusal = found[py::int_(1)].cast<std::string>();
      } else {
        py::object tree = sourceCheckNamespace()["tree"](py::str(wrapper));
        c.code = py::module_::import("builtins").attr("compile")(tree, filename, "exec");
        ++compiled_count;
      }
    } catch (py::error_already_set& e) {
      // Definition errors: the script runner's own report, listing the wrapper.
      G().error("Scripting error:", filename);
      reportScriptError(wrapper, e);
      return ScriptResult::Nothing;
    }
    scriptFilenames().insert(filename);
    it = cache->emplace(key, std::move(c)).first;
  }
  CompiledScript& compiled = it->second;
  if (compiled.code.is_none()) {
    reportRefusal(wrapperOf(), filename, compiled.refused_line, compiled.refusal);
    return ScriptResult::Nothing;
  }
  WindowScope window(origin);
  ScriptResult answer = ScriptResult::Nothing;
  bool failed = false;
  try {
    if (!compiled.defined) {
      py::dict globals = scriptGlobals();
      py::module_::import("builtins").attr("exec")(compiled.code, globals);
      compiled.defined = globals["runScript"];
    }
    // Each run calls a new function of the defined one's code over a copy of
    // its globals: defining and privatising happen once, and what one run
    // sets globally never reaches the next.
    PyObject* defined = compiled.defined.ptr();
    auto globals = py::reinterpret_steal<py::object>(PyDict_Copy(PyFunction_GET_GLOBALS(defined)));
    if (!globals) throw py::error_already_set();
    auto fn = py::reinterpret_steal<py::object>(PyFunction_New(PyFunction_GET_CODE(defined), globals.ptr()));
    if (!fn || PyFunction_SetDefaults(fn.ptr(), PyFunction_GET_DEFAULTS(defined)) != 0) throw py::error_already_set();
    py::object result;
    {
      ContextScope script('s');
      // Straight to the call: no copy of the names on the way.
      auto args = py::reinterpret_steal<py::object>(PyTuple_Pack(1, vars.ptr()));
      if (!args) throw py::error_already_set();
      result = py::reinterpret_steal<py::object>(PyObject_Call(fn.ptr(), args.ptr(), kwargs.ptr()));
      if (!result) throw py::error_already_set();
    }
    answer = result.ptr() == Py_False ? ScriptResult::False : ScriptResult::Nothing;
  } catch (py::error_already_set& e) {
    failed = true;
    const int interruptions = window.close();
    reportRunError(wrapperOf(), filename, e);
    if (interruptions > 1)
      G().error(origin + " caught the interruption and was interrupted again (" + std::to_string(interruptions) +
                " times)");
  } catch (const std::exception& e) {
    failed = true;
    window.close();
    G().error("Scripting error:", filename);
    G().error(e.what());
  }
  if (!failed) {
    // Ended on its own after catching the interruption: still over its time.
    if (const int interruptions = window.close(); interruptions > 0) {
      G().error("Scripting error:", filename);
      G().error(origin + " ran longer than its time limit of " + limitText() +
                "; it caught the interruption and was interrupted again (" + std::to_string(interruptions) +
                " times)");
      answer = ScriptResult::Nothing;
    }
  }
  return answer;
}

ScriptNames standardScriptNames(Overworld* overworld) {
  if (overworld) return overworld->standardScriptNames();
  // The module is looked up once (an import of a loaded module still costs
  // a run its search); GameTime and the opposites are made anew each time,
  // as a script may change them.
  PyObject* loaded = PyDict_GetItemString(PyImport_GetModuleDict(), "vantle.overworld25");
  py::module_ ow = loaded ? py::reinterpret_borrow<py::module_>(loaded) : py::module_::import("vantle.overworld25");
  py::dict opposites;
  for (int d = 0; d < 4; ++d) opposites[py::int_(d)] = DIRECTION_OPPOSITES[size_t(d)];
  ScriptNames n;
  for (const char* name : {"overworld", "camera", "player"}) n.emplace_back(name, py::none());
  PyObject* vantle_module = PyDict_GetItemString(PyImport_GetModuleDict(), "vantle");
  n.emplace_back("G", getPrivatised((vantle_module ? py::reinterpret_borrow<py::module_>(vantle_module)
                                                   : py::module_::import("vantle"))
                                        .attr("G")()));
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
