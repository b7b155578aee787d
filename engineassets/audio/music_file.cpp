/*
 * Merges a music description with the caller's options and hands the result to the audio handler,
 * the caller's start section winning over the description's.
 */
#include "engineassets/audio/music_file.h"

namespace vantle {

std::shared_ptr<MusicPiece> playMusicDescription(AudioHandler& audio, const MusicDescription& desc,
                                                 const MusicFileOptions& opts) {
  MusicOptions m;
  m.other_tracks = desc.other_tracks;
  m.sections = desc.sections;
  m.start_section = opts.start_section ? opts.start_section : desc.start_section;
  // Volume, mute and pan keep the MusicOptions defaults unless the caller set them.
  if (opts.volume) m.volume = *opts.volume;
  if (opts.muted) m.muted = *opts.muted;
  if (opts.pan) m.pan = *opts.pan;
  m.end_callback = opts.end_callback;
  m.object_id = opts.object_id ? *opts.object_id : Value(musicVariableOf(desc.path));
  return audio.playMusic(desc.main_path, opts.player, m);
}

}  // namespace vantle
