// Data, maps and scripts without a window: VelSON against nlohmann/json on
// the same data, loading the benchmark map against reading its bytes, the
// longest step of streaming it, and a trigger script through the sandbox
// (its compiled wrapper cached) against compiling the wrapper every call.
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "engineassets/bindings/registry.h"
#include "engineassets/data/velson.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/game/sandbox.h"

namespace py = pybind11;
using namespace vantle;

namespace {

// Adjacent literals join after the first operand becomes a std::string, so the engine directory
// macro must expand to a string literal. All four map benchmarks open this one path.
const std::string kMapPath =
    std::string(VANTLE_BENCH_ENGINE_DIR) + "/user/Projects/Bench/overworld25/compiled-maps/bench1.velcm";

// A document of nested maps and lists (texts, whole numbers, floats, flags)
// that writes to about 5 MB of VelSON.
vantle::Map bigDocument() {
  vantle::Map root;
  List entries;
  // Every field is computed from i, with no random source, so each run builds the same document
  // and timings can be compared between runs.
  for (int i = 0; i < 16000; ++i) {
    vantle::Map e;
    e.set("name", "entity_" + std::to_string(i));
    e.set("kind", i % 3 == 0 ? "tree" : i % 3 == 1 ? "lamp" : "walker");
    e.set("count", int64_t(i * 7));
    e.set("scale", 0.5 + i * 0.001);
    e.set("visible", i % 2 == 0);
    // Lays entities on a grid in steps of 16: i = 130 gives 130 % 128 = 2, 130 % 7 = 4 and 130 /
    // 128 = 1, so the position is 32, 64, 16. The last division is on ints and drops the
    // remainder.
    List pos{Value(double(i % 128) * 16.0), Value(double(i % 7) * 16.0), Value(double(i / 128) * 16.0)};
    e.set("position", pos);
    List path;
    for (int k = 0; k < 12; ++k) path.push_back(Value(int64_t((i + k) % 4)));
    e.set("path", path);
    vantle::Map extra;
    extra.set("speech", "Hello there, traveller number " + std::to_string(i) + "!");
    extra.set("mood", int64_t(i % 5));
    extra.set("weights", List{Value(0.25), Value(0.5), Value(0.125)});
    e.set("extra", extra);
    entries.push_back(Value(std::move(e)));
  }
  root.set("entities", entries);
  root.set("version", int64_t(3));
  return root;
}

// Converts recursively, so nesting depth is call depth. None and any kind without a case become
// JSON null.
nlohmann::json toJson(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None: return nullptr;
    case Value::Kind::Bool: return v.asBool();
    case Value::Kind::Int: return v.asInt();
    case Value::Kind::Float: return v.asNumber();
    case Value::Kind::Text: return v.asText();
    case Value::Kind::List: {
      nlohmann::json a = nlohmann::json::array();
      for (const auto& x : v.asList()) a.push_back(toJson(x));
      return a;
    }
    case Value::Kind::Map: {
      nlohmann::json o = nlohmann::json::object();
      // JSON object keys must be strings, so an integer key is written in decimal: 3 becomes "3".
      // An integer 3 and a text "3" in one map would share that key, and the later one would win.
      for (const auto& [k, x] : v.asMap()) o[k.isText() ? k.text() : std::to_string(k.integer())] = toJson(x);
      return o;
    }
    default: return nullptr;
  }
}

struct Docs {
  Value doc;
  std::string velson, json;
  nlohmann::json parsed;
  // The order matters: both conversions need doc, and json is dumped from parsed, so the two
  // libraries work on the same data.
  Docs() : doc(bigDocument()) {
    velson = velSON().writeDataString(doc);
    parsed = toJson(doc);
    json = parsed.dump();
  }
  static Docs& get() {
    // Built on the first call and shared afterwards. Callers fetch it before their timing loop,
    // which keeps the building out of the figures.
    static Docs d;
    return d;
  }
};

void BM_VelsonRead(benchmark::State& state) {
  const Docs& d = Docs::get();
  // The result is a temporary destroyed within the iteration, so freeing the document is timed
  // along with reading it.
  for (auto _ : state) benchmark::DoNotOptimize(velSON().readDataString(d.velson));
  state.counters["bytes"] = double(d.velson.size());
}
void BM_JsonParse(benchmark::State& state) {
  const Docs& d = Docs::get();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(d.json));
  state.counters["bytes"] = double(d.json.size());
}
void BM_VelsonWrite(benchmark::State& state) {
  const Docs& d = Docs::get();
  for (auto _ : state) benchmark::DoNotOptimize(velSON().writeDataString(d.doc));
}
void BM_JsonDump(benchmark::State& state) {
  const Docs& d = Docs::get();
  for (auto _ : state) benchmark::DoNotOptimize(d.parsed.dump());
}

