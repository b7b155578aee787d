// The engine's sound system on SDL2_mixer: named players, a cache of decoded
// sound files with use counts, sound effects and (music_piece.h) multi-track
// music pieces.
//
// How the engine drives it (main thread only):
//
//   auto audio = std::make_shared<vantle::AudioHandler>();
//   audio->open();        // before the rest of SDL: starts SDL's audio
//                         // subsystem and opens the mixer (throws AudioError)
//   ...each frame, after the clock tick:
//   audio->update();      // retires finished sounds, moves music sections
//   ...when the loop ends, before SDL_Quit():
//   audio->close();       // halts everything, frees the cache, closes the
//                         // mixer and balances the audio subsystem start
//
// The destructor closes too. Scripts may keep sounds past close(); using them
// then does nothing (their channels are gone) rather than crash.
//
// Time is read through `clock` (seconds, monotonic by default); tests replace
// it to drive time deterministically.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engineassets/data/value.h"

struct Mix_Chunk;

namespace vantle {

class AudioHandler;
class Player;
class MusicPiece;

// The mixer could not be opened.
class AudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A sound file could not be decoded; the message holds the path and the
// decoder's own error.
class SoundDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A name or path that is not there (a KeyError for scripts).
class AudioLookupError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// Decoded samples in the mixer's output format. Shared: the cache, resampled
// speeds, music sections and every playing sound hold it, so releasing a
// cache entry never pulls the data from under a sound that still plays.
class SoundData {
 public:
  // Decodes a file (WAV, OGG, FLAC, ... as the mixer supports) into the
  // mixer's format. Needs an open mixer.
  static std::shared_ptr<SoundData> decode(const std::string& path);
  // Wraps raw samples already in the mixer's format.
  static std::shared_ptr<SoundData> fromBytes(std::vector<uint8_t> bytes);
  ~SoundData();
  SoundData(const SoundData&) = delete;
  SoundData& operator=(const SoundData&) = delete;

  Mix_Chunk* chunk() const { return chunk_; }
  const uint8_t* bytes() const;
  size_t size() const;

 private:
  SoundData() = default;
  Mix_Chunk* chunk_ = nullptr;
  std::vector<uint8_t> owned_;  // samples of cut or resampled sounds
};

// One decoded sound file in the cache.
struct SoundFileEntry {
  std::shared_ptr<SoundData> object;
  int bit_depth = 4;  // bytes per sample frame
  std::string path;
  std::optional<int64_t> use_count;  // nothing: persistent, never released
  std::map<double, std::shared_ptr<SoundData>> speeds;  // resampled on demand
  double length = 0.0;  // seconds
};

struct SoundEffectOptions {
  bool loop = false;
  double volume = 1.0;
  bool muted = false;
  double pan = 0.0;
  double speed = 1.0;
  std::function<void()> end_callback{};
};

// A music section as a description file or caller gives it.
struct MusicSectionDesc {
  std::string name;
  double start = 0.0;
  double end = 0.0;
  bool loop = false;
  std::optional<std::string> next{};
};

// A further track of a music piece; a track without a volume starts silent.
struct MusicTrackDesc {
  std::string name;
  std::string path;
  std::optional<double> volume;
};

struct MusicOptions {
  std::vector<MusicTrackDesc> other_tracks{};
  std::optional<std::vector<MusicSectionDesc>> sections{};  // empty counts as none
  std::optional<std::string> start_section{};
  double volume = 1.0;
  bool muted = false;
  double pan = 0.0;
  std::function<void()> end_callback{};
  Value object_id{};
};

// Section records from data (a list of maps with name, start, end, loop and
// optional next); `where` names the source in error messages.
std::vector<MusicSectionDesc> musicSectionsFromList(const List& sections, const std::string& where);

// What sound effects and music pieces share: the volume and pan model, the
// mixer channels in use, pause and stop.
class PlayingSound : public std::enable_shared_from_this<PlayingSound> {
 public:
  virtual ~PlayingSound();

  std::shared_ptr<Player> player;
  std::string sound_file_path;
  double volume = 1.0;
  bool muted = false;
  double pan = 0.0;  // -1.0 left .. 1.0 right
  std::function<void()> end_callback{};
  std::vector<int> mixer_channels;
  std::shared_ptr<SoundFileEntry> sound_file_cache;
  bool paused = false;
  bool stopped = false;

  void setVolume(double v = 1.0);
  void setPan(double p = 0.0);
  void setMute(bool m = true);
  virtual void setMixerVolume();
  virtual void pause();
  virtual void unpause();
  // Halts the sound's channels and runs the end callback; once per stop.
  virtual void stop();
  virtual void update(double current_time) = 0;

  // Named attribute for findPlayingSounds; nothing when the kind has none.
  virtual std::optional<Value> attribute(const std::string& name) const;
  virtual std::string describe() const;

  // Left and right channel levels at this sound's settings, for a part of it
  // playing at `part_volume` (the sound's volume, or track times piece volume).
  std::pair<double, double> channelLevels(double part_volume) const;

  AudioHandler* handler() const;

 protected:
  PlayingSound() = default;
  void init(const std::shared_ptr<Player>& p, const std::string& path, double vol, bool mute,
            double pan_value, std::function<void()> callback);
  // Starts data on a free channel; -1 when none is free (see ranOutOfChannels).
  int startChannel(const std::shared_ptr<SoundData>& data, bool loop, double part_volume);
  // Reports the missing channel and stops the sound.
  void ranOutOfChannels();
  void haltChannels();
  // Marks stopped and silences without running the callback (mixer closing).
  void abandon();
  friend class AudioHandler;
};

class SoundEffect : public PlayingSound {
 public:
  static std::shared_ptr<SoundEffect> create(const std::shared_ptr<Player>& player,
                                             const std::string& path,
                                             const SoundEffectOptions& opts);

