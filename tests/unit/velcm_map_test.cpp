// Loading a compiled map into a Map: at once and streamed over frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "engineassets/audio/audio_handler.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/mapformat/velcm_writer.h"
#include "support/capture.h"
#include "unit/audio_support.h"
#include "support/velcm_builder.h"

namespace vantle::overworld25 {
namespace {

using test::captureStdout;
using test::TempDir;

// Splits captured output so that tests can check the order and number of printed lines.
// std::getline drops each newline, so output ending in one adds no empty last element, and empty
// output gives an empty vector.
std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// Index of the first line that starts with prefix, or -1.
int lineIndex(const std::vector<std::string>& ls, const std::string& prefix) {
  // Given a start position of 0, rfind can match only at the beginning of the line, so this is a
  // starts-with test. The result is an int so that -1 can stand for no match and compare as
  // smaller than any real index.
  for (size_t i = 0; i < ls.size(); ++i)
    if (ls[i].rfind(prefix, 0) == 0) return int(i);
  return -1;
}

// Applies the same starts-with test but counts every match, for checks where a line printed twice
// or missing once is the error. A search for the first match could not show that.
size_t countLines(const std::vector<std::string>& ls, const std::string& prefix) {
  return size_t(std::count_if(ls.begin(), ls.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
}

// Builds the compiled bytes with the test builder and puts them on disk, because Map loads from a
// path. The directory object is kept beside the path, so the two share one lifetime for the whole
// test.
struct MapFile {
  TempDir dir;
  std::string path;
  explicit MapFile(const CompiledMapData& d) { path = dir.write("compiled-maps/start.velcm", test::buildVelcm(d).bytes); }
};

TEST(VelcmMap, LoadsEveryFieldAtOnceInWorldSpace) {
  MapFile f(test::sampleMap());
  // The offset of 100 on x makes the conversion to world space visible. An x expected at 108 below
  // stands for 8 in the map's own coordinates, while y and z get no offset.
  Map m(nullptr, "start", {.position = {100, 0, 0}, .file = f.path});
  // A placeholder name is in place until loading replaces it with the file's name, so this check
  // has to come before loadFromFile.
  EXPECT_EQ(m.display_name, "A Mysterious Place");
  std::string out = captureStdout([&] { m.loadFromFile(); });

  EXPECT_EQ(m.id, "smpl01");
  EXPECT_EQ(m.display_name, "Sample Meadow \xC3\xA9");
  EXPECT_TRUE(m.show_name);
  ASSERT_EQ(m.linked_maps_to_load.size(), 1u);
  EXPECT_EQ(m.linked_maps_to_load[0].id, "north1");

  ASSERT_EQ(m.terrain_chunks.size(), 2u);
  EXPECT_EQ(m.terrain_chunks[0].centre, (Vec3d{108, 0, 8}));
  EXPECT_EQ(m.terrain_chunks[0].bounds[1], (Vec3d{116, 0, 0}));
  EXPECT_EQ(m.terrain_chunks[1].bounds_count, 8);
  EXPECT_EQ(m.terrain_chunks[0].opaque_vbo.size(), 36u);
  // Vertex positions are moved into world space too, not just the chunk centre and bounds. The
  // value 102 contains the map's offset of 100.
  EXPECT_FLOAT_EQ(m.terrain_chunks[0].opaque_vbo[13], 102.f);
  EXPECT_EQ(m.texture_width_in_tiles, 1u);
  EXPECT_EQ(m.static_texture_width, 16u);
  EXPECT_EQ(m.tile_animation_max, 12u);
  EXPECT_EQ(m.reflection_planes.at("default"), std::vector<double>{-0.5});
  // A variation without reflection planes still has its key, with an empty list. A missing key
  // would make at() throw here.
  EXPECT_TRUE(m.reflection_planes.at("winter").empty());
  EXPECT_EQ(m.textures_by_variation.at("winter").tileset, std::string(1024, '\x33'));

  EXPECT_EQ(m.triggers["sign01"]["onInteract"], "say('hello')");
  ASSERT_EQ(m.audio_files.size(), 2u);
  ASSERT_EQ(m.nodes.size(), 3u);
  EXPECT_EQ(m.nodes[1]->key, "nodebb");  // second node in file order
  EXPECT_EQ(m.getNode("nodecc")->chunk_id, NO_CHUNK);
  // An unknown key is reported by an exception, not by a null node, so callers need no null check
  // but must know the key or catch.
  EXPECT_THROW(m.getNode("absent"), std::out_of_range);
  ASSERT_EQ(m.navmeshes.size(), 1u);
  // A navmesh lists its nodes by key, in file order, while the nodes themselves are held in
  // m.nodes.
  EXPECT_EQ(m.navmeshes[0].second, (std::vector<std::string>{"nodeaa", "nodebb", "nodecc"}));

  EXPECT_TRUE(m.has_props);
  EXPECT_TRUE(m.prop_types.double_transl);
  // The prop type flags tell which kinds of prop geometry occur in the map. The sample has just
  // the one kind, so the other three must stay false.
  EXPECT_FALSE(m.prop_types.single_opaque || m.prop_types.double_opaque || m.prop_types.single_transl);
  EXPECT_EQ(m.terrain_chunks[1].props.double_transl.size(), 84u);
  // The file holds one address record for each placed prop. Loading groups them by prop name, so
  // two records named "lamp" become one entry with two addresses.
  ASSERT_EQ(m.prop_addresses.size(), 1u);
  EXPECT_EQ(m.prop_addresses[0].first, "lamp");
  EXPECT_EQ(m.prop_addresses[0].second.size(), 2u);
  EXPECT_EQ(m.prop_texture_side, 2u);

  EXPECT_EQ(m.scripts.size(), 2u);

  ASSERT_EQ(m.map_entity_records.size(), 2u);
  EXPECT_EQ(m.map_entity_records[0].first, "ent001");
  EXPECT_EQ(m.map_entities_by_spawn_event.at("onMapLoad").size(), 1u);
  // An entity without a spawn condition carries an empty optional, which keeps "no condition"
  // apart from a condition whose text is empty.
  EXPECT_FALSE(m.map_entities_by_spawn_event.at("onMapLoad")[0].second.has_value());
  EXPECT_EQ(m.map_entities_by_spawn_event.at("onPlayerEnterMap")[0].second,
            std::optional<std::string>("return getMapVar('ghost')"));
  // The "None" event has an entry even though no entity uses it, so looking it up gives an empty
  // list and does not throw.
  EXPECT_TRUE(m.map_entities_by_spawn_event.at("None").empty());
  // The batcher took the compiled slots and atlas.
  EXPECT_EQ(m.sprite_batcher_static->slot_counts, (std::array<int, 3>{1, 1, 1}));
  EXPECT_EQ(m.sprite_batcher_static->tex_size, 2);
  EXPECT_EQ(m.sprite_batcher_static->sprite_textures.count("spr001"), 1u);
  EXPECT_TRUE(m.loaded);

  const auto ls = lines(out);
  std::vector<int> order;
  // The prefixes stand in the order in which loading at once prints them. Moving a load step
  // changes this order, so the list has to move with it.
  for (const char* p : {"Loading file at start", "load time header: ", "load time meta: ", "id smpl01",
                        "load time terrain: ", "load time navigation: ", "load time props: ", "load time Scripts: ",
                        "load time Sprite Entities: ", "load time audio: ", "load time [file]: ", "load time total: "})
    order.push_back(lineIndex(ls, p));
  for (size_t i = 0; i < order.size(); ++i) {
    // A prefix that was not printed gives -1 and fails here. The comparison with the previous
    // index then demands strictly rising positions, so the steps can neither swap nor share a
    // line.
    EXPECT_GE(order[i], 0) << i << "\n" << out;
    if (i) {
      EXPECT_GT(order[i], order[i - 1]) << i << "\n" << out;
    }
  }
  // This line is printed between streamed sections and must not appear when the map is loaded in
  // one go.
  EXPECT_EQ(countLines(ls, "time for another!"), 0u);
  // "0.00123 seconds / 0.0738 frames"
  const std::string& h = ls[size_t(lineIndex(ls, "load time header: "))];
  EXPECT_NE(h.find(" seconds / "), std::string::npos) << h;
  EXPECT_NE(h.find(" frames"), std::string::npos) << h;
}

TEST(VelcmMap, DurationTextRoundsSecondsAndCountsFrames) {
  // Frames are counted at 60 a second, so half a second is 30 frames.
  EXPECT_EQ(loadDurationText(0.5), "0.5 seconds / 30.0 frames");
  // Only the printed seconds are rounded. The frame count comes from the unrounded value,
  // 0.0123456 * 60 = 0.740736, whereas the rounded 0.01235 would give 0.741.
  EXPECT_EQ(loadDurationText(0.0123456), "0.01235 seconds / " + floatRepr(0.0123456 * 60) + " frames");
  EXPECT_EQ(loadDurationText(0), "0.0 seconds / 0.0 frames");
}

TEST(VelcmMap, SmallMapStreamsCompletelyInTheFrameThatStartedIt) {
  MapFile f(test::sampleMap());
  Map m(nullptr, "start", {.file = f.path});
  m.clock = [] { return 5.0; };  // no time passes
  bool finished_with_default = false;
  // The callback has to be set before streamFromFile, because with a standing clock the whole map,
  // its finish included, runs inside that one call.
  m.on_finished_loading = [&](Map&, const PutPlayerOnNode& p) {
    // holds_alternative is asked first because std::get throws when the variant holds another
    // type. The value false is the choice that places no player.
    finished_with_default = std::holds_alternative<bool>(p) && !std::get<bool>(p);
  };
  const std::string out = captureStdout([&] { m.streamFromFile(); });
  EXPECT_FALSE(m.streaming);
  // Eight steps load the sections and the ninth finishes the map, so 9 means done.
  EXPECT_EQ(m.stream_step, 9);
  EXPECT_TRUE(m.loaded);
  EXPECT_TRUE(finished_with_default) << "a streamed map finishes without placing the player";
  EXPECT_EQ(m.map_entity_records.size(), 2u);
  const auto ls = lines(out);
  // The line follows each of the eight section steps, since the clock never uses up any budget.
  // The finishing step has nothing after it and prints none.
  EXPECT_EQ(countLines(ls, "time for another!"), 8u);
  EXPECT_EQ(countLines(ls, "load time so far this frame: "), 8u);
  EXPECT_EQ(lineIndex(ls, "id "), -1) << "the id line belongs to loading at once";
  // Streaming preloads audio before the sprite entities.
  EXPECT_LT(lineIndex(ls, "load time audio: "), lineIndex(ls, "load time Sprite Entities: "));
  // Further calls do nothing.
  EXPECT_EQ(captureStdout([&] { m.updateStream(); }), "");
}

TEST(VelcmMap, LargeMapSpreadsWholeSectionsOverSeveralFrames) {
  // The clock moves with the sections loaded, so each costs the same however
  // often loading reads the clock. The eight sections run while the frame's
  // budget is not spent; the frame after the last section (or the same
  // frame, if time is left) finishes the map. Times are whole binary
  // fractions, so a cost of exactly the budget is exact.
  constexpr double budget = 1.0 / 64;
  struct Case {
    const char* what;
    double cost;  // seconds a section
    std::vector<int> steps_per_frame;
  } cases[] = {
      {"nothing: all in one frame", 0.0, {9}},
      {"3/8 of the budget: three a frame", budget * 3 / 8, {3, 3, 3}},
      {"a quarter: four a frame, the budget spent on the last", budget / 4, {4, 4, 1}},
      {"a whole budget: one a frame", budget, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"more than the budget: still one a frame", budget * 8, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MapFile f(test::sampleMap());
    Map m(nullptr, "start", {.file = f.path});
    m.stream_budget = budget;
    // The clock reads the map's own step counter. At 3/8 of the budget a step, the frame has used
    // 3/8, 6/8 and then 9/8, so it stops after three steps. At a quarter it reaches exactly 4/4
    // after four and stops there, which shows that a spent budget, not just an exceeded one, ends
    // the frame.
    m.clock = [&] { return 64.0 + m.stream_step * c.cost; };
    std::vector<int> steps_per_frame;
    captureStdout([&] {
      m.streamFromFile();
      // The counter starts at 0, so its value after the first call is the number of steps that
      // call ran. Later frames record the difference instead.
      steps_per_frame.push_back(m.stream_step);
      // The limit of 50 frames ends the loop if a stream stops making progress, so the test fails
      // and does not hang.
      while (m.streaming && steps_per_frame.size() < 50) {
        const int before = m.stream_step;
        m.updateStream();
        steps_per_frame.push_back(m.stream_step - before);
      }
    });
    EXPECT_FALSE(m.streaming);
    EXPECT_TRUE(m.loaded);
    // The entries of each case add up to 9, the eight sections and the finish, however they are
    // spread over frames.
    EXPECT_EQ(steps_per_frame, c.steps_per_frame);
    EXPECT_EQ(m.nodes.size(), 3u);
    EXPECT_EQ(m.map_entity_records.size(), 2u);
  }
}

TEST(VelcmMap, BudgetDecidesWhetherAnotherSectionRunsThisFrame) {
  MapFile f(test::sampleMap());
  Map m(nullptr, "start", {.file = f.path});
  double t = 0;
  m.clock = [&] { return t; };
  m.stream_budget = 0.010;
  std::string out = captureStdout([&] {
    m.streamFromFile();  // frame 1 starts at 0 and ends once a reading reaches the budget
  });
  EXPECT_EQ(m.stream_step, 9) << "nothing passes the budget while the clock stands still";
  Map slow(nullptr, "start", {.file = f.path});
  slow.clock = [&] { return t; };
  slow.stream_budget = 0.010;
  t = 0;
  captureStdout([&] {
    // The load is started by hand here because streamFromFile would already run steps itself.
    // startLoad prepares the load and the streaming flag lets updateStream work on it.
    slow.startLoad();
    slow.streaming = true;
    // The frame is said to start at 0.0, so 0.011 seconds have passed against a budget of 0.010.
    // One step must still run, or a map could never finish when frames are slow.
    t = 0.011;               // this frame's budget is already spent
    slow.updateStream(0.0);  // runs exactly one step
  });
  EXPECT_EQ(slow.stream_step, 1);
  EXPECT_TRUE(slow.streaming);
}

// The sample map grown to 9 chunks and 23 nodes on two meshes, so small
// batches split its terrain and navigation into many pieces.
CompiledMapData grownMap() {
  auto d = test::sampleMap();
  // Adds seven chunks to the sample's two, copying its chunk 0 and chunk 1 in turn.
  for (int i = 2; i < 9; ++i) {
    auto c = d.terrain.chunks[size_t(i % 2)];
    // Each copy is moved and its vertices changed by its own index, so a chunk that lands in the
    // wrong place after batching differs from its neighbours. The chunk for i = 4 moves by 64.
    c.centre[0] += 16 * i;
    for (auto& v : c.opaque_vertices) v += i;
    d.terrain.chunks.push_back(c);
  }
  // Prop geometry is kept per terrain chunk, so both lists need the same length. The added entries
  // start empty.
  d.props.chunks.resize(d.terrain.chunks.size());
  // Gives a late chunk a kind of prop geometry that the sample lacks, so the comparison covers
  // props outside the first batch.
  d.props.chunks[7].single_opaque.assign(3 * PROP_VALUES_PER_VERTEX, 0.5);
  NavMesh second;
  second.key = "mesh02";
  for (int i = 0; i < 20; ++i) {
    NodeRecord n = d.navigation.navmeshes[0].nodes[size_t(i % 3)];
    // Makes keys of six characters, "n10000" to "n10019", the same length as the sample's node
    // keys.
    n.key = "n" + std::to_string(10000 + i).substr(0, 5);
    n.position = {8.0 + i, double(i % 4), 40.0 + 16 * i};
    // The remainder keeps each chunk number between 0 and 8, valid for the nine chunks.
    n.chunk_id = uint32_t(i % 9);
    second.nodes.push_back(n);
  }
  d.navigation.navmeshes.push_back(second);
  return d;
}

// Compares two loaded maps field by field. The sizes are asserted before each indexed loop,
// because the loops run over a's length and would otherwise read past the end of b. A failed
// ASSERT leaves just this helper, not the calling test.
void expectSameMap(const Map& a, const Map& b) {
  ASSERT_EQ(a.terrain_chunks.size(), b.terrain_chunks.size());
  for (size_t i = 0; i < a.terrain_chunks.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    const auto &x = a.terrain_chunks[i], &y = b.terrain_chunks[i];
    EXPECT_EQ(x.centre, y.centre);
    EXPECT_EQ(x.bounds, y.bounds);
    EXPECT_EQ(x.bounds_count, y.bounds_count);
    EXPECT_EQ(x.opaque_vbo, y.opaque_vbo);
    EXPECT_EQ(x.transp_vbo, y.transp_vbo);
    EXPECT_EQ(x.props.single_opaque, y.props.single_opaque);
    EXPECT_EQ(x.props.double_transl, y.props.double_transl);
  }
  EXPECT_EQ(a.variations, b.variations);
  EXPECT_EQ(a.reflection_planes, b.reflection_planes);
  EXPECT_EQ(a.textures_by_variation.size(), b.textures_by_variation.size());
  for (const auto& [v, t] : a.textures_by_variation) {
    // Together with the equal sizes above, finding each of a's keys in b proves that the key sets
    // match. It also has to hold before at() is used on b.
    ASSERT_TRUE(b.textures_by_variation.count(v)) << v;
    EXPECT_EQ(t.tileset, b.textures_by_variation.at(v).tileset);
    EXPECT_EQ(t.fx, b.textures_by_variation.at(v).fx);
  }
  EXPECT_EQ(a.triggers, b.triggers);
  EXPECT_EQ(a.trigger_instances, b.trigger_instances);
  EXPECT_EQ(a.navmeshes, b.navmeshes);
  EXPECT_EQ(a.node_index, b.node_index);
  ASSERT_EQ(a.nodes.size(), b.nodes.size());
  for (size_t i = 0; i < a.nodes.size(); ++i) {
    // The nodes are held through pointers, so they are dereferenced here. Comparing the pointers
    // would compare addresses, which differ between two maps.
    const auto &x = *a.nodes[i], &y = *b.nodes[i];
    SCOPED_TRACE("node " + x.key);
    EXPECT_EQ(x.key, y.key);
    EXPECT_EQ(x.chunk_id, y.chunk_id);
    // Exact equality is right although these are computed doubles, since both ways of loading must
    // do the same arithmetic on the same input.
    EXPECT_EQ(x.position.x, y.position.x);
    EXPECT_EQ(x.position.y, y.position.y);
    EXPECT_EQ(x.position.z, y.position.z);
    EXPECT_EQ(x.neighbour_keys, y.neighbour_keys);
    EXPECT_EQ(x.is_sloped, y.is_sloped);
    EXPECT_EQ(x.triggers, y.triggers);
  }
  ASSERT_EQ(a.map_entity_records.size(), b.map_entity_records.size());
  for (size_t i = 0; i < a.map_entity_records.size(); ++i) {
    EXPECT_EQ(a.map_entity_records[i].first, b.map_entity_records[i].first);
    EXPECT_EQ(a.map_entity_records[i].second.node_key, b.map_entity_records[i].second.node_key);
  }
  EXPECT_EQ(a.prop_addresses.size(), b.prop_addresses.size());
  EXPECT_EQ(a.audio_files.size(), b.audio_files.size());
}

TEST(VelcmMap, StreamedInPiecesLoadsTheSameMapAsAtOnce) {
  const auto d = grownMap();
  MapFile f(d);
  Map whole(nullptr, "start", {.file = f.path});
  captureStdout([&] { whole.loadFromFile(); });
  ASSERT_EQ(whole.nodes.size(), 23u);
  ASSERT_EQ(whole.terrain_chunks.size(), 9u);
  struct Case {
    const char* what;
    size_t chunk_batch, node_batch;
    // With batches of 4 and 7, the 9 chunks make 3 batches and the 23 nodes make 4, once for
    // reading and once for building. Terrain adds 3 to its own step and navigation 4 + 4 - 1 = 7,
    // so 10 more pieces give 18 in all.
    size_t more_pieces;  // pieces beyond the eight steps
  } cases[] = {
      // Terrain: its reading, then the chunk batches. Navigation: the node
      // records a batch a piece, then the Nodes made a batch a piece.
      {"one of each a piece", 1, 1, 9 + (23 + 23 - 1)},
      {"uneven batches across the mesh boundary", 4, 7, 3 + (4 + 4 - 1)},
      {"batches as large as the map: no pieces", 9, 23, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Map m(nullptr, "start", {.file = f.path});
    m.stream_chunk_batch = c.chunk_batch;
    m.stream_node_batch = c.node_batch;
    double t = 0;
    m.clock = [&] { return t; };
    m.stream_budget = 0.010;
    int frames = 0;
    const std::string out = captureStdout([&] {
      m.streamFromFile();
      // Each frame's budget is already spent: one piece a frame.
      while (m.streaming && frames < 200) {
        t += 1;
        m.updateStream(t - 1);
        ++frames;
      }
    });
    EXPECT_FALSE(m.streaming);
    ASSERT_TRUE(m.loaded);
    EXPECT_EQ(countLines(lines(out), "load time so far this frame: "), 8 + c.more_pieces) << out;
    // Splitting a section must not split its report. The section's load time is printed once,
    // however many pieces it took.
    EXPECT_EQ(countLines(lines(out), "load time navigation: "), 1u);
    EXPECT_EQ(countLines(lines(out), "load time terrain: "), 1u);
    expectSameMap(whole, m);
  }
}

TEST(VelcmMap, BrokenNodeInALaterBatchEndsTheStream) {
  auto d = grownMap();
  // Node keys must be unique across all meshes, not just within one, because getNode looks a node
  // up by key alone. In batches of four, node 15 of the second mesh comes well after the first
  // batch.
  d.navigation.navmeshes[1].nodes[15].key = "nodebb";  // already on the first mesh
  MapFile f(d);
  Map m(nullptr, "start", {.file = f.path});
  m.stream_node_batch = 4;
  m.clock = [] { return 0.0; };
  try {
    captureStdout([&] { m.streamFromFile(); });
    ADD_FAILURE() << "a map with a node key twice streamed";
  } catch (const VelcmError& e) {
    EXPECT_EQ(e.section, "navigation");
    EXPECT_NE(e.reason.find("\"nodebb\" appears twice"), std::string::npos) << e.what();
  }
  // After the error the stream counts as ended, so later frames do not go on with a half-read map,
  // and the map is not marked as loaded.
  EXPECT_FALSE(m.streaming);
  EXPECT_FALSE(m.loaded);
}

TEST(VelcmMap, BrokenFilesReachTheCallerAndEndTheStream) {
  TempDir dir;
  // Constructing a Map on a path that does not exist raises no error. The failure comes when
  // loading starts, which is why the constructor stands outside the try block.
  Map missing(nullptr, "gone", {.file = dir / "gone.velcm"});
  try {
    captureStdout([&] { missing.loadFromFile(); });
    ADD_FAILURE() << "a missing file loaded";
  } catch (const VelcmError& e) {
    EXPECT_NE(std::string(e.what()).find("gone.velcm"), std::string::npos);
    EXPECT_NE(e.reason.find("cannot open"), std::string::npos);
  }

  auto bytes = test::buildVelcm(test::sampleMap());
  // Cuts the file ten bytes into its fourth section, the props.
  const std::string cut = bytes.bytes.substr(0, bytes.starts[3] + 10);
  const std::string path = dir.write("cut.velcm", cut);
  Map m(nullptr, "cut", {.file = path});
  m.clock = [] { return 0.0; };
  try {
    captureStdout([&] { m.streamFromFile(); });
    ADD_FAILURE() << "a cut file streamed";
  } catch (const VelcmError& e) {
    // The error names the header, not the props, because the section lengths are checked against
    // the file size before any section is read.
    EXPECT_EQ(e.section, "header") << e.what();
  }
  EXPECT_FALSE(m.streaming);
  EXPECT_FALSE(m.loaded);
}

TEST(VelcmMap, WrongCompileVersionIsReportedAndLoadingGoesOn) {
  auto d = test::sampleMap();
  d.meta.compile_version = 3;
  MapFile f(d);
  Map m(nullptr, "start", {.file = f.path});
  const std::string out = captureStdout([&] { m.loadFromFile(); });
  // A version mismatch is a message on standard output, not an exception, and the rest of the map
  // is still read.
  EXPECT_NE(out.find("Wrong compile version! Looking for 1 found 3"), std::string::npos) << out;
  EXPECT_TRUE(m.loaded);
  EXPECT_EQ(m.nodes.size(), 3u);
}

TEST(VelcmMap, PlacementRelativeToAnotherMap) {
  // The rotation and offset of map a apply to b's position before b stores it, so b.position is
  // already in world space after construction.
  Map a(nullptr, "a", {.position = {10, 5, 0}, .rotation = {300, 0, 0}});
  Map b(nullptr, "b", {.position = {100, 0, 0}, .rotation = {90, 0, 0}, .relative_to_map = &a});
  const auto turned = a.rotation_matrix.transform(Vector3(100, 0, 0));
  EXPECT_NEAR(b.position[0], 10 + turned[0], 1e-9);
  EXPECT_NEAR(b.position[1], 5 + turned[1], 1e-9);
  EXPECT_NEAR(b.position[2], turned[2], 1e-9);
  // Turning by the first angle keeps the horizontal distance, so b stays 100 away from a wherever
  // it ends up.
  EXPECT_NEAR(std::hypot(b.position[0] - 10, b.position[2]), 100, 1e-9);
  // The angles add up and wrap at a full turn: 300 + 90 = 390, which is stored as 30.
  EXPECT_NEAR(b.rotation[0], 30, 1e-9);
  // Map-local points go through the same rotation, then the position.
  const auto p = b.toWorld({0, 0, 0});
  EXPECT_NEAR(p[0], b.position[0], 1e-9);
  // Converting the point (100, 0, 0) with map a must land where b was placed, since both go
  // through the same transform.
  const auto q = a.toWorld({100, 0, 0});
  EXPECT_NEAR(q[0], b.position[0], 1e-9);
  EXPECT_NEAR(q[2], b.position[2], 1e-9);
}

TEST(VelcmMap, PlayerStartNode) {
  auto d = test::sampleMap();
  // The variant has three meanings: monostate leaves the choice to the map, a string asks for that
  // node, and false places no player. An absent node gives an empty optional, not a fallback node.
  struct Case { std::string id; PutPlayerOnNode put; std::optional<std::string> expected; };
  const std::vector<Case> cases = {
      {"smpl01", std::monostate{}, "nodebb"},       // the second node in file order
      {"smpl01", std::string("nodecc"), "nodecc"},
      {"smpl01", std::string("absent"), std::nullopt},
      {"smpl01", false, std::nullopt},
      {"clfnlt", std::monostate{}, std::nullopt},  // its fixed start node is not in this file
  };
  for (const auto& c : cases) {
    d.meta.id = c.id;
    MapFile f(d);
    Map m(nullptr, "x", {.file = f.path});
    captureStdout([&] { m.loadFromFile(); });
    EXPECT_EQ(m.playerStartNode(c.put), c.expected) << c.id;
  }
}

TEST(VelcmMap, PreloadsTheAudioFilesFromTheProjectsOverworldFolder) {
  // SDL picks its audio driver from this variable when audio is opened, so it has to be set before
  // audio.open(). The dummy driver needs no sound device.
  test::EnvVar driver{"SDL_AUDIODRIVER", "dummy"};
  auto d = test::sampleMap();
  // Replaces the sample's audio list with .wav names, because the test writes WAV data.
  d.navigation.audio_files = {{"sounds", "splash.wav"}, {"music", "meadow.wav"}};
  MapFile f(d);
  const std::string ow = f.dir / "overworld25";
  for (const char* rel : {"sounds/splash.wav", "music/meadow.wav"}) {
    f.dir.write(std::string("overworld25/") + rel, "");
    test::writeWav(ow + "/" + rel, std::vector<int16_t>(2000, 100));
  }
  AudioHandler audio;
  audio.open();
  Map m(nullptr, "start", {.file = f.path, .audio = &audio, .overworld_folder = ow});
  captureStdout([&] { m.loadFromFile(); });
  // The cache key is the full path, made of the overworld folder, the sound's folder and its file
  // name. Joining the parts in another way would miss the cached sound.
  EXPECT_EQ(audio.sounds_cache.count(ow + "/sounds/splash.wav"), 1u);
  EXPECT_EQ(audio.sounds_cache.count(ow + "/music/meadow.wav"), 1u);
}

TEST(VelcmMap, LengthListsReadFromTheOpenFile) {
  TempDir dir;
  test::Bytes b;
  b.lengths({7, 8, 9}).lengths({1, 2}, true).lengths({5, 5, 5, 5, 5, 5, 5, 5, 5, 5});
  // Dropping the last four bytes removes one 32-bit entry, so the third list announces ten lengths
  // and holds nine.
  const std::string path = dir.write("lists.velcm", b.b.substr(0, b.b.size() - 4));
  Map m(nullptr, "lists", {.file = path});
  captureStdout([&] { m.startLoad(); });
  // Binary mode keeps the bytes as they are on platforms that translate line ends. The calls below
  // share this stream, each starting where the one before stopped.
  std::ifstream f(path, std::ios::binary);
  EXPECT_EQ(m.getLengthListAndAdvancePointer(f), (std::vector<uint32_t>{7, 8, 9}));
  // The flag has to match the one given when this list was built, or the list and everything after
  // it would be misread.
  EXPECT_EQ(m.getLengthListAndAdvancePointer(f, true), (std::vector<uint32_t>{1, 2}));
  // Ten entries announced, but the file ends first.
  EXPECT_THROW(m.getLengthListAndAdvancePointer(f), VelcmError);
}

TEST(VelcmMap, WriterOutputLoads) {
  TempDir dir;
  // Here the bytes come from the map writer and not from the test builder, so this checks that Map
  // accepts what writeVelcm produces.
  const std::string path = dir.write("w.velcm", writeVelcm(test::sampleMap()));
  Map m(nullptr, "w", {.file = path});
  captureStdout([&] { m.loadFromFile(); });
  EXPECT_EQ(m.id, "smpl01");
  EXPECT_EQ(m.nodes.size(), 3u);
  EXPECT_EQ(m.map_entity_records.size(), 2u);
  EXPECT_EQ(m.prop_addresses[0].second.size(), 2u);
}

}  // namespace
}  // namespace vantle::overworld25
