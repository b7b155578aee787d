// Music description files: a VelSON record naming the piece's tracks (files
// beside the description) and its sections.
//
//   id "town"                      -> main track "town-main.<file_type>"
//   tracks [ { file_type "ogg" }  { name "drums" unique "drums" file_type "ogg" volume 0.0 } ]
//   sections [ { name "intro" start 0.0 end 4.0 loop False next "loop" } ... ]
//   start_section "intro"          (optional)
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engineassets/audio/audio_handler.h"
#include "engineassets/audio/music_piece.h"
#include "engineassets/data/value.h"
#include "engineassets/data/velson.h"

namespace vantle {

// A description that lacks a key or holds the wrong kind of value.
class MusicDescriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MusicDescription {
  std::string path;       // the description file
  std::string id;
  std::string main_path;  // main track file
  std::vector<MusicTrackDesc> other_tracks;
  std::optional<std::vector<MusicSectionDesc>> sections;  // nothing when the list is empty
  std::optional<std::string> start_section;
};

// Builds the description from parsed data; track paths are resolved beside
// `path`. Errors name the file.
MusicDescription musicDescriptionFromData(const Map& data, const std::string& path);

// The music variable of a description file: its name without ".mus".
std::string musicVariableOf(const std::string& path);

struct MusicFileOptions {
  std::string player = "music";
  std::optional<std::string> start_section{};  // wins over the file's
  std::optional<double> volume{};
  std::optional<bool> muted{};
  std::optional<double> pan{};
  std::function<void()> end_callback{};
  std::optional<Value> object_id{};  // defaults to the music variable
};

// Plays a described piece through the handler.
std::shared_ptr<MusicPiece> playMusicDescription(AudioHandler& audio, const MusicDescription& desc,
                                                 const MusicFileOptions& opts = {});

// Reads a description file (VelSON).
inline MusicDescription readMusicDescription(const std::string& path) {
  return musicDescriptionFromData(velSON().readDataFile(path), path);
}

// Reads a description file and plays it.
inline std::shared_ptr<MusicPiece> playMusicFile(AudioHandler& audio, const std::string& path,
                                                 const MusicFileOptions& opts = {}) {
  return playMusicDescription(audio, readMusicDescription(path), opts);
}

}  // namespace vantle
