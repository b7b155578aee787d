// Music description files and section lists: what a piece's data says,
// checked and turned into the handler's descriptions. No audio is touched
// here, so the reading can be tried on any data.
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "engineassets/audio/music_file.h"

namespace vantle {

// Turns each record into a description, in list order, and throws std::invalid_argument at the
// first bad one. Whether a section ends after it starts is left to MusicPiece::create.
std::vector<MusicSectionDesc> musicSectionsFromList(const List& sections, const std::string& where) {
  std::vector<MusicSectionDesc> out;
  size_t i = 0;
  for (const auto& item : sections) {
    // Until the name is known, errors point to the record by its position, counted from zero.
    std::string at = where + ": section " + std::to_string(i++);
    if (!item.isMap()) throw std::invalid_argument(at + " is not a record");
    const Map& m = item.asMap();
    auto need = [&](const char* key) -> const Value& {
      const Value* v = m.find(Key(key));
      if (!v) throw std::invalid_argument(at + " has no \"" + key + "\"");
      return *v;
    };
    MusicSectionDesc s;
    const Value& name = need("name");
    if (!name.isText()) throw std::invalid_argument(at + ": \"name\" must be a text");
    s.name = name.asText();
    at = where + ": section \"" + s.name + "\"";
    const Value& start = need("start");
    const Value& end = need("end");
    if (!start.isNumber() || !end.isNumber())
      throw std::invalid_argument(at + ": \"start\" and \"end\" must be numbers");
    s.start = start.asNumber();
    s.end = end.asNumber();
    // The tracks are cut at these times: inf or nan has no sample to cut at.
    if (!std::isfinite(s.start) || !std::isfinite(s.end))
      throw std::invalid_argument(at + ": \"start\" and \"end\" must be finite numbers");
    // Any kind of value is accepted here and judged by its truth; without the key the description
    // keeps its default.
    if (const Value* loop = m.find(Key("loop"))) s.loop = loop->truthy();
    // A missing, none or empty "next" all mean no chain. Whether the named section exists is
    // checked in MusicPiece::create, once all sections are known.
    if (const Value* next = m.find(Key("next")); next && !next->isNone()) {
      if (!next->isText()) throw std::invalid_argument(at + ": \"next\" must be a text");
      if (!next->asText().empty()) s.next = next->asText();
    }
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

const Value& need(const Map& m, const char* key, const std::string& where) {
  const Value* v = m.find(Key(key));
  if (!v) throw MusicDescriptionError(where + " has no \"" + key + "\"");
  return *v;
}

// The reference points into the map, so it must not outlive the data passed in.
const std::string& needText(const Map& m, const char* key, const std::string& where) {
  const Value& v = need(m, key, where);
  if (!v.isText()) throw MusicDescriptionError(where + ": \"" + key + "\" must be a text, not " + v.typeName());
  return v.asText();
}

}  // namespace

// Only the last path component counts: "music/town.mus" gives "town", and "town.ogg" stays as it
// is. A file named just ".mus" keeps its name, since cutting it would leave nothing.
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
  // The first entry is the main track, so an empty list would leave no file to play.
  if (tracks.asList().empty()) throw MusicDescriptionError(where + ": \"tracks\" needs the main track");
  if (!sections.isList()) throw MusicDescriptionError(where + ": \"sections\" must be a list");

  // File names are built from the id and joined to the description's own folder: for
  // "music/town.mus" with id "town" and type "ogg", the main track is "music/town-main.ogg".
  auto folder = std::filesystem::path(path).parent_path();
  auto beside = [&](const std::string& file) { return (folder / file).string(); };
  const auto& list = tracks.asList();
  for (size_t i = 0; i < list.size(); ++i) {
    std::string at = where + ": track " + std::to_string(i);
    if (!list[i].isMap()) throw MusicDescriptionError(at + " is not a record");
    const Map& t = list[i].asMap();
    const std::string& type = needText(t, "file_type", at);
    // The main track needs only its "file_type"; a name, "unique" or volume given on it is not
    // read.
    if (i == 0) {
      d.main_path = beside(d.id + "-main." + type);
      continue;
    }
    MusicTrackDesc desc;
    desc.name = needText(t, "name", at);
    desc.path = beside(d.id + "-" + needText(t, "unique", at) + "." + type);
    // An unset volume is kept apart from a given one; MusicPiece::create starts such a layer at
    // 0.0, silent until it is raised.
    if (const Value* v = t.find(Key("volume")); v && !v->isNone()) {
      if (!v->isNumber()) throw MusicDescriptionError(at + ": \"volume\" must be a number");
      desc.volume = v->asNumber();
    }
    d.other_tracks.push_back(std::move(desc));
  }
  // The section reader throws a plain argument error; it is rethrown with the same text so that
  // callers have one type to catch for a bad description.
  try {
    auto secs = musicSectionsFromList(sections.asList(), where);
    // An empty list stays unset, and the piece is then played whole.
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

}  // namespace vantle
