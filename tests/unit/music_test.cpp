// Music pieces and music description files on the real mixer (SDL's dummy
// driver), with time driven by hand.
#include "engineassets/audio/music_piece.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cmath>

#include "engineassets/audio/music_file.h"
#include "unit/audio_support.h"

namespace vantle {
namespace {

using test::ManualClock;
using test::TempDir;
// The piece treats a section as over once the clock is within this one frame of its end, so the
// tests place the clock around end - F and not around the end itself.
constexpr double F = MusicPiece::SINGLE_FRAME;

// The fixture's members are built in the order they are declared and destroyed in reverse. The
// driver variable is therefore set before the handler exists, and the clock and the folder outlive
// the handler that uses them. Keep the handler after these three when adding members.
class MusicTest : public ::testing::Test {
 protected:
  // The clock goes in before the device is opened, so times the handler takes from then on follow
  // clock.t. The latency is read after open() and is the offset the tests expect between a play
  // call and the start of a section.
  void SetUp() override {
    audio.clock = clock.fn();
    audio.open();
    latency = audio.mixerLatency();
  }

  // A track whose every frame carries its index.
  std::string indexTrack(const std::string& name, double seconds) {
    std::string path = dir / name;
    // The frame count is cut down to a whole number: 6.0 seconds gives 6 * 44100 = 264600 frames,
    // numbered from 0. A test can then tell from a frame's content where in the file it was cut.
    test::writeWav(path, test::indexFrames(size_t(seconds * test::kRate)));
    return path;
  }

  // Builds the three-section piece most tests start from. The intro names "loop" as its next
  // section, the loop repeats by itself, and the outro has no section leading to it, so it plays
  // only when a test asks for it by name.
  std::shared_ptr<MusicPiece> introLoop(std::function<void()> on_end = {}) {
    MusicOptions o;
    o.sections = std::vector<MusicSectionDesc>{{"intro", 0.0, 2.0, false, "loop"},
                                               {"loop", 2.0, 4.0, true, std::nullopt},
                                               {"outro", 4.0, 5.0, false, std::nullopt}};
    o.end_callback = std::move(on_end);
    std::shared_ptr<MusicPiece> m;
    // Starting a piece with sections prints a SECTIONS line, which is captured here to keep it out
    // of the test output.
    test::captureStdout([&] { m = audio.playMusic(indexTrack("song.wav", 6.0), "music", o); });
    return m;
  }

