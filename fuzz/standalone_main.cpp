// A small stand-in for libFuzzer's driver, for compilers without it. Every
// argument that is a file is run through LLVMFuzzerTestOneInput (a folder:
// every file in it), then random mutations of them until RUNS inputs
// (default 100000) or FUZZ_SECONDS seconds have passed, whichever comes first.
//
// Mutations splice in pieces that matter to the format: those of the
// dictionary named by DICT (libFuzzer's format: one "quoted piece" a line,
// with \n, \t, \\, \" and \xNN escapes), else a few of VelSON's.
//
// Other settings: SEED (random seed, default 1), MAX_LEN (longest input,
// default 4096), TIMEOUT (seconds one input may take, default 1). An input
// that breaks a property aborts with the sanitizer's report; one that takes
// longer than TIMEOUT is written to timeout-input and aborts too. At the end
// a line of figures: runs, executions a second, peak RSS.
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::string* g_current = nullptr;

void onTimeout(int) {
  // Only async-signal-safe calls here.
  const char msg[] = "standalone fuzz driver: an input ran longer than TIMEOUT; saved as timeout-input\n";
  (void)!write(2, msg, sizeof msg - 1);
  if (g_current) {
    FILE* f = std::fopen("timeout-input", "wb");
    if (f) {
      std::fwrite(g_current->data(), 1, g_current->size(), f);
      std::fclose(f);
    }
  }
  std::abort();
}

long envLong(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : fallback;
}

int run(const std::string& s, long timeout) {
  g_current = &s;
  itimerval t{};
  t.it_value.tv_sec = timeout;
  setitimer(ITIMER_REAL, &t, nullptr);
  int r = LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  t.it_value.tv_sec = 0;
  setitimer(ITIMER_REAL, &t, nullptr);
  g_current = nullptr;
  return r;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// One dictionary line: name="piece" or "piece"; comments and blanks skipped.
bool dictEntry(const std::string& line, std::string& out) {
  size_t a = line.find('"');
  size_t b = line.rfind('"');
  if (line.empty() || line[0] == '#' || a == std::string::npos || b <= a) return false;
  out.clear();
  for (size_t i = a + 1; i < b; ++i) {
    char c = line[i];
    if (c != '\\' || i + 1 >= b) {
      out += c;
      continue;
    }
    char e = line[++i];
    if (e == 'n') out += '\n';
    else if (e == 't') out += '\t';
    else if (e == 'r') out += '\r';
    else if (e == 'x' && i + 2 < b + 1) {
      out += char(std::stoi(line.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += e;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  const long runs = envLong("RUNS", 100000);
  const long seconds = envLong("FUZZ_SECONDS", 0);
  const long timeout = envLong("TIMEOUT", 1);
  const size_t max_len = size_t(envLong("MAX_LEN", 4096));
  signal(SIGALRM, onTimeout);

  std::vector<std::string> pieces;
  if (const char* dict = std::getenv("DICT"); dict && *dict) {
    std::ifstream f(dict);
    for (std::string line, piece; std::getline(f, line);)
      if (dictEntry(line, piece)) pieces.push_back(piece);
  }
  if (pieces.empty())
    pieces = {"\n", " ", "\t", "{", "}", "[", "]", "\"", "b\"", "u\"", "#", "_", "-", "L", "e", "=", "\\",
              "\\n", "\\\"", "True", "None", "inf", "nan", "1.5", "\r", "\xC2\xA0", "12", "+"};

  const auto started = std::chrono::steady_clock::now();
  long total = 0;
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.push_back(p);
    }
    for (const auto& f : files) {
      corpus.push_back(readFile(f));
      run(corpus.back(), timeout);
      ++total;
    }
  }
  if (corpus.empty()) corpus.push_back("a 1\nl[\n1\n]\nm{\nk \"v\"\n}");

  std::mt19937 rng(unsigned(envLong("SEED", 1)));
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  double next_report = 30;
  for (long r = 0; seconds > 0 ? elapsed() < double(seconds) : r < runs; ++r) {
    std::string s = corpus[rng() % corpus.size()];
    int edits = 1 + int(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 4) {
        case 0: s.insert(pos, pieces[rng() % pieces.size()]); break;
        case 1: if (!s.empty() && pos < s.size()) s.erase(pos, 1 + rng() % 4); break;
        case 2: if (pos < s.size()) s[pos] = char(rng()); break;
        default: {
          // Repeat a span: nests blocks and duplicates lines.
          if (s.empty()) break;
          size_t a = rng() % s.size(), len = 1 + rng() % std::min<size_t>(40, s.size() - a);
          s.insert(pos, s.substr(a, len));
        }
      }
    }
    if (s.size() > max_len) s.resize(max_len);
    run(s, timeout);
    ++total;
    if (rng() % 16 == 0) corpus.push_back(s);
    if (corpus.size() > 2000) corpus.erase(corpus.begin() + 1);
    if (seconds > 0 && elapsed() >= next_report) {
      std::fprintf(stderr, "#%ld\tpulse  exec/s: %.0f\n", total, double(total) / elapsed());
      next_report += 30;
    }
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::fprintf(stderr, "stat::number_of_executed_units: %ld\nstat::average_exec_per_sec:     %.0f\n"
               "stat::peak_rss_mb:              %ld\n", total, double(total) / std::max(elapsed(), 1e-9),
               ru.ru_maxrss / 1024);
  return 0;
}
