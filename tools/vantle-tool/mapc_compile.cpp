// Map compiler, first half: the source's header, the tile grid, nodes and
// their neighbours, chunks and terrain geometry, and the final assembly.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "engineassets/data/md5.h"
#include "plugins/overworld25/mapformat/velcm_writer.h"
#include "tools/vantle-tool/mapc_internal.h"

namespace vantle::mapc {

using overworld25::NO_CHUNK;

// Bytes are read as unsigned char because a signed char would turn 0xc3 into a negative number
// that passes the test. An empty text counts as ASCII, so callers check the length themselves.
bool isAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c > 0x7f) return false;
  return true;
}

// Used where a direction is a word in text, as in the keys of "neighbours" and the parts of a
// link, so digits are matched as text too. The results index the four-entry edge tables and each
// node's neighbours.
int directionNamed(const Src& where, std::string t) {
  for (auto& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (t == "south" || t == "0") return SOUTH;
  if (t == "west" || t == "1") return WEST;
  if (t == "north" || t == "2") return NORTH;
  if (t == "east" || t == "3") return EAST;
  where.fail("unknown direction '" + t + "' (south, west, north or east)");
}

// Accepts a number or a word, told apart by the value's type. Unlike directionNamed, it refuses a
// digit written as text, such as "0".
int directionOf(const Src& s) {
  if (s.value().isInt()) {
    int64_t d = s.integer();
    if (d < 0 || d > 3) s.fail("a direction is 0 to 3 or south, west, north, east");
    return int(d);
  }
  std::string t = s.text();
  for (auto& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (t == "south") return SOUTH;
  if (t == "west") return WEST;
  if (t == "north") return NORTH;
  if (t == "east") return EAST;
  s.fail("unknown direction '" + s.text() + "' (south, west, north or east)");
}

// Flushed line by line so that progress shows at once even when standard output is a pipe or a
// file.
void Compiler::progress(const std::string& line) const {
  if (opts.progress) {
    std::printf("mapc: %s\n", line.c_str());
    std::fflush(stdout);
  }
}

// Derives the key from the map id and the seed alone, so compiling the same source again gives the
// same keys. Each of the first six digest bytes picks a character: ff is 255, and 255 % 36 = 3
// gives 'd'. If the key is taken, "#1", "#2" and so on are added to the seed until a free one
// turns up. The key is not reserved here; the caller must enter it in node_keys before asking for
// another.
std::string Compiler::makeKey(const std::string& seed) {
  static const char* alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0;; ++attempt) {
    std::string digest = md5Hex(id + "/" + seed + (attempt ? "#" + std::to_string(attempt) : ""));
    std::string key;
    for (int i = 0; i < 6; ++i) key.push_back(alphabet[std::stoi(digest.substr(size_t(i) * 2, 2), nullptr, 16) % 36]);
    if (!node_keys.count(key)) return key;
  }
}

// Must run before any node is made, since makeKey hashes the id, readGrid multiplies by
// height_unit and assignChunks divides by chunk_size.
void Compiler::readHeader() {
  root.allowKeys({"id", "name", "show_name", "name_style", "chunk_size", "height_unit", "edge_walls", "base",
                  "tiles", "grid", "keys", "nodes", "links", "start", "navmesh", "variations", "trigger_types",
                  "triggers", "scripts", "props", "prop_folder", "entities", "sprite_folder", "sprite_atlas_size",
                  "linked_maps", "audio"});
  Src s = root.get("id");
  id = s.text();
  if (id.empty() || !isAscii(id) || id.find_first_of("/\\") != std::string::npos)
    s.fail("the map id must be non-empty ASCII without slashes");
  auto& m = out.meta;
  m.compile_version = 1;
  m.id = id;
  m.display_name = root.textOr("name", id);
  m.show_name = root.boolOr("show_name", true);
  m.show_name_style = root.textOr("name_style", "default");
  if (!isAscii(m.show_name_style)) root.get("name_style").fail("the name style must be ASCII");
  m.use_terrain = std::string(1, '\x01');
  if (auto c = root.opt("chunk_size")) {
    int64_t v = c->integer();
    // The range is checked on the 64-bit value, before narrowing to int, and keeps the divisor in
    // assignChunks above zero.
    if (v < 1 || v > 1024) c->fail("chunk_size must be 1 to 1024 cells");
    chunk_size = int(v);
  }
  if (auto h = root.opt("height_unit")) {
    height_unit = h->number();
    if (height_unit <= 0) h->fail("height_unit must be above 0");
  }
}

void Compiler::readTiles() {
  auto legend = root.get("tiles");
  for (const auto& [name, t] : legend.entries()) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }))
      t.fail("tile names are letters (and '_') only, so the grid can tell them from heights");
    t.allowKeys({"top", "side", "frames", "rect", "translucent", "walkable"});
    TileDef d;
    d.name = name;
    d.line = t.line();
    // Checked while still 64 bits wide, so no number wraps into a valid one.
    const int64_t top = t.get("top").integer();
    // A tile without its own "side" shows its top tile on its walls as well.
    const int64_t side = t.integerOr("side", top);
    const int64_t frames = t.integerOr("frames", 1);
    if (top < 0 || side < 0) t.fail("tile indexes start at 0");
    if (top > INT32_MAX || side > INT32_MAX) t.fail("tile indexes end at 2147483647");
    if (frames < 1 || frames > 4096) t.get("frames").fail("frames must be 1 to 4096");
    d.top = int(top);
    d.side = int(side);
    d.frames = int(frames);
    if (auto r = t.opt("rect")) {
      auto n = r->numbers();
      // The numbers arrive as doubles, so comparing each with its floor is what turns away sizes
      // like 1.5. The lower limit of 1 also matters later: buildTerrain takes remainders and
      // divides by both sizes.
      if (n.size() != 2 || n[0] < 1 || n[1] < 1 || n[0] > 4096 || n[1] > 4096 || n[0] != std::floor(n[0]) ||
          n[1] != std::floor(n[1]))
        r->fail("rect is [width height] in whole tiles, each 1 to 4096");
      d.rect_w = int(n[0]);
      d.rect_h = int(n[1]);
    }
    d.translucent = t.boolOr("translucent", false);
    d.walkable = t.boolOr("walkable", true);
    tiles[name] = d;
  }
  if (tiles.empty()) legend.fail("at least one tile is needed");
}

