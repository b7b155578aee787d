// A node of the navigation graph: where entities stand, with four
// neighbours (possibly on another loaded map), its own direction frame, and
// the trigger scripts that run when something enters, crosses, leaves or
// interacts with it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engineassets/bindings/py_state.h"
#include "plugins/overworld25/game/overworld_types.h"
#include "plugins/overworld25/mapformat/velcm.h"

namespace vantle::overworld25 {

// The nine node events, in table order.
inline const std::array<const char*, 9> NODE_EVENTS = {"onEnter",  "onEntering", "onMoveOn", "onArrived",
                                                       "onLeave",  "onLeaving",  "onMoveOff", "onLeft",
                                                       "onInteract"};
bool isNodeEvent(const std::string& event);

class VANTLE_PY_HIDDEN Node : public std::enable_shared_from_this<Node> {
 public:
  // Builds the node from its file record: world position and vectors through
  // the map's transform, triggers looked up in the map's trigger tables (a
  // missing instance or type, or an unknown event, is an error).
  Node(const std::shared_ptr<Map>& map, Map& map_ref, const NodeRecord& record);

  std::string key;
  std::string map_id;  // kept for messages after the map has gone
  std::string cell;    // "COLUMN,ROW" of the grid cell under it, for messages
  uint32_t chunk_id = NO_CHUNK;
  Vector3 position;
  std::array<std::optional<std::string>, 4> neighbour_keys;
  bool is_sloped = false;
  // Event -> trigger hashes, in order.
  std::map<std::string, std::vector<std::string>> triggers;
  std::vector<std::shared_ptr<Entity>> entities;
  struct EntityMeta {
    std::optional<int> direction_entered;
    double time_entered = 0;
  };
  std::map<std::string, EntityMeta> entities_meta;
  std::map<int, Vector3> vectors;  // EAST, UP, NORTH and their negations WEST, DOWN, SOUTH
  Matrix44 orientation_matrix;
  // Attributes scripts add to the node.
  std::shared_ptr<bindings::PyRef> script_attrs;

  // The node's map; UnloadedError when it was unloaded.
  std::shared_ptr<Map> getMap() const;
  // The map or null, no error.
  std::shared_ptr<Map> mapIfLoaded() const;

  bool chunkVisible() const;
  std::shared_ptr<Node> getNeighbourInDirection(int direction) const;
  std::optional<int> getDirectionToNode(const Node& other) const;
  void addEntity(const std::shared_ptr<Entity>& entity, std::optional<int> direction = std::nullopt);
  void removeEntity(const Entity& entity);
  bool hasEntity(const Entity& entity) const;

  // True, False or nothing. Every trigger runs, even after a veto.
  std::optional<bool> runTriggers(const std::string& event, const std::shared_ptr<Entity>& entity,
                                  std::optional<int> direction = std::nullopt);
  ScriptResult runScript(const std::string& trigger_hash, const std::string& event,
                         const std::shared_ptr<Entity>& trigger_entity,
                         const std::shared_ptr<Entity>& script_entity = nullptr,
                         std::optional<int> direction = std::nullopt);

  // The events an arriving or leaving entity raises (triggers, then the
  // entity's own script).
  bool onLeave(const std::shared_ptr<Entity>& entity, std::optional<int> direction);
  bool onEnter(const std::shared_ptr<Entity>& entity, std::optional<int> direction);
  void onLeaving(const std::shared_ptr<Entity>& entity, std::optional<int> direction);
  void onEntering(const std::shared_ptr<Entity>& entity, std::optional<int> direction);
  void onMoveOff(const std::shared_ptr<Entity>& entity);
  void onMoveOn(const std::shared_ptr<Entity>& entity);
  void onLeft(const std::shared_ptr<Entity>& entity);
  void onArrived(const std::shared_ptr<Entity>& entity);
  std::optional<bool> onInteract(const std::shared_ptr<Entity>& entity, std::optional<int> direction);

  std::string text() const { return "<Node #" + key + " : m:" + map_id + ">"; }

 private:
  std::weak_ptr<Map> map_;
  ScriptResult entityEvent(const std::shared_ptr<Entity>& entity, const std::string& script_event,
                           std::optional<int> direction);
};

// Script-side values.
pybind11::object directionToPy(std::optional<int> d);
pybind11::object entityToPy(const std::shared_ptr<Entity>& e);
pybind11::object nodeToPy(const std::shared_ptr<Node>& n);
pybind11::object mapToPy(const std::shared_ptr<Map>& m);

}  // namespace vantle::overworld25
