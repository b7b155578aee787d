// A music piece: synchronised tracks (the main one and optional layers) on
// their own channels, optionally cut into named sections that play once or
// loop, with a queue of sections to move to at the end of a section or of a
// loop pass. The handler's update() drives the section changes.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engineassets/audio/audio_handler.h"

namespace vantle {

struct MusicTrack {
  std::string name;
  std::shared_ptr<SoundFileEntry> sound;
  double volume = 1.0;
  // Section name to the part of this track cut for it; nothing without sections.
  std::optional<std::map<std::string, std::shared_ptr<SoundData>>> sections;
  int mixer_channel = -1;
};

struct MusicSection {
  std::string name;
  bool loop = false;
  double start = 0.0;
  double duration = 0.0;
  double file_duration = 0.0;
  std::optional<std::string> next;
};

class MusicPiece : public PlayingSound {
 public:
  static constexpr double SINGLE_FRAME = 1.0 / 60.0;

  static std::shared_ptr<MusicPiece> create(const std::shared_ptr<Player>& player,
                                            const std::string& path, const MusicOptions& opts);

  double init_time = 0.0;
  Value object_id;
  std::vector<MusicTrack> tracks;
  std::optional<std::vector<MusicSection>> sections;
  std::string current_section;
  std::deque<std::pair<std::string, std::optional<bool>>> section_queue;
  std::optional<double> section_playback_started;
  bool looping = false;
  int64_t last_loop = 0;
  double duration = 0.0;
  double paused_at = 0.0;

  void play();
  void playSection(const std::string& name, std::optional<bool> loop = std::nullopt);
  void queueSection(const std::string& name, std::optional<bool> loop = std::nullopt);
  void clearQueue() { section_queue.clear(); }
  void setSectionLoop(const std::string& name, bool loop = true);
  void setSectionNext(const std::string& name, std::optional<std::string> next);
  void setTrackVolume(const std::string& name, std::optional<double> volume = std::nullopt);
  std::optional<double> getTrackVolume(const std::string& name) const;
  double getDuration();
  double getPlaybackPosition() const;
  void setPlaybackPosition(double, std::optional<std::string> = std::nullopt) {}

  MusicSection& section(const std::string& name);
  const MusicSection* findSection(const std::string& name) const;
  MusicTrack* findTrack(const std::string& name);

  void setMixerVolume() override;
  void pause() override;
  void unpause() override;
  void stop() override;
  void update(double current_time) override;
  std::optional<Value> attribute(const std::string& name) const override;
  std::string describe() const override;

 private:
  MusicPiece() = default;
  bool startTrack(MusicTrack& track, const std::shared_ptr<SoundData>& data, bool loop);
  // Halts the current channels and starts every track together; false (and
  // the piece stopped) when a track found no channel.
  bool startTracks(const std::string* section_name, bool loop);
  void resetChannels();
  double positionAt(double time) const;
  bool started_once_ = false;
};

}  // namespace vantle
