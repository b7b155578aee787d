#pragma once
// The heavy tests (label "heavy": the matchmaker under load, the game killed
// while saving, the long run) run alone under a ctest limit of their own,
// set in tests/CMakeLists.txt. Each keeps to a bound below that limit, so a
// slow machine fails them on an assertion that says what was slow, not on
// ctest's limit with nothing said.
#include <algorithm>
#include <chrono>

namespace vantle_test_paths {
int heavyTestLimitSeconds();  // ctest's limit for a heavy test (generated)
}  // namespace vantle_test_paths

namespace vantle::test {

// Five sixths of the limit, leaving the rest for reporting and cleaning up.
inline std::chrono::seconds heavyBound() {
  return std::chrono::seconds(::vantle_test_paths::heavyTestLimitSeconds() * 5 / 6);
}

// A deadline for a whole heavy test: every wait inside it is cut to what is left.
class HeavyDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  HeavyDeadline() : start_(Clock::now()), end_(start_ + heavyBound()) {}
  bool passed() const { return Clock::now() >= end_; }
  // The shorter of `wait` and what is left (never negative).
  template <class D>
  std::chrono::milliseconds cut(D wait) const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
    return std::max(std::chrono::milliseconds(0),
                    std::min(std::chrono::duration_cast<std::chrono::milliseconds>(wait), left));
  }
  double elapsedSeconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  long boundSeconds() const { return long(heavyBound().count()); }

 private:
  Clock::time_point start_, end_;
};

}  // namespace vantle::test
