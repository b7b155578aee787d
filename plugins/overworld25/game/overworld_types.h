// What the overworld's parts share: the direction constants, the entity the
// node graph and the trigger runner work with, and the script-name lists the
// sandbox passes around. Entities, sprites and the follow camera build on
// these; keep this header small and stable.
//
// Ownership: maps, nodes and entities are held by shared_ptr; back-references
// (node to map, entity to node and map) are weak, so a script that keeps an
// object after its map unloaded gets an error, never a dangling pointer.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "engineassets/bindings/py_state.h"
#include "engineassets/globjects/matrix44.h"
#include "engineassets/globjects/vector3.h"

namespace vantle::overworld25 {

class Overworld;
class Map;
class Node;
class Entity;

// Node directions: the facing keys of animations; turning by +1 wraps 3 to 0.
constexpr int SOUTH = 0;
constexpr int WEST = 1;
constexpr int NORTH = 2;
constexpr int EAST = 3;
// Two further keys, used only to index node vectors.
constexpr int UP = 4;
constexpr int DOWN = 5;
constexpr std::array<int, 4> DIRECTION_OPPOSITES = {NORTH, EAST, SOUTH, WEST};
inline int oppositeDirection(int d) { return DIRECTION_OPPOSITES[size_t(((d % 4) + 4) % 4)]; }
inline int wrapDirection(int d) { return ((d % 4) + 4) % 4; }

// Names a caller adds to a script run, in order (an extra name replaces a
// standard one of the same name).
using ScriptNames = std::vector<std::pair<std::string, pybind11::object>>;

// A script's answer: only a returned False vetoes; errors and every other
// value count as nothing.
enum class ScriptResult { Nothing, False };

// Raised when a script or caller uses a map or node whose map was unloaded.
class UnloadedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Anything that stands on a node. The graph, the trigger runner and the map
// runtime use only what is declared here; sprites (pictures, animations),
// travel and paths extend it. Virtual hooks let those later parts take over
// without the graph knowing them.
class VANTLE_PY_HIDDEN Entity : public std::enable_shared_from_this<Entity> {
 public:
  struct Options {
    std::string unique;  // empty: a random 6-character id
    std::string name;    // empty: the unique
    double travel_time = 0.0;
    bool blocks_node = false;
    std::map<std::string, std::string> scripts;  // event name -> script text
    std::string sprite_id;                       // what a sprite is drawn from (empty for none)
    bool is_static = false;                      // drawn by its map's static batcher
  };
  // Stands on `start_node` once placed; make entities with makeEntity,
  // which places them (placing needs the shared pointer).
  Entity(const std::shared_ptr<Node>& start_node, Options options);
  virtual ~Entity();
  void placeOnStartNode();

  std::string unique, name;
  std::string sprite_id;
  bool is_player = false;
  bool is_static = false;
  bool blocks_node = false;
  bool spawned = false;
  bool is_travelling = false;
  double travel_time = 0.0;
  std::map<std::string, std::string> scripts;
  std::weak_ptr<Node> node, previous_node;
  std::weak_ptr<Map> map;
  Overworld* overworld = nullptr;
  Vector3 position;
  Matrix44 orientation_matrix;
  // Set by the overworld's sprite factory: the sprite data file and options a
  // sprite is built from (kept here so a plain entity still carries them).
  pybind11::object sprite_options;

  // Shared with the camera and the player controller (travel and sprites fill them).
  static constexpr double ONE_FRAME_IN_SECONDS = 1.0 / 60.0;
  Vector3 up_vector{0.0, 1.0, 0.0}, forward_vector{0.0, 0.0, 1.0};
  double travel_so_far = 0.0, travel_last_frame = 0.0;
  int travel_node_direction_difference = 0;
  int facing_on_node = SOUTH;
  double screen_adjustment = 2.0;

  std::shared_ptr<Node> getNode() const { return node.lock(); }
  std::shared_ptr<Map> getMap() const { return map.lock(); }
  std::string getNodeKey() const;

  // `spawned` true, then its "onSpawn" script.
  virtual void spawn();
  // Its "onDespawn" script, `spawned` false, taken off its node.
  virtual void despawn();
  // Moves node membership; across maps the player tells the overworld and
  // the entity runs "onChangeMap". Null takes it off its node.
  virtual void setNode(const std::shared_ptr<Node>& new_node);
  virtual void setPositionAndOrientationFromNode();
  // Puts it on a node of its map at once.
  virtual void moveToNode(const std::string& key);
  // Travel state back to standing still (travel itself belongs to sprites).
  virtual void resetTravellingData() { is_travelling = false; }
  // Makes it the overworld's player; the previous player no longer is one.
  virtual void setAsPlayer();
  // Runs its script for the event when spawned and it has one; else nothing.
  virtual ScriptResult runScript(const std::string& event, const ScriptNames& extra = {});
  virtual std::string text() const;

  // Hooks the player controller drives; travel, paths and sprites override
  // them. `animation` unset: the travel animation; `keep_animation`: leave
  // the current one.
  virtual bool travel(int direction, std::optional<double> travel_time = std::nullopt, bool set_facing = true,
                      const std::optional<std::string>& animation = std::nullopt, bool keep_animation = false) {
    (void)direction, (void)travel_time, (void)set_facing, (void)animation, (void)keep_animation;
    return false;
  }
  virtual void setFacing(int direction) { facing_on_node = wrapDirection(direction); }
  virtual void setAnimation(const std::string& animation_name) { (void)animation_name; }
  virtual bool checkTravelWillTriggerSomething() const { return false; }
  virtual bool hasPath() const { return false; }

 private:
  std::shared_ptr<Node> start_node_;
};

template <class T, class... A>
std::shared_ptr<T> makeEntity(A&&... args) {
  auto e = std::make_shared<T>(std::forward<A>(args)...);
  e->placeOnStartNode();
  return e;
}

}  // namespace vantle::overworld25
