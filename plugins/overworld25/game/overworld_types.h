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
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "engineassets/async/async.h"
#include "engineassets/bindings/py_state.h"
#include "engineassets/globjects/matrix44.h"
#include "engineassets/globjects/vector3.h"

namespace vantle::overworld25 {

class Overworld;
class Map;
class Node;
class Entity;
class Sprite;

}  // namespace vantle::overworld25
namespace vantle::ui2d {
class SpeechBubble;
struct SpeechBubbleOptions;
}
namespace vantle::overworld25 {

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

// One step of an entity's path: a move (count 0 only turns), a pause of some
// seconds, or an async item that is started (a Wait pauses the path).
struct PathStep {
  enum Kind { MOVE, WAIT, ITEM } kind = MOVE;
  int direction = SOUTH;
  int count = 1;
  double seconds = 0.0;
  async::AsyncValue item;
  std::string text() const;
};

// Anything that stands on a node, hangs on a parent entity or just has a
// position. The graph, the trigger runner and the map runtime use only what
// is declared here; sprites add the picture and animations. Travel, paths,
// hops, emotes and speech bubbles live here (entity.cpp, entity_travel.cpp).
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
    // Without a start node: hang on a parent, or stand at a position on a map.
    std::shared_ptr<Entity> parent;
    std::optional<Vector3> position;
    std::optional<Matrix44> orientation_matrix;
    std::shared_ptr<Map> map;
    Overworld* overworld = nullptr;  // for a position without a map
    std::optional<Vector3> start_world_offset;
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
  // The id of the map its node is on, kept to name it after the map is gone.
  std::string map_id;
  int nid = -1;
  Overworld* overworld = nullptr;
  std::weak_ptr<Entity> parent;
  std::vector<std::pair<std::string, std::shared_ptr<Entity>>> children;  // unique -> child, in order
  Vector3 position;
  Matrix44 orientation_matrix;
  std::optional<Vector3> world_offset;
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

  // ---- travel state
  bool orientation_changed_this_frame = false;
  bool warped_this_frame = true;
  bool travel_is_fake = false;
  double current_move_travel_time = 0.0, travel_time_remaining = 0.0;
  int64_t travel_frames_done = 0;  // updates counted in the current move
  std::vector<Vector3> travel_impulse;
  std::optional<std::pair<glm::dquat, glm::dquat>> travel_rotation_impulse;
  bool wants_travel_this_frame = false, finished_travel_last_frame = false;
  std::vector<std::shared_ptr<ui2d::SpeechBubble>> speech_bubbles;
  bool is_interacting = false;
  std::optional<int> last_movement_attempt;
  bool last_movement_successful = true;

  // ---- paths
  std::deque<PathStep> path;
  bool path_paused = false;
  std::optional<std::string> path_animation;
  std::optional<double> path_travel_time;
  std::optional<std::deque<PathStep>> repeating_path;
  std::optional<std::pair<double, double>> random_path_time;  // [range, minimum]
  std::pair<int, int> random_path_step_counts{0, 1};
  bool path_important = false;
  std::shared_ptr<async::Action> path_finish_action;

  std::shared_ptr<Node> getNode() const { return node.lock(); }
  std::shared_ptr<Map> getMap() const { return map.lock(); }
  std::string getNodeKey() const;
  std::shared_ptr<Entity> getParent() const { return parent.lock(); }

  // `spawned` true, then its "onSpawn" script.
  virtual void spawn();
  // Its "onDespawn" script, `spawned` false, taken off its node and its parent.
  virtual void despawn();
  bool hasChild(const std::string& child_sprite_id) const;
  std::shared_ptr<Entity> getChild(const std::string& child_sprite_id) const;
  void removeChild(const Entity& child);
  // Moves node membership; across maps the player tells the overworld and
  // the entity runs "onChangeMap". Null takes it off its node.
  virtual void setNode(const std::shared_ptr<Node>& new_node);
  virtual void setPositionAndOrientationFromNode();
  void setPositionAndOrientationFromParent();
  // An all-zero offset is stored as nothing.
  void setWorldOffset(const std::optional<Vector3>& offset);
  // The orientation in GL column-major form with the position in 12..14.
  std::array<double, 16> getPositionAndOrientationMatrix() const;
  // Puts it on a node of its map at once.
  virtual void moveToNode(const std::string& key);
  // Travel state back to standing still.
  virtual void resetTravellingData();
  // Makes it the overworld's player; the previous player no longer is one.
  virtual void setAsPlayer();
  // Runs its script for the event when spawned and it has one; else nothing.
  virtual ScriptResult runScript(const std::string& event, const ScriptNames& extra = {});
  virtual std::string text() const;