// Splits every row first to find the widest, then fills the cells. Shorter rows are allowed: the
// cells to the right of their last token stay as default Cells, which are holes. Rows run south
// and columns run east.
void Compiler::readGrid() {
  auto grid = root.get("grid");
  auto lines = grid.items();
  rows = int(lines.size());
  if (rows == 0) grid.fail("the grid has no rows");
  std::vector<std::vector<std::string>> tokens;
  for (const auto& l : lines) {
    std::vector<std::string> row;
    std::string text = l.text(), cur;
    // The added space ends the last token, so no separate step is needed after the loop.
    for (char ch : text + " ") {
      if (ch == ' ' || ch == '\t') {
        if (!cur.empty()) row.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(ch);
      }
    }
    cols = std::max(cols, int(row.size()));
    tokens.push_back(row);
  }
  cells.assign(size_t(rows) * size_t(cols), Cell{});
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < int(tokens[size_t(r)].size()); ++c) {
      const std::string& tok = tokens[size_t(r)][size_t(c)];
      Cell& cell = cells[size_t(r) * cols + c];
      cell.line = lines[size_t(r)].line();
      // A hole keeps its source line but is never marked present, so later passes skip it.
      if (tok == "." || tok == "..") continue;
      // NAME HEIGHT [SLOPE]: letters, a whole number, then n, e, s or w.
      size_t i = 0;
      while (i < tok.size() && (std::isalpha(static_cast<unsigned char>(tok[i])) || tok[i] == '_')) ++i;
      std::string name = tok.substr(0, i);
      size_t j = i;
      // For "g-1n" the name ends at i = 1, the sign moves digits to 2, the number ends at j = 3
      // and the slope is "n". If j is still equal to digits there was no number, as in "g" or
      // "g-".
      if (j < tok.size() && tok[j] == '-') ++j;
      size_t digits = j;
      while (j < tok.size() && std::isdigit(static_cast<unsigned char>(tok[j]))) ++j;
      std::string slope = tok.substr(j);
      const std::string where = "row " + std::to_string(r) + ", column " + std::to_string(c) + ": ";
      if (name.empty() || j == digits || slope.size() > 1)
        lines[size_t(r)].fail(where + "cell '" + tok + "' is not TILE HEIGHT [n|e|s|w] (like g0 or g1n) or '.'");
      auto t = tiles.find(name);
      if (t == tiles.end()) lines[size_t(r)].fail(where + "unknown tile '" + name + "' (not in tiles)");
      cell.present = true;
      // Points into tiles, so that map's entries must stay in place from here until the terrain is
      // built.
      cell.tile = &t->second;
      cell.walkable = t->second.walkable;
      try {
        cell.height = std::stoi(tok.substr(i, j - i));
      } catch (...) {
        lines[size_t(r)].fail(where + "height out of range in '" + tok + "'");
      }
      const double y = cell.height * height_unit;
      // Corners are numbered north-west, north-east, south-east, south-west, and the edge tables
      // below rely on that order. A slope letter names the high side: with a height_unit of 1, g1n
      // has its two northern corners at 2 and its southern ones at 1.
      cell.corner_y = {y, y, y, y};
      if (!slope.empty()) {
        switch (slope[0]) {
          case 'n': cell.slope = NORTH, cell.corner_y[0] += height_unit, cell.corner_y[1] += height_unit; break;
          case 's': cell.slope = SOUTH, cell.corner_y[2] += height_unit, cell.corner_y[3] += height_unit; break;
          case 'e': cell.slope = EAST, cell.corner_y[1] += height_unit, cell.corner_y[2] += height_unit; break;
          case 'w': cell.slope = WEST, cell.corner_y[0] += height_unit, cell.corner_y[3] += height_unit; break;
          default:
            lines[size_t(r)].fail(where + "slope '" + slope + "' in '" + tok + "' is not n, e, s or w");
        }
      }
    }
  }
}

