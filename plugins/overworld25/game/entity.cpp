// The part of an entity the node graph and the map runtime rely on:
// node membership, spawning, becoming the player and entity scripts.
#include <algorithm>

#include "engineassets/helper.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/overworld25/game/overworld.h"
#include "plugins/overworld25/game/sandbox.h"

namespace py = pybind11;

namespace vantle::overworld25 {

Entity::Entity(const std::shared_ptr<Node>& start_node, Options o)
    : unique(o.unique.empty() ? Helper::randString(6) : o.unique),
      name(o.name.empty() ? unique : o.name),
      sprite_id(o.sprite_id),
      is_static(o.is_static),
      blocks_node(o.blocks_node),
      travel_time(o.travel_time),
      scripts(std::move(o.scripts)),
      start_node_(start_node) {
  if (!start_node) throw std::invalid_argument("Sprite requires a start_node, a parent, or map and position.");
}

Entity::~Entity() = default;

void Entity::placeOnStartNode() {
  auto n = std::move(start_node_);
  if (!n) return;
  setNode(n);
  setPositionAndOrientationFromNode();
}

std::string Entity::getNodeKey() const {
  auto n = node.lock();
  return n ? n->key : std::string();
}

void Entity::spawn() {
  spawned = true;
  runScript("onSpawn");
}

void Entity::despawn() {
  runScript("onDespawn");
  spawned = false;
  if (auto n = node.lock(); n && n->hasEntity(*this)) n->removeEntity(*this);
  node.reset();
}

void Entity::setNode(const std::shared_ptr<Node>& new_node) {
  auto old = node.lock();
  std::shared_ptr<Map> old_map = old ? old->mapIfLoaded() : nullptr;
  if (old) {
    previous_node = old;
    if (old->hasEntity(*this)) old->removeEntity(*this);
  }
  node = new_node;
  std::shared_ptr<Map> new_map;
  if (new_node) {
    new_map = new_node->getMap();
    map = new_map;
    overworld = new_map->overworld;
    new_node->addEntity(shared_from_this());
  } else {
    map.reset();
  }
  if (old && new_node && old_map && new_map && old_map != new_map) {
    if (is_player && overworld) overworld->traveledOntoMap(*old_map, *new_map);
    py::gil_scoped_acquire gil;
    runScript("onChangeMap", {{"map", mapToPy(new_map)}, {"old_map", mapToPy(old_map)}});
  }
}

void Entity::setPositionAndOrientationFromNode() {
  if (auto n = node.lock()) {
    position = n->position;
    orientation_matrix = n->orientation_matrix;
  }
}

void Entity::moveToNode(const std::string& key) {
  auto m = map.lock();
  if (!m) throw UnloadedError("entity " + unique + " is on no map");
  setNode(m->getNode(key));
  setPositionAndOrientationFromNode();
}

void Entity::setAsPlayer() {
  if (overworld) {
    if (overworld->player && overworld->player.get() != this) overworld->player->is_player = false;
    overworld->player = shared_from_this();
  }
  is_player = true;
}

ScriptResult Entity::runScript(const std::string& event, const ScriptNames& extra) {
  if (!spawned) return ScriptResult::Nothing;
  auto it = scripts.find(event);
  if (it == scripts.end()) return ScriptResult::Nothing;
  py::gil_scoped_acquire gil;
  auto m = map.lock();
  if (m && m->unloaded) m.reset();
  py::object map_obj = mapToPy(m);
  ScriptNames names = {
      {"map", map_obj},
      {"playSoundEffect", m ? py::object(map_obj.attr("playSoundEffectVar")) : py::none()},
      {"playMusic", overworld ? py::object(overworld->pyObject().attr("playMusicVar")) : py::none()},
      {"node", nodeToPy(node.lock())},
      {"self", py::cast(shared_from_this())},
  };
  for (const auto& e : extra) {
    auto f = std::find_if(names.begin(), names.end(), [&](const auto& x) { return x.first == e.first; });
    if (f != names.end()) f->second = e.second;
    else names.push_back(e);
  }
  Script s;
  return s.run(overworld, it->second, py::none(), names,
               "entity " + unique + " " + event + (m ? " on map " + m->id : std::string()));
}

std::string Entity::text() const { return "<Entity " + unique + " (" + name + ")>"; }

}  // namespace vantle::overworld25
