/*
 * Plays sounds through SDL_mixer. A play call makes sure the file is decoded and cached, a player
 * builds the sound, and the sound claims a mixer channel whose owner the handler records. Later
 * level, pause and halt calls check that record before touching the channel. A playing sound sits
 * in two lists, the handler's and its player's; update() advances sounds by the clock, then takes
 * stopped ones out of both. open() must come before loading, since samples are decoded into the
 * mixer's output format, and close() releases sounds and cache while the mixer is still there.
 */
#include "engineassets/audio/audio_handler.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "engineassets/audio/music_piece.h"
#include "engineassets/data/helper.h"

namespace vantle {

namespace {

// Mix_QuerySpec returns how many times the device has been opened, so 0 means closed.
bool mixerOpen() { return Mix_QuerySpec(nullptr, nullptr, nullptr) != 0; }

uint8_t toPanByte(double level) {
  if (!(level > 0.0)) return 0;  // also catches NaN
  if (level >= 1.0) return 255;
  return uint8_t(std::lround(level * 255.0));
}

double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Lets an integer 1 match a float 1.0 in attribute searches, while bools skip the numeric path and
// go to the plain comparison.
bool sameValue(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber() && !a.isBool() && !b.isBool()) return a.asNumber() == b.asNumber();
  return a == b;
}

Value textList(const std::vector<std::string>& items) {
  List l;
  for (const auto& s : items) l.emplace_back(s);
  return Value(std::move(l));
}

}  // namespace

// ---------------------------------------------------------------- SoundData

std::shared_ptr<SoundData> SoundData::decode(const std::string& path) {
  if (!mixerOpen()) throw SoundDecodeError("Cannot decode sound file '" + path + "': the audio mixer is not open");
  // The mixer reports a missing file as "NULL src": say what a game maker can act on.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw SoundDecodeError("Cannot decode sound file '" + path + "': " + (std::filesystem::exists(path, ec) ? "it is not a file" : "there is no such file"));
  Mix_Chunk* chunk = Mix_LoadWAV(path.c_str());
  if (!chunk) throw SoundDecodeError("Cannot decode sound file '" + path + "': " + Mix_GetError());
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<SoundData> d(new SoundData());
  d->chunk_ = chunk;
  return d;
}

std::shared_ptr<SoundData> SoundData::fromBytes(std::vector<uint8_t> bytes) {
  if (!mixerOpen()) throw AudioError("The audio mixer is not open");
  std::shared_ptr<SoundData> d(new SoundData());
  // Mix_QuickLoad_RAW does not copy: the chunk points straight into owned_. The bytes must be
  // stored first and must not be resized or replaced while the chunk exists.
  d->owned_ = std::move(bytes);
  // The mixer may read past nothing, but it wants a real pointer.
  if (d->owned_.empty()) d->owned_.reserve(4);
  d->chunk_ = Mix_QuickLoad_RAW(d->owned_.data(), Uint32(d->owned_.size()));
  if (!d->chunk_) throw AudioError(std::string("Could not wrap sound data: ") + Mix_GetError());
  return d;
}

SoundData::~SoundData() {
  if (!chunk_) return;
  if (mixerOpen()) {
    // Halts any channel still reading it, under the mixer's lock.
    Mix_FreeChunk(chunk_);
  } else {
    // Reached when a sound outlives the mixer. Samples wrapped by fromBytes() are not marked
    // allocated and are freed with owned_; freeing them here as well would be a double free.
    if (chunk_->allocated) SDL_free(chunk_->abuf);
    SDL_free(chunk_);
  }
}

const uint8_t* SoundData::bytes() const { return chunk_ ? chunk_->abuf : nullptr; }
size_t SoundData::size() const { return chunk_ ? chunk_->alen : 0; }

// ------------------------------------------------------------- PlayingSound

PlayingSound::~PlayingSound() {
  // The handler keeps raw owner pointers. Clearing them here stops the channel and prevents a
  // later sound at the same address from passing as the owner.
  if (auto* h = handler()) h->forgetOwner(this);
}

AudioHandler* PlayingSound::handler() const { return player ? player->audiohandler : nullptr; }