  test::EnvVar driver{"SDL_AUDIODRIVER", "dummy"};
  TempDir dir;
  ManualClock clock;
  AudioHandler audio;
  double latency = 0;
};

TEST_F(MusicTest, IntroPlaysOnceThenTheLoopRepeatsUntilStopped) {
  int ends = 0;
  double t0 = clock.t;
  auto m = introLoop([&] { ++ends; });
  EXPECT_EQ(m->current_section, "intro");
  // The intro's next section is queued as soon as the intro starts, not when it ends.
  ASSERT_EQ(m->section_queue.size(), 1u);
  // The start time lies one mixer latency ahead of the clock, because sound handed over now is
  // heard that much later. The section end below is counted from this time, not from t0.
  EXPECT_DOUBLE_EQ(*m->section_playback_started, t0 + latency);
  ASSERT_EQ(m->mixer_channels.size(), 1u);
  EXPECT_TRUE(Mix_Playing(m->mixer_channels[0]));

  double intro_end = t0 + latency + 2.0;
  // The two clock values sit one millisecond either side of the switching point. At 1.999 seconds
  // less a frame the intro must still hold, and at 2.001 less a frame the loop must have taken
  // over.
  clock.t = intro_end - F - 0.001;
  audio.update();
  EXPECT_EQ(m->current_section, "intro");
  clock.t = intro_end - F + 0.001;
  audio.update();
  EXPECT_EQ(m->current_section, "loop");
  EXPECT_TRUE(m->looping);
  EXPECT_TRUE(m->section_queue.empty());
  ASSERT_EQ(m->mixer_channels.size(), 1u);
  EXPECT_TRUE(Mix_Playing(m->mixer_channels[0]));
  // The loop plays on through many passes.
  for (int i = 0; i < 50; ++i) {
    clock.t += 0.25;
    audio.update();
  }
  EXPECT_EQ(m->current_section, "loop");
  EXPECT_FALSE(m->stopped);
  // Stopping is repeatable: the second call finds the piece already stopped and must not run the
  // end callback again, so the count below stays at 1.
  m->stop();
  m->stop();
  audio.update();
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(audio.playing_sounds.empty());
}

TEST_F(MusicTest, QueuedSectionWaitsForTheEndOfTheCurrentPass) {
  struct Case {
    const char* name;
    double queued_at;  // seconds into the loop section
  };
  const Case cases[] = {{"first pass", 0.5}, {"after several passes", 7.5}, {"late in a pass", 1.9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = introLoop();
    // The intro has left "loop" in the queue. It is cleared before the loop is started by hand, so
    // that the outro is the one section waiting later in the case.
    m->clearQueue();
    m->playSection("loop");
    // Pass boundaries are counted from this time, which playSection has just set anew. The value
    // is copied because the switch to the outro replaces it.
    double started = *m->section_playback_started;
    // Frames tick by while nothing is queued.
    for (clock.t = started; clock.t < started + c.queued_at; clock.t += F) audio.update();
    m->queueSection("outro");
    audio.update();
    // Rounds the time since the start up to the next multiple of the two-second pass. Queued at
    // about 7.5 seconds, 7.5 / 2 = 3.75 rounds up to 4, so the switch is due 8 seconds after the
    // start; queued at 0.5 it is due at 2.
    double pass_end = started + std::ceil((clock.t - started) / 2.0) * 2.0;
    // Less than a frame before the end of the pass, the update above may rightly have switched
    // already, so the check is made only when more time than that is left.
    if (pass_end - clock.t > F) {
      EXPECT_EQ(m->current_section, "loop") << "switched at once";
    }
    // The limit of 20 seconds ends the wait if the switch never comes, so the checks below fail
    // instead of the test hanging.
    while (m->current_section == "loop" && clock.t < started + 20) {
      clock.t += F;
      audio.update();
    }
    EXPECT_EQ(m->current_section, "outro");
    // Two frames of slack are allowed: the clock moves in whole frames, and the switch itself may
    // come up to a frame before the end.
    EXPECT_NEAR(clock.t, pass_end, 2 * F);
    EXPECT_FALSE(m->looping);
    // The outro ends the piece, since nothing follows it.
    clock.t = *m->section_playback_started + 1.0 - F;
    audio.update();
    EXPECT_TRUE(m->stopped);
  }
}

TEST_F(MusicTest, SectionsAreCutAtWholeFramesOfEveryTrack) {
  MusicOptions o;
  // The first layer asks for volume 0.0 and the second gives none. Both read back as 0.0 below, so
  // a layer without a volume starts silent.
  o.other_tracks = {{"layer", indexTrack("layer.wav", 3.0), 0.0}, {"pad", indexTrack("pad.wav", 3.0), std::nullopt}};
  o.sections = std::vector<MusicSectionDesc>{{"a", 0.0, 0.25, true}, {"b", 0.25, 1.00001, false},
                                             {"tail", 2.5, 9.0, false}};
  std::shared_ptr<MusicPiece> m;
  // Here the captured text is kept, since the printed form of the sections is checked as well.
  auto out = test::captureStdout([&] { m = audio.playMusic(indexTrack("main.wav", 3.0), "music", o); });
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // output begins with the text.
  EXPECT_EQ(out.rfind("SECTIONS [{'name': 'a', 'start': 0.0, 'end': 0.25, 'loop': True, 'next': None}", 0), 0u)
      << out;
  ASSERT_EQ(m->tracks.size(), 3u);
  EXPECT_EQ(m->tracks[0].name, "main");
  EXPECT_EQ(m->getTrackVolume("layer"), 0.0);
  EXPECT_EQ(m->getTrackVolume("pad"), 0.0);
  EXPECT_FALSE(m->getTrackVolume("nope").has_value());
  for (const auto& t : m->tracks) {
    SCOPED_TRACE(t.name);
    const auto& b = *t.sections->at("b");
    // Four bytes make one frame. Section "b" starts at 0.25 * 44100 = 11025 and ends at 1.00001 *
    // 44100 = 44100.441, cut to 44100. It holds frames 11025 to 44099, which is 33075 in all, and
    // the same in each track, so the layers stay in step.
    ASSERT_EQ(b.size() / 4, size_t(44100) - 11025);
    EXPECT_EQ(test::frameIndexAt(b.bytes(), 0), 11025u);
    EXPECT_EQ(test::frameIndexAt(b.bytes(), b.size() / 4 - 1), 44099u);
    // A section past the end of the file keeps what there is.
    EXPECT_EQ(t.sections->at("tail")->size() / 4, size_t(3 * 44100 - 110250));
  }
  // The duration keeps the times as described, 0.75001 seconds, while file_duration is the length
  // of the audio really cut, 33075 / 44100 = 0.75.
  EXPECT_DOUBLE_EQ(m->section("b").duration, 1.00001 - 0.25);
  EXPECT_NEAR(m->section("b").file_duration, 33075.0 / 44100, 1e-12);
  // All three tracks play together, each on its own channel.
  EXPECT_EQ(m->mixer_channels.size(), 3u);
  for (const auto& t : m->tracks) EXPECT_TRUE(Mix_Playing(t.mixer_channel));
  // Each track is one more use of its file.
  EXPECT_EQ(audio.sounds_cache.at(dir / "main.wav")->use_count, 2);
  EXPECT_EQ(audio.sounds_cache.at(dir / "layer.wav")->use_count, 1);
}

TEST_F(MusicTest, PlaybackPosition) {
  MusicOptions o;
  o.sections = std::vector<MusicSectionDesc>{{"intro", 2.0, 4.0, false}, {"loop", 4.0, 12.0, true}};
  std::shared_ptr<MusicPiece> m;
  test::captureStdout([&] { m = audio.playMusic(indexTrack("long.wav", 12.0), "music", o); });
  // Reads the start time afresh at each call, so the same helper still works after playSection has
  // moved it.
  auto at = [&](double since_start) {
    clock.t = *m->section_playback_started + since_start;
    return m->getPlaybackPosition();
  };
  // Positions are places in the file, not in the section: the intro starts at 2.0, so 1.5 seconds
  // in gives 3.5.
  EXPECT_NEAR(at(1.5), 3.5, 1e-9);
  m->playSection("loop");
  // The loop covers 4.0 to 12.0, a pass of 8 seconds. After 20 seconds two passes are done and 4
  // seconds of the third, so the position is 4.0 + 4 = 8.0.
  EXPECT_NEAR(at(20.0), 8.0, 1e-9);
  EXPECT_NEAR(at(3.0), 7.0, 1e-9);
  {
    SCOPED_TRACE("a pause of 10 seconds leaves the position where it was");
    // Five seconds into the loop is position 9.0. It must read the same during the pause and right
    // after it, then 10.0 one second later, so the paused time is not counted.
    double before = at(5.0);
    m->pause();
    clock.t += 10;
    EXPECT_NEAR(m->getPlaybackPosition(), before, 1e-9);
    m->unpause();
    EXPECT_NEAR(m->getPlaybackPosition(), before, 1e-9);
    clock.t += 1;
    EXPECT_NEAR(m->getPlaybackPosition(), before + 1, 1e-9);
  }
  m->stop();
  EXPECT_EQ(m->getPlaybackPosition(), 0.0);

  auto plain = audio.playMusic(indexTrack("plain.wav", 3.0));
  clock.t = *plain->section_playback_started + 1.25;
  EXPECT_NEAR(plain->getPlaybackPosition(), 1.25, 1e-9);
  plain->setPlaybackPosition(0.0);  // has no effect
  EXPECT_NEAR(plain->getPlaybackPosition(), 1.25, 1e-9);
}

TEST_F(MusicTest, PieceWithoutSectionsStopsWithinAFrameOfItsEnd) {
  int ends = 0;
  auto m = audio.playMusic(indexTrack("three.wav", 3.0), "music", {.end_callback = [&] { ++ends; }});
  EXPECT_DOUBLE_EQ(m->getDuration(), 3.0);
  double started = *m->section_playback_started;
  // One millisecond before the last frame the piece must still play. At exactly one frame before
  // the end it must stop, so the limit itself counts as the end.
  clock.t = started + 3.0 - F - 0.001;
  audio.update();
  EXPECT_FALSE(m->stopped);
  clock.t = started + 3.0 - F;
  audio.update();
  EXPECT_TRUE(m->stopped);
  EXPECT_EQ(ends, 1);
}

TEST_F(MusicTest, PausedPieceHoldsItsSection) {
  auto m = introLoop();
  double started = *m->section_playback_started;
  clock.t = started + 1.0;
  m->pause();
  EXPECT_TRUE(Mix_Paused(m->mixer_channels[0]));
  clock.t += 30;
  // By this time the intro would be long over, so an update that ignored the pause would move on
  // to the loop.
  audio.update();
  EXPECT_EQ(m->current_section, "intro");
  m->unpause();
  // Unpausing moves the start time forward by the length of the pause. The intro's end moves with
  // it, to 32 seconds after the first start, which is where the next update is placed.
  EXPECT_DOUBLE_EQ(*m->section_playback_started, started + 30);
  clock.t = started + 30 + 2.0 - F;
  audio.update();
  EXPECT_EQ(m->current_section, "loop");
}

TEST_F(MusicTest, TrackVolumeChangesKeepTheTrackPlaying) {
  MusicOptions o;
  o.other_tracks = {{"layer", indexTrack("layer.wav", 2.0), 0.0}};
  auto m = audio.playMusic(indexTrack("main.wav", 2.0), "music", o);
  // A layer at volume 0.0 still plays on a channel of its own. Raising its volume must keep that
  // channel, since starting the layer again would put it out of step with the main track.
  int ch = m->findTrack("layer")->mixer_channel;
  ASSERT_TRUE(Mix_Playing(ch));
  m->setTrackVolume("layer", 1.0);
  m->setTrackVolume("nothing", 1.0);  // ignored
  EXPECT_EQ(m->getTrackVolume("layer"), 1.0);
  EXPECT_EQ(m->findTrack("layer")->mixer_channel, ch);
  EXPECT_TRUE(Mix_Playing(ch));
}

TEST_F(MusicTest, BadSectionNamesAreLookupErrors) {
  auto m = introLoop();
  EXPECT_THROW(m->playSection("bridge"), AudioLookupError);
  EXPECT_THROW(m->queueSection("bridge"), AudioLookupError);
  EXPECT_THROW(m->setSectionLoop("bridge"), AudioLookupError);
  // Both names are looked up: this call fails on the section being changed and the next one on the
  // section it should lead to.
  EXPECT_THROW(m->setSectionNext("bridge", "loop"), AudioLookupError);
  EXPECT_THROW(m->setSectionNext("intro", "bridge"), AudioLookupError);
  // An empty name is not looked up but clears the next section.
  m->setSectionNext("intro", "");
  EXPECT_FALSE(m->section("intro").next.has_value());
  m->setSectionLoop("outro");
  EXPECT_TRUE(m->section("outro").loop);

  std::string path = indexTrack("x.wav", 1.0);
  auto play = [&](std::vector<MusicSectionDesc> secs, std::optional<std::string> start = std::nullopt) {
    MusicOptions o;
    o.sections = std::move(secs);
    o.start_section = std::move(start);
    audio.playMusic(path, "music", o);
  };
  // A start section must be one of those described, and so must the next section of each, as the
  // following line shows. Both are refused when the piece is created, not when playback reaches
  // them.
  EXPECT_THROW(play({{"a", 0.0, 0.5, true}}, "b"), AudioLookupError);
  EXPECT_THROW(play({{"a", 0.0, 0.5, true, "b"}}), AudioLookupError);
  // A section that ends where it starts has no audio to play or repeat, so it is refused as a bad
  // argument and not as a failed lookup.
  EXPECT_THROW(play({{"a", 0.5, 0.5, true}}), std::invalid_argument);
}

TEST_F(MusicTest, TrackWithoutAChannelStopsThePieceForGood) {
  std::string fill = indexTrack("fill.wav", 1.0);
  // Passing -1 asks SDL_mixer for the number of channels without changing it.
  int channels = Mix_AllocateChannels(-1);
  // Looping effects never free their channels, so exactly one is left. The main track takes it and
  // the first layer finds none.
  for (int i = 0; i < channels - 1; ++i) audio.playSoundEffect(fill, "sfx", {.loop = true});
  MusicOptions o;
  o.other_tracks = {{"layer", indexTrack("layer.wav", 1.0), 1.0}, {"pad", indexTrack("pad.wav", 1.0), 1.0}};
  int ends = 0;
  o.end_callback = [&] { ++ends; };
  std::shared_ptr<MusicPiece> m;
  auto out = test::captureStdout([&] { m = audio.playMusic(indexTrack("main.wav", 1.0), "music", o); });
  EXPECT_NE(out.find("Cancelled playing, ran out of channels!"), std::string::npos);
  EXPECT_TRUE(m->stopped);
  // Giving up counts as an end: the callback runs once during playMusic, and the update further
  // down must not run it a second time.
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(m->mixer_channels.empty());
  EXPECT_FALSE(Mix_Playing(channels - 1)) << "the track that did start was not halted";
  audio.update();
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(audio.playing_sounds.size(), size_t(channels - 1));
}

TEST_F(MusicTest, StopAllKeepsALoopingSectionFromComingBack) {
  auto m = introLoop();
  audio.stopAll();
  // Ten seconds is well past the end of the intro, with the loop queued behind it, so a piece that
  // was merely silenced would start the loop in this update.
  clock.t += 10;
  audio.update();
  EXPECT_TRUE(m->stopped);
  EXPECT_TRUE(m->mixer_channels.empty());
  EXPECT_TRUE(audio.playing_sounds.empty());
}

// ---------------------------------------------------------------- descriptions

Map townData() {
  // A valid description that tests copy and then alter. The main track comes first, the layers
  // carry a "unique" part for their file names, and the last section has an empty next.
  return Map{{"id", "town"},
             {"tracks", List{Map{{"name", "main"}, {"file_type", "wav"}},
                             Map{{"name", "drums"}, {"unique", "dr"}, {"file_type", "wav"}, {"volume", 0.0}},
                             Map{{"name", "bells"}, {"unique", "b"}, {"file_type", "ogg"}, {"volume", 0.5}}}},
             {"sections", List{Map{{"name", "intro"}, {"start", 0.0}, {"end", 1.0}, {"loop", false}, {"next", "loop"}},
                               Map{{"name", "loop"}, {"start", 1.0}, {"end", 2.0}, {"loop", true}, {"next", ""}}}},
             {"start_section", "loop"}};
}

TEST(MusicDescription, ReadsTracksSectionsAndStartSection) {
  auto d = musicDescriptionFromData(townData(), "/game/overworld25/music/town.mus");
  EXPECT_EQ(d.id, "town");
  // File names are built from the piece, the track and the file type, in the folder of the
  // description. A layer adds its "unique" value and not its name, so "drums" becomes town-dr.wav.
  EXPECT_EQ(d.main_path, "/game/overworld25/music/town-main.wav");
  ASSERT_EQ(d.other_tracks.size(), 2u);
  EXPECT_EQ(d.other_tracks[0].name, "drums");
  EXPECT_EQ(d.other_tracks[0].path, "/game/overworld25/music/town-dr.wav");
  EXPECT_EQ(d.other_tracks[0].volume, 0.0);
  EXPECT_EQ(d.other_tracks[1].path, "/game/overworld25/music/town-b.ogg");
  ASSERT_TRUE(d.sections.has_value());
  ASSERT_EQ(d.sections->size(), 2u);
  EXPECT_EQ((*d.sections)[0].next, "loop");
  EXPECT_FALSE((*d.sections)[1].next.has_value()) << "an empty next means none";
  EXPECT_TRUE((*d.sections)[1].loop);
  EXPECT_EQ(d.start_section, "loop");
  EXPECT_EQ(musicVariableOf("/game/overworld25/music/town.mus"), "town");

  Map none = townData();
  // An empty section list means a piece without sections. The key itself must still be there, as
  // the "no sections" case further down shows.
  none.set("sections", List{});
  none.erase("start_section");
  auto plain = musicDescriptionFromData(none, "town.mus");
  EXPECT_FALSE(plain.sections.has_value());
  EXPECT_FALSE(plain.start_section.has_value());
}

TEST(MusicDescription, BadDescriptionsNameTheFile) {
  struct Case {
    const char* name;
    std::function<void(Map&)> spoil;
    const char* says;
  };
  const Case cases[] = {
      {"no id", [](Map& m) { m.erase("id"); }, "\"id\""},
      {"no tracks", [](Map& m) { m.erase("tracks"); }, "\"tracks\""},
      {"no sections", [](Map& m) { m.erase("sections"); }, "\"sections\""},
      {"id not a text", [](Map& m) { m.set("id", 5); }, "\"id\""},
      {"tracks not a list", [](Map& m) { m.set("tracks", "x"); }, "\"tracks\""},
      {"no main track", [](Map& m) { m.set("tracks", List{}); }, "main track"},
      {"main without file type", [](Map& m) { m.set("tracks", List{Map{{"name", "main"}}}); }, "\"file_type\""},
      {"layer without unique",
       [](Map& m) { m.set("tracks", List{Map{{"file_type", "wav"}}, Map{{"name", "x"}, {"file_type", "wav"}}}); },
       "\"unique\""},
      {"section without end", [](Map& m) { m.set("sections", List{Map{{"name", "a"}, {"start", 0.0}}}); }, "\"end\""},
      {"section not a record", [](Map& m) { m.set("sections", List{Value(3)}); }, "not a record"},
      // The tracks are cut at these times; inf and nan cut nowhere.
      {"section ends at inf",
       [](Map& m) { m.set("sections", List{Map{{"name", "a"}, {"start", 0.0}, {"end", HUGE_VAL}}}); },
       "finite numbers"},
      {"section starts at nan",
       [](Map& m) { m.set("sections", List{Map{{"name", "a"}, {"start", std::nan("")}, {"end", 1.0}}}); },
       "finite numbers"},
  };
  // Each case spoils a fresh copy of the valid data, so the error can come only from that one
  // change. The message must name both the file and the fault.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Map data = townData();
    c.spoil(data);
    try {
      musicDescriptionFromData(data, "/game/music/town.mus");
      ADD_FAILURE() << "accepted";
    } catch (const MusicDescriptionError& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find("/game/music/town.mus"), std::string::npos) << msg;
      EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
    }
  }
}

TEST_F(MusicTest, DescribedPiecePlaysWithItsLayersAndSections) {
  test::writeWav(dir / "town-main.wav", test::indexFrames(2 * 44100));
  test::writeWav(dir / "town-dr.wav", test::indexFrames(2 * 44100));
  test::writeWav(dir / "town-b.wav", test::indexFrames(2 * 44100));
  Map data = townData();
  // The bells are described as ogg, but the file written above is a wav, so the type is changed to
  // make the path match.
  data["tracks"].asList()[2].asMap().set("file_type", "wav");
  auto desc = musicDescriptionFromData(data, dir / "town.mus");
  std::shared_ptr<MusicPiece> m;
  test::captureStdout([&] { m = playMusicDescription(audio, desc, {.volume = 0.5}); });
  EXPECT_EQ(m->current_section, "loop") << "the file's start section";
  EXPECT_EQ(m->object_id, Value("town"));
  EXPECT_EQ(m->volume, 0.5);
  EXPECT_EQ(m->player->name, "music");
  EXPECT_EQ(m->getTrackVolume("drums"), 0.0);
  EXPECT_EQ(m->getTrackVolume("bells"), 0.5);
  EXPECT_EQ(m->mixer_channels.size(), 3u);
  test::captureStdout([&] { m = playMusicDescription(audio, desc, {.player = "alt", .start_section = "intro"}); });
  EXPECT_EQ(m->current_section, "intro") << "the caller's start section wins";
  EXPECT_EQ(m->player->name, "alt");
  // A missing track file is the decoder's error, naming the file.
  std::filesystem::remove(dir / "town-b.wav");
  // The file has been decoded before, so it is dropped from the handler as well as from the disk;
  // otherwise the copy in memory could be played and no error would come.
  audio.unloadSoundFile(dir / "town-b.wav");
  try {
    playMusicDescription(audio, desc);
    ADD_FAILURE() << "played without a track file";
  } catch (const SoundDecodeError& e) {
    EXPECT_NE(std::string(e.what()).find("town-b.wav"), std::string::npos);
  }
}

TEST_F(MusicTest, DescriptionFilesAreReadAndPlayed) {
  test::writeWav(dir / "cave-main.wav", test::indexFrames(2 * 44100));
  test::writeWav(dir / "cave-drips.wav", test::indexFrames(2 * 44100));
  // The main track has no name here and its file is still cave-main.wav, so the "main" part does
  // not depend on the description.
  const std::string tracks =
      "tracks [\n\t{\n\t\tfile_type \"wav\"\n\t}\n\t{\n\t\tname \"drips\"\n\t\tunique \"drips\"\n"
      "\t\tfile_type \"wav\"\n\t\tvolume 0.5\n\t}\n]\n";
  const std::string sections =
      "sections [\n\t{\n\t\tname \"a\"\n\t\tstart 0.0\n\t\tend 1.0\n\t\tloop True\n\t}\n]\n";
  std::string good = dir.write("cave.mus", "id \"cave\"\n" + tracks + sections);
  std::shared_ptr<MusicPiece> m;
  test::captureStdout([&] { m = playMusicFile(audio, good); });
  EXPECT_EQ(m->object_id, Value("cave"));
  EXPECT_EQ(m->current_section, "a");
  EXPECT_EQ(m->getTrackVolume("drips"), 0.5);
  EXPECT_EQ(m->sound_file_path, dir / "cave-main.wav");

  // The same text without its sections. The error must carry the path of the file as well as the
  // missing key, which shows that playMusicFile passes the path on to the description reader.
  std::string no_sections = dir.write("bare.mus", "id \"cave\"\n" + tracks);
  try {
    playMusicFile(audio, no_sections);
    ADD_FAILURE() << "played";
  } catch (const MusicDescriptionError& e) {
    EXPECT_NE(std::string(e.what()).find(no_sections), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("\"sections\""), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vantle