// The benchmark map: its bytes alone, loading it at once, and streaming it
// (the longest single step over the whole stream reported).
void BM_MapRawRead(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream f(kMapPath, std::ios::binary);
    // These iterators yield one character at a time and cannot tell the length ahead, so the
    // string grows as it reads. The parentheses around the first argument stop the line from being
    // parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(bytes.data());
  }
}
// The plainest read: one read() of the file's size into a sized buffer.
void BM_MapRawReadOnce(benchmark::State& state) {
  for (auto _ : state) {
    std::FILE* f = std::fopen(kMapPath.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    std::string bytes(size_t(std::ftell(f)), '\0');
    std::fseek(f, 0, SEEK_SET);
    benchmark::DoNotOptimize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    benchmark::DoNotOptimize(bytes.data());
  }
}
void BM_MapLoad(benchmark::State& state) {
  std::ostringstream sink;
  // The old buffer must go back before sink is destroyed, or std::cout would be left pointing at a
  // dead buffer.
  auto* old = std::cout.rdbuf(sink.rdbuf());  // the loader's progress lines
  for (auto _ : state) {
    // Constructed inside the loop, so every iteration loads into a new map, and its construction
    // and destruction are timed too.
    overworld25::Map m(nullptr, "bench1", {.file = kMapPath});
    m.loadFromFile();
    benchmark::DoNotOptimize(m.nodes.size());
    sink.str("");
  }
  std::cout.rdbuf(old);
}
void BM_MapStreamLongestStep(benchmark::State& state) {
  std::ostringstream sink;
  auto* old = std::cout.rdbuf(sink.rdbuf());
  double longest = 0, steps = 0, longest_frame = 0;
  for (auto _ : state) {
    overworld25::Map m(nullptr, "bench1", {.file = kMapPath});
    auto now = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    double t0 = now();
    m.streamFromFile();
    longest = std::max(longest, now() - t0);
    // Each pass stands for one frame and makes one updateStream() call, with no wait between them,
    // until the map clears its streaming flag.
    for (int frame = 1; m.streaming; ++frame) {
      t0 = now();
      m.updateStream();
      const double spent = now() - t0;
      if (spent > longest) longest = spent, longest_frame = frame;
      ++steps;
    }
    sink.str("");
  }
  std::cout.rdbuf(old);
  state.counters["longest_step_ms"] = longest * 1000.0;
  state.counters["longest_frame"] = longest_frame;  // 0: the call that starts the stream
  // steps adds up over all iterations, so it is averaged, plus one for the starting call: 30 steps
  // in 3 iterations give 11.
  state.counters["frames"] = steps / double(state.iterations()) + 1;
}

// A trigger script as maps hold them.
const char* kTrigger =
    "count = 0\n"
    "for i in range(3):\n"
    "\tcount += i\n"
    "if count > 10:\n"
    "\treturn False";

void BM_TriggerCached(benchmark::State& state) {
  bindings::ensurePython();
  overworld25::Script s;
  // The script sums 0 + 1 + 2 = 3, so its return is not reached. One Script serves all iterations,
  // which lets the compiled wrapper be reused.
  for (auto _ : state) benchmark::DoNotOptimize(s.run(nullptr, kTrigger, py::none(), {}, "bench trigger"));
}

// The same wrapper text and names, compiled anew for every call.
void BM_TriggerCompiledEachCall(benchmark::State& state) {
  bindings::ensurePython();
  // Declared before the Python objects below, so it is released only after they are destroyed.
  py::gil_scoped_acquire gil;
  const auto names = overworld25::standardScriptNames(nullptr);
  std::vector<std::string> name_list;
  py::dict kwargs;
  for (const auto& [n, v] : names) {
    name_list.push_back(n);
    // The same loop fills the name list and the keyword arguments, so the wrapper's names match
    // what is passed to it.
    kwargs[n.c_str()] = overworld25::getPrivatised(v);
  }
  const std::string wrapper = overworld25::Script::wrapperText(kTrigger, {}, name_list);
  py::module_ builtins = py::module_::import("builtins");
  for (auto _ : state) {
    py::object code = builtins.attr("compile")(py::str(wrapper), "<bench trigger>", "exec");
    // Fresh globals each pass, so the runScript called below is the one just defined by exec.
    py::dict globals;
    globals["__builtins__"] = builtins;
    builtins.attr("exec")(code, globals);
    benchmark::DoNotOptimize(globals["runScript"](py::dict(), **kwargs));
  }
}

BENCHMARK(BM_VelsonRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VelsonWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JsonDump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapRawRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapRawReadOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
// The fixed count stops the library from choosing its own number of iterations; each one streams
// the whole map.
BENCHMARK(BM_MapStreamLongestStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TriggerCached)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TriggerCompiledEachCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
