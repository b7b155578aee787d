/*
 * Plays a piece as one or more tracks started together, each on its own mixer channel, either
 * whole or cut into sections. Creation loads the tracks, cuts the sections from each of them in
 * advance, checks the chains and starts playback. From then on update compares the time it is
 * given with section_playback_started, which is set at each start and shifted after a pause, and
 * either moves to the front of section_queue or stops. Starting a section puts its next on that
 * queue, so chains and queued requests take the same path.
 */
#include "engineassets/audio/music_piece.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engineassets/data/helper.h"

namespace vantle {

namespace {

Value sectionsForConsole(const std::vector<MusicSectionDesc>& descs) {
  List out;
  for (const auto& s : descs) {
    Map m;
    m.set("name", s.name);
    m.set("start", s.start);
    m.set("end", s.end);
    m.set("loop", s.loop);
    m.set("next", s.next ? Value(*s.next) : Value());
    out.emplace_back(std::move(m));
  }
  return Value(std::move(out));
}

// Frames [first, last) of a decoded sound as a sound of its own.
std::shared_ptr<SoundData> cut(const SoundFileEntry& entry, double start, double end, int rate) {
  // At least one byte per frame, so the division below cannot be by zero.
  const size_t f = size_t(std::max(1, entry.bit_depth));
  const size_t total = entry.object->size() / f;
  auto frame = [&](double t) {
    // Both ends round down by the same rule, so a section ending at 4.0 and another starting at
    // 4.0 meet without gap or overlap. At a rate of 44100, 0.5 seconds is frame 22050.
    double x = std::floor(t * double(rate));
    if (!(x > 0.0)) return size_t(0);
    return std::min(total, size_t(x));
  };
  size_t first = frame(start), last = frame(end);
  std::vector<uint8_t> bytes;
  if (last > first) bytes.assign(entry.object->bytes() + first * f, entry.object->bytes() + last * f);
  return SoundData::fromBytes(std::move(bytes));
}

}  // namespace

std::shared_ptr<MusicPiece> MusicPiece::create(const std::shared_ptr<Player>& player, const std::string& path,
                                               const MusicOptions& opts) {
  std::shared_ptr<MusicPiece> m(new MusicPiece());
  AudioHandler* h = player ? player->audiohandler : nullptr;
  if (!h) throw AudioError("The audio handler is gone");
  // Read before the files are loaded; playSection may count the first section from this moment.
  m->init_time = h->now();
  m->object_id = opts.object_id;

  // Every track is one more use of its file, kept for the piece's lifetime
  // through the shared entry.
  auto main_entry = h->loadSoundFile(path);
  m->init(player, path, opts.volume, opts.muted, opts.pan, opts.end_callback);
  m->tracks.push_back(MusicTrack{"main", main_entry, 1.0, std::nullopt, -1});
  for (const auto& t : opts.other_tracks) {
    // The name "main" belongs to the track added above, so a layer using it is left out.
    if (t.name == "main") continue;
    auto entry = h->loadSoundFile(t.path);
    m->tracks.push_back(MusicTrack{t.name, entry, t.volume.value_or(0.0), std::nullopt, -1});
  }

  if (opts.sections && !opts.sections->empty()) {
    const auto& descs = *opts.sections;
    G().log("SECTIONS", sectionsForConsole(descs));
    std::vector<MusicSection> records;
    for (const auto& desc : descs) {
      // Written as a negation so that nan is refused too. It also keeps the duration above zero,
      // which update and positionAt divide by.
      if (!(desc.end > desc.start))
        throw std::invalid_argument("Music section \"" + desc.name + "\" of '" + path +
                                    "' must end after it starts");
      MusicSection rec;
      rec.name = desc.name;
      rec.loop = desc.loop;
      rec.start = desc.start;
      rec.duration = desc.end - desc.start;
      rec.next = desc.next;
      for (auto& track : m->tracks) {
        if (!track.sections) track.sections.emplace();
        auto data = cut(*track.sound, desc.start, desc.end, h->audio_frequency);
        rec.file_duration = double(data->size()) / double(h->frameBytes()) / double(h->audio_frequency);
        (*track.sections)[desc.name] = data;
      }
      records.push_back(std::move(rec));
    }
    // Stored before the check below, because findSection searches the stored list; a section may
    // thus chain to a later one or to itself.
    m->sections = std::move(records);
    // A chain to a section that does not exist would only fail mid-game.
    for (const auto& rec : *m->sections)
      if (rec.next && !m->findSection(*rec.next))
        throw AudioLookupError("Music section \"" + rec.name + "\" of '" + path + "' has unknown next \"" +
                               *rec.next + "\"");
    std::string start = opts.start_section.value_or(m->sections->front().name);
    m->playSection(start);
  } else {
    m->play();
  }
  return m;
}

const MusicSection* MusicPiece::findSection(const std::string& name) const {
  if (!sections) return nullptr;
  for (const auto& s : *sections)
    if (s.name == name) return &s;
  return nullptr;
}

MusicSection& MusicPiece::section(const std::string& name) {
  auto* s = const_cast<MusicSection*>(findSection(name));
  if (!s) throw AudioLookupError("No music section named '" + name + "' in '" + sound_file_path + "'");
  return *s;
}

MusicTrack* MusicPiece::findTrack(const std::string& name) {
  for (auto& t : tracks)
    if (t.name == name) return &t;
  return nullptr;
}

void MusicPiece::resetChannels() {
  haltChannels();
  for (auto& t : tracks) t.mixer_channel = -1;
}

// A negative channel means none was found; it is stored all the same, and setTrackVolume then
// skips the mixer.
bool MusicPiece::startTrack(MusicTrack& track, const std::shared_ptr<SoundData>& data, bool loop) {
  int ch = startChannel(data, loop, track.volume * volume);
  track.mixer_channel = ch;
  return ch >= 0;
}

bool MusicPiece::startTracks(const std::string* section_name, bool loop) {
  bool ok = true;
  {
    AudioHandler::Hold hold(handler());
    resetChannels();
    for (auto& t : tracks) {
      // With a section name each track must hold a cut of that name, or at() throws. Creation cuts
      // them all, and playSection looks the name up first.
      const auto& data = section_name ? t.sections->at(*section_name) : t.sound->object;
      if (!startTrack(t, data, loop)) {
        ok = false;  // the rest would only play half a piece
        break;
      }
    }
  }
  // Outside the hold: the end callback may do anything.
  if (!ok) ranOutOfChannels();
  return ok;
}

void MusicPiece::play() {
  duration = getDuration();
  stopped = false;
  paused = false;
  if (AudioHandler* h = handler()) h->track(std::static_pointer_cast<PlayingSound>(shared_from_this()));
  if (!startTracks(nullptr, false)) return;
  if (AudioHandler* h = handler()) section_playback_started = h->now();
  started_once_ = true;
}

// A given loop value is written to the section itself, so it also holds for later plays that give
// none.
void MusicPiece::playSection(const std::string& name, std::optional<bool> loop) {
  MusicSection& sec = section(name);
  if (loop) sec.loop = *loop;
  looping = sec.loop;
  // Passes are counted from the start of this section, so the old count must not carry over.
  last_loop = 0;
  stopped = false;
  paused = false;
  AudioHandler* h = handler();
  // A piece that had ended and is started again must be updated again.
  if (h) h->track(std::static_pointer_cast<PlayingSound>(shared_from_this()));
  if (!startTracks(&name, looping)) return;
  double base = h ? h->now() : 0.0;
#ifndef _WIN32
  if (!started_once_) base = init_time;
#endif
  // The start is set later by the mixer's latency, so elapsed time is negative until the first
  // sample is due.
  section_playback_started = base + (h ? h->mixerLatency() : 0.0);
  started_once_ = true;
  current_section = name;
  // Goes behind whatever is already queued: with "b" waiting and next "c", "b" plays first.
  if (sec.next) queueSection(*sec.next);
}

void MusicPiece::queueSection(const std::string& name, std::optional<bool> loop) {
  section(name);  // fail now rather than when the queue reaches it
  section_queue.emplace_back(name, loop);
}

void MusicPiece::setSectionLoop(const std::string& name, bool loop) { section(name).loop = loop; }

// Read when the section starts, so a change made while it plays leaves the queue as it is and
// counts from its next start. An empty or absent name ends the chain.
void MusicPiece::setSectionNext(const std::string& name, std::optional<std::string> next) {
  MusicSection& sec = section(name);
  if (next && next->empty()) next.reset();
  if (next) section(*next);
  sec.next = std::move(next);
}

// Without a value the stored volume is sent to the channel again, which setMixerVolume uses after
// the piece's own volume changes. A track with no channel only remembers the new value.
void MusicPiece::setTrackVolume(const std::string& name, std::optional<double> vol) {
  MusicTrack* t = findTrack(name);
  if (!t) return;
  if (vol) t->volume = *vol;
  AudioHandler* h = handler();
  if (!h || t->mixer_channel < 0) return;
  auto [l, r] = channelLevels(t->volume * volume);
  h->applyLevels(this, t->mixer_channel, l, r);
}

std::optional<double> MusicPiece::getTrackVolume(const std::string& name) const {
  for (const auto& t : tracks)
    if (t.name == name) return t.volume;
  return std::nullopt;
}

// Zero stands for not yet known. The length is that of the whole main track, even when the piece
// has sections.
double MusicPiece::getDuration() {
  if (duration == 0.0 && !tracks.empty()) duration = tracks.front().sound->length;
  return duration;
}

void MusicPiece::setMixerVolume() {
  for (auto& t : tracks) setTrackVolume(t.name);
}

void MusicPiece::pause() {
  if (paused) return;
  PlayingSound::pause();
  if (AudioHandler* h = handler()) paused_at = h->now();
}

void MusicPiece::unpause() {
  if (!paused) return;
  PlayingSound::unpause();
  // Moves the start forward by the length of the pause: started at 10, paused at 12 and resumed at
  // 20, it becomes 18 and the position is still 2.
  if (AudioHandler* h = handler(); h && section_playback_started)
    *section_playback_started += h->now() - paused_at;
}

void MusicPiece::stop() {
  if (stopped) return;
  for (auto& t : tracks) t.mixer_channel = -1;
  PlayingSound::stop();
}

void MusicPiece::update(double now) {
  if (paused || stopped || !section_playback_started) return;
  const double started = *section_playback_started;
  if (sections) {
    const MusicSection& sec = section(current_section);
    // Acts up to one frame early, as waiting for the next update could leave a gap. Started at 10
    // and lasting 4, a section counts as ended at 13.99.
    const bool ends_within_frame = now + SINGLE_FRAME >= started + sec.duration;
    if (looping) {
      // Time before the first sample (mixer latency) counts as pass 0.
      double elapsed = std::max(0.0, now - started);
      auto loop_now = int64_t(std::floor(elapsed / sec.duration));
      auto loop_next = int64_t(std::floor((elapsed + SINGLE_FRAME) / sec.duration));
      // Moves on when the pass ends within the next frame or has ended since the last update. With
      // passes of 4 seconds, 7.99 elapsed gives passes 1 and 2; if that update was missed, 8.1
      // gives pass 2 against a last_loop of 1.
      if (!section_queue.empty() && (loop_now != loop_next || loop_now != last_loop)) {
        // Copied out before the pop, which destroys the queue's own entry.
        auto [name, loop] = section_queue.front();
        section_queue.pop_front();
        playSection(name, loop);
        return;
      }
      // Kept up to date while nothing is queued too, so a section queued in a
      // later pass waits for that pass to end.
      last_loop = loop_now;
    } else if (ends_within_frame) {
      if (!section_queue.empty()) {
        auto [name, loop] = section_queue.front();
        section_queue.pop_front();
        playSection(name, loop);
      } else {
        stop();
      }
    }
  } else if (now + SINGLE_FRAME >= started + getDuration()) {
    stop();
  }
}

double MusicPiece::positionAt(double time) const {
  if (!section_playback_started) return 0.0;
  double t = time - *section_playback_started;
  if (!sections) return t;
  const MusicSection* sec = findSection(current_section);
  if (!sec) return t;
  if (!looping) return t + sec->start;
  // Wraps into the current pass and adds the section's place in the file: 9 seconds into a 4
  // second loop starting at 2 gives 3. During the latency the remainder is negative, so one
  // duration is added.
  return std::fmod(t, sec->duration) + (std::fmod(t, sec->duration) < 0 ? sec->duration : 0.0) + sec->start;
}

double MusicPiece::getPlaybackPosition() const {
  if (stopped) return 0.0;
  // While paused the position holds where the pause left it.
  if (paused) return positionAt(paused_at);
  AudioHandler* h = handler();
  return h ? positionAt(h->now()) : 0.0;
}

std::optional<Value> MusicPiece::attribute(const std::string& name) const {
  if (name == "object_id") return object_id;
  if (name == "current_section") return Value(current_section);
  if (name == "looping") return Value(looping);
  return PlayingSound::attribute(name);
}

std::string MusicPiece::describe() const {
  return "<MusicPiece " + (player ? player->name : std::string("?")) + ":" + sound_file_path + " " +
         repr(object_id) + ">";
}

}  // namespace vantle
