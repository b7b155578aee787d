// Audio handler and sound effects on the real mixer (SDL's dummy driver),
// with time driven by hand.
#include "engineassets/audio/audio_handler.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include "engineassets/audio/music_piece.h"
#include "unit/audio_support.h"

namespace vantle {
namespace {

using test::ManualClock;
using test::TempDir;

// Tests the handler against a real mixer while the test decides what time it is. A test plays
// sounds from small generated WAV files, moves clock.t and calls audio.update(), which retires the
// effects whose end has come. The mixer itself runs in real time on the dummy driver and knows
// nothing of that clock. So expected_end, stopped and the callbacks follow clock.t, while the Mix_
// calls show what the channels are really doing.
class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock goes in before anything plays, so every expected_end is on the scale of clock.t,
    // which starts at 1000.0.
    audio.clock = clock.fn();
    audio.open();
    ASSERT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
  }

  // A fixture WAV of constant level.
  std::string levelWav(const std::string& name, double seconds, int16_t level = 8000) {
    std::vector<int16_t> s;
    test::appendLevel(s, seconds, level);
    std::string path = dir / name;
    test::writeWav(path, s);
    return path;
  }

  // Waits (in real time) until the mixer has let go of a channel.
  static bool waitChannelIdle(int ch) {
    // Polls for ten seconds or a little more, since the channel empties in real time whatever
    // clock.t says. The state is read again after the loop, so a timeout returns false.
    for (int i = 0; i < 2000 && Mix_Playing(ch); ++i) SDL_Delay(5);
    return !Mix_Playing(ch);
  }

  // The order of these members matters. The driver variable is set before the handler is built and
  // restored after it is destroyed, and the clock outlives the handler, whose clock function keeps
  // a pointer to it.
  test::EnvVar driver{"SDL_AUDIODRIVER", "dummy"};
  TempDir dir;
  ManualClock clock;
  AudioHandler audio;
};

TEST_F(AudioTest, OpensTheMixerWithTheRequestedFormat) {
  EXPECT_EQ(audio.audio_frequency, 44100);
  EXPECT_EQ(audio.audio_size, -16);
  EXPECT_EQ(audio.audio_buffer, 128);
  ASSERT_NE(audio.getPlayer("sfx"), nullptr);
  ASSERT_NE(audio.getPlayer("music"), nullptr);
  EXPECT_EQ(audio.getPlayer("sfx")->volume, 1.0);
  EXPECT_EQ(audio.getPlayer("music")->volume, 0.8);
  // Closing and reopening leaves a working mixer.
  audio.close();
  EXPECT_FALSE(audio.isOpen());
  audio.open();
  auto s = audio.playSoundEffect(levelWav("a.wav", 0.2));
  EXPECT_GE(s->mixer_channel, 0);
}

TEST_F(AudioTest, CacheUseCountsAndPersistence) {
  std::string a = levelWav("a.wav", 0.5), b = levelWav("b.wav", 0.25);
  {
    SCOPED_TRACE("two preloads need two releases");
    // The same path listed twice counts as two uses. The first release brings the count down to 1
    // and keeps the entry, the second removes it.
    test::captureStdout([&] { audio.preloadSoundFiles({a, a}); });
    EXPECT_EQ(audio.sounds_cache.at(a)->use_count, 2);
    audio.removeSoundFileUsage(a);
    EXPECT_TRUE(audio.sounds_cache.count(a));
    audio.removeSoundFileUsages({a});
    EXPECT_FALSE(audio.sounds_cache.count(a));
  }
  {
    SCOPED_TRACE("a persistent entry is never released");
    audio.loadSoundFile(b, true);
    // Loading again without the flag does not make the entry countable: use_count stays empty, so
    // the three releases have nothing to lower. Only the explicit unload drops it.
    audio.loadSoundFile(b);
    for (int i = 0; i < 3; ++i) audio.removeSoundFileUsage(b);
    ASSERT_TRUE(audio.sounds_cache.count(b));
    EXPECT_FALSE(audio.sounds_cache.at(b)->use_count.has_value());
    audio.unloadSoundFile(b);
    EXPECT_FALSE(audio.sounds_cache.count(b));
  }
  {
    SCOPED_TRACE("playing loads once; playing again adds no use");
    // The entry for a was released above, so the first play has to load it and records one use.
    // The second finds it in the cache and leaves the count at 1.
    audio.playSoundEffect(a);
    audio.playSoundEffect(a);
    EXPECT_EQ(audio.sounds_cache.at(a)->use_count, 1);
  }
  auto e = audio.sounds_cache.at(a);
  EXPECT_EQ(e->bit_depth, 4);
  EXPECT_NEAR(*audio.getSoundFileLength(a), 0.5, 1e-9);
  // b was unloaded above, and asking for its length does not load it again.
  EXPECT_FALSE(audio.getSoundFileLength(b).has_value());
  EXPECT_THROW(audio.removeSoundFileUsage(dir / "never.wav"), AudioLookupError);
}