// Makes one node for each walkable cell, row by row, before any explicit node, so cell nodes form
// the front of the list. Keys given in "keys" are reserved with index -1 until their cell is
// reached. The cell names there must be spelled exactly as "COLUMN,ROW" without spaces, because
// they are matched as text.
void Compiler::makeCellNodes() {
  std::map<std::string, std::string> fixed;  // "c,r" -> key
  std::map<std::string, int> fixed_lines;
  std::map<std::string, std::string> cell_of_key;  // key -> "c,r"
  if (auto k = root.opt("keys")) {
    for (const auto& [cellref, key] : k->entries()) {
      std::string kt = key.text();
      if (kt.size() != 6 || !isAscii(kt)) key.fail("node keys are exactly 6 ASCII characters");
      // Two cells with one key would make a map the reader refuses.
      auto [other, fresh] = cell_of_key.emplace(kt, cellref);
      if (!fresh && other->second != cellref)
        key.fail("node key '" + kt + "' is used twice (also for " + other->second + ")");
      fixed[cellref] = kt;
      fixed_lines[cellref] = key.line();
    }
  }
  // Fixed keys first, so generated ones never take them.
  for (const auto& [ref, key] : fixed) node_keys[key] = -1;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      Cell* cell = this->cell(c, r);
      if (!cell || !cell->walkable) continue;
      const std::string ref = std::to_string(c) + "," + std::to_string(r);
      NodeBuild n;
      auto f = fixed.find(ref);
      n.rec.key = f != fixed.end() ? f->second : makeKey("cell " + ref);
      if (f != fixed.end()) fixed.erase(f);
      n.label = "cell " + ref;
      n.line = cell->line;
      n.col = c;
      n.row = r;
      const auto& y = cell->corner_y;
      // The node sits in the middle of the cell at the mean of its corner heights: a g1n cell with
      // a height_unit of 1 has corners 2, 2, 1, 1 and its node at 1.5.
      n.rec.position = {c * TILE + TILE / 2, (y[0] + y[1] + y[2] + y[3]) / 4, r * TILE + TILE / 2};
      n.rec.orientation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
      n.rec.sloped = cell->slope >= 0;
      cell->node = int(nodes.size());
      // Replaces the -1 of a reserved key, or registers a generated one so that the next makeKey
      // call avoids it.
      node_keys[n.rec.key] = cell->node;
      nodes.push_back(std::move(n));
    }
  // Matched entries were erased above, so whatever remains names a hole, an unwalkable cell or a
  // place outside the grid. Only the first one is reported.
  if (!fixed.empty()) {
    const auto& [ref, key] = *fixed.begin();
    throw SourceError(file.path, fixed_lines[ref], "keys." + ref + ": no walkable cell " + ref + " for key " + key);
  }
}

