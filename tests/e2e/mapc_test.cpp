// `vantle-tool mapc` on map sources: compiled with the real tool, read back
// with the compiled-map reader.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/mapformat/velcm.h"
#include "support/capture.h"
#include "support/test_paths.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using overworld25::CompiledMapData;
using overworld25::NodeRecord;
using test::readFile;
using test::TempDir;

const std::string kMaps = std::string(VANTLE_FIXTURES_DIR) + "/maps";

using test::shellQuote;

// The result of one mapc run. The data is filled only when status is 0, so a test has to check the
// status before it looks at the map; after a failure data holds just its defaults.
struct Compiled {
  int status = -1;
  std::string out, err;
  std::string path;  // output file
  CompiledMapData data;
};

// A project's overworld25 folder in a temporary folder, with the example
// pictures drawn by the fixture's generator.
class MapProject {
 public:
  // The generator draws the pictures first, then the fixture's sprites are copied over them,
  // replacing files of the same name. The status is checked with EXPECT because GoogleTest's
  // ASSERT macros return from the function, which a constructor does not allow.
  MapProject() {
    root_ = dir_ / "overworld25";
    auto r = test::runCommand("/usr/bin/python3.11 " + shellQuote(kMaps + "/make-pictures.py") + " " + shellQuote(root_));
    EXPECT_EQ(r.status, 0) << r.output;
    fs::copy(kMaps + "/overworld25/sprites", root_ + "/sprites",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  std::string root() const { return root_; }

  // Writes the text into map-sources and compiles it. A second call with the same name overwrites
  // the first source, which lets a loop over many cases share one project. The name matters where
  // a test looks for it in an error message.
  Compiled compile(const std::string& source_text, const std::string& name = "m.velson") {
    std::string src = root_ + "/map-sources/" + name;
    dir_.write("overworld25/map-sources/" + name, source_text);
    return compileFile(src);
  }

  // Runs the tool through the shell with its two output streams sent to separate files, so that a
  // test can tell progress text from error text. The extra text is placed unquoted before the
  // redirections and may hold several arguments.
  Compiled compileFile(const std::string& src, const std::string& extra = "") {
    Compiled c;
    c.path = dir_ / "out.velcm";
    // The output path is the same for every run, so an old map has to go first. Otherwise a failed
    // compile would seem to have left a file, and a test could read the map of the case before.
    fs::remove(c.path);
    std::string cmd = std::string(VANTLE_TOOL_BIN) + " mapc " + shellQuote(src) + " -o " + shellQuote(c.path) + extra + " >" +
                      shellQuote(dir_ / "stdout") + " 2>" + shellQuote(dir_ / "stderr");
    int st = std::system(cmd.c_str());
    // A tool killed by a signal has no exit status; -1 keeps such a crash from passing as the
    // status 1 that a refused source gives.
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    c.out = readFile(dir_ / "stdout");
    c.err = readFile(dir_ / "stderr");
    if (c.status == 0) c.data = overworld25::readVelcm(readFile(c.path), c.path);
    return c;
  }

 private:
  TempDir dir_;
  std::string root_;
};

// The smallest source: one tile kind, the default tile set.
std::string header(const std::string& grid, const std::string& extra = "") {
  // The grid text goes between the brackets as it is, so callers supply the tab, quotes and
  // newline of each row. The tile g has a side tile, w is animated, translucent and not walkable,
  // and r is animated with 3 frames. The extra text lands at the top level after the last line.
  // The atlas test replaces the sprite_atlas_size line by its exact text, so the two have to
  // change together.
  return "id \"tst001\"\n"
         "tiles{\n\tg{\n\t\ttop 0\n\t\tside 1\n\t}\n\tw{\n\t\ttop 4\n\t\tframes 4\n\t\ttranslucent True\n"
         "\t\twalkable False\n\t}\n\tr{\n\t\ttop 9\n\t\tframes 3\n\t}\n}\n"
         "grid[\n" + grid + "]\n"
         "variations{\n\tdefault{\n\t\ttileset \"pictures/tiles.png\"\n\t}\n}\n"
         "sprite_atlas_size 64\n" + extra;
}

// Finds a node by its place on the ground in the first navmesh. Cells are 16 wide and nodes sit in
// their middle, so cell 1,0 is at x 24, z 8. The height is not compared, and the first match wins
// if two nodes share x and z. The reference points into d and lasts only as long as d does.
const NodeRecord& nodeAt(const CompiledMapData& d, double x, double z) {
  for (const auto& n : d.navigation.navmeshes.at(0).nodes)
    if (std::abs(n.position[0] - x) < 1e-9 && std::abs(n.position[2] - z) < 1e-9) return n;
  // A reference cannot stand for "not found", so a missing node throws, which GoogleTest reports
  // as a failure of the running test.
  throw std::runtime_error("no node at " + std::to_string(x) + ", " + std::to_string(z));
}

// Turns a count of numbers into a count of vertices: terrain has 12 numbers per vertex and props
// have 14. A leftover part of a vertex would be rounded away.
size_t vertexCount(const std::vector<double>& v, int per) { return v.size() / size_t(per); }

// One source that must compile, with the checks to run on the map read back from it.
struct RoundTrip {
  const char* name;
  std::string source;
  std::function<void(const CompiledMapData&)> check;
};

// Each case compiles its own source in the shared project and hands the result to its check. The
// expected numbers follow from the 16-unit cells and from 6 vertices, two triangles, for each flat
// face.
TEST(Mapc, SmallSourcesRoundTrip) {
  MapProject project;
  const std::vector<RoundTrip> cases = {
      {"flat grid: top faces, nodes linked both ways, one chunk",
       header("\t\"g0 g0\"\n\t\"g0 g0\"\n"),
       [](const CompiledMapData& d) {
         // The source gives no name, so the display name falls back to the id.
         EXPECT_EQ(d.meta.id, "tst001");
         EXPECT_EQ(d.meta.display_name, "tst001");
         ASSERT_EQ(d.terrain.chunks.size(), 1u);
         const auto& v = d.terrain.chunks[0].opaque_vertices;
         ASSERT_EQ(vertexCount(v, 12), 24u);  // 4 cells x 2 triangles, no walls
         EXPECT_TRUE(d.terrain.chunks[0].translucent_vertices.empty());
         // The step is one vertex. The position starts at offset 0 and the normal at offset 5; the
         // tile index is at 8 and the number of animation frames at 11.
         for (size_t i = 0; i < v.size(); i += 12) {
           EXPECT_EQ(v[i + 1], 0.0);
           EXPECT_EQ(v[i + 6], 1.0);   // normal up
           EXPECT_EQ(v[i + 8], 0.0);   // tile 0
           EXPECT_EQ(v[i + 11], 1.0);  // still
         }
         EXPECT_EQ(d.terrain.chunks[0].bounds.size(), 4u);  // flat: one ring
         // Two cells of 16 make the chunk 32 wide each way, so its middle is at 16.
         EXPECT_EQ(d.terrain.chunks[0].centre, (overworld25::Vec3d{16, 0, 16}));
         const auto& nodes = d.navigation.navmeshes.at(0).nodes;
         ASSERT_EQ(nodes.size(), 4u);
         const auto& nw = nodeAt(d, 8, 8);
         const auto& ne = nodeAt(d, 24, 8);
         const auto& sw = nodeAt(d, 8, 24);
         // The neighbour slots are 0 south, 1 west, 2 north and 3 east, and z grows towards the
         // south. Each link is looked at from both ends, since the two directions are stored
         // separately.
         EXPECT_EQ(nw.neighbours[3], ne.key);  // EAST
         EXPECT_EQ(ne.neighbours[1], nw.key);  // WEST
         EXPECT_EQ(nw.neighbours[0], sw.key);  // SOUTH
         EXPECT_EQ(sw.neighbours[2], nw.key);  // NORTH
         // The cell lies in the grid's north-west corner, so these two slots have to be empty
         // rather than hold some key.
         EXPECT_FALSE(nw.neighbours[2].has_value());
         EXPECT_FALSE(nw.neighbours[1].has_value());
         EXPECT_EQ(nw.chunk_id, 0u);
         // The nine numbers are three rows, the node's east, up and north; level ground gives the
         // identity.
         EXPECT_EQ(nw.orientation, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
         EXPECT_FALSE(nw.sloped);
         // The header also defines tiles with 4 and 3 frames, but they are not laid in this grid.
         // Only tiles in use count towards the cycle, so it stays at 1.
         EXPECT_EQ(d.terrain.tile_animation_max, 1u);
       }},
      {"a step: a wall on the higher cell's side, no link",
       header("\t\"g0 g1\"\n", "height_unit 8\n"),
       [](const CompiledMapData& d) {
         const auto& v = d.terrain.chunks.at(0).opaque_vertices;
         ASSERT_EQ(vertexCount(v, 12), 12u + 6u);  // 2 tops + one wall quad
         // The wall: tile 1 (the side tile), facing west, from y 8 down to 0.
         size_t walls = 0;
         // The wall's vertices are picked out by their tile index, as only the side of g uses tile
         // 1. The wall stands at x 16, the edge between the two cells, and its corners lie at the
         // two ground heights.
         for (size_t i = 0; i < v.size(); i += 12)
           if (v[i + 8] == 1.0) {
             ++walls;
             EXPECT_EQ(v[i + 0], 16.0);
             EXPECT_EQ(v[i + 5], -1.0);  // normal west
             EXPECT_TRUE(v[i + 1] == 0.0 || v[i + 1] == 8.0);
           }
         EXPECT_EQ(walls, 6u);
         // Two heights need a lower and an upper ring of four corners each, where flat ground has
         // a single ring.
         EXPECT_EQ(d.terrain.chunks[0].bounds.size(), 8u);
         const auto& low = nodeAt(d, 8, 8);
         const auto& high = nodeAt(d, 24, 8);
         EXPECT_EQ(high.position[1], 8.0);
         // The cells touch, but a full height step of 8 lies between them, so neither may name the
         // other.
         EXPECT_FALSE(low.neighbours[3].has_value());
         EXPECT_FALSE(high.neighbours[1].has_value());
       }},
      {"a ramp links both levels and is sloped",
       header("\t\"g0 g0e g1\"\n", "height_unit 8\n"),
       [](const CompiledMapData& d) {
         const auto& ramp = nodeAt(d, 24, 8);
         EXPECT_TRUE(ramp.sloped);
         // The ramp climbs from 0 to 8 across its cell, and the node sits in the middle, at half
         // of that.
         EXPECT_EQ(ramp.position[1], 4.0);
         EXPECT_EQ(ramp.neighbours[1], nodeAt(d, 8, 8).key);
         EXPECT_EQ(ramp.neighbours[3], nodeAt(d, 40, 8).key);
         EXPECT_EQ(nodeAt(d, 40, 8).neighbours[1], ramp.key);
       }},
      {"chunks of the chosen size; nodes name their chunk",
       header("\t\"g0 g0 g0\"\n\t\"g0 g0 g0\"\n\t\"g0 g0 g0\"\n", "chunk_size 2\n"),
       [](const CompiledMapData& d) {
         // Three cells at two per chunk give two chunks each way, and the last one in each
         // direction is cut short. Chunk 0 has four cells and 24 vertices; chunk 3 has the single
         // cell 2,2 and 6 vertices.
         ASSERT_EQ(d.terrain.chunks.size(), 4u);
         EXPECT_EQ(vertexCount(d.terrain.chunks[0].opaque_vertices, 12), 24u);
         EXPECT_EQ(vertexCount(d.terrain.chunks[3].opaque_vertices, 12), 6u);
         // Chunks are numbered along a row first, then southwards. Cell 2,0 is thus in chunk 1 and
         // cell 0,2 in chunk 2.
         EXPECT_EQ(nodeAt(d, 40, 40).chunk_id, 3u);
         EXPECT_EQ(nodeAt(d, 40, 8).chunk_id, 1u);
         EXPECT_EQ(nodeAt(d, 8, 40).chunk_id, 2u);
         // The centre follows the cells really there: cell 2,2 runs from 32 to 48, so the middle
         // is 40, not that of a full chunk.
         EXPECT_EQ(d.terrain.chunks[3].centre, (overworld25::Vec3d{40, 0, 40}));
         // There are no props in this source, yet every terrain chunk has its prop chunk, so one
         // index serves both lists.
         EXPECT_EQ(d.props.chunks.size(), 4u);
       }},
      {"animated and translucent tiles: cycle is the common multiple",
       header("\t\"w0 r0 g0\"\n"),
       [](const CompiledMapData& d) {
         EXPECT_EQ(d.terrain.tile_animation_max, 12u);  // tiles of 4, 3 and 1 frames
         const auto& c = d.terrain.chunks.at(0);
         // The w cell goes into a list of its own, apart from the opaque faces. The two checks
         // after this both expect 4, once as the tile index and once as the number of frames.
         ASSERT_EQ(vertexCount(c.translucent_vertices, 12), 6u);
         EXPECT_EQ(c.translucent_vertices[8], 4.0);
         EXPECT_EQ(c.translucent_vertices[11], 4.0);
         EXPECT_EQ(d.navigation.navmeshes[0].nodes.size(), 2u);  // water is not walkable
       }},
      {"explicit node with its own frame, links, an external neighbour, a fixed start",
       header("\t\"g0 g0\"\n",
              "keys{\n\t1,0 \"east01\"\n}\nstart \"1,0\"\n"
              "nodes{\n\twall{\n\t\tkey \"wall01\"\n\t\tposition[\n\t\t\t8.0\n\t\t\t8.0\n\t\t\t0.0\n\t\t]\n"
              "\t\tup[\n\t\t\t0\n\t\t\t0\n\t\t\t1\n\t\t]\n\t\tneighbours{\n\t\t\tnorth \"@other1\"\n\t\t}\n\t}\n}\n"
              "links[\n\t\"0,0 north wall south\"\n]\n"),
       [](const CompiledMapData& d) {
         // Two cells and the explicit node make three. The start cell was given its key in the
         // keys block, which is how it can be named here.
         const auto& nodes = d.navigation.navmeshes.at(0).nodes;
         ASSERT_EQ(nodes.size(), 3u);
         EXPECT_EQ(nodes[1].key, "east01");  // the start is the second node
         const NodeRecord* wall = nullptr;
         for (const auto& n : nodes)
           if (n.key == "wall01") wall = &n;
         // The checks below go through this pointer. The source sets up to 0,0,1 and leaves east
         // at 1,0,0, so east x up is 0,-1,0, the last row of the expected frame.
         ASSERT_NE(wall, nullptr);
         // north defaults to east x up: the frame stays a rotation.
         EXPECT_EQ(wall->orientation, (std::array<double, 9>{1, 0, 0, 0, 0, 1, 0, -1, 0}));
         // The @ in the source marks a key outside this map and is not part of the stored key.
         EXPECT_EQ(wall->neighbours[2], "other1");
         // One links line fills both ends: the north slot of cell 0,0 and the south slot of the
         // wall node.
         EXPECT_EQ(wall->neighbours[0], nodeAt(d, 8, 8).key);
         EXPECT_EQ(nodeAt(d, 8, 8).neighbours[2], "wall01");
         EXPECT_EQ(wall->chunk_id, 0u);  // above cell 0,0
       }},
      {"triggers: types by event, instances with variables, hashes on nodes",
       header("\t\"g0 g0\"\n",
              "trigger_types{\n\tdoor{\n\t\tonEnter[\n\t\t\t\"if locked:\"\n\t\t\t\"    return False\"\n\t\t]\n"
              "\t\tonInteract \"say(msg)\"\n\t}\n}\n"
              "triggers{\n\tfront{\n\t\ttype \"door\"\n\t\tat[\n\t\t\t\"0,0\"\n\t\t\t\"1,0\"\n\t\t]\n"
              "\t\tvars{\n\t\t\tlocked True\n\t\t\tmsg \"Locked.\"\n\t\t\tcount 3\n\t\t}\n\t}\n}\n"),
       [](const CompiledMapData& d) {
         const auto& types = d.navigation.triggers;
         ASSERT_TRUE(types.is_object());
         // A script given as a list becomes one text with its lines joined by newlines; the
         // indentation inside each line has to survive.
         EXPECT_EQ(types["door"]["onEnter"], "if locked:\n    return False");
         EXPECT_EQ(types["door"]["onInteract"], "say(msg)");
         const auto& inst = d.navigation.trigger_instances;
         // The trigger stands on two cells but is stored once. Both nodes carry the same
         // 32-character hash, which is the key to its type and variables.
         ASSERT_EQ(inst.size(), 1u);
         const std::string hash = inst.begin().key();
         EXPECT_EQ(hash.size(), 32u);
         EXPECT_EQ(inst[hash]["t"], "door");
         // The variables keep their kinds: a truth value, a text and a number, not three texts.
         EXPECT_EQ(inst[hash]["v"]["locked"], true);
         EXPECT_EQ(inst[hash]["v"]["msg"], "Locked.");
         EXPECT_EQ(inst[hash]["v"]["count"], 3);
         EXPECT_EQ(nodeAt(d, 8, 8).triggers, std::vector<std::string>{hash});
         EXPECT_EQ(nodeAt(d, 24, 8).triggers, std::vector<std::string>{hash});
       }},
      {"map scripts per event, linked maps, audio files, name display",
       header("\t\"g0\"\n",
              "name \"Höhle\"\nshow_name False\nname_style \"cave\"\n"
              "scripts{\n\tonLoad \"x = 1\"\n\tonHour[\n\t\t\"a()\"\n\t\t\"b()\"\n\t]\n}\n"
              "linked_maps[\n\t{\n\t\tid \"next01\"\n\t\tposition[\n\t\t\t32\n\t\t\t0\n\t\t\t-16\n\t\t]\n"
              "\t\trotation[\n\t\t\t90\n\t\t\t0\n\t\t\t0\n\t\t]\n\t}\n]\n"
              "audio[\n\t\"sounds:door.ogg\"\n\t\"music:cave.ogg\"\n]\n"),
       [](const CompiledMapData& d) {
         EXPECT_EQ(d.meta.display_name, "Höhle");
         EXPECT_FALSE(d.meta.show_name);
         EXPECT_EQ(d.meta.show_name_style, "cave");
         // Just the events named in the source get an entry, in the order in which they are
         // written there.
         ASSERT_EQ(d.scripts.scripts.size(), 2u);
         EXPECT_EQ(d.scripts.scripts[0], (std::pair<std::string, std::string>{"onLoad", "x = 1"}));
         EXPECT_EQ(d.scripts.scripts[1], (std::pair<std::string, std::string>{"onHour", "a()\nb()"}));
         ASSERT_EQ(d.meta.linked_maps.size(), 1u);
         EXPECT_EQ(d.meta.linked_maps[0].id, "next01");
         EXPECT_EQ(d.meta.linked_maps[0].position, (overworld25::Vec3d{32, 0, -16}));
         EXPECT_EQ(d.meta.linked_maps[0].rotation, (overworld25::Vec3d{90, 0, 0}));
         ASSERT_EQ(d.navigation.audio_files.size(), 2u);
         // The part before the colon becomes the folder and the rest the file name.
         EXPECT_EQ(d.navigation.audio_files[1].folder, "music");
         EXPECT_EQ(d.navigation.audio_files[1].file, "cave.ogg");
       }},
      {"variations with their own tile sets and reflection planes; fx defaults to nothing",
       "id \"tst002\"\ntiles{\n\tg{\n\t\ttop 0\n\t}\n}\ngrid[\n\t\"g0\"\n]\n"
       "variations{\n\tdefault{\n\t\ttileset \"pictures/tiles.png\"\n\t\treflections[\n\t\t]\n\t}\n"
       "\twinter{\n\t\ttileset \"pictures/tiles-winter.png\"\n\t\tfx \"pictures/tiles-fx.png\"\n"
       "\t\treflections[\n\t\t\t0.0\n\t\t\t-8.5\n\t\t]\n\t}\n}\n",
       [](const CompiledMapData& d) {
         // Planes and textures are kept in lists parallel to the variation names, so index 0 is
         // default and index 1 is winter in each of them.
         EXPECT_EQ(d.terrain.variations, (std::vector<std::string>{"default", "winter"}));
         // A tile is 16 pixels, so 64 pixels hold 4 tiles a side, and 2 to the power of 2 is 4.
         EXPECT_EQ(d.terrain.texture_exponent, 2);  // 64 pixels: 4 tiles a side
         EXPECT_TRUE(d.terrain.reflection_planes[0].empty());
         EXPECT_EQ(d.terrain.reflection_planes[1], (std::vector<double>{0.0, -8.5}));
         // The default variation names no fx picture but still gets one of full size, 64 x 64
         // pixels of 4 bytes, filled with zeros. The size is asserted first so that a short
         // picture is reported as such.
         ASSERT_EQ(d.terrain.textures[0].fx.size(), 64u * 64u * 4u);
         EXPECT_EQ(d.terrain.textures[0].fx, std::string(64 * 64 * 4, '\0'));
         EXPECT_NE(d.terrain.textures[0].tileset, d.terrain.textures[1].tileset);
         // Tile row 0 first: the first pixel is tile 0's darker top row.
         EXPECT_EQ(std::string(d.terrain.textures[0].tileset.substr(0, 4)), std::string("\x1e\x50\x1e\xff", 4));
       }},
      {"props: boxes and quads with their flags, lists by sidedness and translucency",
       header("\t\"g0 g0\"\n",
              "props[\n\t{\n\t\tname \"crate\"\n\t\tat \"0,0\"\n\t\tsize[\n\t\t\t8\n\t\t\t8\n\t\t\t8\n\t\t]\n"
              "\t\ttexture \"pictures/crate.png\"\n\t\tlit True\n\t\ttinted True\n\t}\n"
              "\t{\n\t\tname \"pane\"\n\t\tshape \"quad\"\n\t\tat \"1,0\"\n\t\tsize[\n\t\t\t16\n\t\t\t8\n\t\t]\n"
              "\t\ttexture \"pictures/window.png\"\n\t\tlight \"pictures/window.png\"\n\t\ttranslucent True\n"
              "\t\tdouble_sided True\n\t\tshaded False\n\t\toutlined False\n\t}\n"
              "\t{\n\t\tname \"crate\"\n\t\tat \"1,0\"\n\t\tsize[\n\t\t\t4\n\t\t\t4\n\t\t\t4\n\t\t]\n"
              "\t\ttexture \"pictures/crate.png\"\n\t}\n]\n"),
       [](const CompiledMapData& d) {
         const auto& p = d.props;
         EXPECT_EQ(p.texture_side, 32u);  // a 16 x 16 and a 16 x 16 picture
         ASSERT_EQ(p.chunks.size(), 1u);
         // A box has 6 faces of 6 vertices, so the two crates make 72. The pane is a single quad
         // with 6 vertices and goes into the list for double-sided, translucent props; the other
         // two lists stay empty.
         ASSERT_EQ(vertexCount(p.chunks[0].single_opaque, 14), 72u);
         ASSERT_EQ(vertexCount(p.chunks[0].double_transl, 14), 6u);
         EXPECT_TRUE(p.chunks[0].double_opaque.empty());
         EXPECT_TRUE(p.chunks[0].single_transl.empty());
         // Offsets 10 to 13 of a prop vertex are the flags lit, shaded, outlined and tinted.
         // Shaded and outlined are on unless the source turns them off; lit and tinted are off
         // unless it turns them on.
         const auto& box = p.chunks[0].single_opaque;
         EXPECT_EQ(box[10], 1.0);  // lit
         EXPECT_EQ(box[11], 1.0);  // shaded by default
         EXPECT_EQ(box[12], 1.0);  // outlined by default
         EXPECT_EQ(box[13], 1.0);  // tinted
         const auto& pane = p.chunks[0].double_transl;
         // The pane has a light picture but does not set lit, so this flag stays 0.
         EXPECT_EQ(pane[10], 0.0);
         EXPECT_EQ(pane[11], 0.0);
         EXPECT_EQ(pane[12], 0.0);
         EXPECT_EQ(pane[13], 0.0);
         // The first crate is 8 wide and centred on its node at x 8, so x runs from 4 to 12. It
         // stands on the ground rather than around it, so y runs from 0 to 8. The small tolerance
         // allows for rounding.
         for (size_t i = 0; i < 36 * 14; i += 14) {  // the first crate
           EXPECT_GE(box[i + 0], 4.0 - 1e-9);
           EXPECT_LE(box[i + 0], 12.0 + 1e-9);
           EXPECT_GE(box[i + 1], 0.0);
           EXPECT_LE(box[i + 1], 8.0);
           EXPECT_GE(box[i + 3], 0.0);
           EXPECT_LE(box[i + 3], 1.0);
         }
         // Addresses follow the order of the source, and a name may occur more than once: both
         // crates are listed.
         ASSERT_EQ(p.addresses.size(), 3u);
         EXPECT_EQ(p.addresses[0].name, "crate");
         EXPECT_EQ(p.addresses[0].node_key, nodeAt(d, 8, 8).key);
         EXPECT_TRUE(p.addresses[0].single_sided);
         EXPECT_FALSE(p.addresses[0].translucent);
         EXPECT_EQ(p.addresses[0].vbo_offset, 0u);
         EXPECT_EQ(p.addresses[0].vert_count, 36u);
         EXPECT_FALSE(p.addresses[1].single_sided);
         EXPECT_TRUE(p.addresses[1].translucent);
         EXPECT_EQ(p.addresses[1].vert_count, 6u);
         EXPECT_EQ(p.addresses[2].name, "crate");
         // The offset counts vertices within the prop's own list. The second crate follows the 36
         // vertices of the first; the pane between them in the source does not move it, because
         // its vertices are in another list.
         EXPECT_EQ(p.addresses[2].vbo_offset, 36u);
         EXPECT_EQ(p.addresses[2].node_key, nodeAt(d, 24, 8).key);
         // The chunk's bounds take in the props above the ground.
         EXPECT_EQ(d.terrain.chunks[0].bounds.size(), 8u);
         // The upper ring starts at index 4 and lies at the top of the props, which are 8 high on
         // flat ground at 0.
         EXPECT_EQ(d.terrain.chunks[0].bounds[4][1], 8.0);
       }},
      {"props: the offset's third number and the facing 'south' point south (+z), front faces anticlockwise",
       header("\t\"g0 g0\"\n",
              "props[\n\t{\n\t\tname \"door\"\n\t\tshape \"quad\"\n\t\tat \"0,0\"\n\t\tsize[\n\t\t\t8\n\t\t\t8\n\t\t]\n"
              "\t\toffset[\n\t\t\t0\n\t\t\t0\n\t\t\t4\n\t\t]\n\t\ttexture \"pictures/crate.png\"\n\t}\n"
              "\t{\n\t\tname \"wall\"\n\t\tat \"1,0\"\n\t\tsize[\n\t\t\t8\n\t\t\t8\n\t\t\t8\n\t\t]\n"
              "\t\toffset[\n\t\t\t0\n\t\t\t0\n\t\t\t-4\n\t\t]\n\t\ttexture \"pictures/crate.png\"\n\t}\n]\n"),
       [](const CompiledMapData& d) {
         // The quad comes first with vertices 0 to 5, then the box with 6 to 41.
         const auto& v = d.props.chunks.at(0).single_opaque;
         ASSERT_EQ(vertexCount(v, 14), 6u + 36u);
         auto at = [&](size_t vert, int k) { return v[vert * 14 + size_t(k)]; };
         // The quad: 4 south of cell 0,0's node (z 8), facing south.
         for (size_t i = 0; i < 6; ++i) {
           EXPECT_DOUBLE_EQ(at(i, 2), 12.0);
           EXPECT_DOUBLE_EQ(at(i, 7), 1.0);  // normal +z
         }
         // Each triangle goes round anticlockwise seen from the south (x
         // right, y up): the z of (b - a) x (c - a) is positive.
         auto turn = [&](size_t t) {
           // Takes the index of a triangle's first vertex. Only x and y enter the sum, so the sign
           // means something just for faces that look south; for a face seen from the side it
           // would come out as 0.
           const double ax = at(t, 0), ay = at(t, 1), bx = at(t + 1, 0), by = at(t + 1, 1), cx = at(t + 2, 0),
                        cy = at(t + 2, 1);
           return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
         };
         // The quad's two triangles start at vertices 0 and 3, and both have to go round the same
         // way.
         EXPECT_GT(turn(0), 0.0);
         EXPECT_GT(turn(3), 0.0);
         // The box: 4 north of cell 1,0's node, so z from 0 to 8; its south face (the first) at z 8.
         double zmin = 1e9, zmax = -1e9;
         // The box is 8 deep around z 8 - 4 = 4, which gives the range from 0 to 8 expected below.
         for (size_t i = 6; i < 42; ++i) zmin = std::min(zmin, at(i, 2)), zmax = std::max(zmax, at(i, 2));
         EXPECT_DOUBLE_EQ(zmin, 0.0);
         EXPECT_DOUBLE_EQ(zmax, 8.0);
         for (size_t i = 6; i < 12; ++i) {
           EXPECT_DOUBLE_EQ(at(i, 2), 8.0);
           EXPECT_DOUBLE_EQ(at(i, 7), 1.0);
         }
         EXPECT_GT(turn(6), 0.0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Compiled r = project.compile(c.source);
    // A source that does not compile ends the whole test here. An assertion inside a check only
    // leaves that check, so the cases after it still run.
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    c.check(r.data);
  }
}

TEST(Mapc, WorkedExampleCompilesAndReadsBack) {
  MapProject project;
  // The source is compiled from inside the project, where its pictures and sprites are. The copy
  // does not create folders, so map-sources has to be there already once the project is built.
  fs::copy(kMaps + "/overworld25/map-sources/town01.velson", project.root() + "/map-sources/town01.velson");
  Compiled r = project.compileFile(project.root() + "/map-sources/town01.velson");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("mapc: terrain: 4 chunks"), std::string::npos) << r.out;
  const CompiledMapData& d = r.data;
  EXPECT_EQ(d.meta.id, "town01");
  EXPECT_EQ(d.meta.display_name, "Town Square");
  EXPECT_EQ(d.meta.show_name_style, "banner");
  ASSERT_EQ(d.meta.linked_maps.size(), 1u);
  EXPECT_EQ(d.meta.linked_maps[0].id, "frst01");

  EXPECT_EQ(d.terrain.chunks.size(), 4u);
  EXPECT_EQ(d.terrain.tile_animation_max, 4u);
  EXPECT_EQ(d.terrain.variations, (std::vector<std::string>{"default", "winter"}));
  EXPECT_EQ(d.terrain.reflection_planes[0], std::vector<double>{0.0});

  const auto& nodes = d.navigation.navmeshes.at(0).nodes;
  EXPECT_EQ(nodes.size(), 26u);  // 25 walkable cells and the ladder
  EXPECT_EQ(nodes[1].key, "tsq001");
  // The place 56,40 is cell 3,2, and its east neighbour at 72,40 is cell 4,2. The ramp joins the
  // cells along its slope, but not the one beside it.
  const auto& ramp = nodeAt(d, 56, 40);
  EXPECT_TRUE(ramp.sloped);
  EXPECT_EQ(ramp.neighbours[3], nodeAt(d, 72, 40).key);  // up onto the terrace
  EXPECT_FALSE(ramp.neighbours[2].has_value());         // the ramp's side
  EXPECT_EQ(nodeAt(d, 88, 8).neighbours[2], "tsqlad");
  // The slot holds the id of the linked map checked above, so this link leads out of the map.
  EXPECT_EQ(nodeAt(d, 8, 8).neighbours[2], "frst01");
  EXPECT_EQ(d.navigation.trigger_instances.size(), 2u);
  EXPECT_EQ(nodeAt(d, 72, 40).triggers.size(), 1u);
  ASSERT_EQ(d.navigation.audio_files.size(), 1u);

  EXPECT_EQ(d.props.addresses.size(), 3u);
  EXPECT_EQ(d.props.addresses[1].name, "lamp post");
  EXPECT_EQ(d.props.addresses[2].prop_chunk, 1u);
  EXPECT_EQ(d.scripts.scripts.size(), 2u);

  const auto& s = d.sprites;
  // One entity is opaque and one translucent, and there are shadow slots for two. These counts are
  // fixed in the file and limit what the loaded batcher takes in.
  EXPECT_EQ(s.opaque_slots, 1);
  EXPECT_EQ(s.translucent_slots, 1);
  EXPECT_EQ(s.shadow_slots, 2);
  // A 128-pixel slot with another cell beside it no longer fits in 128, so the side doubles to
  // 256.
  EXPECT_EQ(s.atlas_side, 256);
  ASSERT_EQ(s.sprite_textures.size(), 2u);
  // guard1: a 48 x 80 sheet takes a 128-pixel slot (4 x 4 cells) at the
  // corner; ghost1 (16 pixels, under one cell) takes one cell next to it.
  EXPECT_EQ(s.sprite_textures[0].sprite_id, "guard1");
  // Sizes and places are fractions of the atlas side: the slot is 128 of 256 pixels, or 0.5. The
  // canvas is 24 x 40, half of the 48 x 80 sheet each way.
  EXPECT_EQ(s.sprite_textures[0].ts, 0.5);
  EXPECT_EQ(s.sprite_textures[0].w, 48);
  EXPECT_EQ(s.sprite_textures[0].canvas_h, 40);
  EXPECT_EQ(s.sprite_textures[0].canvas_nrm_w, 24.0 / 256);
  EXPECT_EQ(s.sprite_textures[1].sprite_id, "ghost1");
  // The ghost starts at pixel 128, right after the guard's slot in the same row.
  EXPECT_EQ(s.sprite_textures[1].u, 0.5);
  EXPECT_EQ(s.sprite_textures[1].v, 0.0);
  // The guard's picture sits at the atlas corner, upright: the sheet's top
  // row (lit stripe) is the atlas's first row.
  EXPECT_EQ(s.lit_atlas.substr(0, 4), std::string("\xff\xff\x00\xff", 4));
  ASSERT_EQ(s.entities.size(), 2u);
  const auto& guard = s.entities[0];
  EXPECT_EQ(guard.unique, "guard1");
  EXPECT_EQ(guard.name, "Gate Guard");
  // The place 56,56 is cell 3,3. The entity stores the node's key rather than the cell, so the key
  // is looked up here.
  EXPECT_EQ(guard.node_key, nodeAt(d, 56, 56).key);
  EXPECT_TRUE(guard.blocks_node);
  EXPECT_EQ(guard.start_facing, 2);
  EXPECT_EQ(guard.start_animation, "idle");
  EXPECT_EQ(guard.default_travel_animation, "walk");
  EXPECT_EQ(guard.spawn_event, "onMapLoad");
  // Having no condition is stored as an empty optional, which differs from a condition with an
  // empty text.
  EXPECT_FALSE(guard.spawn_condition.has_value());
  ASSERT_EQ(guard.scripts.size(), 1u);
  EXPECT_EQ(guard.scripts[0].first, "onPlayerInteract");
  const auto& ghost = s.entities[1];
  EXPECT_EQ(ghost.spawn_event, "onPlayerEnterMap");
  EXPECT_EQ(ghost.spawn_condition, "return map.getMapVar('visits', 0) > 1");
  EXPECT_EQ(ghost.despawn_after_cycles, 3u);
  EXPECT_EQ(ghost.start_world_offset, (overworld25::Vec3d{0, 4, 0}));
}

// The sprite atlas: without sprite_atlas_size the smallest power of two (at
// least 32) that holds the map's pictures as the batcher places them; with
// it, exactly that size or an error.
TEST(Mapc, SpriteAtlasIsTheSmallestThatHoldsThePictures) {
  MapProject project;
  // Builds a source with the given atlas line, or with none if the text is empty. If the header's
  // line were ever spelled differently, find would return npos and replace would throw. Sprites go
  // on cells 0,0, 1,0 and so on; the grid has three cells, so a case can hold at most three.
  auto source = [](const std::string& atlas_line, const std::vector<std::string>& sprites) {
    std::string s = header("\t\"g0 g0 g0\"\n");
    s.replace(s.find("sprite_atlas_size 64\n"), std::string("sprite_atlas_size 64\n").size(), atlas_line);
    if (sprites.empty()) return s;
    s += "entities[\n";
    int x = 0;
    for (const auto& id : sprites)
      s += "\t{\n\t\tat \"" + std::to_string(x++) + ",0\"\n\t\tsprite \"" + id + "\"\n\t}\n";
    return s + "]\n";
  };
  struct Case {
    const char* name;
    std::string atlas_line;
    std::vector<std::string> sprites;
    int side;  // 0: the compile fails
    const char* message;
  } cases[] = {
      // Two atlases of side x side x 4 bytes: 8 KiB here, 8 MiB at 1024.
      {"no sprites", "", {}, 32, ""},
      {"one picture under one cell", "", {"ghost1"}, 32, ""},
      {"a 128-pixel slot", "", {"guard1"}, 128, ""},
      {"the slot and a cell beside it", "", {"guard1", "ghost1"}, 256, ""},
      {"pictures shared by entities take one slot", "", {"guard1", "guard1", "guard1"}, 128, ""},
      {"an explicit size is kept", "sprite_atlas_size 1024\n", {"ghost1"}, 1024, ""},
      {"an explicit size too small fails", "sprite_atlas_size 64\n", {"guard1"}, 0,
       "does not fit in the 64-pixel sprite atlas"},
  };
  for (const auto& c : cases) {
    Compiled r = project.compile(source(c.atlas_line, c.sprites));
    // A refused source has no map data, so the checks further down must be skipped for it.
    if (!c.side) {
      EXPECT_NE(r.status, 0) << c.name;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err << r.out;
    const auto& sp = r.data.sprites;
    EXPECT_EQ(sp.atlas_side, c.side) << c.name;
    // Four bytes per pixel. The cast comes first so that the product is worked out as size_t
    // rather than int.
    EXPECT_EQ(sp.diffuse_atlas.size(), size_t(c.side) * c.side * 4) << c.name;
    // Entities are counted one by one even when they share a picture: three guards are three
    // entities in one 128-pixel slot.
    EXPECT_EQ(sp.entities.size(), c.sprites.size()) << c.name;
    EXPECT_NE(r.out.find("in a " + std::to_string(c.side) + "-pixel atlas"), std::string::npos) << c.name << r.out;
    // Every picture lies wholly inside the atlas.
    for (const auto& t : sp.sprite_textures) {
      // The place and the size are both fractions of the atlas side, so their sum is the far edge
      // and 1 is the atlas's border. A cell of 32 pixels at 128 in a 256-pixel atlas ends at 0.5 +
      // 0.125 = 0.625.
      EXPECT_LE(t.u + t.ts, 1.0) << c.name << " " << t.sprite_id;
      EXPECT_LE(t.v + t.ts, 1.0) << c.name << " " << t.sprite_id;
    }
    // Before any packing, the 64-pixel tile set and its fx picture take 16 KiB each and two
    // 32-pixel atlases 4 KiB each. That is 40 KiB, so the limit has room for the rest but not for
    // a needlessly large atlas.
    if (c.sprites.empty()) EXPECT_LT(fs::file_size(r.path), 64u * 1024) << c.name;
  }
}

// The compiled example goes through the game's loader (the static batcher
// restored from the file) and through mapinfo.
TEST(Mapc, WorkedExampleLoadsIntoAMapAndPrints) {
  MapProject project;
  fs::copy(kMaps + "/overworld25/map-sources/town01.velson", project.root() + "/map-sources/town01.velson");
  Compiled r = project.compileFile(project.root() + "/map-sources/town01.velson");
  ASSERT_EQ(r.status, 0) << r.err;

  // The first argument is null: loading, adding sprites and streaming must all work here without
  // it. The loader's printed text is caught to keep it out of the test's output.
  overworld25::Map m(nullptr, "town01", {.file = r.path});
  test::captureStdout([&] { m.loadFromFile(); });
  EXPECT_EQ(m.display_name, "Town Square");
  EXPECT_EQ(m.nodes.size(), 26u);
  EXPECT_EQ(m.nodes[1]->key, "tsq001");
  EXPECT_EQ(m.map_entity_records.size(), 2u);
  // The batcher exists once the map is loaded, so this has to come after loadFromFile.
  auto& b = *m.sprite_batcher_static;
  EXPECT_EQ(b.tex_size, 256);
  EXPECT_EQ(b.vbos[overworld25::OPAQUE].size(), 162u);
  // The map's sprites find their pictures already placed: no file is read.
  overworld25::BatchedSprite guard;
  // The path points to no file on purpose. Adding the sprite can succeed only if its picture is
  // found by sprite id in the atlas restored from the map.
  guard.unique = "guard1";
  guard.sprite_id = "guard1";
  guard.diffuse_path = "/nonexistent.png";
  b.add(guard);
  EXPECT_EQ(b.sprite_textures.at("guard1").usage, 1);
  // Only the unique name changes; the sprite id still has its picture. What fails is therefore the
  // number of slots, not the search for a picture.
  guard.unique = "guard2";
  EXPECT_THROW(b.add(guard), overworld25::SpriteBatcherError);  // one opaque slot, as compiled

  // A second map reads the same file piece by piece and has to end up with the same nodes as the
  // one loaded in one go.
  overworld25::Map streamed(nullptr, "town01", {.file = r.path});
  test::captureStdout([&] {
    streamed.streamFromFile();
    // The limit of 20 steps turns a stream that never finishes into a failed check instead of a
    // test that hangs.
    for (int frame = 0; streamed.streaming && frame < 20; ++frame) streamed.updateStream();
  });
  EXPECT_FALSE(streamed.streaming);
  EXPECT_EQ(streamed.nodes.size(), 26u);

  // The error stream is dropped so that nothing but JSON reaches the parser.
  auto info = test::runCommand(std::string(VANTLE_TOOL_BIN) + " mapinfo " + shellQuote(r.path) + " 2>/dev/null");
  ASSERT_EQ(info.status, 0) << info.output;
  const auto j = nlohmann::json::parse(info.output);
  EXPECT_EQ(j["meta"]["id"], "town01");
  EXPECT_EQ(j["navigation"]["nodes"].size(), 26u);
  // The cell's key is not written out in this test, so it is looked up by position.
  std::string below_ladder;
  for (const auto& [key, node] : j["navigation"]["nodes"].items())
    if (node["position"] == nlohmann::json::parse("[88.0, 0.0, 8.0]")) below_ladder = key;
  // Slot 0 is south: this is the way back from the ladder to the cell whose north slot leads onto
  // it.
  EXPECT_EQ(j["navigation"]["nodes"]["tsqlad"]["neighbours"][0], below_ladder);
  EXPECT_EQ(j["navigation"]["navmeshes"]["navm00"][1], "tsq001");
  EXPECT_EQ(j["sprites"]["shadow_slots"], 2);
  EXPECT_EQ(j["terrain"]["variations"], nlohmann::json::parse(R"(["default", "winter"])"));
}

// A source that must be refused. The line counts from 1 within the source text.
struct BadSource {
  const char* name;
  std::string source;
  int line;             // expected line in the message
  std::string message;  // expected part of the message
};

TEST(Mapc, BadSourcesNameFileAndLine) {
  MapProject project;
  // Five lines long, like the tiles block below. Adding or removing a line in either one shifts
  // the expected line numbers of the cases that use it.
  const std::string ok_vars = "variations{\n\tdefault{\n\t\ttileset \"pictures/tiles.png\"\n\t}\n}\n";
  const std::string tiles = "tiles{\n\tg{\n\t\ttop 0\n\t}\n}\n";  // lines 2-6
  const std::vector<BadSource> cases = {
      {"unknown tile in the grid", "id \"bad001\"\n" + tiles + "grid[\n\t\"g0 g0\"\n\t\"g0 x1\"\n]\n" + ok_vars, 9,
       "row 1, column 1: unknown tile 'x'"},
      {"malformed cell", "id \"bad001\"\n" + tiles + "grid[\n\t\"g0 gg\"\n]\n" + ok_vars, 8, "cell 'gg' is not TILE HEIGHT"},
      {"no default variation",
       "id \"bad001\"\n" + tiles + "grid[\n\t\"g0\"\n]\nvariations{\n\tsummer{\n\t\ttileset \"pictures/tiles.png\"\n\t}\n}\n",
       10, "the variation \"default\" is needed"},
      {"unknown key", "id \"bad001\"\n" + tiles + "grid[\n\t\"g0\"\n]\n" + ok_vars + "colour 3\n", 15,
       "unknown key 'colour'"},
      {"tile outside the tile set", "id \"bad001\"\ntiles{\n\tg{\n\t\ttop 15\n\t\tframes 2\n\t}\n}\ngrid[\n\t\"g0\"\n]\n" + ok_vars,
       3, "tile index outside the 4 x 4 tile set"},
      {"missing tile set", "id \"bad001\"\n" + tiles + "grid[\n\t\"g0\"\n]\nvariations{\n\tdefault{\n\t\ttileset \"nope.png\"\n\t}\n}\n",
       12, "cannot load image"},
      {"trigger on an unknown event",
       "id \"bad001\"\n" + tiles + "grid[\n\t\"g0\"\n]\n" + ok_vars + "trigger_types{\n\tt{\n\t\tonJump \"x\"\n\t}\n}\n", 17,
       "unknown node event 'onJump'"},
      {"trigger on a cell outside the grid",
       "id \"bad001\"\n" + tiles + "grid[\n\t\"g0\"\n]\n" + ok_vars +
           "trigger_types{\n\tt{\n\t\tonEnter \"x\"\n\t}\n}\ntriggers{\n\ta{\n\t\ttype \"t\"\n\t\tat \"4,4\"\n\t}\n}\n",
       23, "cell 4,4 is outside the grid or empty"},
      {"map script for an unknown event",
       "id \"bad001\"\n" + tiles + "grid[\n\t\"g0\"\n]\n" + ok_vars + "scripts{\n\tonJump \"x\"\n}\n", 16,
       "unknown map event 'onJump'"},
      {"sprite id of the wrong length",
       "id \"bad001\"\n" + tiles + "grid[\n\t\"g0\"\n]\n" + ok_vars +
           "entities[\n\t{\n\t\tat \"0,0\"\n\t\tsprite \"guard\"\n\t}\n]\n",
       18, "sprite ids are exactly 6 ASCII characters"},
      {"sprite without a data file",
       "id \"bad001\"\n" + tiles + "grid[\n\t\"g0\"\n]\n" + ok_vars +
           "entities[\n\t{\n\t\tat \"0,0\"\n\t\tsprite \"nobody\"\n\t}\n]\n",
       18, "cannot read the sprite data file"},
      {"start animation the sprite lacks",
       "id \"bad001\"\n" + tiles + "grid[\n\t\"g0\"\n]\n" + ok_vars +
           "entities[\n\t{\n\t\tat \"0,0\"\n\t\tsprite \"guard1\"\n\t\tstart_animation \"dance\"\n\t}\n]\n",
       19, "has no animation 'dance'"},
      {"entity on a non-walkable cell",
       "id \"bad001\"\ntiles{\n\tw{\n\t\ttop 4\n\t\twalkable False\n\t}\n}\ngrid[\n\t\"w0\"\n]\n" + ok_vars +
           "entities[\n\t{\n\t\tat \"0,0\"\n\t\tsprite \"guard1\"\n\t}\n]\n",
       18, "cell 0,0 is not walkable"},
      {"one key for two cells",
       "id \"bad001\"\n" + tiles + "grid[\n\t\"g0 g0\"\n]\n" + ok_vars + "keys{\n\t0,0 \"aaaaaa\"\n\t1,0 \"aaaaaa\"\n}\n",
       17, "node key 'aaaaaa' is used twice (also for 0,0)"},
      {"linked map id too long",
       "id \"bad001\"\n" + tiles + "grid[\n\t\"g0\"\n]\n" + ok_vars + "linked_maps[\n\t{\n\t\tid \"forest7\"\n\t}\n]\n", 17,
       "linked map ids are exactly 6 ASCII characters"},
      {"a node frame that is mirrored",
       "id \"bad001\"\n" + tiles + "grid[\n\t\"g0\"\n]\n" + ok_vars +
           "nodes{\n\tw{\n\t\tposition[\n\t\t\t0\n\t\t\t0\n\t\t\t0\n\t\t]\n\t\tnorth[\n\t\t\t0\n\t\t\t0\n\t\t\t-1\n"
           "\t\t]\n\t}\n}\n",
       22, "north must be east x up"},
      {"a text where a number belongs", "id \"bad001\"\n" + tiles + "grid[\n\t\"g0\"\n]\n" + ok_vars + "chunk_size \"big\"\n",
       15, "expected a whole number"},
      // Numbers too wide for what they fill are refused, never wrapped or
      // converted into nonsense.
      {"a tile index past 32 bits",
       "id \"bad001\"\ntiles{\n\tg{\n\t\ttop 4294967296\n\t}\n}\ngrid[\n\t\"g0\"\n]\n" + ok_vars, 3,
       "tile indexes end at 2147483647"},
      {"a rect no int holds",
       "id \"bad001\"\ntiles{\n\tg{\n\t\ttop 0\n\t\trect[\n\t\t\t1e300\n\t\t\t1\n\t\t]\n\t}\n}\ngrid[\n\t\"g0\"\n]\n" +
           ok_vars,
       5, "each 1 to 4096"},
      {"an orientation past 32 bits",
       "id \"bad001\"\n" + tiles + "grid[\n\t\"g0\"\n]\n" + ok_vars +
           "entities[\n\t{\n\t\tat \"0,0\"\n\t\tsprite \"guard1\"\n\t\torientation 4294967296\n\t}\n]\n",
       19, "orientation is billboard, flat or upright"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Compiled r = project.compile(c.source, "bad.velson");
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string where = project.root() + "/map-sources/bad.velson:" + std::to_string(c.line) + ": ";
    EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The output file was removed before the run, so if it is there now this compile wrote it.
    EXPECT_FALSE(fs::exists(r.path)) << "a failed compile leaves no map file";
  }
}

// Without -o the map is written next to its source and named after the map's id, tst001, not after
// the source file side. The sprite folder given on the command line goes before the one in the
// source.
TEST(Mapc, OutputBesideTheSourceAndSpriteFolderFromTheCommandLine) {
  MapProject project;
  const std::string src = project.root() + "/map-sources/side.velson";
  // The stream is a temporary, so the file is closed and complete at the end of this statement,
  // before the tool opens it.
  std::ofstream(src) << header("\t\"g0\"\n", "sprite_folder \"nowhere\"\n"
                                               "entities[\n\t{\n\t\tat \"0,0\"\n\t\tsprite \"ghost1\"\n\t}\n]\n");
  auto r = test::runCommand(std::string(VANTLE_TOOL_BIN) + " mapc " + shellQuote(src));
  // This first run has to fail: it shows that the folder from the source is really used, so the
  // success of the second run must come from --sprites.
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("nowhere/ghost1.spr"), std::string::npos) << r.output;
  r = test::runCommand(std::string(VANTLE_TOOL_BIN) + " mapc " + shellQuote(src) + " --sprites " +
                       shellQuote(project.root() + "/sprites"));
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string out = project.root() + "/map-sources/tst001.velcm";
  ASSERT_TRUE(fs::exists(out)) << r.output;
  EXPECT_EQ(overworld25::readVelcm(readFile(out), out).sprites.entities.size(), 1u);
  // No partly written file may stay behind next to the finished map.
  EXPECT_FALSE(fs::exists(out + ".part"));
}

TEST(Mapc, UnreadableVelsonAndBadArguments) {
  MapProject project;
  Compiled r = project.compile("id \"x\"\n\ngrid[\n]\n", "blank.velson");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("blank.velson:2: not readable VelSON"), std::string::npos) << r.err;
  r = project.compile("id \"x\"\ngrid[\n]\n}\nchunk_size 2\n", "closer.velson");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("closer.velson:4: not readable VelSON"), std::string::npos) << r.err;
  auto usage = test::runCommand(std::string(VANTLE_TOOL_BIN) + " mapc");
  // Wrong usage gives status 2, apart from the 1 of a source that is refused, so a calling script
  // can tell the two.
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.output.find("usage: vantle-tool mapc"), std::string::npos);
}

}  // namespace
}  // namespace vantle