TEST_F(AudioTest, PreloadPrintsTheList) {
  std::string a = levelWav("a.wav", 0.1);
  auto out = test::captureStdout([&] { audio.preloadSoundFiles({a}); });
  EXPECT_EQ(out, "preloadSoundFiles! ['" + a + "'] \n");  // console lines end each value with a space
}

TEST_F(AudioTest, UndecodableFilesRaiseTheDecoderErrorWithThePath) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The truncated header is built with an explicit length of 16 because it contains zero bytes,
  // which would otherwise end the string early. It stops right after the "fmt " tag, before the
  // size of that chunk.
  const Case cases[] = {
      {"garbage.wav", "this is not a sound at all, just text"},
      {"empty.wav", ""},
      {"truncated.wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16)},
      {"garbage.ogg", std::string(64, '\x7f')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write(c.name, c.content);
    try {
      audio.loadSoundFile(path);
      ADD_FAILURE() << "decoded";
    } catch (const SoundDecodeError& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find(path), std::string::npos) << msg;
      // The message has to be well over the length of the path, so an error that only names the
      // file does not pass.
      EXPECT_GT(msg.size(), path.size() + 30) << "no decoder error in: " << msg;
    }
    // Playing fails in the same way as loading, and neither attempt leaves a half-made entry in
    // the cache.
    EXPECT_THROW(audio.playSoundEffect(path), SoundDecodeError);
    EXPECT_FALSE(audio.sounds_cache.count(path));
  }
  EXPECT_THROW(audio.loadSoundFile(dir / "missing.wav"), SoundDecodeError);
  // A real file still loads afterwards.
  EXPECT_NO_THROW(audio.loadSoundFile(levelWav("ok.wav", 0.1)));
}

