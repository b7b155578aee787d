// The part of an entity every other part relies on: placement (node, parent
// or position), node membership, children, spawning, becoming the player,
// entity scripts, screen positions and the speech bubbles that point at it.
// Travel, paths, hops and emotes are in entity_travel.cpp.
#include <algorithm>
#include <cmath>

#include "engineassets/data/helper.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/overworld25/game/overworld.h"
#include "plugins/overworld25/game/sandbox.h"
#include "plugins/ui2d/components/speech_bubble.h"
#include "plugins/ui2d/components/ui.h"

namespace py = pybind11;

namespace vantle::overworld25 {

// Records where the entity is to stand without putting it there: joining a node or a parent's
// children needs shared_from_this, which does not work until a shared_ptr owns the object.
// placeOnStartNode does that second step and must run after construction. name falls back to
// unique, so the class has to declare unique before name; members are initialised in declaration
// order, not in the order written here.
Entity::Entity(const std::shared_ptr<Node>& start_node, Options o)
    : unique(o.unique.empty() ? Helper::randString(6) : o.unique),
      name(o.name.empty() ? unique : o.name),
      sprite_id(o.sprite_id),
      is_static(o.is_static),
      blocks_node(o.blocks_node),
      travel_time(o.travel_time),
      scripts(std::move(o.scripts)),
      start_node_(start_node) {
  if (!start_node && !o.parent && !o.position)
    throw std::invalid_argument("Sprite requires a start_node, a parent, or map and position.");
  placement_.parent = std::move(o.parent);
  placement_.position = o.position;
  placement_.orientation_matrix = o.orientation_matrix;
  placement_.map = std::move(o.map);
  placement_.overworld = o.overworld;
  setWorldOffset(o.start_world_offset);
}

Entity::~Entity() = default;

// Uses up the placement the constructor stored, trying a start node first, then a parent, then a
// bare position; a later source is ignored when an earlier one is set. The node and parent
// pointers are moved out, so afterwards the entity keeps just its weak links to them.
void Entity::placeOnStartNode() {
  if (auto n = std::move(start_node_)) {
    setNode(n);
    setPositionAndOrientationFromNode();
  } else if (auto p = std::move(placement_.parent)) {
    parent = p;
    map = p->map;
    map_id = p->map_id;
    overworld = p->overworld;
    setPositionAndOrientationFromParent();
    // The parent's list owns the child while the child's parent link is weak, so the two do not
    // keep each other alive in a cycle.
    p->children.emplace_back(unique, shared_from_this());
  } else if (placement_.position) {
    position = *placement_.position;
    orientation_matrix = placement_.orientation_matrix.value_or(Matrix44());
    if (placement_.map) {
      map = placement_.map;
      map_id = placement_.map->id;
      overworld = placement_.map->overworld;
    } else {
      overworld = placement_.overworld;
    }
  }
  placement_ = {};
  clearPath();
  warped_this_frame = true;
}

std::string Entity::getNodeKey() const {
  auto n = node.lock();
  if (!n) throw std::runtime_error("entity " + unique + " stands on no node");
  return n->key;
}

void Entity::spawn() {
  // Back on its node after a despawn took it off.
  if (auto n = node.lock(); n && !n->hasEntity(*this) && n->mapIfLoaded()) n->addEntity(shared_from_this());
  // Set before the script runs, since runScript does nothing for an entity that is not spawned.
  spawned = true;
  runScript("onSpawn");
}

// Runs the script while spawned is still true, for runScript would skip it otherwise. The node
// link is kept, which lets a later spawn put the entity back on the same node.
void Entity::despawn() {
  runScript("onDespawn");
  spawned = false;
  if (auto n = node.lock(); n && n->hasEntity(*this)) n->removeEntity(*this);
  if (auto p = parent.lock()) p->removeChild(*this);
}

bool Entity::hasChild(const std::string& child_sprite_id) const { return getChild(child_sprite_id) != nullptr; }

std::shared_ptr<Entity> Entity::getChild(const std::string& child_sprite_id) const {
  for (const auto& [u, c] : children)
    if (c->sprite_id == child_sprite_id) return c;
  return nullptr;
}

void Entity::removeChild(const Entity& child) {
  std::erase_if(children, [&](const auto& e) { return e.second.get() == &child; });
}

// Moves membership from the old node to the new one and takes map, map_id and nid from the new
// node's map. It leaves position and orientation alone, so callers that want the entity to appear
// there follow with setPositionAndOrientationFromNode. Passing null takes the entity off its map
// but keeps overworld.
void Entity::setNode(const std::shared_ptr<Node>& new_node) {
  // Checked before anything changes: failing halfway would leave it off its
  // old node yet holding a node of a map that is gone.
  std::shared_ptr<Map> new_map;
  if (new_node) {
    new_map = new_node->mapIfLoaded();
    if (!new_map)
      throw UnloadedError("entity " + unique + " cannot stand on node " + new_node->key + ": its map " +
                          new_node->map_id + " is no longer loaded");
  }
  auto old = node.lock();
  std::shared_ptr<Map> old_map = old ? old->mapIfLoaded() : nullptr;
  if (old) {
    previous_node = old;
    if (old->hasEntity(*this)) old->removeEntity(*this);
  }
  node = new_node;
  warped_this_frame = true;
  if (new_node) {
    map = new_map;
    map_id = new_map->id;
    overworld = new_map->overworld;
    auto it = new_map->node_index.find(new_node->key);
    nid = it == new_map->node_index.end() ? -1 : int(it->second);
    new_node->addEntity(shared_from_this());
  } else {
    map.reset();
    map_id.clear();
    nid = -1;
  }
  // A first placement has no old node and a move to null has no new one, so neither counts as a
  // change of map; nor does leaving a map that is already unloaded. The player's move is reported
  // to the overworld before the script runs, so onChangeMap sees the state that call leaves
  // behind.
  if (old && new_node && old_map && new_map && old_map != new_map) {
    if (is_player && overworld) overworld->traveledOntoMap(*old_map, *new_map);
    // mapToPy builds Python objects for the argument list before runScript takes the interpreter
    // lock itself, so the lock is needed here already; taking it twice on one thread is allowed.
    py::gil_scoped_acquire gil;
    runScript("onChangeMap", {{"map", mapToPy(new_map)}, {"old_map", mapToPy(old_map)}});
  }
}

void Entity::setPositionAndOrientationFromNode() {
  if (auto n = node.lock()) {
    position = n->position;
    orientation_matrix = n->orientation_matrix;
    up_vector = orientation_matrix.upVector();
    forward_vector = orientation_matrix.forwardVector();
    orientation_changed_this_frame = true;
    // An emote or dust puff goes where its character is put.
    for (const auto& [u, c] : children) c->setPositionAndOrientationFromParent();
  }
}

void Entity::setPositionAndOrientationFromParent() {
  if (auto p = parent.lock()) {
    position = p->position;
    orientation_matrix = p->orientation_matrix;
    up_vector = orientation_matrix.upVector();
    forward_vector = orientation_matrix.forwardVector();
    orientation_changed_this_frame = true;
  }
}

// A zero vector is stored as no offset, so a set world_offset means a real shift.
void Entity::setWorldOffset(const std::optional<Vector3>& offset) {
  if (offset && (offset->x != 0.0 || offset->y != 0.0 || offset->z != 0.0)) world_offset = offset;
  else world_offset.reset();
}

std::array<double, 16> Entity::getPositionAndOrientationMatrix() const {
  std::array<double, 16> m = orientation_matrix.components();
  // Elements 12 to 14 are the translation of a column-major 4x4 matrix; whatever
  // orientation_matrix holds there is replaced by the position.
  m[12] = position.x;
  m[13] = position.y;
  m[14] = position.z;
  return m;
}

void Entity::moveToNode(const std::string& key) {
  auto m = map.lock();
  if (!m || m->unloaded) throw UnloadedError("entity " + unique + " is on no loaded map");
  setNode(m->getNode(key));
  setPositionAndOrientationFromNode();
}

// Separates an entity whose map went away from one that has none. A node on a loaded map passes,
// and so does having no node and an empty map_id, as setNode leaves them after a null. A node
// whose map is gone throws, as does a leftover map_id once the node itself has expired.
void Entity::requireMapLoaded(const char* what) const {
  auto n = node.lock();
  if (n && n->mapIfLoaded()) return;
  if (n || !map_id.empty())
    throw UnloadedError("entity " + unique + " cannot " + what + ": its map " + map_id + " is no longer loaded");
}

void Entity::setAsPlayer() {
  if (overworld) {
    if (overworld->player && overworld->player.get() != this) overworld->player->is_player = false;
    overworld->player = shared_from_this();
  }
  is_player = true;
}

// Runs the entity's script for an event, or returns Nothing when it is not spawned or has no such
// script. Both tests come before the interpreter lock is taken, so an event without a script stays
// cheap.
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
  // Entries in extra replace a standard name of the same spelling and are appended otherwise. For
  // onChangeMap, map overwrites the entry above and old_map becomes a new one.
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

// ---- controls ------------------------------------------------------------------------

void Entity::lockControls() {
  if (!is_player) {
    G().error("lockControls: entity", unique, "is not the player");
    return;
  }
  if (overworld && overworld->player_controller) overworld->player_controller->controls_locked = true;
}

void Entity::unlockControls() {
  if (!is_player) {
    G().error("unlockControls: entity", unique, "is not the player");
    return;
  }
  if (overworld && overworld->player_controller) overworld->player_controller->controls_locked = false;
}

// ---- screen position -------------------------------------------------------------------

std::optional<std::pair<double, double>> Entity::getPositionOnScreen(const Vector3& adjustment) const {
  // Projects the position to window pixels: world to camera space, then clip space, then the
  // divide by w. There is no answer without a camera or with a window of no size.
  if (!overworld || !overworld->camera) return std::nullopt;
  const auto& cam = *overworld->camera;
  const double w = overworld->window_size.first, h = overworld->window_size.second;
  if (w <= 0 || h <= 0) return std::nullopt;
  Vector3 p(position.x + adjustment.x, position.y + adjustment.y, position.z + adjustment.z);
  const Vector3 v(cam.matrix.get_inverse().transform(p));
  // The projection the 3D set-up stored; before the first draw, the same
  // perspective built here.
  std::array<double, 16> proj{};
  if (cam.perspective_cache && cam.perspective_cache->size() == 16) {
    std::copy(cam.perspective_cache->begin(), cam.perspective_cache->end(), proj.begin());
  } else {
    // fov is the full vertical angle in degrees, so pi/360 gives half of it in radians. A fov of
    // 90 makes f 1, and an 800 by 600 window then scales x by 0.75.
    const double f = 1.0 / std::tan(cam.fov * M_PI / 360.0);
    const double n = Overworld::near_plane, fa = Overworld::far_plane;
    proj = {f / (w / h), 0, 0, 0, 0, f, 0, 0, 0, 0, (fa + n) / (n - fa), -1, 0, 0, 2 * fa * n / (n - fa), 0};
  }
  const double in[4] = {v.x, v.y, v.z, 1.0};
  double clip[4] = {0, 0, 0, 0};
  // proj is stored column by column, so row i of column j sits at j * 4 + i.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) clip[i] += proj[size_t(j * 4 + i)] * in[j];
  if (clip[3] == 0.0) return std::nullopt;
  // Maps -1..1 to 0..w: 0.5 in an 800 wide window becomes 600. Clip space counts y upwards and the
  // result counts down from the top, so y is turned over in the return: 0.5 in a height of 600
  // gives 450, returned as 150.
  const double x = (clip[0] / clip[3] + 1.0) / 2.0 * w;
  const double y = (clip[1] / clip[3] + 1.0) / 2.0 * h;
  return std::make_pair(x, h - y);
}

std::optional<std::pair<double, double>> Entity::getSpeechBubblePosition() const { return getPositionOnScreen(); }

// ---- speech bubbles ------------------------------------------------------------------------

Entity::BubbleRequest Entity::prepareSpeechBubble(bool point_at_me, bool set_interacting) {
  // Gathers what a bubble of this entity needs, an id, a target point and the callbacks, without
  // making the bubble. createSpeechBubble and the script bindings both start here, then build the
  // bubble their own way and pass it to adoptSpeechBubble.
  if (!overworld) throw std::runtime_error("entity " + unique + " is not in an overworld and cannot speak");
  BubbleRequest r;
  r.id = unique + "_bubble_" + Helper::randString(6);
  // The callbacks hold a weak reference: a bubble may outlive its speaker, and must neither keep
  // it alive nor call into a freed one.
  std::weak_ptr<Entity> weak = weak_from_this();
  if (point_at_me) {
    r.point_at = getSpeechBubblePosition();
    // Goes with adoptSpeechBubble, which files a bubble under the same point_at_me condition; the
    // id bound here lets removeSpeechBubble find that entry again.
    r.ondestroy = async::AsyncValue(overworld->lateCall(
        async::fn(
            [weak](const async::AsyncValue& id) {
              if (auto e = weak.lock(); e && id.is<std::string>()) e->removeSpeechBubble(id.get<std::string>());
            },
            "removeSpeechBubble"),
        {r.id}));
  }
  if (set_interacting)
    r.shown_callback = async::AsyncValue(overworld->lateCall(
        async::fn(
            [weak] {
              if (auto e = weak.lock()) e->setInteracting(true);
            },
            "setInteracting"),
        {}));
  // Follow-up bubbles (answers with text) are said by this entity too.
  r.creation_func = async::fn(
      [weak](const async::AsyncList& args, const async::AsyncMap& kw) -> async::AsyncValue {
        auto e = weak.lock();
        if (!e) return {};
        ui2d::SpeechBubbleOptions o;
        if (const auto* v = kw.find("frametype"); v && v->is<std::string>()) o.frametype = v->get<std::string>();
        if (const auto* v = kw.find("ondestroy_as_child")) o.box.ondestroy_as_child = *v;
        if (const auto* v = kw.find("top")) {
          if (v->isNumber()) o.top = ui2d::Dim(v->number());
        }
        const std::string text = !args.empty() && args[0].is<std::string>() ? args[0].get<std::string>() : "";
        auto b = e->createSpeechBubble(text, true, true, std::move(o));
        return b ? async::AsyncValue(b->show()) : async::AsyncValue();
      },
      "say");
  r.ondestroy_child = async::fn(
      [weak](const async::AsyncValue& id) {
        if (auto e = weak.lock(); e && id.is<std::string>()) e->lateCallRemoveSpeechBubble(id.get<std::string>());
      },
      "lateCallRemoveSpeechBubble");
  return r;
}

void Entity::adoptSpeechBubble(const std::shared_ptr<ui2d::SpeechBubble>& bubble, bool point_at_me) {
  if (bubble && point_at_me) speech_bubbles.push_back(bubble);
}

std::shared_ptr<ui2d::SpeechBubble> Entity::createSpeechBubble(const std::string& text, bool point_at_me,
                                                               bool set_interacting) {
  return createSpeechBubble(text, point_at_me, set_interacting, ui2d::SpeechBubbleOptions{});
}

std::shared_ptr<ui2d::SpeechBubble> Entity::createSpeechBubble(const std::string& text, bool point_at_me,
                                                               bool set_interacting, ui2d::SpeechBubbleOptions o) {
  BubbleRequest r = prepareSpeechBubble(point_at_me, set_interacting);
  auto ui = overworld->engine_game ? std::dynamic_pointer_cast<ui2d::UI>(overworld->engine_game->ui) : nullptr;
  if (!ui) throw std::runtime_error("entity " + unique + " cannot say \"" + text + "\": the game has no UI");
  o.id = r.id;
  if (r.point_at) o.point_at = *r.point_at;
  if (!r.shown_callback.isNone()) o.shown_callback = r.shown_callback;
  if (!r.ondestroy.isNone()) o.box.base.callbacks.emplace_back("destroy", r.ondestroy);
  o.box.creation_func = r.creation_func;
  o.box.ondestroy_child = r.ondestroy_child;
  auto bubble = ui->createSpeechBubble(text, std::move(o));
  adoptSpeechBubble(bubble, point_at_me);
  return bubble;
}

std::shared_ptr<ui2d::SpeechBubble> Entity::say(const std::string& text, bool point_at_me, bool set_interacting) {
  auto b = createSpeechBubble(text, point_at_me, set_interacting);
  return b ? b->show() : nullptr;
}

std::shared_ptr<ui2d::SpeechBubble> Entity::getShownBubble() const {
  for (const auto& b : speech_bubbles)
    if (b->shown) return b;
  return nullptr;
}

// Removes the entry before asking for a shown bubble, so the closing one cannot count even if it
// is still marked as shown.
void Entity::removeSpeechBubble(const std::string& bubble_id) {
  std::erase_if(speech_bubbles, [&](const auto& b) { return b->id == bubble_id; });
  // An answer's follow-up is shown before the answered bubble goes: still talking.
  setInteracting(getShownBubble() != nullptr);
}

void Entity::lateCallRemoveSpeechBubble(const std::string& bubble_id) {
  G().log("lateCallRemoveSpeechBubble", bubble_id, "FROM ondestroy_child!");
}

}  // namespace vantle::overworld25
