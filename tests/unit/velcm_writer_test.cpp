// The compiled map writer: its layout against the tests' own byte builder,
// and the data it refuses to write rather than write a file that reads back
// differently.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "plugins/overworld25/mapformat/velcm_writer.h"
#include "support/velcm_builder.h"

namespace vantle::overworld25 {
namespace {

// Reads a four-byte little-endian number: bytes 01 02 00 00 give 1 + 2 * 256 = 513. Each char goes
// through uint8_t first because char may be signed, and a byte of 0x80 or more would then fill the
// higher bits with ones. Four bytes must exist from the given offset on; this is not checked.
uint32_t u32At(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

TEST(VelcmWriter, SectionsMatchAnIndependentlyBuiltFile) {
  const CompiledMapData d = test::sampleMap();
  const std::string written = writeVelcm(d);
  const auto built = test::buildVelcm(d);
  // Header: six section lengths, then the sections back to back.
  ASSERT_EQ(uint8_t(written[0]), 6);
  // One count byte and six four-byte lengths make 25 bytes, so the first section starts at offset
  // 25.
  size_t at = 1 + 6 * 4;
  for (int s = 0; s < 6; ++s) {
    SCOPED_TRACE(VELCM_SECTION_NAMES[size_t(s)]);
    const uint32_t len = u32At(written, 1 + size_t(s) * 4);
    // The builder reports where sections start, not how long they are, so a length is the next
    // start less this one; the last section runs to the end of the bytes.
    const size_t built_len = (s < 5 ? built.starts[size_t(s) + 1] : built.bytes.size()) - built.starts[size_t(s)];
    const std::string mine = written.substr(at, len);
    const std::string theirs = built.bytes.substr(built.starts[size_t(s)], built_len);
    if (s == 5) {
      // The writer lists the entity block as an eighth entry of the section
      // list; everything after the list is the same.
      ASSERT_EQ(uint8_t(mine[0]), 8);
      // Each side skips its own list by its own count, which is 1 + 8 * 4 = 33 bytes for the
      // writer.
      EXPECT_EQ(mine.substr(1 + 8 * 4), theirs.substr(1 + size_t(uint8_t(theirs[0])) * 4));
    } else {
      EXPECT_EQ(mine, theirs);
    }
    at += len;
  }
  // substr cuts an overlong length short without an error, so this sum is what shows a length past
  // the end, as well as bytes left over after the last section.
  EXPECT_EQ(at, written.size());
}

TEST(VelcmWriter, RefusesDataTheLayoutCannotHold) {
  struct Case {
    const char* what;
    std::function<void(CompiledMapData&)> spoil;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"short node key", [](auto& d) { d.navigation.navmeshes[0].nodes[0].key = "abc"; }, "node key 'abc'"},
      {"neighbour key too long",
       [](auto& d) { d.navigation.navmeshes[0].nodes[0].neighbours[1] = "abcdefg"; }, "neighbour key"},
      {"trigger hash not 32 bytes", [](auto& d) { d.navigation.navmeshes[0].nodes[0].triggers = {"h"}; },
       "trigger hash"},
      {"entity name over 32 bytes", [](auto& d) { d.sprites.entities[0].name = std::string(33, 'n'); },
       "is 33 bytes; its field holds 32"},
      {"unknown spawn event", [](auto& d) { d.sprites.entities[0].spawn_event = "onSunrise"; }, "spawn event"},
      {"animation name with a NUL", [](auto& d) { d.sprites.entities[0].start_animation = std::string("a\0b", 3); },
       "NUL"},
      {"display name not UTF-8", [](auto& d) { d.meta.display_name = "\xff"; }, "display name is not UTF-8"},
      {"no default variation", [](auto& d) { d.terrain.variations[0] = "summer"; }, "\"default\""},
      {"tile set of the wrong size", [](auto& d) { d.terrain.textures[0].tileset.pop_back(); }, "texture is"},
      {"half a triangle", [](auto& d) { d.terrain.chunks[0].opaque_vertices.resize(12); }, "not whole triangles"},
      {"prop texture size", [](auto& d) { d.props.light += "x"; }, "prop textures"},
      {"atlas size", [](auto& d) { d.sprites.lit_atlas.clear(); }, "sprite atlases"},
      {"audio name with a comma", [](auto& d) { d.navigation.audio_files = {{"sfx", "a,b.ogg"}}; }, "audio file"},
      {"start facing 4", [](auto& d) { d.sprites.entities[0].start_facing = 4; }, "start facing 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new sample for each case keeps one fault from hiding behind an earlier one.
    CompiledMapData d = test::sampleMap();
    c.spoil(d);
    try {
      writeVelcm(d);
      // This records a failure without throwing or returning, so the remaining cases still run.
      ADD_FAILURE() << "written";
    } catch (const VelcmWriteError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vantle::overworld25