  bool loop = false;
  double speed = 1.0;
  std::string file_name;
  std::shared_ptr<SoundData> sound_object;
  double duration = 0.0;
  int mixer_channel = -1;
  double expected_end = 0.0;
  double paused_at = 0.0;

  double getDuration() const { return duration; }
  void pause() override;
  void unpause() override;
  void update(double current_time) override;
  std::optional<Value> attribute(const std::string& name) const override;
  std::string describe() const override;

 private:
  SoundEffect() = default;
};

class Player : public std::enable_shared_from_this<Player> {
 public:
  Player(AudioHandler* handler, std::string player_name, double vol, bool mute)
      : audiohandler(handler), name(std::move(player_name)), volume(vol), muted(mute) {}

  AudioHandler* audiohandler;  // nothing once the handler is gone
  std::string name;
  double volume;
  bool muted;
  std::vector<std::shared_ptr<PlayingSound>> playing_sounds;

  void setVolume(double v);
  void setMute(bool m = true);
  // The file must be cached already (AudioHandler's play operations see to it).
  std::shared_ptr<SoundEffect> playSoundEffect(const std::string& path,
                                               const SoundEffectOptions& opts = {});
  std::shared_ptr<MusicPiece> playMusic(const std::string& path, const MusicOptions& opts = {});
  // Stops the sound and drops it from this player's and the handler's lists.
  void deleteSound(const std::shared_ptr<PlayingSound>& sound);
};

class AudioHandler {
 public:
  AudioHandler();
  ~AudioHandler();
  AudioHandler(const AudioHandler&) = delete;
  AudioHandler& operator=(const AudioHandler&) = delete;

  void open();
  void close();
  bool isOpen() const { return open_; }

#ifdef _WIN32
  int audio_frequency = 22050;
#else
  int audio_frequency = 44100;
#endif
  int audio_buffer = 128;
  int audio_size = 16;
  double master_volume = 1.0;
  bool muted = false;
  std::vector<std::shared_ptr<Player>> players;
  std::map<std::string, std::shared_ptr<SoundFileEntry>> sounds_cache;
  std::vector<std::shared_ptr<PlayingSound>> playing_sounds;
  std::function<double()> clock;

  std::shared_ptr<Player> getPlayer(const std::string& name) const;
  std::shared_ptr<Player> addPlayer(const std::string& name, double volume = 1.0, bool muted = false);
  std::shared_ptr<Player> copyPlayer(const std::string& copied_name, const std::string& new_name);
  void setPlayerVolume(const std::string& name, double volume);
  void mutePlayer(const std::string& name, bool mute = true);
  void toggleMutePlayer(const std::string& name);
  void setMute(bool mute = true);

  std::shared_ptr<SoundFileEntry> loadSoundFile(const std::string& path, bool persistent = false);
  void preloadSoundFiles(const std::vector<std::string>& paths, bool persistent = false);
  void removeSoundFileUsages(const std::vector<std::string>& paths);
  void removeSoundFileUsage(const std::string& path);
  void unloadSoundFile(const std::string& path);
  std::optional<double> getSoundFileLength(const std::string& path) const;
  // The entry's sound at another speed, resampled once and kept in `speeds`.
  std::shared_ptr<SoundData> soundAtSpeed(SoundFileEntry& entry, double speed);

  std::shared_ptr<SoundEffect> playSoundEffect(const std::string& path,
                                               const std::string& player = "sfx",
                                               const SoundEffectOptions& opts = {});
  std::shared_ptr<MusicPiece> playMusic(const std::string& path, const std::string& player = "music",
                                        const MusicOptions& opts = {});

  std::vector<std::shared_ptr<PlayingSound>> findPlayingSounds(const Map& attributes);
  std::shared_ptr<PlayingSound> getPlayingSound(const Map& attributes);
  void deleteSound(const std::string& path);
  void pauseAll();
  void unpauseAll();
  void stopAll();
  void update();
  [[noreturn]] void playSound();

  double now() const { return clock(); }
  double mixerLatency() const { return double(audio_buffer) / double(audio_frequency); }
  int frameBytes() const { return frame_bytes_; }

  // Channel bookkeeping for playing sounds: a channel belongs to the sound
  // that started it until another takes it over, so a late halt from an old
  // sound never cuts a newer one.
  int claimChannel(const PlayingSound* owner, Mix_Chunk* chunk, bool loop, double left, double right);
  void applyLevels(const PlayingSound* owner, int channel, double left, double right);
  void haltChannel(const PlayingSound* owner, int channel);
  void pauseChannel(const PlayingSound* owner, int channel);
  void resumeChannel(const PlayingSound* owner, int channel);
  bool ownsChannel(const PlayingSound* owner, int channel) const;
  void forgetOwner(const PlayingSound* owner);

  void track(const std::shared_ptr<PlayingSound>& sound);

  // Holds the mixer between buffers, so that several channels started inside
  // begin on the same sample (the tracks of a piece keep time).
  class Hold {
   public:
    explicit Hold(const AudioHandler* h);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    uint32_t device_ = 0;
  };

 private:
  std::shared_ptr<Player> requirePlayer(const std::string& name);
  bool open_ = false;
  int frame_bytes_ = 4;
  uint32_t mixer_device_ = 0;  // the SDL audio device the mixer opened
  std::vector<const PlayingSound*> channel_owners_;
};

}  // namespace vantle
