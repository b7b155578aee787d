// Helpers shared by test files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vantle::test {

// Runs fn and returns what it wrote to standard output.
template <class F>
std::string captureStdout(F&& fn) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  try {
    fn();
  } catch (...) {
    std::fflush(stdout);
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vantle-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  std::string write(const std::string& rel, const std::string& content) const {
    auto p = std::filesystem::path(path_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs a shell command, returning its exit status and combined output.
struct CommandResult {
  int status;
  std::string output;
};
inline CommandResult runCommand(const std::string& cmd) {
  std::string full = cmd + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), out};
}

// One argument for the shell, quoted so spaces and quotes in it survive.
inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A command's exit status, with its standard output and error kept apart.
struct SplitResult {
  int status;
  std::string out, err;
};
inline SplitResult runSplit(const std::string& cmd) {
  TempDir dir;
  std::string full = cmd + " >" + shellQuote(dir / "out") + " 2>" + shellQuote(dir / "err");
  int st = std::system(full.c_str());
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, readFile(dir / "out"), readFile(dir / "err")};
}

// Copies a folder of the checkout for a test to run in: only what git tracks
// or would track, so saves, settings and logs that a person's own runs left
// there never reach the test. Outside a git checkout everything is copied.
inline void copyCheckoutFolder(const std::filesystem::path& src, const std::filesystem::path& dst) {
  namespace fs = std::filesystem;
  fs::create_directories(dst);
  std::string cmd = "git -C '" + src.string() + "' ls-files -z --cached --others --exclude-standard -- . 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = p ? pclose(p) : -1;
  if (st != 0 || out.empty()) {
    fs::copy(src, dst, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return;
  }
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\0', start);
    if (end == std::string::npos) end = out.size();
    fs::path rel = out.substr(start, end - start);
    start = end + 1;
    if (!fs::is_regular_file(src / rel)) continue;  // deleted in the work tree
    fs::create_directories((dst / rel).parent_path());
    fs::copy_file(src / rel, dst / rel, fs::copy_options::overwrite_existing);
  }
}

}  // namespace vantle::test