// Tries the forms in a fixed order: '@' first, then a comma, then a name. An explicit node whose
// name starts with '@' or holds a comma therefore cannot be reached by that name. With
// allow_external an unknown key comes back as index -1 plus the key, so such callers must test the
// index before using it. Without it, every result is a valid index into nodes.
NodeRef Compiler::resolve(const Src& where, const std::string& ref, bool allow_external) {
  if (!ref.empty() && ref[0] == '@') {
    std::string key = ref.substr(1);
    if (key.size() != 6 || !isAscii(key)) where.fail("'" + ref + "': a node key after '@' is 6 ASCII characters");
    auto it = node_keys.find(key);
    if (it != node_keys.end() && it->second >= 0) return {it->second, ""};
    if (!allow_external) where.fail("node key '" + key + "' is not a node of this map");
    return {-1, key};
  }
  size_t comma = ref.find(',');
  if (comma != std::string::npos) {
    int c, r;
    try {
      // stoi stops quietly at the first character it cannot use, so the count of characters used
      // is compared with the length: "3x,4" uses 1 of 2 and is refused. The throw lands in the
      // handler below and gives the same message as a failed conversion.
      size_t used;
      c = std::stoi(ref.substr(0, comma), &used);
      if (used != comma) throw 1;
      r = std::stoi(ref.substr(comma + 1), &used);
      if (used != ref.size() - comma - 1) throw 1;
    } catch (...) {
      where.fail("'" + ref + "' is not a cell COLUMN,ROW");
    }
    Cell* cell = this->cell(c, r);
    if (!cell) where.fail("cell " + ref + " is outside the grid or empty");
    if (cell->node < 0) where.fail("cell " + ref + " is not walkable, so it has no node");
    return {cell->node, ""};
  }
  auto it = node_names.find(ref);
  if (it == node_names.end())
    where.fail("'" + ref + "' names no node (a cell COLUMN,ROW, a name from nodes, or @KEY)");
  return {it->second, ""};
}

