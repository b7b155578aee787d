// Reader of compiled map files. Pure: bytes in, plain data out. Every count
// and length is checked against what remains of its section before anything
// is read or allocated, so a broken file ends in a VelcmError, never a crash.
#include <algorithm>
#include <bit>
#include <cstring>
#include <set>
#include <unordered_set>
#include <type_traits>

#include "plugins/overworld25/mapformat/velcm.h"

namespace vantle::overworld25 {

namespace {

// Turns the bytes of a compiled map into plain structs and stops at the first broken field with an
// error that gives its place. readVelcmHeader works out where the six sections lie; each section
// function then walks its own slice with a Cursor, whose reads check the bytes left and move the
// position on. The order of the read calls is therefore the file layout, and swapping two of them
// changes the format. Props are checked against the terrain's chunk count and sprite entities
// against the navigation's nodes, so those sections must be read first.
std::string describe(const std::string& file, const std::string& section, uint64_t offset,
                     const std::string& reason) {
  return file + ": " + section + " section, byte " + std::to_string(offset) + ": " + reason;
}

// Tells whether the text is well-formed UTF-8; empty text passes. The lead byte gives the number
// of continuation bytes, whose low six bits are shifted into cp one after the other: E2 82 AC
// makes 2, then 130, then 8364, which is U+20AC.
bool validUtf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { ++i; continue; }
    int extra;
    uint32_t cp;
    // Lead bytes 80 to C1 match none of these ranges and fail: 80 to BF are continuation bytes,
    // and C0 and C1 could only begin an overlong form of an ASCII character. That is why two-byte
    // characters need no range check further down.
    if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
    else return false;
    // n - i still counts the lead byte, so a three-byte character needs at least 3 here. Without
    // this test the loop below would read past the end of a text cut off inside a character.
    if (n - i <= static_cast<size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses characters written with more bytes than they need, and those past the last code
    // point: E0 80 80 decodes to 0, below 0x800, and F4 90 80 80 to 0x110000.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    // The surrogate range is not valid in UTF-8: ED A0 80 decodes to 0xD800 and is refused.
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += extra + 1;
  }
  return true;
}

// Removes the NUL padding at both ends of a fixed-width field but keeps NULs between other
// characters. A field of nothing but NULs becomes an empty string.
std::string stripNuls(std::string s) {
  const size_t b = s.find_first_not_of('\0');
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of('\0');
  return s.substr(b, e - b + 1);
}

// A field's name for messages: a text, or a callable that makes it only
// when a message needs it (the per-node fields of a large map are many).
template <class W>
std::string whatText(const W& w) {
  if constexpr (std::is_invocable_v<const W&>) return w();
  else return std::string(w);
}

// Sequential reads inside one section.
class Cursor {
 public:
  // Keeps a reference to `file` and a view of `data`, so both must outlive the cursor; a temporary
  // path string would dangle. `base` is only added to positions for messages, reads use positions
  // within `data`.
  Cursor(std::string_view data, uint64_t base, const std::string& file, const char* section)
      : data_(data), base_(base), file_(file), section_(section) {}

  size_t pos() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  uint64_t offset() const { return base_ + pos_; }

  [[noreturn]] void fail(const std::string& reason) const { failAt(pos_, reason); }
  // `at` is a position within the section, like pos(), and base_ makes it a file offset. Callers
  // that notice an error only after reading a field save pos() beforehand and pass it here, so
  // that the message points at the field's start.
  [[noreturn]] void failAt(size_t at, const std::string& reason) const {
    throw VelcmError(file_, section_, base_ + at, reason);
  }

  // Compares with what is left instead of adding n to the position, so a huge n cannot wrap
  // around. This relies on pos_ staying at or below the data's size, which seek, skip and raw all
  // keep.
  template <class W>
  void need(uint64_t n, const W& what) const {
    if (n > remaining()) [[unlikely]]
      fail(whatText(what) + " needs " + std::to_string(n) + " bytes, " + std::to_string(remaining()) +
           " left in the section");
  }
  // Moves to a position within the section, forwards or backwards; the end itself is allowed. It
  // is used to step over the leftover bytes of a table and to resume a batch of nodes.
  void seek(size_t p) {
    if (p > data_.size()) fail("seek past the end of the section");
    pos_ = p;
  }
  template <class W>
  void skip(uint64_t n, const W& what) {
    need(n, what);
    pos_ += n;
  }

