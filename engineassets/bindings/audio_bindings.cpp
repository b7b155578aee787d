// Script surface of the audio handler, players, sound effects and music
// pieces. Python callables become end callbacks; errors keep their kind
// (a missing name or path is a KeyError).
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "engineassets/audio/audio_handler.h"
#include "engineassets/audio/music_file.h"
#include "engineassets/audio/music_piece.h"
#include "engineassets/bindings/pyvalue.h"
#include "engineassets/bindings/registry.h"

namespace py = pybind11;

namespace vantle::bindings {
namespace {

// The callable is released with the interpreter's lock held, or leaked when
// the interpreter is already gone (a sound outliving it at exit).
std::function<void()> callbackFrom(const py::object& fn) {
  // None gives an empty std::function, which is how "no callback" is stored and why the
  // end_callback property can test it as a bool.
  if (fn.is_none()) return {};
  // Checked when the callback is given, so the script gets the TypeError at its own call and not
  // later, when the sound ends.
  if (!PyCallable_Check(fn.ptr())) throw py::type_error("end_callback must be callable");
  // The Python object sits behind a shared_ptr because std::function can be copied. Copies of the
  // function then share one holder and leave Python's reference count alone, which would need the
  // interpreter's lock.
  std::shared_ptr<py::object> held(new py::object(fn), [](py::object* p) {
    if (Py_IsInitialized()) {
      // The last copy may be dropped on a thread that doesn't hold the lock, so it is taken before
      // the delete lowers the Python count.
      py::gil_scoped_acquire gil;
      delete p;
    } else {
      // release() forgets the pointer without lowering the count, so the delete after it frees
      // just the C++ holder and makes no call into the interpreter.
      p->release();
      delete p;
    }
  });
  // Capturing held by value keeps the callable alive for as long as any copy of the function
  // exists. The lock is taken for the call itself, the return value is dropped, and a Python
  // exception leaves as a C++ one.
  return [held] {
    py::gil_scoped_acquire gil;
    (*held)();
  };
}

// Keywords become the criteria map for findPlayingSounds and getPlayingSound; a call without
// keywords passes an empty map.
Map mapFrom(const py::kwargs& kw) { return fromPy(kw).asMap(); }

std::vector<MusicTrackDesc> tracksFrom(const py::object& obj) {
  std::vector<MusicTrackDesc> out;
  // None gives an empty list, the same result as an empty dict.
  if (obj.is_none()) return out;
  // Tracks keep the dict's insertion order. An object that isn't a dict fails the cast, and so
  // does a key that isn't text.
  for (auto item : py::cast<py::dict>(obj)) {
    MusicTrackDesc t;
    t.name = py::cast<std::string>(item.first);
    py::handle v = item.second;
    // Text has to be tested first because a string is itself a sequence: the path "ab" has length
    // 2 and would otherwise be read as path "a" with volume "b".
    if (py::isinstance<py::str>(v)) {
      t.path = py::cast<std::string>(v);
    } else {
      auto pair = py::cast<py::sequence>(v);
      // Rejects pairs of the wrong length before they are indexed, so {"drums": ("d.ogg",)} gives
      // a clear ValueError.
      if (py::len(pair) != 2) throw py::value_error("a track is a path or a (path, volume) pair");
      t.path = py::cast<std::string>(pair[0]);
      // A volume of None, like a plain path, leaves the description's volume as it was
      // constructed. ("d.ogg", 0.5) sets it to 0.5.
      if (!pair[1].is_none()) t.volume = py::cast<double>(pair[1]);
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Shared by the player and the handler so both treat the arguments alike. A bad end_callback
// throws while the options are built, before the play call is made.
SoundEffectOptions effectOptions(bool loop, double volume, bool muted, double pan, double speed,
                                 const py::object& end_callback) {
  return SoundEffectOptions{.loop = loop, .volume = volume, .muted = muted, .pan = pan, .speed = speed,
                            .end_callback = callbackFrom(end_callback)};
}

MusicOptions musicOptions(const py::object& other_tracks, const py::object& sections,
                          std::optional<std::string> start_section, double volume, bool muted, double pan,
                          const py::object& end_callback, const py::object& object_id) {
  MusicOptions o;
  o.other_tracks = tracksFrom(other_tracks);
  if (!sections.is_none()) {
    // The script's records go through Value and then musicSectionsFromList. The list test comes
    // first because asList is meant for a value that holds a list; a single dict gives a
    // TypeError.
    Value v = fromPy(sections);
    if (!v.isList()) throw py::type_error("sections must be a list of records");
    auto descs = musicSectionsFromList(v.asList(), "sections");
    // An empty list leaves the sections unset, so sections=[] and sections=None give the same
    // options.
    if (!descs.empty()) o.sections = std::move(descs);
  }
  o.start_section = std::move(start_section);
  o.volume = volume;
  o.muted = muted;
  o.pan = pan;
  o.end_callback = callbackFrom(end_callback);
  // Here None is converted and stored too, unlike in playMusicFileFromPy, which leaves the id
  // alone when none is given.
  o.object_id = fromPy(object_id);
  return o;
}

// Names and defaults are matched to the bound lambda's parameters by position, so the order must
// stay the same as in both playMusic lambdas. kw_only makes what follows it keyword-only, so
// scripts don't depend on that order.
#define VANTLE_MUSIC_ARGS                                                                                   \
  py::kw_only(), py::arg("other_tracks") = py::none(), py::arg("sections") = py::none(),                     \
      py::arg("start_section") = py::none(), py::arg("volume") = 1.0, py::arg("muted") = false,             \
      py::arg("pan") = 0.0, py::arg("end_callback") = py::none(), py::arg("object_id") = py::none()
// The same positional rule ties this list to the two playSoundEffect lambdas: loop, volume, muted,
// pan, speed, callback. Swapping two of the same type would compile and silently exchange their
// meaning.
#define VANTLE_EFFECT_ARGS                                                                                  \
  py::kw_only(), py::arg("loop") = false, py::arg("volume") = 1.0, py::arg("muted") = false,                \
      py::arg("pan") = 0.0, py::arg("speed") = 1.0, py::arg("end_callback") = py::none()

py::object optionalText(const std::optional<std::string>& s) { return s ? py::object(py::str(*s)) : py::none(); }

// A snapshot for reading: changing the dict does not change the track, for which setTrackVolume is
// bound.
py::dict trackDict(const MusicTrack& t) {
  py::dict d;
  // A track without a loaded sound gives an empty path, so the key is present either way and
  // scripts need no test for it.
  d["path"] = t.sound ? t.sound->path : std::string();
  d["volume"] = t.volume;
  d["mixer_channel"] = t.mixer_channel;
  return d;
}

py::dict sectionDict(const MusicSection& s) {
  py::dict d;
  d["name"] = s.name;
  d["loop"] = s.loop;
  d["start"] = s.start;
  d["duration"] = s.duration;
  d["file_duration"] = s.file_duration;
  // None means that the section names no following section; setSectionNext is the bound way to
  // change it.
  d["next"] = optionalText(s.next);
  return d;
}

// A music description as scripts see it: the file's keys, with the track
// files resolved beside it.
py::dict musicDescriptionDict(const MusicDescription& d) {
  py::dict out;
  out["path"] = d.path;
  out["id"] = d.id;
  out["main_path"] = d.main_path;
  py::list tracks;
  for (const auto& t : d.other_tracks) {
    py::dict td;
    td["name"] = t.name;
    td["path"] = t.path;
    // None tells the script that the description gives no volume for this track, as opposed to an
    // explicit 0.0.
    td["volume"] = t.volume ? py::object(py::float_(*t.volume)) : py::none();
    tracks.append(td);
  }
  out["other_tracks"] = tracks;
  // A description without sections gives None instead of an empty list, so scripts should test for
  // that before looping. Sections are listed with start and end here, while sectionDict, used for
  // a playing piece, gives start and duration.
  if (d.sections) {
    py::list sections;
    for (const auto& sd : *d.sections) {
      py::dict x;
      x["name"] = sd.name;
      x["start"] = sd.start;
      x["end"] = sd.end;
      x["loop"] = sd.loop;
      x["next"] = optionalText(sd.next);
      sections.append(x);
    }
    out["sections"] = sections;
  } else {
    out["sections"] = py::none();
  }
  out["start_section"] = optionalText(d.start_section);
  return out;
}

// Unlike the playMusic bindings, the settings default to None and stay optional all the way, so
// playMusicFile can tell a value that was not given from an explicit one such as a volume of 1.0.
std::shared_ptr<MusicPiece> playMusicFileFromPy(AudioHandler& a, const std::string& path, const std::string& player,
                                                std::optional<std::string> start, std::optional<double> volume,
                                                std::optional<bool> muted, std::optional<double> pan,
                                                const py::object& cb, const py::object& id) {
  MusicFileOptions o;
  o.player = player;
  o.start_section = std::move(start);
  o.volume = volume;
  o.muted = muted;
  o.pan = pan;
  o.end_callback = callbackFrom(cb);
  // The id is set only when the script gave one; otherwise the options keep the state they were
  // constructed with.
  if (!id.is_none()) o.object_id = fromPy(id);
  return playMusicFile(a, path, o);
}

void bindAudio(py::module_& m) {
  // Creates the Python class under ValueError and registers its translation in one step, which is
  // why this type is missing from the translator below.
  py::register_exception<MusicDescriptionError>(m, "MusicDescriptionError", PyExc_ValueError);
  m.def("readMusicDescription", [](const std::string& path) { return musicDescriptionDict(readMusicDescription(path)); },
        py::arg("path"));
  // These two are static because the translator runs long after bindAudio has returned. Static
  // locals can be used in a lambda without a capture, and this lambda has none.
  static py::exception<SoundDecodeError> decodeError(m, "SoundDecodeError", PyExc_RuntimeError);
  static py::exception<AudioError> audioError(m, "AudioError", PyExc_RuntimeError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // An exception that no handler below matches leaves the lambda and goes to the next
      // translator.
      if (p) std::rethrow_exception(p);
    } catch (const AudioLookupError& e) {
      // The first matching handler wins, so the narrower kinds stand above AudioError; one derived
      // from it would not be reached if placed below. KeyError lets scripts treat an unknown name
      // like a failed dict lookup.
      PyErr_SetString(PyExc_KeyError, e.what());
    } catch (const SoundDecodeError& e) {
      // Calling the exception object sets the Python error and returns; it does not throw.
      decodeError(e.what());
    } catch (const AudioError& e) {
      audioError(e.what());
    }
  });

  py::class_<SoundFileEntry, std::shared_ptr<SoundFileEntry>>(m, "SoundFileEntry")
      .def_readonly("path", &SoundFileEntry::path)
      .def_readonly("bit_depth", &SoundFileEntry::bit_depth)
      .def_readonly("use_count", &SoundFileEntry::use_count)
      .def_readonly("length", &SoundFileEntry::length)
      .def_property_readonly("speeds", [](const SoundFileEntry& e) {
        // Only the speeds are listed. The data stored with each one stays in C++ and is not
        // copied.
        py::list l;
        for (const auto& [speed, data] : e.speeds) l.append(speed);
        return l;
      });

  // Registered before SoundEffect and MusicPiece, which derive from it. Volume, pan and mute are
  // read-only attributes, so changes have to go through the setter methods. end_callback reads as
  // a bool telling whether one is set, since the callable can't be had back; assigning None
  // removes it. update() accepts an end_event but uses only the time.
  py::class_<PlayingSound, std::shared_ptr<PlayingSound>>(m, "PlayingSound")
      .def_readonly("player", &PlayingSound::player)
      .def_readonly("sound_file_path", &PlayingSound::sound_file_path)
      .def_readonly("volume", &PlayingSound::volume)
      .def_readonly("muted", &PlayingSound::muted)
      .def_readonly("pan", &PlayingSound::pan)
      .def_readonly("mixer_channels", &PlayingSound::mixer_channels)
      .def_readonly("sound_file_cache", &PlayingSound::sound_file_cache)
      .def_readonly("paused", &PlayingSound::paused)
      .def_readonly("stopped", &PlayingSound::stopped)
      .def_property(
          "end_callback", [](const PlayingSound& s) { return bool(s.end_callback); },
          [](PlayingSound& s, const py::object& fn) { s.end_callback = callbackFrom(fn); })
      .def("setVolume", &PlayingSound::setVolume, py::arg("volume") = 1.0)
      .def("setPan", &PlayingSound::setPan, py::arg("pan") = 0.0)
      .def("setMute", &PlayingSound::setMute, py::arg("muted") = true)
      .def("setMixerVolume", &PlayingSound::setMixerVolume)
      .def("pause", &PlayingSound::pause)
      .def("unpause", &PlayingSound::unpause)
      .def("stop", &PlayingSound::stop)
      .def(
          "update", [](PlayingSound& s, double t, const py::object&) { s.update(t); }, py::arg("current_time"),
          py::arg("end_event") = py::none())
      .def("__repr__", &PlayingSound::describe);

  // Pause, stop, volume and the other shared methods come from PlayingSound. No constructor is
  // bound, so scripts can't build one directly; the fields added here can only be read.
  py::class_<SoundEffect, PlayingSound, std::shared_ptr<SoundEffect>>(m, "SoundEffect")
      .def_readonly("loop", &SoundEffect::loop)
      .def_readonly("speed", &SoundEffect::speed)
      .def_readonly("file_name", &SoundEffect::file_name)
      .def_readonly("duration", &SoundEffect::duration)
      .def_readonly("mixer_channel", &SoundEffect::mixer_channel)
      .def_readonly("expected_end", &SoundEffect::expected_end)
      .def_readonly("paused_at", &SoundEffect::paused_at)
      .def("getDuration", &SoundEffect::getDuration);

  // Sections, tracks and the queue are offered as copies, so a script changes them through methods
  // such as queueSection and setTrackVolume. A loop argument left out arrives as None, which is
  // distinct from False.
  py::class_<MusicPiece, PlayingSound, std::shared_ptr<MusicPiece>>(m, "MusicPiece")
      .def_readonly_static("SINGLE_FRAME", &MusicPiece::SINGLE_FRAME)
      .def_readonly("init_time", &MusicPiece::init_time)
      .def_readonly("object_id", &MusicPiece::object_id)
      .def_readonly("current_section", &MusicPiece::current_section)
      .def_readonly("section_playback_started", &MusicPiece::section_playback_started)
      .def_readonly("looping", &MusicPiece::looping)
      .def_readonly("last_loop", &MusicPiece::last_loop)
      .def_readonly("duration", &MusicPiece::duration)
      .def_readonly("paused_at", &MusicPiece::paused_at)
      .def_property_readonly("section_queue",
                             [](const MusicPiece& p) {
                               py::list l;
                               // The loop entry has three states: True, False, or None when the
                               // queued section carries no loop choice of its own. A queue of one
                               // such section reads as [("intro", None)].
                               for (const auto& [name, loop] : p.section_queue)
                                 l.append(py::make_tuple(name, loop ? py::object(py::bool_(*loop)) : py::none()));
                               return l;
                             })
      .def_property_readonly("tracks",
                             [](const MusicPiece& p) {
                               py::dict d;
                               // Keyed by track name, so if two tracks shared a name the later one
                               // would be shown.
                               for (const auto& t : p.tracks) d[py::str(t.name)] = trackDict(t);
                               return d;
                             })
      .def_property_readonly("sections",
                             [](const MusicPiece& p) -> py::object {
                               // None says the piece has no sections set at all, which a script
                               // can tell apart from an empty dict.
                               if (!p.sections) return py::none();
                               py::dict d;
                               for (const auto& s : *p.sections) d[py::str(s.name)] = sectionDict(s);
                               return d;
                             })
      .def("play", &MusicPiece::play)
      .def("playSection", &MusicPiece::playSection, py::arg("name"), py::arg("loop") = py::none())
      .def("queueSection", &MusicPiece::queueSection, py::arg("name"), py::arg("loop") = py::none())
      .def("clearQueue", &MusicPiece::clearQueue)
      .def("setSectionLoop", &MusicPiece::setSectionLoop, py::arg("name"), py::arg("loop") = true)
      .def("setSectionNext", &MusicPiece::setSectionNext, py::arg("name"), py::arg("next"))
      .def("setTrackVolume", &MusicPiece::setTrackVolume, py::arg("name"), py::arg("volume") = py::none())
      .def("getTrackVolume", &MusicPiece::getTrackVolume, py::arg("name"))
      .def("getDuration", &MusicPiece::getDuration)
      .def("getPlaybackPosition", &MusicPiece::getPlaybackPosition)
      .def("setPlaybackPosition", &MusicPiece::setPlaybackPosition, py::arg("time"),
           py::arg("section") = py::none());


  // Setters are bound beside read-only attributes so that a change passes through the player's own
  // code. Its play methods take no player name, unlike those of the handler.
  py::class_<Player, std::shared_ptr<Player>>(m, "Player")
      .def_readonly("name", &Player::name)
      .def_readonly("volume", &Player::volume)
      .def_readonly("muted", &Player::muted)
      .def_readonly("playing_sounds", &Player::playing_sounds)
      .def("setVolume", &Player::setVolume, py::arg("volume"))
      .def("setMute", &Player::setMute, py::arg("mute") = true)
      .def(
          "playSoundEffect",
          [](Player& p, const std::string& path, bool loop, double volume, bool muted, double pan, double speed,
             const py::object& cb) {
            return p.playSoundEffect(path, effectOptions(loop, volume, muted, pan, speed, cb));
          },
          py::arg("path"), VANTLE_EFFECT_ARGS)
      .def(
          "playMusic",
          [](Player& p, const std::string& path, const py::object& tracks, const py::object& sections,
             std::optional<std::string> start, double volume, bool muted, double pan, const py::object& cb,
             const py::object& id) {
            // musicOptions converts and checks the arguments before playMusic runs, so a malformed
            // track, section or callback raises an error without the play call being made.
            return p.playMusic(path, musicOptions(tracks, sections, std::move(start), volume, muted, pan, cb, id));
          },
          py::arg("path"), VANTLE_MUSIC_ARGS)
      .def("deleteSound", &Player::deleteSound, py::arg("sound"));

  // A script can construct a handler, and open() is a separate call that this binding does not
  // make for it. playSound accepts whatever arguments it is given, drops them and calls the C++
  // method without any, so the outcome does not depend on them.
  py::class_<AudioHandler, std::shared_ptr<AudioHandler>>(m, "AudioHandler")
      .def(py::init<>())
      .def("open", &AudioHandler::open)
      .def("close", &AudioHandler::close)
      .def_readonly("audio_frequency", &AudioHandler::audio_frequency)
      .def_readonly("audio_buffer", &AudioHandler::audio_buffer)
      .def_readonly("audio_size", &AudioHandler::audio_size)
      .def_readonly("master_volume", &AudioHandler::master_volume)
      .def_readonly("muted", &AudioHandler::muted)
      .def_property_readonly("players",
                             [](const AudioHandler& a) {
                               py::dict d;
                               // The dict is new on each read, but its values share ownership of
                               // the real players, so p.setVolume() on one of them takes effect.
                               // Adding a key to the dict adds no player; addPlayer does.
                               for (const auto& p : a.players) d[py::str(p->name)] = p;
                               return d;
                             })
      .def_property_readonly("sounds_cache",
                             [](const AudioHandler& a) {
                               py::dict d;
                               // Entries are shared in the same way, keyed by path. Deleting a key
                               // from this dict unloads nothing; unloadSoundFile and the usage
                               // methods act on the real cache.
                               for (const auto& [path, e] : a.sounds_cache) d[py::str(path)] = e;
                               return d;
                             })
      .def_readonly("playing_sounds", &AudioHandler::playing_sounds)
      .def("addPlayer", &AudioHandler::addPlayer, py::arg("name"), py::arg("volume") = 1.0,
           py::arg("muted") = false)
      .def("copyPlayer", &AudioHandler::copyPlayer, py::arg("copied_name"), py::arg("new_name"))
      .def("setPlayerVolume", &AudioHandler::setPlayerVolume, py::arg("name"), py::arg("volume"))
      .def("mutePlayer", &AudioHandler::mutePlayer, py::arg("name"), py::arg("mute") = true)
      .def("toggleMutePlayer", &AudioHandler::toggleMutePlayer, py::arg("name"))
      .def("setMute", &AudioHandler::setMute, py::arg("mute") = true)
      .def("loadSoundFile", &AudioHandler::loadSoundFile, py::arg("path"), py::arg("persistent") = false)
      .def("preloadSoundFiles", &AudioHandler::preloadSoundFiles, py::arg("paths"),
           py::arg("persistent") = false)
      .def("removeSoundFileUsages", &AudioHandler::removeSoundFileUsages, py::arg("paths"))
      .def("removeSoundFileUsage", &AudioHandler::removeSoundFileUsage, py::arg("path"))
      .def("unloadSoundFile", &AudioHandler::unloadSoundFile, py::arg("path"))
      .def("getSoundFileLength", &AudioHandler::getSoundFileLength, py::arg("path"))
      .def(
          "playSoundEffect",
          [](AudioHandler& a, const std::string& path, const std::string& player, bool loop, double volume,
             bool muted, double pan, double speed, const py::object& cb) {
            // The player's name is a separate argument, "sfx" unless the script says otherwise,
            // and the remaining settings are packed as for Player.playSoundEffect.
            return a.playSoundEffect(path, player, effectOptions(loop, volume, muted, pan, speed, cb));
          },
          py::arg("path"), py::arg("player") = "sfx", VANTLE_EFFECT_ARGS)
      .def(
          "playMusic",
          [](AudioHandler& a, const std::string& path, const std::string& player, const py::object& tracks,
             const py::object& sections, std::optional<std::string> start, double volume, bool muted, double pan,
             const py::object& cb, const py::object& id) {
            // Without a name the piece goes to "music". The start section is moved into the
            // options since it is not needed afterwards.
            return a.playMusic(path, player,
                               musicOptions(tracks, sections, std::move(start), volume, muted, pan, cb, id));
          },
          py::arg("path"), py::arg("player") = "music", VANTLE_MUSIC_ARGS)
      .def("playMusicFile", &playMusicFileFromPy, py::arg("path"), py::arg("player") = "music", py::kw_only(),
           py::arg("start_section") = py::none(), py::arg("volume") = py::none(), py::arg("muted") = py::none(),
           py::arg("pan") = py::none(), py::arg("end_callback") = py::none(), py::arg("object_id") = py::none())
      .def("findPlayingSounds",
           [](AudioHandler& a, const py::kwargs& kw) { return a.findPlayingSounds(mapFrom(kw)); })
      .def("getPlayingSound", [](AudioHandler& a, const py::kwargs& kw) { return a.getPlayingSound(mapFrom(kw)); })
      .def("deleteSound", &AudioHandler::deleteSound, py::arg("path"))
      .def("pauseAll", &AudioHandler::pauseAll)
      .def("unpauseAll", &AudioHandler::unpauseAll)
      .def("stopAll", &AudioHandler::stopAll)
      .def("update", &AudioHandler::update)
      .def("playSound", [](AudioHandler& a, const py::args&, const py::kwargs&) { a.playSound(); });
}

// Passes bindAudio to the registry when static objects are constructed; without it the function
// would be unused and scripts would have no audio classes.
Registrar audioRegistrar("audio", 30, &bindAudio);

}  // namespace
}  // namespace vantle::bindings