// Works in two passes, so a node may name a neighbour that is defined further down. Neighbours
// given here are one-way: nothing is written to the other node, unlike with readLinks.
void Compiler::readExplicitNodes() {
  auto list = root.opt("nodes");
  if (!list) return;
  std::vector<std::pair<int, Src>> pending;  // neighbours resolved once all names exist
  for (const auto& [name, n] : list->entries()) {
    n.allowKeys({"key", "position", "east", "up", "north", "neighbours", "sloped", "chunk"});
    NodeBuild b;
    b.label = "node " + name;
    b.line = n.line();
    if (auto k = n.opt("key")) {
      b.rec.key = k->text();
      if (b.rec.key.size() != 6 || !isAscii(b.rec.key)) k->fail("node keys are exactly 6 ASCII characters");
      // Keys of cell nodes, fixed or generated, are already registered, so a clash with one of
      // them is caught here too.
      if (node_keys.count(b.rec.key)) k->fail("node key '" + b.rec.key + "' is used twice");
    } else {
      b.rec.key = makeKey("node " + name);
    }
    b.rec.position = n.get("position").vec3();
    // Without any axes given the frame is (1,0,0), (0,1,0), (0,0,1), the same as a cell node's.
    Vec3d east = n.opt("east") ? n.get("east").vec3() : Vec3d{1, 0, 0};
    Vec3d up = n.opt("up") ? n.get("up").vec3() : Vec3d{0, 1, 0};
    // Captured by name: clang before 16 cannot capture a structured binding.
    auto norm = [&, &node = n](Vec3d v, const char* what) {
      double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      if (l < 1e-9) node.get(what).fail(std::string(what) + " must not be a zero vector");
      return Vec3d{v[0] / l, v[1] / l, v[2] / l};
    };
    east = norm(east, "east");
    up = norm(up, "up");
    // The third axis completes a right-handed frame, as on the ground:
    // east x up (the camera and the sprites turn by this frame's rotation).
    const Vec3d cross{east[1] * up[2] - east[2] * up[1], east[2] * up[0] - east[0] * up[2],
                      east[0] * up[1] - east[1] * up[0]};
    Vec3d north = n.opt("north") ? norm(n.get("north").vec3(), "north") : cross;
    {
      auto dot = [](const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
      const double tol = 1e-5;
      // Both vectors have unit length, so the dot product is the cosine of their angle and does
      // not depend on the lengths written in the source.
      if (std::abs(dot(east, up)) > tol) n.get("up").fail("up must be perpendicular to east");
      // "north" can only confirm the computed axis, never choose another: the opposite direction
      // gives -1 and fails. A cosine within 1e-5 of 1 allows about a quarter of a degree, which
      // leaves room for rounded numbers in the source.
      if (std::abs(dot(north, cross) - 1.0) > tol)
        n.get("north").fail("north must be east x up (" + std::to_string(cross[0]) + ", " + std::to_string(cross[1]) +
                            ", " + std::to_string(cross[2]) + ") so the node's frame is a rotation");
    }
    b.rec.orientation = {east[0], east[1], east[2], up[0], up[1], up[2], north[0], north[1], north[2]};
    b.rec.sloped = n.boolOr("sloped", false);
    // Both are kept as source values: neighbours wait for the second pass below, the chunk for
    // assignChunks, when chunk numbers exist.
    b.neighbours_src = n.opt("neighbours");
    b.chunk_src = n.opt("chunk");
    const int index = int(nodes.size());
    node_names[name] = index;
    node_keys[b.rec.key] = index;
    nodes.push_back(std::move(b));
  }
  // Neighbours once every name is known.
  for (auto& b : nodes) {
    // Cell nodes have no such list, so they pass through this loop untouched.
    if (!b.neighbours_src) continue;
    Src nb = *b.neighbours_src;
    for (const auto& [dir_name, target] : nb.entries()) {
      int dir = directionNamed(target, dir_name);
      // A key unknown to this map is accepted as an external neighbour and stored as it is.
      NodeRef ref = resolve(target, target.text(), true);
      b.rec.neighbours[size_t(dir)] = ref.index >= 0 ? nodes[size_t(ref.index)].rec.key : ref.external;
    }
  }
}

void Compiler::linkCellNeighbours() {
  // Two cells are neighbours when both are walkable and the corners of their
  // shared edge are at the same heights.
  struct Edge {
    // dc and dr lead to the neighbour; a1 and a2 are this cell's corners on the shared edge, b1
    // and b2 the same two points as the neighbour numbers them. To the south, corners 3 and 2 meet
    // the neighbour's 0 and 1.
    int dc, dr, a1, a2, b1, b2;
  };
  static const Edge edges[4] = {
      {0, 1, 3, 2, 0, 1},    // SOUTH
      {-1, 0, 0, 3, 1, 2},   // WEST
      {0, -1, 0, 1, 3, 2},   // NORTH
      {1, 0, 1, 2, 0, 3},    // EAST
  };
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      Cell* a = cell(c, r);
      if (!a || a->node < 0) continue;
      for (int d = 0; d < 4; ++d) {
        const Edge& e = edges[d];
        Cell* b = cell(c + e.dc, r + e.dr);
        if (!b || b->node < 0) continue;
        // With a height_unit of 1, g0n has its northern corners at 1 and so joins a g1 to its
        // north. A g0 to its east meets it at 1 against 0 and 0 against 0, so those two stay
        // apart. The tolerance absorbs rounding, since a raised corner is a sum and a flat one a
        // product.
        if (std::abs(a->corner_y[size_t(e.a1)] - b->corner_y[size_t(e.b1)]) < 1e-9 &&
            std::abs(a->corner_y[size_t(e.a2)] - b->corner_y[size_t(e.b2)]) < 1e-9)
          nodes[size_t(a->node)].rec.neighbours[size_t(d)] = nodes[size_t(b->node)].rec.key;
      }
    }
}

// Runs after the other neighbour steps so that a link overrides what they set; among links, the
// later one wins.
void Compiler::readLinks() {
  auto links = root.opt("links");
  if (!links) return;
  for (const auto& l : links->items()) {
    std::vector<std::string> parts;
    std::string cur;
    for (char ch : l.text() + " ") {
      if (ch == ' ' || ch == '\t') {
        if (!cur.empty()) parts.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(ch);
      }
    }
    if (parts.size() != 3 && parts.size() != 4)
      l.fail("a link is 'FROM DIRECTION TO [BACK_DIRECTION or -]', like '3,4 north ladder south'");
    // FROM has to be a node of this map, because its index is used without a test.
    NodeRef from = resolve(l, parts[0], false);
    int dir = directionNamed(l, parts[1]);
    NodeRef to = resolve(l, parts[2], true);
    nodes[size_t(from.index)].rec.neighbours[size_t(dir)] =
        to.index >= 0 ? nodes[size_t(to.index)].rec.key : to.external;
    // The way back is written too, unless the fourth word is "-" or TO is external, which leaves
    // no record here to write to. By default it takes the opposite direction; "3,4 north ladder
    // south" makes 3,4 the southern neighbour of ladder.
    if (to.index >= 0 && !(parts.size() == 4 && parts[3] == "-")) {
      int back = parts.size() == 4 ? directionNamed(l, parts[3]) : OPPOSITE[dir];
      nodes[size_t(to.index)].rec.neighbours[size_t(back)] = nodes[size_t(from.index)].rec.key;
    }
  }
}

