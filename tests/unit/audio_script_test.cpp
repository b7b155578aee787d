// The audio surface scripts see, driven from Python.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "engineassets/audio/audio_handler.h"
#include "engineassets/audio/music_piece.h"
#include "unit/audio_support.h"

namespace py = pybind11;

namespace vantle {
namespace {

// Runs one Python script against a handler on SDL's dummy driver and lets the script's own asserts
// do the checking. The C++ side writes one WAV and one file that cannot be decoded, then hands the
// script the handler and the folder as globals. A failed assert leaves py::exec as a C++ exception
// and so fails the test. The manual clock never moves, so the end callbacks come from the script's
// stop() and stopAll() calls, not from time running out.
TEST(AudioScript, HandlerSurfaceFromPython) {
  test::EnvVar driver("SDL_AUDIODRIVER", "dummy");
  test::TempDir dir;
  test::ManualClock clock;
  auto audio = std::make_shared<AudioHandler>();
  audio->clock = clock.fn();
  audio->open();
  std::vector<int16_t> s;
  // Two seconds, so that the script's second section, 1.0 to 2.0, ends exactly where the file
  // does.
  test::appendLevel(s, 2.0, 6000);
  test::writeWav(dir / "a.wav", s);
  dir.write("bad.wav", "not a sound");

  // The import comes before the handler is stored in the dict, because pybind11 can only convert a
  // shared_ptr whose type is already registered.
  py::module_::import("vantle");
  py::dict g;
  g["__builtins__"] = py::module_::import("builtins");
  g["vantle"] = py::module_::import("vantle");
  g["Audio"] = audio;
  g["folder"] = dir.path();
  test::captureStdout([&] {
    py::exec(R"py(
ends = []
fx = Audio.playSoundEffect(folder + "/a.wav", "sfx", pan=1.0, end_callback=lambda: ends.append("fx"))
assert isinstance(fx, vantle.SoundEffect) and fx.file_name == "a.wav" and fx.pan == 1.0
fx.stop(); fx.stop()
assert ends == ["fx"], ends
assert Audio.players["music"].volume == 0.8

try:
    Audio.removeSoundFileUsage(folder + "/never.wav")
    raise AssertionError("no KeyError")
except KeyError:
    pass
try:
    Audio.loadSoundFile(folder + "/bad.wav")
    raise AssertionError("decoded")
except RuntimeError as e:
    assert isinstance(e, vantle.SoundDecodeError) and "bad.wav" in str(e), e
try:
    Audio.playSound("x")
    raise AssertionError("played")
except RuntimeError as e:
    assert str(e) == "Use of deprecated Audio.playSound()"

m = Audio.playMusic(folder + "/a.wav", other_tracks={"layer": (folder + "/a.wav", 0.25), "pad": folder + "/a.wav"},
                    sections=[{"name": "intro", "start": 0.0, "end": 1.0, "loop": False, "next": "loop"},
                              {"name": "loop", "start": 1.0, "end": 2.0, "loop": True}],
                    object_id="town", end_callback=lambda: ends.append("music"))
assert isinstance(m, vantle.MusicPiece)
assert list(m.tracks) == ["main", "layer", "pad"]
assert m.getTrackVolume("layer") == 0.25 and m.getTrackVolume("pad") == 0.0
assert m.current_section == "intro" and m.section_queue == [("loop", None)]
assert Audio.getPlayingSound(object_id="town") is m
assert Audio.findPlayingSounds(file_name="a.wav") == []
m.setTrackVolume("pad", 1.0)
m.queueSection("intro", True)
try:
    m.playSection("bridge")
    raise AssertionError("no KeyError")
except KeyError:
    pass
assert abs(vantle.MusicPiece.SINGLE_FRAME - 1 / 60) < 1e-15
Audio.stopAll()
Audio.update()
assert ends == ["fx", "music"], ends
assert Audio.playing_sounds == []
)py", g);
  });
  // Closed by hand because g still holds a reference to the handler here.
  audio->close();
}

}  // namespace
}  // namespace vantle