  // Returns a view into the section's bytes, not a copy, so callers that keep the data wrap it in
  // a std::string. A length of zero gives an empty view.
  template <class W>
  std::string_view raw(uint64_t n, const W& what) {
    need(n, what);
    auto v = data_.substr(pos_, n);
    pos_ += n;
    return v;
  }
  template <class W>
  uint8_t u8(const W& what) { return static_cast<uint8_t>(raw(1, what)[0]); }
  // Assembles the bytes low to high, whatever the machine's byte order: 10 27 00 00 gives 0x2710,
  // 10000. The cast to uint8_t comes first because char may be signed, and a byte such as 0x80
  // would otherwise spread its sign into the higher bytes.
  template <class W>
  uint32_t u32(const W& what) {
    auto v = raw(4, what);
    return static_cast<uint32_t>(static_cast<uint8_t>(v[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(v[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(v[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(v[3])) << 24;
  }
  // Reinterprets the same four bytes as signed, so FF FF FF FF gives -1. Callers that need a count
  // must refuse negative values themselves.
  template <class W>
  int32_t i32(const W& what) { return static_cast<int32_t>(u32(what)); }
  // Needs eight readable bytes at p. Running from the last byte to the first puts p[0] in the
  // lowest bits, and the finished pattern is then taken as a double unchanged.
  static double f64At(const char* p) {
    uint64_t bits = 0;
    for (int k = 7; k >= 0; --k) bits = (bits << 8) | static_cast<uint8_t>(p[k]);
    return std::bit_cast<double>(bits);
  }
  template <class W>
  double f64(const W& what) { return f64At(raw(8, what).data()); }
  // The initialiser list in braces is evaluated left to right, so the three reads happen in file
  // order; as arguments of an ordinary function call their order would not be fixed. The check up
  // front makes a short vector fail at its start, not at its second or third value.
  template <class W>
  Vec3d vec3(const W& what) {
    need(24, what);
    return {f64(what), f64(what), f64(what)};
  }
  // Takes a length in bytes, not in values: 96 bytes give 12 doubles, and 100 are refused. The
  // vector is allocated only after raw has found that many bytes, so a false length cannot cause a
  // large allocation.
  template <class W>
  std::vector<double> f64s(uint64_t byte_len, const W& what) {
    if (byte_len % 8 != 0) fail(whatText(what) + " length " + std::to_string(byte_len) + " is not whole f64 values");
    const char* p = raw(byte_len, what).data();
    std::vector<double> out(byte_len / 8);
    // The file is little-endian: on such a machine the bytes are the values.
    if constexpr (std::endian::native == std::endian::little) {
      if (byte_len) std::memcpy(out.data(), p, byte_len);  // an empty vector's data() may be null
    } else {
      for (size_t k = 0; k < out.size(); ++k) out[k] = f64At(p + 8 * k);
    }
    return out;
  }
  // Checks the field before stripping it, and an error points at the offending byte itself.
  // Without `stripped` the NULs stay in the string, so six-byte keys keep their full width and
  // compare exactly.
  template <class W>
  std::string ascii(uint64_t n, const W& what, bool stripped = false) {
    const size_t at = pos_;
    std::string s(raw(n, what));
    for (size_t k = 0; k < s.size(); ++k)
      if (static_cast<unsigned char>(s[k]) >= 0x80) [[unlikely]]
        failAt(at + k, whatText(what) + " is not ASCII (byte " + std::to_string(static_cast<unsigned char>(s[k])) + ")");
    return stripped ? stripNuls(std::move(s)) : s;
  }
  // Unlike ascii, an error points at the start of the field, since validUtf8 does not say where it
  // stopped. The stripping comes last; NUL is valid UTF-8, so padding does not fail the check.
  template <class W>
  std::string utf8(uint64_t n, const W& what, bool stripped = false) {
    const size_t at = pos_;
    std::string s(raw(n, what));
    if (!validUtf8(s)) failAt(at, whatText(what) + " is not valid UTF-8");
    return stripped ? stripNuls(std::move(s)) : s;
  }
  // Reads a count, then that many u32 lengths; the count is four bytes when `long_count` is set,
  // otherwise one, which limits a short list to 255 entries. A short list of 3 takes 1 + 12 bytes.
  // The product is made in 64 bits and checked before the vector is sized.
  std::vector<uint32_t> lengthList(bool long_count, const std::string& what) {
    const size_t at = pos_;
    const uint32_t count = long_count ? u32(what + " count") : u8(what + " count");
    if (uint64_t(count) * 4 > remaining())
      failAt(at, what + " of " + std::to_string(count) + " entries needs " + std::to_string(uint64_t(count) * 4) +
                     " bytes, " + std::to_string(remaining()) + " left in the section");
    std::vector<uint32_t> out(count);
    for (auto& v : out) v = u32(what);
    return out;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  uint64_t base_;
  const std::string& file_;
  const char* section_;
};

// Checks the size of a section list before its entries are indexed, so it must be called ahead of
// the first e[...]. It reports position 0 because each section begins with this list.
void needEntries(const Cursor& c, const std::vector<uint32_t>& list, size_t n, bool at_least) {
  if (at_least ? list.size() < n : list.size() != n)
    c.failAt(0, "section list has " + std::to_string(list.size()) + " entries, expected " +
                    (at_least ? "at least " : "") + std::to_string(n));
}

// For fields of a known size, whose listed length has to agree with it. The message carries the
// cursor's present position, where the field's data should begin, not the place of the entry in
// the list.
void needEntryLength(const Cursor& c, uint32_t got, uint32_t want, const std::string& what) {
  if (got != want)
    c.fail(what + " entry is " + std::to_string(got) + " bytes, must be " + std::to_string(want));
}

// Takes `len` bytes as text and accepts nothing but a JSON object. Empty text is not valid JSON,
// so callers handle a length of zero before they get here.
nlohmann::json parseJsonObject(Cursor& c, uint32_t len, const std::string& what, bool ascii_only) {
  const size_t at = c.pos();
  const std::string text = ascii_only ? c.ascii(len, what) : c.utf8(len, what);
  // The last argument turns off the library's exceptions: bad JSON comes back as a discarded
  // value, which the next line turns into a VelcmError. Otherwise a second kind of exception would
  // reach the callers.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) c.failAt(at, what + " is not valid JSON");
  if (!j.is_object()) c.failAt(at, what + " is not a JSON object");
  return j;
}

}  // namespace

// The base class is initialised first, so describe still sees the full strings before they are
// moved into the members. `reason` is kept without the prefix that what() carries.
VelcmError::VelcmError(std::string file_, std::string section_, uint64_t offset_, const std::string& reason_)
    : std::runtime_error(describe(file_, section_, offset_, reason_)),
      file(std::move(file_)), section(std::move(section_)), offset(offset_), reason(reason_) {}

// `file_start` only has to contain the length list, while `file_size` is the size of the whole
// file, so the sections can be placed before they are loaded. Extra list entries are ignored, and
// bytes after the last section are accepted.
VelcmHeader readVelcmHeader(std::string_view file_start, uint64_t file_size, const std::string& path) {
  Cursor c(file_start, 0, path, "header");
  VelcmHeader h;
  h.section_lengths = c.lengthList(false, "header length list");
  if (h.section_lengths.size() < VELCM_SECTION_COUNT)
    c.failAt(0, "header lists " + std::to_string(h.section_lengths.size()) + " sections, expected " +
                    std::to_string(VELCM_SECTION_COUNT));
  h.header_end = c.pos();
  // The sections follow each other without gaps. With six entries the header ends at byte 25;
  // lengths of 100 and 200 then put the first three sections at 25, 125 and 325. The sum is 64
  // bits wide, so six u32 lengths cannot wrap it.
  uint64_t start = h.header_end;
  for (int i = 0; i < VELCM_SECTION_COUNT; ++i) {
    h.section_starts[i] = start;
    start += h.section_lengths[i];
    // A section may end exactly at the end of the file. The reported position 1 + 4 * i is that
    // section's entry in the length list, after the count byte: entry 2 stands at byte 9.
    if (start > file_size)
      c.failAt(1 + 4 * i, std::string(VELCM_SECTION_NAMES[i]) + " section (" +
                              std::to_string(h.section_lengths[i]) + " bytes from byte " +
                              std::to_string(h.section_starts[i]) + ") runs past the end of the file (" +
                              std::to_string(file_size) + " bytes)");
  }
  return h;
}

// The fields are read in the order of the list's seven entries. The version is only stored here,
// whatever its value; judging it is left to the caller.
void readVelcmMeta(std::string_view bytes, uint64_t base, const std::string& path, VelcmMeta& out) {
  Cursor c(bytes, base, path, "meta");
  out.section_list = c.lengthList(false, "section list");
  const auto& e = out.section_list;
  needEntries(c, e, 7, false);
  needEntryLength(c, e[0], 1, "compile version");
  out.compile_version = c.u8("compile version");
  out.id = c.ascii(e[1], "id");
  out.display_name = c.utf8(e[2], "display name");
  needEntryLength(c, e[3], 1, "show name");
  out.show_name = c.u8("show name") != 0;
  out.show_name_style = c.ascii(e[4], "show name style");
  c.need(e[5], "linked maps");
  // A record is 6 + 24 + 24 = 54 bytes. An entry of 110 bytes holds two, and the seek to
  // linked_end after the loop passes over the remaining 2 so that the next field starts in the
  // right place.
  const uint32_t records = e[5] / 54;
  const size_t linked_end = c.pos() + e[5];
  out.linked_maps.clear();
  out.linked_maps.reserve(records);
  for (uint32_t i = 0; i < records; ++i) {
    LinkedMap m;
    m.id = c.ascii(6, "linked map id");
    m.position = c.vec3("linked map position");
    m.rotation = c.vec3("linked map rotation");
    out.linked_maps.push_back(std::move(m));
  }
  c.seek(linked_end);
  out.use_terrain = std::string(c.raw(e[6], "use terrain"));
}

// Needs the chunk_offsets and chunk_lengths that readVelcmTerrain filled from these same section
// bytes. An index outside the offsets throws std::out_of_range from at(), not a VelcmError. `base
// + start` keeps error positions absolute although the cursor counts from the record's start.
TerrainChunk readVelcmTerrainChunk(std::string_view bytes, uint64_t base, const std::string& path,
                                   const VelcmTerrain& t, size_t i) {
  const size_t start = size_t(t.chunk_offsets.at(i));
  const std::string n = "chunk " + std::to_string(i);
  // Each record is read inside its own length, so a bad record cannot run into the next.
  Cursor r(bytes.substr(start, t.chunk_lengths[i]), base + start, path, "terrain");
  TerrainChunk ch;
  ch.centre = r.vec3(n + " centre");
  const uint8_t bc = r.u8(n + " bounds count");
  // The count byte has already been read, so its own position is one back.
  if (bc != 4 && bc != 8) r.failAt(r.pos() - 1, n + " bounds count is " + std::to_string(bc) + ", must be 4 or 8");
  r.need(uint64_t(bc) * 24, n + " bounds");
  ch.bounds.reserve(bc);
  for (int k = 0; k < bc; ++k) ch.bounds.push_back(r.vec3(n + " bounds"));
  // The stored u32 is the byte length of the list that follows it. Only the first argument moves
  // the cursor; the second merely builds a text, so the order in which the two are evaluated does
  // not matter.
  ch.opaque_vertices = r.f64s(r.u32(n + " opaque length"), n + " opaque vertices");
  ch.translucent_vertices = r.f64s(r.u32(n + " translucent length"), n + " translucent vertices");
  // The fields must fill the record exactly. Leftover bytes mean that the length list and the
  // record's contents disagree.
  if (r.remaining() != 0)
    r.fail(n + " record is " + std::to_string(t.chunk_lengths[i]) + " bytes but its fields end after " +
           std::to_string(r.pos()));
  return ch;
}

// Fills `out` afresh, and in an order that later steps use: chunk lengths and offsets first, then
// the variation names, whose number decides how many plane lists and texture pairs follow. Entries
// 0, 4 and 5 of the section list are not compared with anything.
void readVelcmTerrain(std::string_view bytes, uint64_t base, const std::string& path, VelcmTerrain& out,
                      bool chunk_records) {
  Cursor c(bytes, base, path, "terrain");
  out.section_list = c.lengthList(false, "section list");
  const auto& e = out.section_list;
  needEntries(c, e, 6, false);
  out.chunk_lengths = c.lengthList(true, "chunk length list");
  // Summed in 64 bits, as many u32 lengths together can exceed 32 bits. Checking the whole block
  // first reports a wrong list before any offset is stored.
  uint64_t block = 0;
  for (uint32_t l : out.chunk_lengths) block += l;
  c.need(block, "chunk records");
  out.chunks.clear();
  out.chunk_offsets.clear();
  out.chunk_offsets.reserve(out.chunk_lengths.size());
  for (size_t i = 0; i < out.chunk_lengths.size(); ++i) {
    out.chunk_offsets.push_back(c.pos());
    c.skip(out.chunk_lengths[i], "chunk " + std::to_string(i));
  }
  // When this is skipped, `chunks` stays empty while chunk_offsets and chunk_lengths are complete.
  // Such a caller has to take the number of chunks from one of those, not from `chunks`.
  if (chunk_records) {
    out.chunks.reserve(out.chunk_lengths.size());
    for (size_t i = 0; i < out.chunk_lengths.size(); ++i)
      out.chunks.push_back(readVelcmTerrainChunk(bytes, base, path, out, i));
  }
  needEntryLength(c, e[1], 1, "static texture size");
  out.texture_exponent = c.u8("static texture size");
  // 16 x 2^e pixels a side, 4 bytes a pixel; anything past 2^16 tiles cannot fit in a u32-sized section.
  if (out.texture_exponent > 16)
    c.failAt(c.pos() - 1, "static texture exponent " + std::to_string(out.texture_exponent) + " is too large");
  needEntryLength(c, e[2], 4, "animation cycle");
  out.tile_animation_max = c.u32("animation cycle");
  const size_t var_at = c.pos();
  const std::string vtext = c.utf8(e[3], "variation list");
  out.variations.clear();
  // Splits at each slash: "default/snow" gives "default" from 0 to 7, then "snow" from 8 to the
  // end. Empty pieces are kept as names, so an empty list gives one empty name and fails the check
  // for "default".
  for (size_t p = 0;;) {
    const size_t q = vtext.find('/', p);
    out.variations.push_back(vtext.substr(p, q == std::string::npos ? std::string::npos : q - p));
    if (q == std::string::npos) break;
    p = q + 1;
  }
  if (std::find(out.variations.begin(), out.variations.end(), "default") == out.variations.end())
    c.failAt(var_at, "variation list \"" + vtext + "\" has no \"default\"");
  out.reflection_planes.clear();
  // The plane lists of all variations come first, then the textures of all variations, hence two
  // separate loops. Each list is a count byte and that many heights; a count of zero leaves an
  // empty list, so the indexes still match `variations`.
  for (size_t v = 0; v < out.variations.size(); ++v) {
    const std::string n = "reflection planes of \"" + out.variations[v] + "\"";
    const uint8_t count = c.u8(n);
    c.need(uint64_t(count) * 8, n);
    std::vector<double> heights(count);
    for (auto& h : heights) h = c.f64(n);
    out.reflection_planes.push_back(std::move(heights));
  }
  const uint64_t w = out.staticTextureWidth();
  // With an exponent of 4 the side is 16 * 16 = 256 pixels and each texture 262144 bytes. At the
  // largest accepted exponent the side is 2^20 and the product 2^42, well within 64 bits.
  const uint64_t tex_bytes = w * w * 4;
  out.textures.clear();
  for (size_t v = 0; v < out.variations.size(); ++v) {
    VariationTextures t;
    t.tileset = std::string(c.raw(tex_bytes, "tile set of \"" + out.variations[v] + "\""));
    t.fx = std::string(c.raw(tex_bytes, "effects texture of \"" + out.variations[v] + "\""));
    out.textures.push_back(std::move(t));
  }
}

// Reads the trigger types, trigger instances and audio files and leaves pos_ at the first mesh. It
// keeps a reference to `out`, and readNodes takes the section list from there, so `out` must
// outlive the reader and its list must stay unchanged between batches.
VelcmNavigationReader::VelcmNavigationReader(std::string_view bytes, uint64_t base, std::string path,
                                             VelcmNavigation& out)
    : bytes_(bytes), base_(base), path_(std::move(path)), out_(out) {
  // Uses the member path_, because the parameter `path` has been moved from and because the cursor
  // keeps a reference.
  Cursor c(bytes_, base_, path_, "navigation");
  out.section_list = c.lengthList(false, "section list");
  const auto& e = out.section_list;
  needEntries(c, e, 3, true);
  out.triggers = e[0] ? parseJsonObject(c, e[0], "trigger types", true) : nlohmann::json();
  out.trigger_instances = e[1] ? parseJsonObject(c, e[1], "trigger instances", false) : nlohmann::json();
  out.audio_files.clear();
  if (e[2]) {
    const size_t at = c.pos();
    const std::string text = c.ascii(e[2], "audio files");
    // Splits at commas, and each piece needs exactly one colon: "town:wind,town:rain" gives two
    // files. A comma at the end leaves an empty piece, which is refused. The error position at + p
    // is the start of the bad piece.
    for (size_t p = 0;;) {
      const size_t q = text.find(',', p);
      const std::string piece = text.substr(p, q == std::string::npos ? std::string::npos : q - p);
      const size_t colon = piece.find(':');
      if (colon == std::string::npos || piece.find(':', colon + 1) != std::string::npos)
        c.failAt(at + p, "audio file entry \"" + piece + "\" is not folder:file");
      out.audio_files.push_back({piece.substr(0, colon), piece.substr(colon + 1)});
      if (q == std::string::npos) break;
      p = q + 1;
    }
  }
  out.navmeshes.clear();
  pos_ = c.pos();
}

// Goes on where the last batch stopped: pos_ is the byte, entry_ the mesh and left_ its unread
// nodes. With 5 nodes in one mesh and batches of 2 it returns false, false, true. Once everything
// is read, further calls return true again.
bool VelcmNavigationReader::readNodes(size_t max_nodes) {
  Cursor c(bytes_, base_, path_, "navigation");
  c.seek(pos_);
  const auto& e = out_.section_list;
  // Each list entry from the fourth on stands for one mesh; its value is not used, only the number
  // of entries. Resetting left_ to -1 makes the next round read a new key and count.
  for (; entry_ < e.size(); ++entry_, left_ = -1) {
    if (left_ < 0) {
      NavMesh mesh;
      mesh.key = std::string(c.raw(6, "navigation mesh key"));
      const size_t count_at = c.pos();
      const int32_t count = c.i32("node count");
      if (count < 0) c.failAt(count_at, "node count " + std::to_string(count) + " is negative");
      // A node takes at least 132 bytes, so this bounds the count by the bytes really present
      // before memory is reserved for it. A count of zero is accepted and leaves an empty mesh.
      if (uint64_t(count) * NODE_RECORD_BASE_SIZE > c.remaining())
        c.failAt(count_at, "node count " + std::to_string(count) + " needs at least " +
                               std::to_string(uint64_t(count) * NODE_RECORD_BASE_SIZE) + " bytes, " +
                               std::to_string(c.remaining()) + " left in the section");
      mesh.nodes.reserve(count);
      seen_.reserve(seen_.size() + size_t(count));
      out_.navmeshes.push_back(std::move(mesh));
      left_ = count;
    }
    auto& nodes = out_.navmeshes.back().nodes;
    for (; left_ > 0; --left_) {
      // Tested only while a node is still to be read, so a batch that ends on the section's very
      // last node returns true straight away. If the batch runs out at the start of a mesh, its
      // key and count are already consumed and left_ keeps them from being read again.
      if (max_nodes == 0) {
        pos_ = c.pos();
        return false;
      }
      --max_nodes;
      const size_t at = c.pos();
      NodeRecord n;
      n.key = c.ascii(6, "node key");
      // Field names for messages, made only when one is needed.
      auto w = [&n](const char* field) { return [&n, field] { return "node \"" + n.key + "\"" + field; }; };
      n.chunk_id = c.u32(w(" chunk id"));
      n.position = c.vec3(w(" position"));
      for (auto& o : n.orientation) o = c.f64(w(" orientation"));
      // Six NULs mean no neighbour and leave the slot empty. Other keys are stored as they are and
      // not looked up, since the node they name may come later in the section.
      for (auto& nb : n.neighbours) {
        std::string k = c.ascii(6, w(" neighbour"));
        if (k.find_first_not_of('\0') != std::string::npos) nb = std::move(k);
      }
      n.sloped = c.u8(w(" sloped")) != 0;
      const uint8_t tc = c.u8(w(" trigger count"));
      c.need(uint64_t(tc) * TRIGGER_HASH_SIZE, w(" trigger hashes"));
      for (int t = 0; t < tc; ++t) n.triggers.push_back(c.ascii(TRIGGER_HASH_SIZE, w(" trigger hash")));
      // seen_ belongs to the reader, not to this call, so a key must be unique across all meshes
      // and batches. The check has to come before the node is moved into the list, which empties
      // its key.
      if (!seen_.insert(n.key).second) c.failAt(at, "node key \"" + n.key + "\" appears twice");
      nodes.push_back(std::move(n));
    }
  }
  pos_ = c.pos();
  return true;
}

// Reads the whole section in one batch; the limit is too high to be reached, so the result of
// readNodes needs no test.
void readVelcmNavigation(std::string_view bytes, uint64_t base, const std::string& path, VelcmNavigation& out) {
  VelcmNavigationReader r(bytes, base, path, out);
  r.readNodes(SIZE_MAX);
}

void readVelcmProps(std::string_view bytes, uint64_t base, const std::string& path, size_t terrain_chunk_count,
                    VelcmProps& out) {
  Cursor c(bytes, base, path, "props");
  out.section_list = c.lengthList(false, "section list");
  const auto& e = out.section_list;
  needEntries(c, e, 5, false);
  needEntryLength(c, e[0], 4, "texture side");
  out.texture_side = c.u32("texture side");
  const uint64_t s = out.texture_side;
  const uint64_t tex = s * s * 4;  // s < 2^32, so this cannot overflow 64 bits
  needEntryLength(c, e[1], tex > UINT32_MAX ? 0 : uint32_t(tex), "prop diffuse texture");
  if (tex > UINT32_MAX) c.fail("prop texture side " + std::to_string(s) + " is too large");
  out.diffuse = std::string(c.raw(tex, "prop diffuse texture"));
  needEntryLength(c, e[2], uint32_t(tex), "prop light texture");
  out.light = std::string(c.raw(tex, "prop light texture"));
  // Four blocks per terrain chunk; each needs at least its 4-byte length.
  c.need(uint64_t(terrain_chunk_count) * 16, "prop vertex lists of " + std::to_string(terrain_chunk_count) + " chunks");
  out.chunks.clear();
  out.chunks.reserve(terrain_chunk_count);
  // Each chunk has four lists in this fixed order, each with its own byte length in front. Entry 3
  // of the section list plays no part in the reading. An absent list is a length of zero and gives
  // an empty vector.
  for (size_t i = 0; i < terrain_chunk_count; ++i) {
    const std::string n = "chunk " + std::to_string(i) + " ";
    PropChunkLists l;
    l.single_opaque = c.f64s(c.u32(n + "single-sided opaque length"), n + "single-sided opaque props");
    l.double_opaque = c.f64s(c.u32(n + "double-sided opaque length"), n + "double-sided opaque props");
    l.single_transl = c.f64s(c.u32(n + "single-sided translucent length"), n + "single-sided translucent props");
    l.double_transl = c.f64s(c.u32(n + "double-sided translucent length"), n + "double-sided translucent props");
    out.chunks.push_back(std::move(l));
  }
  c.need(e[4], "prop address table");
  // The table holds e[4] / 52 whole addresses; at 110 bytes that is 2, and the last 6 bytes are
  // passed over by the seek after the loop. The check above comes first so that neither the
  // reserve nor this position goes beyond the section.
  const size_t table_end = c.pos() + e[4];
  out.addresses.clear();
  out.addresses.reserve(e[4] / PROP_ADDRESS_SIZE);
  for (uint32_t i = 0; i < e[4] / PROP_ADDRESS_SIZE; ++i) {
    const size_t at = c.pos();
    PropAddress a;
    a.name = c.utf8(32, "prop name", true);
    a.node_key = c.ascii(6, "prop node key");
    a.prop_chunk = c.u32("prop chunk");
    a.single_sided = c.u8("prop single-sided") != 0;
    a.translucent = c.u8("prop translucent") != 0;
    a.vbo_offset = c.u32("prop vertex offset");
    a.vert_count = c.u32("prop vertex count");
    // Prop lights write into the list at these vertices: they must lie inside it.
    if (a.prop_chunk >= out.chunks.size())
      c.failAt(at, "prop \"" + a.name + "\" names chunk " + std::to_string(a.prop_chunk) + " of " +
                       std::to_string(out.chunks.size()));
    const auto& ch = out.chunks[a.prop_chunk];
    // The two flags pick one of the chunk's four lists, and the prop's vertex offset counts within
    // that list alone. The lists therefore have to be read before the addresses.
    const auto& list = a.translucent ? (a.single_sided ? ch.single_transl : ch.double_transl)
                                     : (a.single_sided ? ch.single_opaque : ch.double_opaque);
    // Added in 64 bits, as two u32 values could wrap and pass. Offset 10 with 6 vertices needs 16
    // * 14 = 224 values: a list of 224 is enough, one of 223 is not.
    if ((uint64_t(a.vbo_offset) + a.vert_count) * PROP_VALUES_PER_VERTEX > list.size())
      c.failAt(at, "prop \"" + a.name + "\" vertices " + std::to_string(a.vbo_offset) + " to " +
                       std::to_string(uint64_t(a.vbo_offset) + a.vert_count) + " lie outside its list of " +
                       std::to_string(list.size() / PROP_VALUES_PER_VERTEX) + " vertices");
    out.addresses.push_back(std::move(a));
  }
  c.seek(table_end);
}

void readVelcmScripts(std::string_view bytes, uint64_t base, const std::string& path, VelcmScripts& out) {
  Cursor c(bytes, base, path, "scripts");
  out.section_list = c.lengthList(false, "section list");
  const auto& e = out.section_list;
  // The entries come in pairs, the length of an event name and the length of its script, so four
  // entries give two scripts. The loop reads e[i + 1] and relies on this. Repeated event names are
  // kept as separate scripts.
  if (e.size() % 2 != 0) c.failAt(0, "section list has an odd number of entries (" + std::to_string(e.size()) + ")");
  out.scripts.clear();
  for (size_t i = 0; i < e.size(); i += 2) {
    std::string event = c.ascii(e[i], "map script event name");
    std::string text = c.ascii(e[i + 1], "map script \"" + event + "\"");
    out.scripts.emplace_back(std::move(event), std::move(text));
  }
}

// `navigation` must already hold all its nodes, since an entity on a node that is not there is
// refused. Only entries 4, 5 and 6 of the section list are used; the four counts after the list
// have a fixed size.
void readVelcmSprites(std::string_view bytes, uint64_t base, const std::string& path,
                      const VelcmNavigation& navigation, VelcmSprites& out) {
  Cursor c(bytes, base, path, "sprite entities");
  out.section_list = c.lengthList(false, "section list");
  const auto& e = out.section_list;
  needEntries(c, e, 7, true);
  // Kept for two errors: negative counts just below, and counts larger than the number of
  // entities, which is known only at the end.
  const size_t counts_at = c.pos();
  out.opaque_slots = c.i32("opaque slot count");
  out.translucent_slots = c.i32("translucent slot count");
  out.shadow_slots = c.i32("shadow slot count");
  out.atlas_side = c.i32("atlas side");
  if (out.opaque_slots < 0 || out.translucent_slots < 0 || out.shadow_slots < 0 || out.atlas_side < 0)
    c.failAt(counts_at, "negative slot count or atlas side");
  const uint64_t a = uint64_t(out.atlas_side);
  // The side fits in 31 bits, so the product stays below 2^64. It must also fit in the u32 entry:
  // a side of 32767 does, 32768 gives exactly 2^32 and fails in one of the next two checks,
  // whatever the entry says.
  const uint64_t atlas = a * a * 4;
  needEntryLength(c, e[4], atlas > UINT32_MAX ? 0 : uint32_t(atlas), "diffuse atlas");
  if (atlas > UINT32_MAX) c.fail("atlas side " + std::to_string(a) + " is too large");
  out.diffuse_atlas = std::string(c.raw(atlas, "diffuse atlas"));
  needEntryLength(c, e[5], uint32_t(atlas), "lit atlas");
  out.lit_atlas = std::string(c.raw(atlas, "lit atlas"));
  c.need(e[6], "sprite texture table");
  // A record is 62 bytes: a six-byte id, five f64 and four i32 values. As with the prop addresses,
  // a rest too short for a whole record is skipped by the seek.
  const size_t table_end = c.pos() + e[6];
  out.sprite_textures.clear();
  out.sprite_textures.reserve(e[6] / SPRITE_TEXTURE_RECORD_SIZE);
  for (uint32_t i = 0; i < e[6] / SPRITE_TEXTURE_RECORD_SIZE; ++i) {
    SpriteTextureRecord t;
    t.sprite_id = c.ascii(6, "sprite texture id");
    t.u = c.f64("sprite texture u");
    t.v = c.f64("sprite texture v");
    t.ts = c.f64("sprite texture ts");
    t.w = c.i32("sprite texture w");
    t.h = c.i32("sprite texture h");
    t.canvas_w = c.i32("sprite texture canvas w");
    t.canvas_h = c.i32("sprite texture canvas h");
    t.canvas_nrm_w = c.f64("sprite texture canvas normalised w");
    t.canvas_nrm_h = c.f64("sprite texture canvas normalised h");
    out.sprite_textures.push_back(std::move(t));
  }
  c.seek(table_end);

  // The set holds views of the keys inside `navigation`, not copies, so its meshes must not change
  // while the set is in use.
  std::unordered_set<std::string_view> node_keys;
  size_t node_count = 0;
  for (const auto& m : navigation.navmeshes) node_count += m.nodes.size();
  node_keys.reserve(node_count);
  for (const auto& m : navigation.navmeshes)
    for (const auto& n : m.nodes) node_keys.insert(n.key);

  out.entity_lengths = c.lengthList(true, "entity length list");
  // The smallest entity record is 144 bytes; check the count against that before reserving.
  constexpr uint64_t MIN_ENTITY = 6 + 32 + 6 + 1 + 8 + 1 + 24 + 16 + 4 + 1 + 6 + 1 + 1 + 4 + 16 + 4 + 16 + 16;
  // The terms follow the order in which the loop reads the fields and add up to 163, for a record
  // without condition text and without scripts. A new fixed field in the loop needs its size added
  // to the sum.
  c.need(out.entity_lengths.size() * MIN_ENTITY, std::to_string(out.entity_lengths.size()) + " entity records");
  out.entities.clear();
  out.entities.reserve(out.entity_lengths.size());
  std::set<std::string> uniques;
  // Records are read one after another by their own fields; of the length list only the number of
  // entries counts. A field read at the wrong size therefore shifts all the entities after it.
  for (size_t i = 0; i < out.entity_lengths.size(); ++i) {
    const size_t at = c.pos();
    SpriteEntityRecord r;
    r.unique = c.ascii(6, "entity unique");
    const std::string w = "entity \"" + r.unique + "\"";
    r.name = c.utf8(32, w + " name", true);
    const size_t node_at = c.pos();
    r.node_key = c.ascii(6, w + " node key");
    if (!node_keys.count(r.node_key))
      c.failAt(node_at, w + " stands on node \"" + r.node_key + "\", which is not in this map");
    r.blocks_node = c.u8(w + " blocks node") != 0;
    r.travel_time = c.f64(w + " travel time");
    r.shadow_size = c.u8(w + " shadow size");
    r.start_world_offset = c.vec3(w + " world offset");
    const size_t ev_at = c.pos();
    r.spawn_event = c.ascii(16, w + " spawn event", true);
    // Compared after the padding is stripped, so the name must match one of the three exactly. A
    // field of only NULs matches none and is refused.
    if (std::find_if(SPAWN_EVENTS.begin(), SPAWN_EVENTS.end(), [&](const char* s) { return r.spawn_event == s; }) ==
        SPAWN_EVENTS.end())
      c.failAt(ev_at, w + " has the unknown spawn event \"" + r.spawn_event + "\"");
    const uint32_t cond_len = c.u32(w + " spawn condition length");
    if (cond_len) r.spawn_condition = c.utf8(cond_len, w + " spawn condition");
    const auto lens = c.lengthList(false, w + " script length list");
    for (uint32_t len : lens) {
      // The length includes the 16-byte event name, so 20 means 4 bytes of text. Without this
      // check the unsigned subtraction below would wrap to a huge length for anything under 16.
      if (len < 16) c.fail(w + " script length " + std::to_string(len) + " is shorter than its 16-byte event name");
      std::string ev = c.ascii(16, w + " script event name", true);
      std::string text = c.utf8(len - 16, w + " script \"" + ev + "\"");
      r.scripts.emplace_back(std::move(ev), std::move(text));
    }
    r.sprite_id = c.ascii(6, w + " sprite id");
    const size_t or_at = c.pos();
    r.orientation = c.u8(w + " orientation");
    if (r.orientation > 2) c.failAt(or_at, w + " orientation " + std::to_string(r.orientation) + " is not 0, 1 or 2");
    r.start_facing = c.u8(w + " start facing");
    // The facing is the byte right after the orientation, hence or_at + 1.
    if (r.start_facing > 3) c.failAt(or_at + 1, w + " start facing " + std::to_string(r.start_facing) + " is not 0 to 3");
    r.screen_adjustment = c.i32(w + " screen adjustment");
    r.start_animation = c.ascii(16, w + " start animation", true);
    r.despawn_after_cycles = c.u32(w + " despawn after cycles");
    r.default_idle_animation = c.ascii(16, w + " default idle animation", true);
    r.default_travel_animation = c.ascii(16, w + " default travel animation", true);
    // Reported at the start of the repeated record, not of the first one with that key.
    if (!uniques.insert(r.unique).second) c.failAt(at, "entity unique \"" + r.unique + "\" appears twice");
    out.entities.push_back(std::move(r));
  }
  // Slot arrays are sized from these counts: a compiled map has one slot per entity at most.
  if (uint64_t(out.opaque_slots) + uint64_t(out.translucent_slots) > out.entities.size() ||
      uint64_t(out.shadow_slots) > out.entities.size())
    c.failAt(counts_at, "slot counts " + std::to_string(out.opaque_slots) + ", " +
                            std::to_string(out.translucent_slots) + ", " + std::to_string(out.shadow_slots) +
                            " exceed the " + std::to_string(out.entities.size()) + " entities");
}

// The first section to fail ends the whole read with its exception, so no half-filled map is
// returned. The header check has already placed all six sections inside `bytes`, which is why the
// slices need no test of their own.
CompiledMapData readVelcm(std::string_view bytes, const std::string& path) {
  CompiledMapData d;
  d.header = readVelcmHeader(bytes, bytes.size(), path);
  auto sec = [&](int i) { return bytes.substr(d.header.section_starts[i], d.header.section_lengths[i]); };
  auto at = [&](int i) { return d.header.section_starts[i]; };
  readVelcmMeta(sec(0), at(0), path, d.meta);
  readVelcmTerrain(sec(1), at(1), path, d.terrain);
  readVelcmNavigation(sec(2), at(2), path, d.navigation);
  // The count comes from `chunks`, which is filled because readVelcmTerrain ran above with its
  // default of reading the chunk records.
  readVelcmProps(sec(3), at(3), path, d.terrain.chunks.size(), d.props);
  readVelcmScripts(sec(4), at(4), path, d.scripts);
  readVelcmSprites(sec(5), at(5), path, d.navigation, d.sprites);
  return d;
}

}  // namespace vantle::overworld25