int Compiler::chunkAt(double x, double z) const {
  // floor rather than a plain cast, which would round -0.5 up to 0 and put a point just outside
  // the grid into its first column.
  const int c = int(std::floor(x / TILE)), r = int(std::floor(z / TILE));
  if (c < 0 || r < 0 || c >= cols || r >= rows) return -1;
  return cells[size_t(r) * cols + c].chunk;
}

// Numbers the chunks row by row as their first present cell is met, so a block made only of holes
// gets no number and chunk ids have no gaps.
void Compiler::assignChunks() {
  // Rounds up so that a partial block at the edge counts: 20 columns in chunks of 16 give (20 +
  // 15) / 16 = 2.
  const int ccols = (cols + chunk_size - 1) / chunk_size, crows = (rows + chunk_size - 1) / chunk_size;
  for (int cr = 0; cr < crows; ++cr)
    for (int cc = 0; cc < ccols; ++cc) {
      int id_here = -1;
      for (int r = cr * chunk_size; r < std::min(rows, (cr + 1) * chunk_size); ++r)
        for (int c = cc * chunk_size; c < std::min(cols, (cc + 1) * chunk_size); ++c) {
          Cell* x = cell(c, r);
          if (!x) continue;
          if (id_here < 0) {
            id_here = int(chunk_cells.size());
            chunk_cells.push_back({cc, cr});
            chunk_ids[{cc, cr}] = id_here;
          }
          x->chunk = id_here;
        }
    }
  out.terrain.chunks.resize(chunk_cells.size());
  for (auto& n : nodes) {
    if (n.col >= 0) {
      n.rec.chunk_id = uint32_t(cell(n.col, n.row)->chunk);
    } else if (n.chunk_src) {
      const Src& s = *n.chunk_src;
      if (s.value().isText() && s.text() == "none") continue;
      // Takes over the chunk of another node. Cell nodes come first in the list, so theirs is
      // already set when an explicit node refers to one.
      NodeRef ref = resolve(s, s.text(), false);
      n.rec.chunk_id = nodes[size_t(ref.index)].rec.chunk_id;
    } else {
      int ch = chunkAt(n.rec.position[0], n.rec.position[2]);
      n.rec.chunk_id = ch >= 0 ? uint32_t(ch) : NO_CHUNK;
    }
  }
}