void PlayingSound::init(const std::shared_ptr<Player>& p, const std::string& path, double vol, bool mute,
                        double pan_value, std::function<void()> callback) {
  // Must be set first, because handler() looks the handler up through the player.
  player = p;
  sound_file_path = path;
  volume = vol;
  muted = mute;
  pan = pan_value;
  end_callback = std::move(callback);
  AudioHandler* h = handler();
  if (!h) throw AudioError("The audio handler is gone");
  auto it = h->sounds_cache.find(path);
  if (it == h->sounds_cache.end())
    throw AudioLookupError("Sound file is not loaded: '" + path + "'");
  // Sharing the entry keeps its samples alive even if the path is unloaded from the cache during
  // play.
  sound_file_cache = it->second;
}

std::pair<double, double> PlayingSound::channelLevels(double part_volume) const {
  AudioHandler* h = handler();
  if (!h || !player || player->muted || muted) return {0.0, 0.0};
  double n = pan * 0.5 + 0.5;
  double base = h->master_volume * player->volume * part_volume;
  return {base * (1.0 - n), base * n};
}

void PlayingSound::setVolume(double v) {
  volume = v;
  setMixerVolume();
}
void PlayingSound::setPan(double p) {
  pan = p;
  setMixerVolume();
}
void PlayingSound::setMute(bool m) {
  muted = m;
  setMixerVolume();
}

// Has to run after a change to volume, pan or mute at the sound or player level, since the mixer
// keeps the last levels it was given.
void PlayingSound::setMixerVolume() {
  AudioHandler* h = handler();
  if (!h) return;
  auto [l, r] = channelLevels(volume);
  for (int ch : mixer_channels) h->applyLevels(this, ch, l, r);
}

// Without an open handler this returns -1, the same answer as when no channel is free.
int PlayingSound::startChannel(const std::shared_ptr<SoundData>& data, bool loop, double part_volume) {
  AudioHandler* h = handler();
  int ch = -1;
  if (h && h->isOpen()) {
    auto [l, r] = channelLevels(part_volume);
    // An empty sound looped endlessly would spin the mixer forever.
    ch = h->claimChannel(this, data->chunk(), loop && data->size() > 0, l, r);
  }
  if (ch >= 0) mixer_channels.push_back(ch);
  return ch;
}

// stop() runs the end callback, so when this happens during creation the callback fires before the
// caller has received the sound.
void PlayingSound::ranOutOfChannels() {
  G().error("Cancelled playing, ran out of channels!", sound_file_path);
  stop();
}

void PlayingSound::haltChannels() {
  if (AudioHandler* h = handler())
    for (int ch : mixer_channels) h->haltChannel(this, ch);
  // With the list empty, later level or pause calls on this sound have no channel to act on.
  mixer_channels.clear();
}

void PlayingSound::pause() {
  if (paused) return;
  if (AudioHandler* h = handler())
    for (int ch : mixer_channels) h->pauseChannel(this, ch);
  paused = true;
}

void PlayingSound::unpause() {
  if (!paused) return;
  if (AudioHandler* h = handler())
    for (int ch : mixer_channels) h->resumeChannel(this, ch);
  paused = false;
}

void PlayingSound::stop() {
  if (stopped) return;
  // Set before the callback runs, so a callback that calls stop() again returns at once instead of
  // recursing.
  stopped = true;
  haltChannels();
  if (end_callback) {
    // Keep the callable alive even if it replaces itself.
    auto cb = end_callback;
    cb();
  }
}

void PlayingSound::abandon() {
  stopped = true;
  haltChannels();
}

// An unknown name gives nullopt, which findPlayingSounds() treats as a mismatch; a missing player
// is a known attribute with an empty value.
std::optional<Value> PlayingSound::attribute(const std::string& name) const {
  if (name == "sound_file_path") return Value(sound_file_path);
  if (name == "volume") return Value(volume);
  if (name == "muted") return Value(muted);
  if (name == "pan") return Value(pan);
  if (name == "paused") return Value(paused);
  if (name == "stopped") return Value(stopped);
  if (name == "player") return player ? Value(player->name) : Value();
  return std::nullopt;
}

std::string PlayingSound::describe() const {
  return "<PlayingSound " + (player ? player->name : std::string("?")) + ":" + sound_file_path + ">";
}

// -------------------------------------------------------------- SoundEffect

