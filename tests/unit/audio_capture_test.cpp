// What the mixer really outputs: SDL's disk driver writes every mixed sample
// to a file, which these tests measure. Time is the amount of audio mixed so
// far, so decisions line up with the samples whatever the machine's load;
// the disk driver is slowed down to leave the test loop plenty of room.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <list>

#include "engineassets/audio/audio_handler.h"
#include "engineassets/audio/music_piece.h"
#include "unit/audio_support.h"

namespace vantle {
namespace {

using test::kRate;
using test::TempDir;
constexpr int64_t kFrame = kRate / 60;  // one game frame in samples

std::atomic<int64_t> g_mixed{0};
void countMixed(void*, Uint8*, int len) { g_mixed += len / 4; }

struct Window {
  std::string name;
  int64_t begin, end;  // in mixed frames
};

class AudioCaptureTest : public ::testing::Test {
 protected:
  // ms the disk driver waits per 128-frame buffer (about 3 ms of sound).
  void start(int delay_ms) {
    env.emplace_back("SDL_AUDIODRIVER", "disk");
    env.emplace_back("SDL_DISKAUDIOFILE", out);
    env.emplace_back("SDL_DISKAUDIODELAY", std::to_string(delay_ms));
    g_mixed = 0;
    audio.clock = [] { return double(g_mixed.load()) / kRate; };
    audio.open();
    ASSERT_STREQ(SDL_GetCurrentAudioDriver(), "disk");
    Mix_SetPostMix(&countMixed, nullptr);
  }
  void TearDown() override {
    audio.close();
    Mix_SetPostMix(nullptr, nullptr);
  }

  int64_t mixed() const { return g_mixed.load(); }

  // Runs frames (update, short sleep) until `seconds` more sound was mixed,
  // or until `done` says so.
  void run(double seconds, const std::function<bool()>& done = {}) {
    int64_t target = mixed() + int64_t(seconds * kRate);
    Uint64 deadline = SDL_GetTicks64() + 120000;
    while (mixed() < target && !(done && done())) {
      audio.update();
      SDL_Delay(1);
      ASSERT_LT(SDL_GetTicks64(), deadline) << "the mixer stalled";
    }
  }

  // Closes the output; returns interleaved samples indexed by mixed frame
  // (whatever was written before counting began is dropped).
  std::vector<int16_t> finish() {
    audio.close();
    Mix_SetPostMix(nullptr, nullptr);
    std::string raw = test::readFile(out);
    int64_t frames = int64_t(raw.size() / 4);
    int64_t skip = std::max<int64_t>(0, frames - mixed());
    std::vector<int16_t> s(size_t(frames - skip) * 2);
    std::memcpy(s.data(), raw.data() + skip * 4, s.size() * 2);
    return s;
  }

  static double rms(const std::vector<int16_t>& s, int64_t begin, int64_t end, int side) {
    double sum = 0;
    int64_t n = 0;
    for (int64_t i = std::max<int64_t>(begin, 0); i < end && size_t(2 * i + 1) < s.size(); ++i, ++n)
      sum += double(s[size_t(2 * i + side)]) * s[size_t(2 * i + side)];
    return n ? std::sqrt(sum / double(n)) : 0.0;
  }