namespace {

Vec3d sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3d cross(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

struct TV {
  Vec3d p;
  double u, v;
};

// One terrain triangle, wound counter-clockwise as seen from the side the
// wanted normal points to (terrain is drawn with back faces culled).
void terrainTriangle(std::vector<double>& out, TV a, TV b, TV c, const Vec3d& want, int stack, int rw, int rh,
                     int frames) {
  // The length of this cross product is twice the triangle's area, so the test below drops
  // triangles without area. Walls beside a slope rely on that: where one end has no drop, two of
  // their four points coincide and only one triangle is left.
  Vec3d g = cross(sub(b.p, a.p), sub(c.p, a.p));
  double len = std::sqrt(dot(g, g));
  if (len < 1e-9) return;
  // Swapping two corners reverses the winding, and negating g keeps the normal in step with it.
  if (dot(g, want) < 0) {
    std::swap(b, c);
    g = {-g[0], -g[1], -g[2]};
  }
  for (const TV* v : {&a, &b, &c}) {
    // Twelve numbers per vertex: position, u and v, normal, then four per-tile values. The count
    // of 36 per triangle in buildTerrain and the stride of 12 in computeBounds depend on this
    // layout.
    out.insert(out.end(), {v->p[0], v->p[1], v->p[2], v->u, v->v, g[0] / len, g[1] / len, g[2] / len,
                           double(stack), double(rw), double(rh), double(frames)});
  }
}

}  // namespace

void Compiler::buildTerrain() {
  const bool edge_walls = root.boolOr("edge_walls", false);
  int lowest = 0;
  bool any = false;
  for (const auto& c : cells)
    if (c.present) lowest = any ? std::min(lowest, c.height) : c.height, any = true;
  const double base_y = double(root.integerOr("base", lowest)) * height_unit;
  // Edge corners and outward normals, by direction.
  struct Edge {
    int dc, dr, a1, a2, b1, b2;
    Vec3d normal;
  };
  static const Edge edges[4] = {
      {0, 1, 3, 2, 0, 1, {0, 0, 1}},    // SOUTH
      {-1, 0, 0, 3, 1, 2, {-1, 0, 0}},  // WEST
      {0, -1, 0, 1, 3, 2, {0, 0, -1}},  // NORTH
      {1, 0, 1, 2, 0, 3, {1, 0, 0}},    // EAST
  };
  size_t triangles = 0;
  // A grid of 64 rows reports at rows 16, 32 and 48; from 160 rows on the step is a tenth of the
  // grid.
  const int step = std::max(16, rows / 10);  // progress on large grids
  for (int r = 0; r < rows; ++r) {
    if (rows >= 64 && r > 0 && r % step == 0)
      progress("terrain: row " + std::to_string(r) + " of " + std::to_string(rows));
    for (int c = 0; c < cols; ++c) {
      Cell* a = cell(c, r);
      if (!a) continue;
      const TileDef& t = *a->tile;
      auto& chunk = out.terrain.chunks[size_t(a->chunk)];
      auto& list = t.translucent ? chunk.translucent_vertices : chunk.opaque_vertices;
      const double x0 = c * TILE, x1 = x0 + TILE, z0 = r * TILE, z1 = z0 + TILE;
      const std::array<Vec3d, 4> corner{{{x0, a->corner_y[0], z0},
                                         {x1, a->corner_y[1], z0},
                                         {x1, a->corner_y[2], z1},
                                         {x0, a->corner_y[3], z1}}};
      // Top face: u runs east, v south, so the tile's top row lies north.
      const double u0 = double(c % t.rect_w) / t.rect_w, u1 = u0 + 1.0 / t.rect_w;
      const double v0 = double(r % t.rect_h) / t.rect_h, v1 = v0 + 1.0 / t.rect_h;
      const TV nw{corner[0], u0, v0}, ne{corner[1], u1, v0}, se{corner[2], u1, v1}, sw{corner[3], u0, v1};
      const size_t before = list.size();
      terrainTriangle(list, nw, ne, se, {0, 1, 0}, t.top, t.rect_w, t.rect_h, t.frames);
      terrainTriangle(list, nw, se, sw, {0, 1, 0}, t.top, t.rect_w, t.rect_h, t.frames);
      // Walls: from this cell's edge down to the lower neighbour's (or the
      // base at the grid's edge and holes, when asked for).
      for (int d = 0; d < 4; ++d) {
        const Edge& e = edges[d];
        Cell* b = cell(c + e.dc, r + e.dr);
        const double top1 = a->corner_y[size_t(e.a1)], top2 = a->corner_y[size_t(e.a2)];
        double bot1, bot2;
        if (b) {
          // Clamping each end to this cell's own height means walls only go down. The higher cell
          // draws the wall, while the lower one finds no drop and skips it, so no wall is drawn
          // twice.
          bot1 = std::min(top1, b->corner_y[size_t(e.b1)]);
          bot2 = std::min(top2, b->corner_y[size_t(e.b2)]);
        } else if (edge_walls) {
          bot1 = std::min(top1, base_y);
          bot2 = std::min(top2, base_y);
        } else {
          continue;
        }
        if (top1 - bot1 < 1e-9 && top2 - bot2 < 1e-9) continue;
        Vec3d p1 = corner[size_t(e.a1)], p2 = corner[size_t(e.a2)];
        // u runs left to right as seen from outside the wall.
        const Vec3d right = cross({-e.normal[0], -e.normal[1], -e.normal[2]}, {0, 1, 0});
        double d1 = dot(p1, right), d2 = dot(p2, right);
        const double dmin = std::min(d1, d2);
        const double ref = std::max(top1, top2);
        auto tv = [&](const Vec3d& p, double y, double dd) {
          // u starts at 0 at the wall's left end, and v at 0 at the height of its higher end,
          // growing downwards by 1 / rect_h for each TILE of drop. A wall two TILEs high with
          // rect_h 1 thus reaches v = 2.
          return TV{{p[0], y, p[2]}, (dd - dmin) / TILE / t.rect_w, (ref - y) / TILE / t.rect_h};
        };
        TV t1 = tv(p1, top1, d1), t2 = tv(p2, top2, d2), b2v = tv(p2, bot2, d2), b1v = tv(p1, bot1, d1);
        // Walls pass a frame count of 1; the tile's own count applies to the top face only.
        terrainTriangle(list, t1, t2, b2v, e.normal, t.side, t.rect_w, t.rect_h, 1);
        terrainTriangle(list, t1, b2v, b1v, e.normal, t.side, t.rect_w, t.rect_h, 1);
      }
      triangles += (list.size() - before) / 36;
    }
  }
  progress("terrain: " + std::to_string(out.terrain.chunks.size()) + " chunks, " + std::to_string(triangles) +
           " triangles");
}

// Has to follow both buildTerrain and readProps, because a chunk's box covers its props as well as
// its ground.
void Compiler::computeBounds() {
  for (size_t i = 0; i < out.terrain.chunks.size(); ++i) {
    auto& ch = out.terrain.chunks[i];
    // The box starts inside out, so the first vertex sets both ends, and a chunk without vertices
    // still has lo above hi, which is tested below.
    Vec3d lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    auto take = [&](const std::vector<double>& v, size_t stride) {
      for (size_t k = 0; k + 2 < v.size(); k += stride)
        for (int a = 0; a < 3; ++a) lo[size_t(a)] = std::min(lo[size_t(a)], v[k + size_t(a)]),
                                    hi[size_t(a)] = std::max(hi[size_t(a)], v[k + size_t(a)]);
    };
    take(ch.opaque_vertices, 12);
    take(ch.translucent_vertices, 12);
    if (i < out.props.chunks.size()) {
      const auto& p = out.props.chunks[i];
      for (const auto* l : {&p.single_opaque, &p.double_opaque, &p.single_transl, &p.double_transl}) take(*l, 14);
    }
    if (lo[0] > hi[0]) {  // a chunk of cells without faces: its cells' area
      auto [cc, cr] = chunk_cells[i];
      lo = {cc * chunk_size * TILE, 0, cr * chunk_size * TILE};
      hi = {lo[0] + chunk_size * TILE, 0, lo[2] + chunk_size * TILE};
    }
    ch.centre = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    // The four bottom corners come first; a chunk with any height gets the same four again at its
    // top, so there are either 4 or 8 points.
    ch.bounds = {{lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], lo[1], hi[2]}, {lo[0], lo[1], hi[2]}};
    if (hi[1] - lo[1] > 1e-9)
      for (int k = 0; k < 4; ++k) ch.bounds.push_back({ch.bounds[size_t(k)][0], hi[1], ch.bounds[size_t(k)][2]});
  }
}