std::shared_ptr<SoundEffect> SoundEffect::create(const std::shared_ptr<Player>& player,
                                                 const std::string& path,
                                                 const SoundEffectOptions& opts) {
  // Written as a negated test so that NaN fails too; infinity needs the second check.
  if (!(opts.speed > 0.0) || !std::isfinite(opts.speed))
    throw std::invalid_argument("Sound effect speed must be a positive number, got " + floatRepr(opts.speed));
  std::shared_ptr<SoundEffect> s(new SoundEffect());
  s->init(player, path, opts.volume, opts.muted, opts.pan, opts.end_callback);
  s->loop = opts.loop;
  s->speed = opts.speed;
  s->file_name = std::filesystem::path(path).filename().string();
  // Not null here: init() has already thrown if the handler was gone.
  AudioHandler* h = s->handler();
  s->sound_object = opts.speed == 1.0 ? s->sound_file_cache->object
                                      : h->soundAtSpeed(*s->sound_file_cache, opts.speed);
  // Bytes to frames to seconds: 352800 bytes at 4 bytes per frame and 44100 Hz last 2 seconds.
  // Resampled data is already shorter or longer, so speed must not be applied again.
  s->duration = double(s->sound_object->size()) / double(h->frameBytes()) / double(h->audio_frequency);
  s->mixer_channel = s->startChannel(s->sound_object, s->loop, s->volume);
  if (s->mixer_channel < 0) s->ranOutOfChannels();
  s->expected_end = h->now() + s->duration;
  return s;
}

void SoundEffect::pause() {
  if (paused) return;  // a second pause would lose the first pause time
  PlayingSound::pause();
  if (AudioHandler* h = handler()) paused_at = h->now();
}

void SoundEffect::unpause() {
  if (!paused) return;
  PlayingSound::unpause();
  // Moves the end by the time spent paused: an end due at 12, paused at 10 and resumed at 15,
  // becomes 17. Without this the sound would be cut short after resuming.
  if (AudioHandler* h = handler()) expected_end += h->now() - paused_at;
}

// The end is judged by the clock, not by asking the mixer, so a looping effect runs until
// something stops it.
void SoundEffect::update(double current_time) {
  if (loop || paused || stopped) return;
  if (current_time >= expected_end) stop();
}

std::optional<Value> SoundEffect::attribute(const std::string& name) const {
  if (name == "file_name") return Value(file_name);
  if (name == "loop") return Value(loop);
  if (name == "speed") return Value(speed);
  if (name == "duration") return Value(duration);
  if (name == "mixer_channel") return Value(int64_t(mixer_channel));
  return PlayingSound::attribute(name);
}

std::string SoundEffect::describe() const {
  return "<SoundEffect " + (player ? player->name : std::string("?")) + ":" + sound_file_path + ">";
}

// ------------------------------------------------------------------- Player

void Player::setVolume(double v) {
  // clamp passes NaN through because its comparisons are false, hence the separate reset to 0
  // below.
  volume = std::clamp(double(v), 0.0, 1.0);
  if (std::isnan(v)) volume = 0.0;
  for (auto& s : playing_sounds) s->setMixerVolume();
}

void Player::setMute(bool m) {
  muted = m;
  for (auto& s : playing_sounds) s->setMixerVolume();
}

std::shared_ptr<SoundEffect> Player::playSoundEffect(const std::string& path, const SoundEffectOptions& opts) {
  if (!audiohandler) throw AudioError("The audio handler is gone");
  auto s = SoundEffect::create(shared_from_this(), path, opts);
  // Listed even if no channel was free; such a sound is already stopped, and the handler's next
  // update() removes it.
  playing_sounds.push_back(s);
  audiohandler->playing_sounds.push_back(s);
  return s;
}

std::shared_ptr<MusicPiece> Player::playMusic(const std::string& path, const MusicOptions& opts) {
  if (!audiohandler) throw AudioError("The audio handler is gone");
  auto s = MusicPiece::create(shared_from_this(), path, opts);
  audiohandler->track(s);
  return s;
}

void Player::deleteSound(const std::shared_ptr<PlayingSound>& sound) {
  if (!sound) return;
  // Stops before searching, because the end callback may change either list and would invalidate
  // an iterator found earlier.
  sound->stop();
  auto it = std::find(playing_sounds.begin(), playing_sounds.end(), sound);
  bool listed = it != playing_sounds.end();
  if (listed) playing_sounds.erase(it);
  if (audiohandler) {
    auto& all = audiohandler->playing_sounds;
    auto jt = std::find(all.begin(), all.end(), sound);
    if (jt != all.end()) {
      all.erase(jt);
      listed = true;
    }
  }
  if (listed) G().debug("remove dead sound", sound->describe());
}