  // ---- travel
  virtual bool wantsToTravel() const;
  // Starts a move that way, or a bump when there is no neighbour or the move
  // is vetoed. `animation` unset: the travel animation; `keep_animation`:
  // leave the current one (sprites). False when already travelling.
  virtual bool travel(int direction, std::optional<double> travel_time = std::nullopt, bool set_facing = true,
                      const std::optional<std::string>& animation = std::nullopt, bool keep_animation = false);
  void travelToNode(const std::shared_ptr<Node>& destination, double travel_time);
  void setTravelPos();
  virtual void travelReachedHalfway();
  virtual void finishTravel();
  virtual void setFacing(int direction) { facing_on_node = wrapDirection(direction); }
  virtual void setAnimation(const std::string& animation_name) { (void)animation_name; }
  virtual bool checkTravelWillTriggerSomething() const;
  virtual bool hasPath() const { return !path.empty() || repeating_path.has_value() || random_path_time.has_value(); }

  // ---- the frame
  virtual void update(bool from_parent = false);
  void finishUpdate();

  // ---- paths
  void clearPath();
  void pausePath() { path_paused = true; }
  void resumePath() { path_paused = false; }
  struct PathOptions {
    std::optional<std::string> animation;
    std::optional<double> travel_time;
    bool clear = true;
    bool important = true;
    async::AsyncValue then;
  };
  // The path's finish action (`then` attached), or null when not spawned.
  std::shared_ptr<async::Action> setPath(const std::vector<PathStep>& steps, PathOptions options);
  void setRepeatingPath(const std::vector<PathStep>& steps, PathOptions options);
  struct RandomPathOptions {
    std::optional<std::string> animation;
    std::vector<double> between_steps{0.0, 5.0};  // one number n, or [a, b]
    std::optional<double> travel_time;
    int min_steps = 0, max_steps = 1;
    bool important = false;
  };
  void setRandomPath(RandomPathOptions options);
  void nextRandomStep();
  void checkPath();
  // Throws a message naming the step when a move leads off the graph.
  void checkPathLeadsSomewhere(const std::vector<PathStep>& steps) const;

  // ---- hop, land, emote
  std::shared_ptr<async::Action> hop(double travel_time = 0.25, double height = 8, bool land_sound = true,
                                     const async::AsyncValue& then = {});
  void land(bool with_sound = true);
  std::shared_ptr<async::Tween> emote(const std::string& name = "!", double base_height = 32,
                                      const async::AsyncValue& then = {});

  // ---- controls, screen, bubbles
  void lockControls();
  void unlockControls();
  void setInteracting(bool flag = true) { is_interacting = flag; }
  // [x, y], y from the top of the overworld view; nothing without a camera projection.
  std::optional<std::pair<double, double>> getPositionOnScreen(const Vector3& adjustment = Vector3()) const;
  virtual std::optional<std::pair<double, double>> getSpeechBubblePosition() const;
  // What a bubble for this entity is made with; `adopt` files the bubble.
  struct BubbleRequest {
    std::string id;
    std::optional<std::pair<double, double>> point_at;
    async::AsyncValue shown_callback, ondestroy, creation_func, ondestroy_child;
  };
  BubbleRequest prepareSpeechBubble(bool point_at_me, bool set_interacting);
  void adoptSpeechBubble(const std::shared_ptr<ui2d::SpeechBubble>& bubble, bool point_at_me);
  std::shared_ptr<ui2d::SpeechBubble> createSpeechBubble(const std::string& text, bool point_at_me = true,
                                                         bool set_interacting = true);
  // With the UI's bubble options (answers, frametype, ...).
  std::shared_ptr<ui2d::SpeechBubble> createSpeechBubble(const std::string& text, bool point_at_me,
                                                         bool set_interacting, ui2d::SpeechBubbleOptions options);
  std::shared_ptr<ui2d::SpeechBubble> say(const std::string& text, bool point_at_me = true,
                                          bool set_interacting = true);
  std::shared_ptr<ui2d::SpeechBubble> getShownBubble() const;
  void removeSpeechBubble(const std::string& bubble_id);
  void lateCallRemoveSpeechBubble(const std::string& bubble_id);

  // Throws UnloadedError when the entity's map was unloaded under it.
  void requireMapLoaded(const char* what) const;
  std::shared_ptr<Entity> self() { return shared_from_this(); }

 protected:
  // The entity's own part of `travel` (sprites add facing and animation).
  void startMove(int direction, std::optional<double> travel_time);
  void bump(double travel_time);
  void startMoveClock(double travel_time);
  // Schedules the next random step after the between-steps wait.
  void scheduleRandomStep(double at_least = 0.0);
  bool random_step_pending_ = false;
  bool halfway_passed_ = false;
  int64_t path_generation_ = 0;  // grows with every clearPath: older scheduled steps lapse

 private:
  std::shared_ptr<Node> start_node_;
  Options placement_;
};

template <class T, class... A>
std::shared_ptr<T> makeEntity(A&&... args) {
  auto e = std::make_shared<T>(std::forward<A>(args)...);
  e->placeOnStartNode();
  return e;
}

}  // namespace vantle::overworld25
