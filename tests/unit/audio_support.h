// Shared pieces of the audio tests: fixture sounds, a hand-driven clock, and
// the choice of SDL audio driver.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/capture.h"

namespace vantle::test {

constexpr int kRate = 44100;

// Writes 16-bit stereo PCM; `frames` holds interleaved left/right samples.
inline void writeWav(const std::string& path, const std::vector<int16_t>& frames, int rate = kRate) {
  auto u32 = [](std::ofstream& o, uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](std::ofstream& o, uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
  std::ofstream o(path, std::ios::binary);
  uint32_t data = uint32_t(frames.size() * 2);
  o.write("RIFF", 4);
  u32(o, 36 + data);
  o.write("WAVEfmt ", 8);
  u32(o, 16);
  u16(o, 1);
  u16(o, 2);
  u32(o, uint32_t(rate));
  u32(o, uint32_t(rate * 4));
  u16(o, 4);
  u16(o, 16);
  o.write("data", 4);
  u32(o, data);
  o.write(reinterpret_cast<const char*>(frames.data()), std::streamsize(data));
}

// Interleaved samples of a 16-bit stereo WAV file (the data chunk).
inline std::vector<int16_t> readWavSamples(const std::string& path) {
  std::string all = readFile(path);
  size_t pos = 12;
  while (pos + 8 <= all.size()) {
    uint32_t len;
    std::memcpy(&len, all.data() + pos + 4, 4);
    if (all.compare(pos, 4, "data") == 0) {
      std::vector<int16_t> s(std::min<size_t>(len, all.size() - pos - 8) / 2);
      std::memcpy(s.data(), all.data() + pos + 8, s.size() * 2);
      return s;
    }
    pos += 8 + len + (len & 1);
  }
  return {};
}

// Each frame carries its own index: left = low 15 bits, right = the rest.
inline std::vector<int16_t> indexFrames(size_t n) {
  std::vector<int16_t> s(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = int16_t(i & 0x7fff);
    s[2 * i + 1] = int16_t(i >> 15);
  }
  return s;
}
inline size_t frameIndexAt(const uint8_t* bytes, size_t frame) {
  int16_t lr[2];
  std::memcpy(lr, bytes + frame * 4, 4);
  return size_t(lr[0]) + (size_t(lr[1]) << 15);
}

// Constant-level stereo frames.
inline void appendLevel(std::vector<int16_t>& s, double seconds, int16_t level) {
  size_t n = size_t(std::lround(seconds * kRate));
  for (size_t i = 0; i < n; ++i) {
    s.push_back(level);
    s.push_back(level);
  }
}

// A sine WAV made by sox.
inline std::string soxSine(const TempDir& dir, const std::string& name, double seconds, int freq = 441,
                           double gain_db = -6.0) {
  std::string path = dir / name;
  auto r = runCommand("sox -n -r 44100 -c 2 -b 16 -e signed-integer '" + path + "' synth " +
                      std::to_string(seconds) + " sine " + std::to_string(freq) + " gain " +
                      std::to_string(gain_db));
  EXPECT_EQ(r.status, 0) << r.output;
  return path;
}

// A clock the test moves by hand.
struct ManualClock {
  double t = 1000.0;
  std::function<double()> fn() {
    return [this] { return t; };
  }
};

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;
  ~EnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace vantle::test