// ------------------------------------------------------------- AudioHandler

AudioHandler::AudioHandler() : clock(&steadySeconds) {
  addPlayer("sfx", 1.0);
  addPlayer("music", 0.8);
}

// close() returns early if the mixer was not opened, so the players' lists are cleared here as
// well. That also breaks the cycle in which a player holds its sounds and each sound holds its
// player. Nulling audiohandler last lets sounds that outlive this object, or die with its members,
// find no handler to call back into.
AudioHandler::~AudioHandler() {
  close();
  for (auto& p : players) {
    for (auto& s : p->playing_sounds) forgetOwner(s.get());
    p->playing_sounds.clear();
    p->audiohandler = nullptr;
  }
}

void AudioHandler::open() {
  if (open_) return;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0)
    throw AudioError(std::string("Could not start SDL audio: ") + SDL_GetError());
  Mix_Init(MIX_INIT_OGG | MIX_INIT_FLAC | MIX_INIT_MP3);  // optional decoders; WAV needs none
  constexpr SDL_AudioDeviceID kMaxDeviceId = 64;
  // Notes which device ids are in use before the mixer opens. If 2 was in use before, and 2 and 3
  // are afterwards, the scan below picks 3.
  std::vector<bool> busy(kMaxDeviceId + 1);
  for (SDL_AudioDeviceID id = 1; id <= kMaxDeviceId; ++id)
    busy[id] = SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_STOPPED;
  if (Mix_OpenAudio(audio_frequency, AUDIO_S16SYS, 2, audio_buffer) < 0) {
    // Copied before the shutdown calls, which could replace the error text.
    std::string err = Mix_GetError();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    throw AudioError("Could not open the audio mixer: " + err);
  }
  int freq = audio_frequency;
  Uint16 format = AUDIO_S16SYS;
  int channels = 2;
  // Reads back what the mixer really uses, as later length and resampling sums depend on it.
  // Signed 16-bit stereo gives an audio_size of -16 and 16 / 8 * 2 = 4 bytes per frame.
  Mix_QuerySpec(&freq, &format, &channels);
  audio_frequency = freq;
  int bits = SDL_AUDIO_BITSIZE(format);
  audio_size = SDL_AUDIO_ISSIGNED(format) ? -bits : bits;
  frame_bytes_ = std::max(1, bits / 8 * channels);
  // Passing -1 asks for the channel count without changing it.
  channel_owners_.assign(size_t(std::max(0, Mix_AllocateChannels(-1))), nullptr);
  // The mixer keeps its device id to itself; it is the one that just opened.
  mixer_device_ = 0;
  // If no id changed state, mixer_device_ stays 0 and Hold takes no lock.
  for (SDL_AudioDeviceID id = 1; id <= kMaxDeviceId && !mixer_device_; ++id)
    if (!busy[id] && SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_STOPPED) mixer_device_ = id;
  open_ = true;
}

void AudioHandler::close() {
  if (!open_) return;
  // Sounds end with the mixer; their callbacks belong to a game that is over.
  auto sounds = playing_sounds;
  // Uses abandon() rather than stop(), so no end callback can start new sounds while the mixer is
  // going down.
  for (auto& s : sounds) s->abandon();
  playing_sounds.clear();
  for (auto& p : players) p->playing_sounds.clear();
  // Comes before Mix_CloseAudio so that chunks released here are freed through the mixer. Those
  // still held elsewhere take the other path in ~SoundData().
  sounds_cache.clear();
  Mix_HaltChannel(-1);
  Mix_CloseAudio();
  Mix_Quit();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  std::fill(channel_owners_.begin(), channel_owners_.end(), nullptr);
  mixer_device_ = 0;
  open_ = false;
}

// Keeps the device id so the destructor unlocks exactly what was locked. A null or closed handler
// gives a Hold that does nothing.
AudioHandler::Hold::Hold(const AudioHandler* h) : device_(h && h->open_ ? h->mixer_device_ : 0) {
  if (device_) SDL_LockAudioDevice(device_);
}

AudioHandler::Hold::~Hold() {
  if (device_) SDL_UnlockAudioDevice(device_);
}

// Channels.