// Moving the start node shifts positions in nodes, after which the indexes in cells, node_keys and
// node_names no longer fit. Nothing may call resolve after this step. Neighbours are stored as
// keys and so survive the move.
void Compiler::orderNodes() {
  if (auto s = root.opt("start")) {
    int index = localNode(*s, s->text());
    if (nodes.size() < 2) s->fail("the start node is the map's second node, so the map needs two nodes");
    // Copied out before the erase. With start at index 5, nodes 1 to 4 move to 2 to 5 and node 0
    // stays first; with start at 0, the first two nodes trade places.
    NodeBuild n = nodes[size_t(index)];
    nodes.erase(nodes.begin() + index);
    nodes.insert(nodes.begin() + 1, std::move(n));
  }
  overworld25::NavMesh mesh;
  mesh.key = root.textOr("navmesh", "navm00");
  if (mesh.key.size() != 6 || !isAscii(mesh.key)) root.get("navmesh").fail("the navmesh key is 6 ASCII characters");
  for (auto& n : nodes) mesh.nodes.push_back(n.rec);
  out.navigation.navmeshes.push_back(std::move(mesh));
  progress("navigation: " + std::to_string(nodes.size()) + " nodes");
}

// The order of the calls matters, as each step uses what earlier ones left in the Compiler: tiles
// before the grid, cell nodes before explicit ones, chunks before terrain, and the reordering of
// nodes last. Any error leaves as an exception, so a CompiledMap is returned only when all steps
// succeeded.
CompiledMap compileMapSource(const std::string& path, const CompileOptions& opts) {
  Compiler k;
  k.opts = opts;
  k.progress("reading " + path);
  k.file = readSource(path);
  k.root = Src::root(k.file);
  k.readHeader();
  k.readTiles();
  k.readGrid();
  k.makeCellNodes();
  k.readExplicitNodes();
  k.linkCellNeighbours();
  k.readLinks();
  k.assignChunks();
  k.buildTerrain();
  k.readVariations();
  k.readTriggers();
  k.readProps();
  k.readSprites();
  k.readScriptsAndLists();
  k.computeBounds();
  k.orderNodes();
  CompiledMap m;
  m.id = k.id;
  try {
    m.bytes = overworld25::writeVelcm(k.out);
  } catch (const std::exception& e) {
    throw SourceError(path, 0, e.what());
  }
  return m;
}

}  // namespace vantle::mapc
