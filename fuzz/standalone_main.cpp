// A small stand-in for libFuzzer's driver, for compilers without it: runs
// every given file through LLVMFuzzerTestOneInput, then as many random
// mutations of them as asked for (RUNS=n in the environment, default 100000).
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int run(const std::string& s) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    corpus.push_back(ss.str());
    run(corpus.back());
  }
  if (corpus.empty()) corpus.push_back("a 1\nl[\n1\n]\nm{\nk \"v\"\n}");
  // Pieces that matter to the format, so mutations reach its deeper paths.
  const char* pieces[] = {"\n", " ", "\t", "{", "}", "[", "]", "\"", "b\"", "u\"", "#", "_", "-",
                          "L", "e", "=", "\\", "\\n", "\\\"", "True", "None", "inf", "nan", "1.5",
                          "\r", "\xC2\xA0", "12", "+"};
  long runs = std::getenv("RUNS") ? std::atol(std::getenv("RUNS")) : 100000;
  std::mt19937 rng(std::getenv("SEED") ? unsigned(std::atol(std::getenv("SEED"))) : 1u);
  for (long r = 0; r < runs; ++r) {
    std::string s = corpus[rng() % corpus.size()];
    int edits = 1 + int(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 4) {
        case 0: s.insert(pos, pieces[rng() % (sizeof pieces / sizeof *pieces)]); break;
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
    if (s.size() > 4096) s.resize(4096);
    run(s);
    if (rng() % 16 == 0) corpus.push_back(s);
    if (corpus.size() > 2000) corpus.erase(corpus.begin() + 1);
  }
  return 0;
}