int AudioHandler::claimChannel(const PlayingSound* owner, Mix_Chunk* chunk, bool loop, double left,
                               double right) {
  if (!open_ || !chunk) return -1;
  int count = Mix_AllocateChannels(-1);
  // Follows a channel count changed outside this class; resizing keeps the owners of the channels
  // that remain.
  if (size_t(count) != channel_owners_.size()) channel_owners_.resize(size_t(std::max(0, count)), nullptr);
  for (int ch = 0; ch < count; ++ch) {
    // A paused channel still counts as playing, so a paused sound does not lose its place.
    if (Mix_Playing(ch)) continue;
    // Levels go on before the sound starts, so not a sample plays unpanned.
    Mix_Volume(ch, MIX_MAX_VOLUME);
    Mix_SetPanning(ch, toPanByte(left), toPanByte(right));
    if (Mix_PlayChannel(ch, chunk, loop ? -1 : 0) < 0) {
      G().error("Mixer refused to play:", Mix_GetError());
      return -1;
    }
    // Overwrites whatever owner a finished sound left behind. If A ended on channel 3 and B now
    // claims it, A's later stop() fails the ownership test and leaves B playing.
    channel_owners_[size_t(ch)] = owner;
    return ch;
  }
  return -1;
}

// Each channel operation passes through this test, which also keeps the mixer from being called
// while closed and the index within bounds.
bool AudioHandler::ownsChannel(const PlayingSound* owner, int channel) const {
  return open_ && channel >= 0 && size_t(channel) < channel_owners_.size() &&
         channel_owners_[size_t(channel)] == owner;
}

void AudioHandler::applyLevels(const PlayingSound* owner, int channel, double left, double right) {
  if (ownsChannel(owner, channel)) Mix_SetPanning(channel, toPanByte(left), toPanByte(right));
}

void AudioHandler::haltChannel(const PlayingSound* owner, int channel) {
  if (!ownsChannel(owner, channel)) return;
  Mix_HaltChannel(channel);
  channel_owners_[size_t(channel)] = nullptr;
}

namespace {
// The mixer stamps a paused channel with SDL's tick count and reads a stamp
// of 0 as "not paused", so a pause in SDL's first millisecond (or the one
// in which the 32-bit count wraps) would be silently dropped.
void mixPause(int channel) {
  while (SDL_GetTicks() == 0) SDL_Delay(1);
  Mix_Pause(channel);
}
}  // namespace

void AudioHandler::pauseChannel(const PlayingSound* owner, int channel) {
  if (ownsChannel(owner, channel)) mixPause(channel);
}

void AudioHandler::resumeChannel(const PlayingSound* owner, int channel) {
  if (ownsChannel(owner, channel)) Mix_Resume(channel);
}

// Scans the owner table instead of the sound's own channel list, so it clears whatever the table
// still records. Entries are cleared even when the mixer is closed.
void AudioHandler::forgetOwner(const PlayingSound* owner) {
  for (size_t ch = 0; ch < channel_owners_.size(); ++ch)
    if (channel_owners_[ch] == owner) {
      if (open_) Mix_HaltChannel(int(ch));
      channel_owners_[ch] = nullptr;
    }
}

// Safe to repeat for the same sound: each list is checked first, so no duplicate is added.
void AudioHandler::track(const std::shared_ptr<PlayingSound>& sound) {
  if (std::find(playing_sounds.begin(), playing_sounds.end(), sound) == playing_sounds.end())
    playing_sounds.push_back(sound);
  if (sound->player) {
    auto& own = sound->player->playing_sounds;
    if (std::find(own.begin(), own.end(), sound) == own.end()) own.push_back(sound);
  }
}

// Players.

std::shared_ptr<Player> AudioHandler::getPlayer(const std::string& name) const {
  for (const auto& p : players)
    if (p->name == name) return p;
  return nullptr;
}

std::shared_ptr<Player> AudioHandler::addPlayer(const std::string& name, double volume, bool mute) {
  // An existing player is returned unchanged, and the volume and mute arguments are ignored.
  // copyPlayer() inherits this when the new name is taken.
  if (auto p = getPlayer(name)) return p;
  auto p = std::make_shared<Player>(this, name, volume, mute);
  players.push_back(p);
  return p;
}

std::shared_ptr<Player> AudioHandler::copyPlayer(const std::string& copied_name, const std::string& new_name) {
  auto src = getPlayer(copied_name);
  if (!src) throw AudioLookupError("No audio player named '" + copied_name + "'");
  return addPlayer(new_name, src->volume, src->muted);
}