  TempDir dir;
  std::string out = dir / "mixed.raw";
  std::list<test::EnvVar> env;
  AudioHandler audio;
};

TEST_F(AudioCaptureTest, LevelsFollowPanVolumeAndMute) {
  start(5);
  std::string sine = test::soxSine(dir, "sine.wav", 1.0);
  auto src = test::readWavSamples(sine);
  ASSERT_FALSE(src.empty());
  double ref = rms(src, 0, int64_t(src.size() / 2), 0);
  ASSERT_GT(ref, 5000);

  std::shared_ptr<SoundEffect> fx;
  std::shared_ptr<MusicPiece> music;
  struct Case {
    const char* name;
    std::function<void()> apply;
    double left, right;
  };
  const Case cases[] = {
      {"centred effect", [&] { fx = audio.playSoundEffect(sine, "sfx", {.loop = true}); }, 0.5, 0.5},
      {"pan 1.0", [&] { fx->setPan(1.0); }, 0.0, 1.0},
      {"pan -1.0", [&] { fx->setPan(-1.0); }, 1.0, 0.0},
      {"pan 0.5 at volume 0.5", [&] { fx->setPan(0.5); fx->setVolume(0.5); }, 0.125, 0.375},
      {"player muted", [&] { fx->setPan(0.0); fx->setVolume(1.0); audio.mutePlayer("sfx"); }, 0.0, 0.0},
      {"player unmuted", [&] { audio.mutePlayer("sfx", false); }, 0.5, 0.5},
      {"cache entry released while playing", [&] { audio.removeSoundFileUsage(sine); }, 0.5, 0.5},
      {"sound muted", [&] { fx->setMute(); }, 0.0, 0.0},
      {"music player at 0.8", [&] {
         fx->stop();
         music = audio.playMusic(sine, "music");
       }, 0.4, 0.4},
      {"player volume 0.25", [&] { audio.setPlayerVolume("music", 0.25); }, 0.125, 0.125},
      {"everything muted", [&] { audio.setMute(true); }, 0.0, 0.0},
  };
  std::vector<Window> windows;
  for (const auto& c : cases) {
    c.apply();
    run(0.03);  // let the change reach the output
    int64_t begin = mixed();
    run(0.1);
    windows.push_back({c.name, begin, mixed()});
  }
  auto s = finish();
  for (size_t i = 0; i < windows.size(); ++i) {
    SCOPED_TRACE(windows[i].name);
    EXPECT_NEAR(rms(s, windows[i].begin, windows[i].end, 0) / ref, cases[i].left, 0.02);
    EXPECT_NEAR(rms(s, windows[i].begin, windows[i].end, 1) / ref, cases[i].right, 0.02);
  }
}

TEST_F(AudioCaptureTest, IntroThenLoopPassesThenQueuedOutro) {
  start(20);
  // Constant levels tell the sections apart; the loop opens with a short
  // marker so each pass can be found.
  const double intro = 0.2, loop = 0.15, outro = 0.08;
  std::vector<int16_t> track;
  test::appendLevel(track, intro, 8000);
  test::appendLevel(track, 0.01, -16000);
  test::appendLevel(track, loop - 0.01, -8000);
  test::appendLevel(track, outro, 4000);
  std::string song = dir / "song.wav";
  test::writeWav(song, track);

  audio.setPlayerVolume("music", 1.0);  // centred: half level each side
  MusicOptions o;
  o.sections = std::vector<MusicSectionDesc>{{"intro", 0.0, intro, false, "loop"},
                                             {"loop", intro, intro + loop, true, std::nullopt},
                                             {"outro", intro + loop, intro + loop + outro, false, std::nullopt}};
  int ends = 0;
  o.end_callback = [&] { ++ends; };
  std::shared_ptr<MusicPiece> m;
  test::captureStdout([&] { m = audio.playMusic(song, "music", o); });
  run(intro + 2.5 * loop);
  EXPECT_EQ(m->current_section, "loop");
  int64_t queued_at = mixed();
  m->queueSection("outro");
  run(loop + outro + 0.1, [&] { return m->stopped; });
  EXPECT_TRUE(m->stopped);
  run(0.05);
  EXPECT_EQ(ends, 1);
  auto s = finish();

  auto left = [&](size_t i) { return s[2 * i]; };
  size_t n = s.size() / 2;
  auto find = [&](size_t from, auto pred) {
    for (size_t i = from; i < n; ++i)
      if (pred(left(i))) return i;
    return n;
  };
  size_t intro_start = find(0, [](int v) { return v > 3000 && v < 5000; });
  ASSERT_LT(intro_start, n) << "no intro";
  size_t loop_start = find(intro_start, [](int v) { return v < -3000; });
  ASSERT_LT(loop_start, n) << "no loop";
  // The loop starts within one frame of the intro's end.
  EXPECT_LE(std::abs(int64_t(loop_start - intro_start) - int64_t(intro * kRate)), kFrame);
  // Nothing but the intro (or a moment of silence) before it.
  size_t stray = find(intro_start, [](int v) { return v != 0 && (v < 3000 || v > 5000); });
  EXPECT_EQ(stray, loop_start);

  // Each pass opens with the marker, a whole loop apart.
  std::vector<size_t> markers;
  for (size_t i = loop_start; i < n; ++i)
    if (left(i) < -6000 && (i == 0 || left(i - 1) >= -6000)) markers.push_back(i);
  ASSERT_GE(markers.size(), 3u);
  EXPECT_EQ(markers.front(), loop_start);
  for (size_t k = 1; k < markers.size(); ++k) EXPECT_NEAR(double(markers[k] - markers[k - 1]), loop * kRate, 1.0);

  // The outro comes at the end of the pass that was playing when it was queued.
  size_t outro_start = find(loop_start, [](int v) { return v > 1000 && v < 3000; });
  ASSERT_LT(outro_start, n) << "no outro";
  size_t pass_end = markers.back() + size_t(loop * kRate);
  EXPECT_LE(std::abs(int64_t(outro_start) - int64_t(pass_end)), kFrame);
  EXPECT_GT(int64_t(outro_start), queued_at + kFrame) << "switched at once";
  // It plays once, then the piece is silent.
  size_t after = find(outro_start, [](int v) { return v < 1000; });
  EXPECT_NEAR(double(after - outro_start), outro * kRate, double(kFrame));
  EXPECT_EQ(find(after, [](int v) { return v != 0; }), n) << "sound after the piece stopped";
}

TEST_F(AudioCaptureTest, SilentLayerKeepsTimeWithTheMainTrack) {
  start(5);
  std::string main = test::soxSine(dir, "main.wav", 1.5);
  auto src = test::readWavSamples(main);
  double ref = rms(src, 0, int64_t(src.size() / 2), 0);
  // The layer is the main track upside down: in step, the two cancel out.
  for (auto& v : src) v = int16_t(-v);
  std::string layer = dir / "layer.wav";
  test::writeWav(layer, src);

  audio.setPlayerVolume("music", 1.0);
  MusicOptions o;
  o.other_tracks = {{"layer", layer, 0.0}};
  auto m = audio.playMusic(main, "music", o);
  run(0.25);
  int64_t a = mixed();
  run(0.15);
  int64_t b = mixed();
  m->setTrackVolume("layer", 1.0);
  run(0.03);
  int64_t c = mixed();
  run(0.15);
  int64_t d = mixed();
  auto s = finish();
  EXPECT_NEAR(rms(s, a, b, 0) / ref, 0.5, 0.02) << "main alone";
  EXPECT_LT(rms(s, c, d, 0) / ref, 0.01) << "layer out of step";
  EXPECT_LT(rms(s, c, d, 1) / ref, 0.01) << "layer out of step";
}

}  // namespace
}  // namespace vantle