TEST_F(AudioTest, DecodesOtherFormatsSoxWrites) {
  std::string wav = test::soxSine(dir, "s.wav", 0.5);
  std::string ogg = dir / "s.ogg";
  auto r = test::runCommand("sox '" + wav + "' '" + ogg + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  auto e = audio.loadSoundFile(ogg);
  // The length after a trip through Ogg is only held to 0.02 s, where the WAV test above allows
  // 1e-9.
  EXPECT_NEAR(e->length, 0.5, 0.02);
}

TEST_F(AudioTest, PausedEffectEndsLaterByThePauseLength) {
  std::string path = levelWav("two.wav", 2.0);
  int ends = 0;
  auto s = audio.playSoundEffect(path, "sfx", {.end_callback = [&] { ++ends; }});
  // With start at 1000 the end is due at 1002. Pausing at 1001 and resuming at 1004 adds the 3
  // seconds in between, which moves it to 1005.
  EXPECT_DOUBLE_EQ(s->expected_end, clock.t + 2.0);
  double start = clock.t;
  clock.t = start + 1.0;
  audio.update();
  s->pause();
  s->pause();  // a second pause must not move the pause time
  EXPECT_TRUE(Mix_Paused(s->mixer_channel));
  clock.t = start + 4.0;
  // The clock is now past the first end time, 1002, but update() does not retire a paused sound.
  audio.update();
  EXPECT_FALSE(s->stopped);
  s->unpause();
  EXPECT_FALSE(Mix_Paused(s->mixer_channel));
  EXPECT_DOUBLE_EQ(s->expected_end, start + 5.0);
  clock.t = start + 4.99;
  audio.update();
  EXPECT_FALSE(s->stopped);
  // The end time itself counts as over: 4.99 seconds in, the sound is still alive, and at exactly
  // 5.0 it is retired.
  clock.t = start + 5.0;
  audio.update();
  EXPECT_TRUE(s->stopped);
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(audio.playing_sounds.empty());
  EXPECT_TRUE(audio.getPlayer("sfx")->playing_sounds.empty());
  clock.t += 10;
  audio.update();
  s->stop();
  EXPECT_EQ(ends, 1);
}

// Run alone (as ctest runs every test, one process each), SDL starts its tick
// count when the handler opens, so this pause lands in SDL's first
// millisecond, where the mixer used to drop it and keep playing.
TEST(AudioPauseAtStart, PauseRightAfterOpeningHolds) {
  test::EnvVar driver{"SDL_AUDIODRIVER", "dummy"};
  TempDir dir;
  std::vector<int16_t> samples;
  test::appendLevel(samples, 0.1, 8000);
  std::string path = dir / "short.wav";
  test::writeWav(path, samples);
  ManualClock clock;
  AudioHandler audio;
  audio.clock = clock.fn();
  audio.open();
  // Looped, so the 0.1 s sound cannot run out on its channel before the pause is checked.
  auto s = audio.playSoundEffect(path, "sfx", {.loop = true});
  s->pause();
  EXPECT_TRUE(Mix_Paused(s->mixer_channel));
  auto t = audio.playSoundEffect(path, "sfx", {.loop = true});
  audio.pauseAll();
  EXPECT_TRUE(Mix_Paused(t->mixer_channel));
}

TEST_F(AudioTest, EndCallbackRunsOncePerStop) {
  std::string path = levelWav("a.wav", 1.0);
  struct Case {
    const char* name;
    std::function<void(AudioHandler&, std::shared_ptr<SoundEffect>&, ManualClock&)> end;
  };
  // Each entry ends the sound by a different route, and most then call something that could end it
  // a second time. The third moves the clock by exactly the sound's length, 1.0 s.
  const Case cases[] = {
      {"stopped twice", [](auto& a, auto& s, auto&) { s->stop(); s->stop(); a.update(); }},
      {"stopped, then update", [](auto& a, auto& s, auto&) { s->stop(); a.update(); }},
      {"runs to its end", [](auto& a, auto&, auto& c) { c.t += 1.0; a.update(); a.update(); }},
      {"deleted by path", [&](auto& a, auto&, auto&) { a.deleteSound(path); a.update(); }},
      {"player deletes it", [](auto& a, auto& s, auto&) { s->player->deleteSound(s); a.update(); }},
      {"stopAll", [](auto& a, auto&, auto&) { a.stopAll(); a.update(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends = 0;
    auto s = audio.playSoundEffect(path, "sfx", {.end_callback = [&] { ++ends; }});
    // Noted while the sound is still playing, so the channel can be checked after the sound has
    // ended.
    int ch = s->mixer_channel;
    c.end(audio, s, clock);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(s->stopped);
    EXPECT_FALSE(Mix_Playing(ch));
    EXPECT_TRUE(audio.playing_sounds.empty());
  }
}

TEST_F(AudioTest, LoopingEffectNeverStopsByItself) {
  auto s = audio.playSoundEffect(levelWav("a.wav", 0.1), "sfx", {.loop = true});
  clock.t += 3600;
  audio.update();
  EXPECT_FALSE(s->stopped);
  EXPECT_TRUE(Mix_Playing(s->mixer_channel));
}

TEST_F(AudioTest, ResamplesBySpeedOnceAndPicksRoundedFrames) {
  std::string path = dir / "idx.wav";
  // Each frame holds its own index, so reading a frame of the result tells which source frame was
  // picked for it.
  test::writeWav(path, test::indexFrames(1000));
  struct Case {
    double speed;
    std::vector<size_t> first;
    size_t count;
  };
  // Output frame i takes source frame i * speed, rounded with ties to even, and the output stops
  // before that reaches 1000. At speed 1.5, frames 1, 3 and 5 fall on 1.5, 4.5 and 7.5 and pick 2,
  // 4 and 8. Frame 666 picks 999 and frame 667 would pick 1000, hence 667 frames.
  const Case cases[] = {
      {2.0, {0, 2, 4, 6}, 500},
      {1.5, {0, 2, 3, 4, 6, 8}, 667},  // 1.5 and 4.5 round to even
      {0.5, {0, 0, 1, 2, 2, 2, 3}, 1999},  // 999.5 rounds to 1000: past the end
      {3.0, {0, 3, 6}, 334},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    auto a = audio.playSoundEffect(path, "sfx", {.speed = c.speed});
    auto b = audio.playSoundEffect(path, "sfx", {.speed = c.speed});
    EXPECT_EQ(a->sound_object, b->sound_object) << "resampled twice";
    const auto& data = *a->sound_object;
    ASSERT_EQ(data.size(), c.count * 4);
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(test::frameIndexAt(data.bytes(), i), c.first[i]);
    EXPECT_LT(test::frameIndexAt(data.bytes(), c.count - 1), 1000u);
    EXPECT_NEAR(a->getDuration(), double(c.count) / test::kRate, 1e-12);
    audio.stopAll();
  }
  // Eight plays at four speeds leave four resampled copies, one for each speed.
  EXPECT_EQ(audio.sounds_cache.at(path)->speeds.size(), 4u);
  auto plain = audio.playSoundEffect(path);
  EXPECT_EQ(plain->sound_object, audio.sounds_cache.at(path)->object);
  // NaN needs its own case because it compares false with everything, so a plain "speed <= 0" test
  // would let it through.
  for (double bad : {0.0, -1.0, std::nan("")}) EXPECT_THROW(audio.playSoundEffect(path, "sfx", {.speed = bad}), std::invalid_argument);
}

TEST_F(AudioTest, ReleasedEntryKeepsPlayingSoundAlive) {
  std::string path = levelWav("a.wav", 0.5);
  audio.loadSoundFile(path);
  auto s = audio.playSoundEffect(path, "sfx", {.loop = true});
  // The load above gave the entry its single use and playing added none, so one release removes
  // it. From here the sound's own reference has to keep the samples alive, since the mixer reads
  // them through a raw pointer.
  audio.removeSoundFileUsage(path);
  ASSERT_FALSE(audio.sounds_cache.count(path));
  // Gives the mixer time to read from the samples after the cache has let go of them.
  SDL_Delay(30);
  EXPECT_TRUE(Mix_Playing(s->mixer_channel));
  EXPECT_EQ(Mix_GetChunk(s->mixer_channel), s->sound_object->chunk());
  // Loading again decodes afresh; the playing sound is untouched.
  audio.loadSoundFile(path);
  // s still holds the old object, so the new one cannot have been given the same address by
  // chance.
  EXPECT_NE(audio.sounds_cache.at(path)->object, s->sound_object);
  EXPECT_TRUE(Mix_Playing(s->mixer_channel));
}

TEST_F(AudioTest, OutOfChannelsStopsTheNewSoundOnly) {
  std::string path = levelWav("a.wav", 0.5);
  // A count of -1 asks SDL_mixer for the number of channels without changing it.
  int channels = Mix_AllocateChannels(-1);
  std::vector<std::shared_ptr<SoundEffect>> held;
  // Looped, so no channel comes free by itself while the test fills them all.
  for (int i = 0; i < channels; ++i) held.push_back(audio.playSoundEffect(path, "sfx", {.loop = true}));
  int ends = 0;
  std::shared_ptr<SoundEffect> extra;
  auto out = test::captureStdout(
      [&] { extra = audio.playSoundEffect(path, "sfx", {.end_callback = [&] { ++ends; }}); });
  EXPECT_NE(out.find("Cancelled playing, ran out of channels! " + path), std::string::npos) << out;
  EXPECT_TRUE(extra->stopped);
  // The end callback runs even for a sound that never got a channel, so a caller waiting for it is
  // not left hanging. The later update() does not run it again.
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(extra->mixer_channels.empty());
  for (auto& h : held) EXPECT_TRUE(Mix_Playing(h->mixer_channel));
  // Once a channel is freed and the dead sounds retired, playing works again.
  held.front()->stop();
  audio.update();
  auto again = audio.playSoundEffect(path);
  EXPECT_FALSE(again->stopped);
  EXPECT_EQ(ends, 1);
}

TEST_F(AudioTest, StoppingAnOldSoundNeverCutsTheSoundNowOnItsChannel) {
  auto shortOne = audio.playSoundEffect(levelWav("short.wav", 0.02));
  int ch = shortOne->mixer_channel;
  // Only the mixer finishes here. clock.t stands still, so the handler still counts the sound as
  // playing.
  ASSERT_TRUE(waitChannelIdle(ch));
  // The mixer finished it; it is not retired yet (its end time has not come).
  EXPECT_FALSE(shortOne->stopped);
  auto next = audio.playSoundEffect(levelWav("long.wav", 1.0), "sfx", {.loop = true});
  // The rest of the test means something only if the new sound took over the old one's channel.
  ASSERT_EQ(next->mixer_channel, ch);
  // The old handle was started on ch, which now plays another chunk, so neither stopping it nor
  // changing its volume may stop the new sound.
  shortOne->stop();
  shortOne->setVolume(0.0);
  EXPECT_TRUE(Mix_Playing(ch));
  EXPECT_EQ(Mix_GetChunk(ch), next->sound_object->chunk());
}

TEST_F(AudioTest, FindsPlayingSoundsByAttributes) {
  std::string a = levelWav("a.wav", 1.0), b = levelWav("b.wav", 1.0);
  auto sa = audio.playSoundEffect(a);
  auto sb = audio.playSoundEffect(b, "ui");
  auto sp = audio.playSoundEffect(b);
  sp->pause();
  auto m = audio.playMusic(a, "music", {.object_id = "town"});
  struct Case {
    Map attrs;
    std::vector<std::shared_ptr<PlayingSound>> want;
  };
  // All attributes of a case have to match. The pair with player "sfx" finds nothing, as sb plays
  // on "ui" and sp is paused. The integer 1 matches a volume of 1.0, and the piece matches too
  // although its player is at 0.8. An unknown attribute matches nothing and raises no error.
  const Case cases[] = {
      {Map{{"file_name", "a.wav"}}, {sa}},  // the piece has no file_name
      {Map{{"sound_file_path", a}}, {sa, m}},
      {Map{{"object_id", "town"}}, {m}},
      {Map{{"file_name", "b.wav"}}, {sb}},  // paused ones are left out
      {Map{{"file_name", "b.wav"}, {"player", "sfx"}}, {}},
      {Map{{"volume", 1}}, {sa, sb, m}},
      {Map{{"no_such_attribute", 1}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(repr(Value(c.attrs)));
    std::vector<std::shared_ptr<PlayingSound>> got;
    test::captureStdout([&] { got = audio.findPlayingSounds(c.attrs); });
    // Compares the very same objects in the order they were started, so the order of the result is
    // checked too.
    EXPECT_EQ(got, c.want);
  }
  std::shared_ptr<PlayingSound> found;
  auto out = test::captureStdout([&] { found = audio.getPlayingSound(Map{{"object_id", "town"}}); });
  EXPECT_EQ(found, m);
  EXPECT_NE(out.find("sound found!"), std::string::npos);
  out = test::captureStdout([&] { found = audio.getPlayingSound(Map{{"object_id", "nowhere"}}); });
  EXPECT_EQ(found, nullptr);
  EXPECT_NE(out.find("not found."), std::string::npos);
}

TEST_F(AudioTest, PlayersVolumeMuteAndCopies) {
  auto sfx = audio.getPlayer("sfx");
  // Adding a name that exists returns the player already there and ignores the new volume.
  EXPECT_EQ(audio.addPlayer("sfx", 0.1), sfx);
  EXPECT_EQ(sfx->volume, 1.0);
  // Volumes are clamped to the range 0 to 1: 7 becomes 1.0 and -2 becomes 0.0.
  audio.setPlayerVolume("sfx", 7);
  EXPECT_EQ(sfx->volume, 1.0);
  audio.setPlayerVolume("sfx", -2);
  EXPECT_EQ(sfx->volume, 0.0);
  audio.setPlayerVolume("sfx", 0.3);
  audio.mutePlayer("sfx");
  auto copy = audio.copyPlayer("sfx", "voices");
  EXPECT_EQ(copy->volume, 0.3);
  EXPECT_TRUE(copy->muted);
  // The copy took over both volume and mute, and can then be unmuted by its own name.
  audio.toggleMutePlayer("voices");
  EXPECT_FALSE(copy->muted);
  EXPECT_THROW(audio.copyPlayer("nobody", "x"), AudioLookupError);
  audio.setPlayerVolume("nobody", 0.5);  // ignored
  audio.mutePlayer("nobody");
  audio.setMute(true);
  for (auto& p : audio.players) EXPECT_TRUE(p->muted) << p->name;
  EXPECT_TRUE(audio.muted);
  // Playing on an unknown player name creates that player at full volume.
  auto s = audio.playSoundEffect(levelWav("a.wav", 0.2), "fresh");
  EXPECT_EQ(s->player->volume, 1.0);
  EXPECT_EQ(audio.getPlayer("fresh"), s->player);
}

TEST_F(AudioTest, PauseAllAndUnpauseAll) {
  auto a = audio.playSoundEffect(levelWav("a.wav", 1.0));
  auto b = audio.playSoundEffect(levelWav("b.wav", 1.0), "sfx", {.loop = true});
  audio.pauseAll();
  EXPECT_TRUE(a->paused && b->paused);
  EXPECT_TRUE(Mix_Paused(a->mixer_channel) && Mix_Paused(b->mixer_channel));
  // An empty filter asks for every playing sound, so an empty result shows that paused ones are
  // left out. The outer check only wants something printed.
  EXPECT_TRUE(test::captureStdout([&] { EXPECT_TRUE(audio.findPlayingSounds({}).empty()); }).size() > 0);
  clock.t += 5;
  audio.unpauseAll();
  EXPECT_FALSE(a->paused || b->paused);
  EXPECT_FALSE(Mix_Paused(a->mixer_channel));
  EXPECT_DOUBLE_EQ(a->expected_end, clock.t + 1.0);  // started 5 s ago, 1 s long, paused 5 s
}

TEST_F(AudioTest, WithdrawnPlaySoundRaises) {
  // Checked outside the capture, where a failure's message is not swallowed.
  std::optional<std::string> raised;
  std::string out = test::captureStdout([&] {
    try {
      audio.playSound();
    } catch (const std::runtime_error& e) {
      raised = e.what();
    }
  });
  ASSERT_TRUE(raised) << "playSound() returned instead of raising";
  EXPECT_EQ(*raised, "Use of deprecated Audio.playSound()");
  // The message is printed as well as thrown, so it shows up even where the exception is
  // swallowed.
  EXPECT_NE(out.find("Use of deprecated Audio.playSound()"), std::string::npos);
}

TEST_F(AudioTest, SoundsOutliveTheHandlerSafely) {
  std::shared_ptr<SoundEffect> s;
  {
    AudioHandler other;
    other.clock = clock.fn();
    // The fixture's handler is closed first, so that the inner one is the only one open.
    audio.close();
    other.open();
    s = other.playSoundEffect(levelWav("a.wav", 1.0), "sfx", {.loop = true});
  }
  // The handler that started the sound has been destroyed by now, while s keeps the sound itself
  // alive. Each of these calls still has to work, and stop() still marks the sound as stopped.
  s->setVolume(0.2);
  s->pause();
  s->unpause();
  s->stop();
  EXPECT_TRUE(s->stopped);
}

}  // namespace
}  // namespace vantle