void AudioHandler::setPlayerVolume(const std::string& name, double volume) {
  if (auto p = getPlayer(name)) p->setVolume(volume);
}

void AudioHandler::mutePlayer(const std::string& name, bool mute) {
  if (auto p = getPlayer(name)) p->setMute(mute);
}

void AudioHandler::toggleMutePlayer(const std::string& name) {
  if (auto p = getPlayer(name)) p->setMute(!p->muted);
}

// Overwrites each player's own flag, so unmuting here also unmutes a player that was muted
// separately.
void AudioHandler::setMute(bool mute) {
  muted = mute;
  for (auto& p : players) p->setMute(mute);
}

std::shared_ptr<Player> AudioHandler::requirePlayer(const std::string& name) {
  if (auto p = getPlayer(name)) return p;
  return addPlayer(name, 1.0);
}

// Cache.

std::shared_ptr<SoundFileEntry> AudioHandler::loadSoundFile(const std::string& path, bool persistent) {
  if (auto it = sounds_cache.find(path); it != sounds_cache.end()) {
    // A hit adds a use only to a counted entry. The persistent argument has no effect on a hit: an
    // entry keeps the kind it got when first loaded.
    if (it->second->use_count) ++*it->second->use_count;
    return it->second;
  }
  if (!open_) throw SoundDecodeError("Cannot decode sound file '" + path + "': the audio mixer is not open");
  auto e = std::make_shared<SoundFileEntry>();
  e->object = SoundData::decode(path);
  e->path = path;
  e->length = double(e->object->size()) / double(frame_bytes_) / double(audio_frequency);
  // Works back to bytes per frame: 352800 bytes over 2 seconds at 44100 Hz gives 4. An empty file
  // has no length to divide by and takes the mixer's frame size.
  e->bit_depth = e->length > 0.0
                     ? int(std::lround(double(e->object->size()) / e->length / double(audio_frequency)))
                     : frame_bytes_;
  if (!persistent) e->use_count = 1;
  sounds_cache[path] = e;
  return e;
}

void AudioHandler::preloadSoundFiles(const std::vector<std::string>& paths, bool persistent) {
  G().log("preloadSoundFiles!", textList(paths));
  for (const auto& p : paths) loadSoundFile(p, persistent);
}

void AudioHandler::removeSoundFileUsages(const std::vector<std::string>& paths) {
  for (const auto& p : paths) removeSoundFileUsage(p);
}

void AudioHandler::removeSoundFileUsage(const std::string& path) {
  auto it = sounds_cache.find(path);
  if (it == sounds_cache.end()) throw AudioLookupError("Sound file is not loaded: '" + path + "'");
  auto& e = *it->second;
  if (!e.use_count) return;
  // A file loaded twice survives the first removal and leaves the cache on the second. The erase
  // comes last because e refers into the entry.
  if (--*e.use_count <= 0) sounds_cache.erase(it);
}

// Ignores use counts and persistence; an unknown path does nothing.
void AudioHandler::unloadSoundFile(const std::string& path) { sounds_cache.erase(path); }

std::optional<double> AudioHandler::getSoundFileLength(const std::string& path) const {
  auto it = sounds_cache.find(path);
  if (it == sounds_cache.end()) return std::nullopt;
  return it->second->length;
}

// Resamples by picking the nearest source frame for each output frame. Five frames at speed 2 give
// frames 0, 2 and 4; three frames at speed 0.5 give 0, 0, 1, 2, 2, 2. Results are cached under the
// exact speed value.
std::shared_ptr<SoundData> AudioHandler::soundAtSpeed(SoundFileEntry& entry, double speed) {
  if (auto it = entry.speeds.find(speed); it != entry.speeds.end()) return it->second;
  const size_t f = size_t(std::max(1, entry.bit_depth));
  const uint8_t* src = entry.object->bytes();
  // Integer division drops an incomplete frame at the end, so copies stay within the source.
  const size_t n = entry.object->size() / f;
  std::vector<uint8_t> out;
  out.reserve(size_t(double(n) / speed + 1.0) * f);
  for (size_t k = 0;; ++k) {
    // Multiplying from k each time avoids the rounding drift that repeated adding would build up.
    double x = double(k) * speed;
    if (!(x < double(n))) break;
    double idx = std::nearbyint(x);  // halves to even
    // Rounding can land past the end: with 4 frames at speed 0.5, x = 3.5 rounds to 4, while the
    // last frame is 3.
    if (idx >= double(n)) continue;
    const uint8_t* frame = src + size_t(idx) * f;
    out.insert(out.end(), frame, frame + f);
  }
  auto data = SoundData::fromBytes(std::move(out));
  entry.speeds[speed] = data;
  return data;
}

