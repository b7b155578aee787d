// State shared by the map compiler's stages (terrain and navigation in
// mapc_compile.cpp; triggers, props, sprites and textures in mapc_parts.cpp).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugins/overworld25/mapformat/velcm.h"
#include "tools/vantle-tool/mapc_compile.h"
#include "tools/vantle-tool/mapc_source.h"

namespace vantle::mapc {

using overworld25::Vec3d;
constexpr double TILE = 16.0;  // world units per tile side

// Directions as the overworld numbers them.
constexpr int SOUTH = 0, WEST = 1, NORTH = 2, EAST = 3;
constexpr int OPPOSITE[4] = {NORTH, EAST, SOUTH, WEST};

struct TileDef {
  std::string name;
  int top = 0, side = 0, frames = 1, rect_w = 1, rect_h = 1;
  bool translucent = false, walkable = true;
  int line = 0;
};

// Corners of a cell: 0 north-west, 1 north-east, 2 south-east, 3 south-west.
struct Cell {
  bool present = false;
  const TileDef* tile = nullptr;
  int height = 0;
  int slope = -1;  // direction the surface rises towards, -1 flat
  std::array<double, 4> corner_y{};
  bool walkable = false;
  int node = -1;     // index into nodes
  int chunk = -1;    // chunk id
  int line = 0;
};

struct NodeBuild {
  overworld25::NodeRecord rec;
  std::string label;  // "cell 3,4" or "node NAME", for messages
  int line = 0;
  int col = -1, row = -1;
  std::optional<Src> neighbours_src, chunk_src;  // explicit nodes
};

// A node named in the source: a local node or a key of another map.
struct NodeRef {
  int index = -1;         // local node
  std::string external;   // key of a node in another map
};

struct Compiler {
  SourceFile file;
  Src root{nullptr, nullptr, nullptr, ""};
  CompileOptions opts;
  overworld25::CompiledMapData out;

  std::string id;
  int chunk_size = 8;
  double height_unit = TILE;
  std::map<std::string, TileDef> tiles;
  int cols = 0, rows = 0;
  std::vector<Cell> cells;  // row-major
  std::vector<NodeBuild> nodes;
  std::map<std::string, int> node_names;  // explicit node names
  std::map<std::string, int> node_keys;
  std::vector<std::array<int, 2>> chunk_cells;  // chunk id -> chunk grid position
  std::map<std::pair<int, int>, int> chunk_ids;

  Cell* cell(int c, int r) {
    if (c < 0 || r < 0 || c >= cols || r >= rows) return nullptr;
    Cell& x = cells[size_t(r) * cols + c];
    return x.present ? &x : nullptr;
  }
  void progress(const std::string& line) const;

  // Stages.
  void readHeader();
  void readTiles();
  void readGrid();
  void makeCellNodes();
  void readExplicitNodes();
  void linkCellNeighbours();
  void readLinks();
  void assignChunks();
  void buildTerrain();
  void readVariations();
  void readTriggers();
  void readProps();
  void readSprites();
  void readScriptsAndLists();
  void computeBounds();
  void orderNodes();

  NodeRef resolve(const Src& where, const std::string& ref, bool allow_external);
  int localNode(const Src& where, const std::string& ref) { return resolve(where, ref, false).index; }
  int chunkAt(double x, double z) const;
  std::string makeKey(const std::string& seed);
};

int directionOf(const Src& s);
int directionNamed(const Src& where, std::string name);
bool isAscii(const std::string& s);

}  // namespace vantle::mapc
