#include "engineassets/audio/music_file.h"

#include <filesystem>

namespace vantle {

namespace {

const Value& need(const Map& m, const char* key, const std::string& where) {
  const Value* v = m.find(Key(key));
  if (!v) throw MusicDescriptionError(where + " has no \"" + key + "\"");
  return *v;
}

const std::string& needText(const Map& m, const char* key, const std::string& where) {
  const Value& v = need(m, key, where);
  if (!v.isText()) throw MusicDescriptionError(where + ": \"" + key + "\" must be a text, not " + v.typeName());
  return v.asText();
}

}  // namespace

std::string musicVariableOf(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mus") == 0) name.resize(name.size() - 4);
  return name;
}

MusicDescription musicDescriptionFromData(const Map& data, const std::string& path) {
  const std::string where = "Music description " + path;
  MusicDescription d;
  d.path = path;
  d.id = needText(data, "id", where);
  const Value& tracks = need(data, "tracks", where);
  const Value& sections = need(data, "sections", where);
  if (!tracks.isList()) throw MusicDescriptionError(where + ": \"tracks\" must be a list");
  if (tracks.asList().empty()) throw MusicDescriptionError(where + ": \"tracks\" needs the main track");
  if (!sections.isList()) throw MusicDescriptionError(where + ": \"sections\" must be a list");

  auto folder = std::filesystem::path(path).parent_path();
  auto beside = [&](const std::string& file) { return (folder / file).string(); };
  const auto& list = tracks.asList();
  for (size_t i = 0; i < list.size(); ++i) {
    std::string at = where + ": track " + std::to_string(i);
    if (!list[i].isMap()) throw MusicDescriptionError(at + " is not a record");
    const Map& t = list[i].asMap();
    const std::string& type = needText(t, "file_type", at);
    if (i == 0) {
      d.main_path = beside(d.id + "-main." + type);
      continue;
    }
    MusicTrackDesc desc;
    desc.name = needText(t, "name", at);
    desc.path = beside(d.id + "-" + needText(t, "unique", at) + "." + type);
    if (const Value* v = t.find(Key("volume")); v && !v->isNone()) {
      if (!v->isNumber()) throw MusicDescriptionError(at + ": \"volume\" must be a number");
      desc.volume = v->asNumber();
    }
    d.other_tracks.push_back(std::move(desc));
  }
  try {
    auto secs = musicSectionsFromList(sections.asList(), where);
    if (!secs.empty()) d.sections = std::move(secs);
  } catch (const std::invalid_argument& e) {
    throw MusicDescriptionError(e.what());
  }
  if (const Value* s = data.find(Key("start_section")); s && !s->isNone()) {
    if (!s->isText()) throw MusicDescriptionError(where + ": \"start_section\" must be a text");
    if (!s->asText().empty()) d.start_section = s->asText();
  }
  return d;
}

std::shared_ptr<MusicPiece> playMusicDescription(AudioHandler& audio, const MusicDescription& desc,
                                                 const MusicFileOptions& opts) {
  MusicOptions m;
  m.other_tracks = desc.other_tracks;
  m.sections = desc.sections;
  m.start_section = opts.start_section ? opts.start_section : desc.start_section;
  if (opts.volume) m.volume = *opts.volume;
  if (opts.muted) m.muted = *opts.muted;
  if (opts.pan) m.pan = *opts.pan;
  m.end_callback = opts.end_callback;
  m.object_id = opts.object_id ? *opts.object_id : Value(musicVariableOf(desc.path));
  return audio.playMusic(desc.main_path, opts.player, m);
}

}  // namespace vantle