// Playing.

std::shared_ptr<SoundEffect> AudioHandler::playSoundEffect(const std::string& path, const std::string& player,
                                                           const SoundEffectOptions& opts) {
  // Loads only when uncached, since loadSoundFile() would otherwise count one more use for every
  // play.
  if (!sounds_cache.count(path)) loadSoundFile(path);
  return requirePlayer(player)->playSoundEffect(path, opts);
}

std::shared_ptr<MusicPiece> AudioHandler::playMusic(const std::string& path, const std::string& player,
                                                    const MusicOptions& opts) {
  if (!sounds_cache.count(path)) loadSoundFile(path);
  return requirePlayer(player)->playMusic(path, opts);
}

// Skips stopped and paused sounds, and requires every given attribute to match. An empty map
// therefore returns all active sounds, while a key that is not text matches none.
std::vector<std::shared_ptr<PlayingSound>> AudioHandler::findPlayingSounds(const Map& attributes) {
  std::vector<std::shared_ptr<PlayingSound>> out;
  for (const auto& s : playing_sounds) {
    G().log("playing sound:", s->describe(), "stopped", s->stopped, "paused", s->paused);
    if (s->stopped || s->paused) continue;
    bool all = true;
    for (const auto& [key, want] : attributes) {
      auto have = key.isText() ? s->attribute(key.text()) : std::nullopt;
      if (!have || !sameValue(*have, want)) {
        all = false;
        break;
      }
    }
    if (all) out.push_back(s);
  }
  return out;
}

std::shared_ptr<PlayingSound> AudioHandler::getPlayingSound(const Map& attributes) {
  auto found = findPlayingSounds(attributes);
  if (found.empty()) {
    G().log("not found.");
    return nullptr;
  }
  G().log("sound found!", found.front()->describe());
  // The earliest in the handler's list wins when several match.
  return found.front();
}

void AudioHandler::deleteSound(const std::string& path) {
  // Walks a copy because stop() may run a callback that edits the list. The cached file itself
  // stays loaded.
  auto sounds = playing_sounds;
  for (auto& s : sounds) {
    if (s->sound_file_path != path) continue;
    s->stop();
    auto it = std::find(playing_sounds.begin(), playing_sounds.end(), s);
    if (it != playing_sounds.end()) playing_sounds.erase(it);
    if (s->player) {
      auto& own = s->player->playing_sounds;
      own.erase(std::remove(own.begin(), own.end(), s), own.end());
    }
  }
}

void AudioHandler::pauseAll() {
  auto sounds = playing_sounds;
  // Goes through each sound first so that effects note their pause time; the mixer-wide call then
  // covers channels no listed sound holds.
  for (auto& s : sounds) s->pause();
  if (open_) mixPause(-1);
}

void AudioHandler::unpauseAll() {
  auto sounds = playing_sounds;
  // Also resumes sounds that were paused individually before pauseAll().
  for (auto& s : sounds) s->unpause();
  if (open_) Mix_Resume(-1);
}

void AudioHandler::stopAll() {
  // Stopping the sounds themselves keeps a looping section from coming back
  // at its next switch; their end callbacks run as for any stop.
  auto sounds = playing_sounds;
  for (auto& s : sounds) s->stop();
  // Catches channels still running that no listed sound stopped. The sounds themselves stay listed
  // until the next update() clears them out.
  if (open_) Mix_HaltChannel(-1);
  std::fill(channel_owners_.begin(), channel_owners_.end(), nullptr);
}

void AudioHandler::update() {
  // Read once, so all sounds in this pass are measured against the same moment.
  double t = now();
  // Callbacks may start or delete sounds, so walk a copy.
  auto sounds = playing_sounds;
  for (auto& s : sounds)
    if (!s->stopped) s->update(t);
  // A second pass also collects sounds stopped between frames, not just those that ended above.
  for (auto& s : sounds)
    if (s->stopped && s->player) s->player->deleteSound(s);
}

void AudioHandler::playSound() {
  const char* msg = "Use of deprecated Audio.playSound()";
  G().error(msg);
  throw std::runtime_error(msg);
}

}  // namespace vantle
