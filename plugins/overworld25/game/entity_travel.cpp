// How entities move: a travel from node to node counted in updates of 1/60
// second (one or two legs, turning between node frames, events at the
// start, halfway and end), bumps, set / repeating / random paths, hops with
// their dust and emotes above the head.
#include <algorithm>
#include <cmath>
#include <random>

#include <glm/gtc/quaternion.hpp>

#include "engineassets/data/helper.h"
#include "engineassets/data/velapp.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/overworld25/game/overworld.h"
#include "plugins/overworld25/game/sprite.h"
#include "plugins/ui2d/components/speech_bubble.h"

namespace vantle::overworld25 {

namespace {

// Frame counts are compared with this much slack: sums of 1/60 are not exact.
constexpr double EPS = 1e-9;

// The order of the names follows the direction numbers, so 3 gives "EAST". A number outside 0 to 3
// gives "?" instead of reading past the table.
const char* directionName(int d) {
  static const char* names[] = {"SOUTH", "WEST", "NORTH", "EAST"};
  return d >= 0 && d < 4 ? names[d] : "?";
}

// Accepts a Vector3 or a list of at least three numbers, whose further elements are ignored.
// Anything else throws, so a bad tween value is not silently taken as zero.
Vector3 vectorFromAsync(const async::AsyncValue& v) {
  if (v.is<Vector3>()) return v.get<Vector3>();
  if (v.is<async::AsyncList>()) {
    const auto& l = v.get<async::AsyncList>();
    if (l.size() >= 3) return Vector3(l[0].number(), l[1].number(), l[2].number());
  }
  throw async::AsyncTypeError("a world offset needs 3 numbers");
}

// A tween target that sets an entity's world offset (and stops once it is gone).
async::AsyncValue offsetSetter(const std::shared_ptr<Entity>& e) {
  // The tween holds the entity weakly: a tween that is still running does not keep it alive, and
  // its remaining values do nothing.
  std::weak_ptr<Entity> weak = e;
  return async::fn(
      [weak](const async::AsyncValue& v) {
        if (auto x = weak.lock()) x->setWorldOffset(vectorFromAsync(v));
      },
      "setWorldOffset");
}

// Without an app, or when the app knows no such path, the bare file name is returned.
std::string pluginFile(const VelApp* app, const std::string& name) {
  if (app)
    if (auto p = app->plugin_folder_path({"overworld25", "assets", "images", name})) return *p;
  return name;
}

// The node an entity's queued path ends on; null when that cannot be known
// ahead (past a map that is not loaded, or off the graph).
std::shared_ptr<Node> queuedPathEndOf(const Entity& e) {
  // Only MOVE steps change the place; waits and items are skipped. From a node A the queue [3, 2],
  // wait, [2, 1] ends two nodes EAST and one NORTH of A. The map is tested before each neighbour
  // is looked up, so asking for the end of a path stops at a map that is not loaded.
  auto at = e.node.lock();
  for (const PathStep& s : e.path) {
    if (s.kind != PathStep::MOVE) continue;
    for (int k = 0; k < s.count && at; ++k) {
      if (!at->mapIfLoaded()) return nullptr;
      at = at->getNeighbourInDirection(s.direction);
    }
    if (!at) return nullptr;
  }
  return at;
}

// Throws a message naming the step when a move names no direction, or leads
// off the graph walking from `at` (nothing: not checked).
void checkEntityStepsFrom(const Entity& e, std::shared_ptr<Node> at, const std::vector<PathStep>& steps) {
  // This pass covers the whole list before any node is followed, and it runs even when `at` is
  // null. The walk below uses the direction as an index into neighbour_keys, so it relies on every
  // MOVE direction being 0 to 3 by then.
  for (size_t i = 0; i < steps.size(); ++i) {
    const PathStep& s = steps[i];
    if (s.kind == PathStep::MOVE && (s.direction < 0 || s.direction > 3))
      throw std::invalid_argument("path of entity " + e.unique + ": step " + std::to_string(i + 1) + " " + s.text() +
                                  " names no direction (SOUTH 0, WEST 1, NORTH 2, EAST 3)");
  }
  // The walk ends quietly once `at` is null: steps beyond the known part of the graph are accepted
  // unchecked. Step numbers in the messages count from 1.
  for (size_t i = 0; i < steps.size() && at; ++i) {
    const PathStep& s = steps[i];
    if (s.kind != PathStep::MOVE) continue;
    for (int k = 0; k < s.count && at; ++k) {
      if (!at->neighbour_keys[size_t(s.direction)])
        throw std::invalid_argument("path of entity " + e.unique + ": step " + std::to_string(i + 1) + " " +
                                    s.text() + " leads nowhere: node " + at->key + " of map " + at->map_id +
                                    " has no neighbour to the " + directionName(s.direction));
      // Past a map that is not loaded the way cannot be followed ahead of time.
      at = at->mapIfLoaded() ? at->getNeighbourInDirection(s.direction) : nullptr;
    }
  }
}

}  // namespace

// The short form of a step for error messages: a MOVE of 2 nodes EAST reads "[3, 2]".
std::string PathStep::text() const {
  switch (kind) {
    case MOVE: return "[" + std::to_string(direction) + ", " + std::to_string(count) + "]";
    case WAIT: return "[\"wait\", " + floatRepr(seconds) + "]";
    case ITEM: return async::describe(item);
  }
  return "?";
}

// ---- starting a move ----------------------------------------------------------------

bool Entity::wantsToTravel() const {
  // A queued MOVE with count 0 only turns the entity, so it does not count as wanting to travel.
  // For the player, the controller is asked when the queue gives no yes.
  if (!node.lock()) return false;
  if (!path.empty() && path.front().kind == PathStep::MOVE && path.front().count != 0) return true;
  if (is_player && overworld && overworld->player_controller) return overworld->player_controller->wantsToTravel();
  return false;
}

// True means that a move was tried, not that the entity got anywhere: a bump also returns true.
// last_movement_successful tells the two apart. A call during a travel changes nothing but the
// wish to travel.
bool Entity::travel(int direction, std::optional<double> tt, bool set_facing, const std::optional<std::string>& animation,
                    bool keep_animation) {
  (void)set_facing, (void)animation, (void)keep_animation;
  wants_travel_this_frame = true;
  if (is_travelling) return false;
  startMove(direction, tt);
  return true;
}

void Entity::startMove(int direction, std::optional<double> tt) {
  if (direction < 0 || direction > 3)
    throw std::invalid_argument("entity " + unique + ": " + std::to_string(direction) +
                                " is not a direction (SOUTH 0, WEST 1, NORTH 2, EAST 3)");
  // The result is set to false before anything can fail, and travelToNode makes it true only once
  // the way is free. A bump thus leaves it false, which checkPath reads to decide whether an
  // important step is tried again.
  last_movement_attempt = direction;
  last_movement_successful = false;
  requireMapLoaded("travel");
  auto n = node.lock();
  if (!n || is_travelling) return;
  const double t = tt.value_or(travel_time);
  if (auto next = n->getNeighbourInDirection(direction)) {
    travelToNode(next, t);
  } else {
    // With no neighbour the entity travels to its own node, which travelToNode treats as a move in
    // place. The bump then lasts as long as a real step would.
    if (is_player && overworld) overworld->playSoundEffectPreset("collision");
    travelToNode(n, t);
  }
}

// Passing the entity's own node leads into the early branch of travelToNode, which asks no node
// for leave. That is why travelToNode can call this after a veto without going round in circles.
void Entity::bump(double t) {
  if (is_player && overworld) overworld->playSoundEffectPreset("collision");
  if (auto n = node.lock()) travelToNode(n, t);
}

// Shared by real moves and bumps. A bump with t of 0 is fine here: the first setTravelPos finds no
// time remaining and finishes before anything is divided by the travel time.
void Entity::startMoveClock(double t) {
  is_travelling = true;
  current_move_travel_time = t;
  travel_time_remaining = t;
  travel_frames_done = 0;
  travel_so_far = 0.0;
  travel_last_frame = 0.0;
  halfway_passed_ = false;
}

void Entity::travelToNode(const std::shared_ptr<Node>& dest, double t) {
  auto n = node.lock();
  if (!n || !dest) return;
  auto self = shared_from_this();
  // A move in place has a clock but no impulse and no rotation, so only time passes. Nothing is
  // asked of the node, and last_movement_successful stays as it was.
  if (dest == n) {
    travel_is_fake = true;
    travel_impulse.clear();
    travel_rotation_impulse.reset();
    startMoveClock(t);
    return;
  }
  // Both directions are seen from the node that is asked: the side the entity leaves by, and the
  // side it comes in by. Either can be empty when the nodes are not neighbours.
  const std::optional<int> leave_dir = n->getDirectionToNode(*dest);
  const std::optional<int> recv_dir = dest->getDirectionToNode(*n);
  // A veto stops only an entity that blocks nodes; it bumps in place.
  if (!n->onLeave(self, leave_dir) && blocks_node) return bump(t);
  if (!dest->onEnter(self, recv_dir) && blocks_node) return bump(t);
  if (node.lock() != n) return;  // a script moved it meanwhile
  // A move of no time is done at once: the entity is put on the new node, with no clock started
  // and no halfway or arrival events from here. Returning early also keeps a zero t out of the
  // divisions below.
  if (t <= 0.0) {
    n->onLeaving(self, leave_dir);
    setNode(dest);
    setPositionAndOrientationFromNode();
    // It did arrive: an important path must not try this step again.
    last_movement_successful = true;
    return;
  }
  n->onLeaving(self, leave_dir);
  // From here on the entity belongs to the destination, although its position is still at the
  // start. The updates only bring the position after it, so code that reads `node` during a travel
  // gets the destination.
  setNode(dest);
  dest->onEntering(self, recv_dir);
  last_movement_successful = true;
  // How far the heading turns between the two node frames. Leaving EAST (3) and coming in from the
  // WEST (1) gives 3 - 3 = 0, a straight edge; leaving EAST and coming in from the SOUTH (0) gives
  // 2 - 3 = -1.
  if (recv_dir && leave_dir) travel_node_direction_difference = oppositeDirection(*recv_dir) - *leave_dir;
  if (!(n->orientation_matrix == dest->orientation_matrix))
    travel_rotation_impulse = std::make_pair(n->orientation_matrix.getQuaternion(), dest->orientation_matrix.getQuaternion());
  else
    travel_rotation_impulse.reset();
  // The way there: one straight leg, or across then up when exactly one end is sloped.
  const Vector3 a = n->position, b = dest->position;
  const Vector3 v(b.x - a.x, b.y - a.y, b.z - a.z);
  travel_impulse.clear();
  if (n->is_sloped != dest->is_sloped) {
    // Takes out the part of v that runs along u, a unit vector, and leaves the part lying in the
    // plane that u stands on.
    auto inPlane = [&](const Vector3& u) {
      const double d = v.dot(u);
      return Vector3(v.x - d * u.x, v.y - d * u.y, v.z - d * u.z);
    };
    // The corner between the two legs, half the flat distance away from the end that is not
    // sloped. With v = (16, 8, 0) and up = (0, 1, 0), the flat part is (16, 0, 0). Starting flat,
    // the legs are (8, 0, 0) and (8, 8, 0); starting on the slope, they are (8, 8, 0) and (8, 0,
    // 0).
    Vector3 half;
    if (!n->is_sloped) {
      const Vector3 p = inPlane(n->vectors.at(UP));
      half = Vector3(a.x + p.x / 2, a.y + p.y / 2, a.z + p.z / 2);
    } else {
      const Vector3 p = inPlane(dest->vectors.at(UP));
      half = Vector3(b.x - p.x / 2, b.y - p.y / 2, b.z - p.z / 2);
    }
    // Each leg gets half of the t * 60 updates, so the impulse per update is the leg divided by t
    // * 30. For t = 0.5 that is 15 updates a leg.
    const double per = t * 30.0;
    travel_impulse.emplace_back((half.x - a.x) / per, (half.y - a.y) / per, (half.z - a.z) / per);
    travel_impulse.emplace_back((b.x - half.x) / per, (b.y - half.y) / per, (b.z - half.z) / per);
  } else {
    const double per = t * 60.0;
    travel_impulse.emplace_back(v.x / per, v.y / per, v.z / per);
  }
  travel_is_fake = false;
  startMoveClock(t);
  if (is_player && overworld && overworld->camera) overworld->camera->playerStartedTravel();
}

// ---- each update of a move -------------------------------------------------------------

void Entity::setTravelPos() {
  ++travel_frames_done;
  // Counted from the frame number, not summed, so 0.5 s is exactly 30 updates.
  travel_time_remaining = current_move_travel_time - double(travel_frames_done) * ONE_FRAME_IN_SECONDS;
  // A move of 0.5 s adds its impulse on updates 1 to 29; the 30th comes here, and finishTravel
  // puts the entity exactly on the node. Rounding errors in the added impulses therefore do not
  // carry over into the next move.
  if (travel_time_remaining <= EPS) {
    finishTravel();
    return;
  }
  travel_last_frame = travel_so_far;
  travel_so_far = double(travel_frames_done) / (current_move_travel_time * 60.0);
  // A bump needs only the clock above: no movement, no halfway events and no update of the
  // children.
  if (travel_is_fake) return;
  if (!travel_impulse.empty()) {
    // With two legs, half the way gives floor(0.5 * 2) = 1, the second leg; the slack keeps a sum
    // just below 1 from falling back to the first. The min keeps the index inside the list near
    // the end of the way.
    size_t leg = size_t(std::floor(travel_so_far * double(travel_impulse.size()) + EPS));
    leg = std::min(leg, travel_impulse.size() - 1);
    position += travel_impulse[leg];
  }
  if (travel_rotation_impulse && travel_rotation_impulse->first != travel_rotation_impulse->second) {
    auto [q0, q1] = Helper::slerpable(travel_rotation_impulse->first, travel_rotation_impulse->second);
    // Turned afresh from the two end rotations by the share of the way done, so small errors do
    // not add up from update to update.
    orientation_matrix = Matrix44::fromQuaternion(glm::slerp(q0, q1, travel_so_far));
    orientation_changed_this_frame = true;
  }
  if (!halfway_passed_ && travel_so_far >= 0.5 - EPS) {
    halfway_passed_ = true;
    travelReachedHalfway();
  }
  // The children come last because they are placed from the position and orientation just worked
  // out.
  for (const auto& [u, c] : children) c->setPositionAndOrientationFromParent();
}

void Entity::travelReachedHalfway() {
  auto self = shared_from_this();
  // The old node hears of it before the new one. A node whose map is no longer loaded gets no
  // event, since its map may go while the entity is still between the nodes.
  if (auto p = previous_node.lock(); p && p->mapIfLoaded()) p->onMoveOff(self);
  if (auto n = node.lock(); n && n->mapIfLoaded()) n->onMoveOn(self);
}

void Entity::finishTravel() {
  is_travelling = false;
  finished_travel_last_frame = true;
  travel_time_remaining = 0.0;
  // A bump skips all of this: it neither saves a place nor raises onLeft or onArrived.
  if (!travel_is_fake) {
    // A move of a frame or two ends before its middle is seen: its halfway events still run.
    if (!halfway_passed_) {
      halfway_passed_ = true;
      travelReachedHalfway();
    }
    setPositionAndOrientationFromNode();
    for (const auto& [u, c] : children) c->setPositionAndOrientationFromParent();
    auto self = shared_from_this();
    auto n = node.lock();
    if (is_player && overworld && n) {
      if (overworld->camera) overworld->camera->playerFinishedTravel();
      if (overworld->app) {
        // The place is saved before the arrival events, so a handler that reads these variables
        // finds the node just reached.
        overworld->app->setSaveVar("map", Value(n->map_id));
        overworld->app->setSaveVar("node", Value(n->key));
      }
    }
    if (auto p = previous_node.lock(); p && p->mapIfLoaded()) p->onLeft(self);
    if (n && n->mapIfLoaded()) n->onArrived(self);
  }
  travel_is_fake = false;
  travel_impulse.clear();
  travel_rotation_impulse.reset();
  // This closes the circle of wandering: once the drawn steps are used up, the next draw is
  // scheduled from the end of the last move, bumps included.
  if (random_path_time && path.empty()) scheduleRandomStep();
}

// Drops a move without finishing it: no events are raised and the position stays where it is. The
// halfway flag is left alone because startMoveClock clears it for the next move.
void Entity::resetTravellingData() {
  is_travelling = false;
  travel_is_fake = false;
  travel_so_far = travel_last_frame = 0.0;
  travel_time_remaining = current_move_travel_time = 0.0;
  travel_frames_done = 0;
  travel_impulse.clear();
  travel_rotation_impulse.reset();
}

bool Entity::checkTravelWillTriggerSomething() const {
  if (!is_travelling) return false;
  auto n = node.lock();
  if (!n) return false;
  // An event name with an empty list of triggers counts as no trigger.
  auto has = [](const Node& x, const char* ev) {
    auto it = x.triggers.find(ev);
    return it != x.triggers.end() && !it->second.empty();
  };
  if (has(*n, "onMoveOn") || has(*n, "onArrived")) return true;
  if (auto p = previous_node.lock(); p && (has(*p, "onMoveOff") || has(*p, "onLeft"))) return true;
  return false;
}

// ---- the frame --------------------------------------------------------------------------

void Entity::update(bool from_parent) {
  (void)from_parent;
  // Its map went in this frame (the player walked away): nothing more to do here.
  if (auto n = node.lock(); n && !n->mapIfLoaded()) return;
  // Cleared at the start of each update; setTravelPos sets it again if the entity turns in this
  // one.
  orientation_changed_this_frame = false;
  if (!speech_bubbles.empty()) {
    // The loop runs over a copy, so the entity's own list may change while the bubbles are
    // updated.
    const auto bubbles = speech_bubbles;
    const auto at = getSpeechBubblePosition();
    for (const auto& b : bubbles)
      if (b->shown) b->updatePointAt(at);
  }
  if (is_travelling) {
    // Taken from the orientation the previous update left behind, as setTravelPos turns it further
    // only below.
    up_vector = orientation_matrix.upVector().set_length(16.0);
    forward_vector = orientation_matrix.forwardVector().set_length(8.0);
  }
  wants_travel_this_frame = wantsToTravel();
  // An update either moves the entity or looks at its path, not both. The update that ends a move
  // does not read the next step here; that happens on the following one, and not while the entity
  // is interacting.
  if (is_travelling) setTravelPos();
  else if (!is_interacting) checkPath();
}

void Entity::finishUpdate() {
  // Both flags last for one frame only, so whoever needs to know that a travel has just ended must
  // ask before this runs.
  wants_travel_this_frame = false;
  finished_travel_last_frame = false;
}

// ---- paths ------------------------------------------------------------------------------

void Entity::clearPath() {
  path.clear();
  path_paused = false;
  repeating_path.reset();
  random_path_time.reset();
  path_finish_action.reset();
  random_step_pending_ = false;
  // Calls already waiting cannot be taken back, so they carry the generation they were made in.
  // Raising it makes an old random step do nothing when it fires, and tells checkPath that the
  // path was replaced during a move. The pending flag can therefore be cleared above without two
  // chains of random steps running side by side.
  ++path_generation_;
}

void Entity::checkPathLeadsSomewhere(const std::vector<PathStep>& steps) const {
  checkEntityStepsFrom(*this, node.lock(), steps);
}

std::shared_ptr<async::Action> Entity::setPath(const std::vector<PathStep>& steps, PathOptions o) {
  // Returns null for an entity that is not spawned. A path that fails the checks below throws
  // before the old one is touched, so the entity goes on as it was.
  if (!spawned) return nullptr;
  requireMapLoaded("follow a path");
  // Appended steps start where the steps already queued end.
  checkEntityStepsFrom(*this, o.clear ? node.lock() : queuedPathEndOf(*this), steps);
  if (is_player && overworld && overworld->player_controller) overworld->player_controller->clearDirectionKeys();
  if (o.clear) clearPath();
  for (const auto& s : steps) path.push_back(s);
  // These settings hold for the whole queue: steps that were already waiting take them over when
  // new ones are appended.
  path_animation = o.animation;
  path_important = o.important;
  path_travel_time = o.travel_time.value_or(travel_time);
  if (!overworld) return nullptr;
  // The action itself does nothing; it carries the follow-ups. checkPath calls it once it finds
  // the queue empty, so an empty list of steps finishes at the next check.
  path_finish_action = overworld->createAction(async::fn([] {}, "path walked"));
  path_finish_action->then(o.then);
  return path_finish_action;
}

void Entity::setRepeatingPath(const std::vector<PathStep>& steps, PathOptions o) {
  // Follow-ups are dropped, since they belong to the end of a path.
  o.then = {};
  if (!setPath(steps, o)) return;
  // Copies the queue as it now stands, including earlier steps if it was not cleared. checkPath
  // fills the path from this copy each time it runs empty.
  repeating_path = path;
  // A repeating path is never walked to its end.
  path_finish_action.reset();
}

void Entity::setRandomPath(RandomPathOptions o) {
  if (!spawned) return;
  requireMapLoaded("wander");
  clearPath();
  std::vector<double> between = o.between_steps;
  if (between.empty()) between = {0.0, 5.0};
  // The distribution that draws the step count needs its lower bound not to exceed the upper one,
  // so a minimum above the maximum is lowered to it.
  if (o.min_steps > o.max_steps) o.min_steps = o.max_steps;
  random_path_step_counts = {o.min_steps, o.max_steps};
  // Kept as (width, minimum) in seconds, ready for fraction * width + minimum. {1, 4} becomes (3,
  // 1), and a single value {2} becomes (0, 2), which is always 2 seconds.
  random_path_time = between.size() == 1 ? std::make_pair(between[0], 0.0)
                                         : std::make_pair(between[1] - between[0], between[0]);
  path_animation = o.animation;
  path_important = o.important;
  path_travel_time = o.travel_time.value_or(travel_time);
  nextRandomStep();
}

void Entity::nextRandomStep() {
  random_step_pending_ = false;
  if (!random_path_time || !spawned || !overworld) return;
  auto n = node.lock();
  if (!n || !n->mapIfLoaded()) return;
  // Shut in (no neighbour, or every one taken by a blocking character): wait
  // for a way out instead of bumping every frame.
  bool way_out = false;
  for (int d = 0; d < 4 && !way_out; ++d) {
    auto next = n->getNeighbourInDirection(d);
    if (!next) continue;
    bool taken = false;
    // An entity that blocks nothing is not held up by others, so any neighbour is a way out for
    // it.
    if (blocks_node)
      for (const auto& e : next->entities)
        if (e.get() != this && e->blocks_node && e->spawned) taken = true;
    way_out = !taken;
  }
  if (!way_out) {
    // The lower limit of 0.25 s matters when the pause or the travel time is zero; otherwise a
    // shut-in entity would look again every frame.
    scheduleRandomStep(std::max(path_travel_time.value_or(travel_time), 0.25));
    return;
  }
  auto& rng = overworld->random_generator;
  // Drawn from all four directions, not just the open ones, so a wandering entity still bumps now
  // and then. A count of 0 turns it on the spot.
  const int direction = std::uniform_int_distribution<int>(0, 3)(rng);
  const int count =
      std::uniform_int_distribution<int>(random_path_step_counts.first, random_path_step_counts.second)(rng);
  PathStep s;
  s.direction = direction;
  s.count = count;
  path.push_back(s);
}

void Entity::scheduleRandomStep(double at_least) {
  // At most one random step is waiting at a time. nextRandomStep clears the flag, so callers may
  // ask more than once without speeding up the wandering.
  if (!random_path_time || random_step_pending_ || !overworld) return;
  random_step_pending_ = true;
  const double fraction = std::uniform_real_distribution<double>(0.0, 1.0)(overworld->random_generator);
  // With the default pause of (5, 0) a fraction of 0.5 gives 2.5 s; at_least only ever lengthens
  // it.
  const double t = std::max(fraction * random_path_time->first + random_path_time->second, at_least);
  std::weak_ptr<Entity> weak = weak_from_this();
  const int64_t generation = path_generation_;
  auto next = async::fn(
      [weak, generation] {
        auto e = weak.lock();
        if (e && e->path_generation_ == generation) e->nextRandomStep();
      },
      "nextRandomStep");
  // A wait needs a length; no wait at all means the next frame.
  if (t * 60.0 < 1.0) overworld->createAction(next)->enqueue();
  else overworld->createWait(t, next)->start();
}

void Entity::checkPath() {
  if (is_travelling || is_interacting) return;
  if (auto n = node.lock(); n && !n->mapIfLoaded()) return;  // a queued check after its map went
  // The next lap starts here, before the test for an empty path, so a repeating path does not
  // count as walked.
  if (repeating_path && path.empty()) path = *repeating_path;
  if (path.empty()) {
    // The path has been walked: its follow-ups run once.
    if (auto a = std::move(path_finish_action)) {
      path_finish_action.reset();
      a->call();
    }
    return;
  }
  if (path_paused) return;
  // A copy, because the front of the queue is removed before the step is carried out.
  PathStep step = path.front();
  std::weak_ptr<Entity> weak = weak_from_this();
  auto resume = async::fn(
      [weak] {
        if (auto e = weak.lock()) e->resumePath();
      },
      "resumePath");
  switch (step.kind) {
    case PathStep::ITEM: {
      // Removed before it runs: the script may set or clear the path, and must not find its own
      // step still at the front.
      path.pop_front();
      if (auto w = step.item.item<async::Wait>()) {
        // The script's own wait, so its follow-ups run; the resume leaves it
        // once fired, so a wait a repeating path starts every lap carries one.
        pausePath();
        // The callable must find itself in the wait's list, but it does not exist until async::fn
        // returns, so the reference is filled in afterwards. It is weak because a callable owning
        // itself would never be freed.
        auto self_ref = std::make_shared<std::weak_ptr<async::Callable>>();
        std::weak_ptr<async::Wait> weak_wait = w;
        async::AsyncValue resume_once = async::fn(
            [weak, weak_wait, self_ref] {
              if (auto x = weak_wait.lock())
                std::erase_if(x->thens, [&](const async::AsyncValue& v) {
                  return v.is<async::CallablePtr>() && v.get<async::CallablePtr>() == self_ref->lock();
                });
              if (auto e = weak.lock()) e->resumePath();
            },
            "resumePath");
        *self_ref = resume_once.get<async::CallablePtr>();
        w->then(resume_once);
      }
      // Started only after the resume is attached. An item that is not a wait does not pause the
      // path, so the next check goes straight on to the step behind it.
      async::doAsyncAction(step.item);
      return;
    }
    case PathStep::WAIT: {
      path.pop_front();
      pausePath();
      if (!overworld) return;
      // A wait shorter than one update, such as 0.01 s (0.6 of an update), resumes through the
      // action queue instead of a timer.
      if (step.seconds * 60.0 < 1.0) overworld->createAction(resume)->enqueue();
      else overworld->createWait(step.seconds, resume)->start();
      return;
    }
    case PathStep::MOVE:
      break;
  }
  // A count of 0 only turns the entity: [1, 0] faces it WEST. No travel starts, so another check
  // is queued to go on with the next step.
  if (step.count <= 0) {
    path.pop_front();
    if (!is_travelling) setFacing(step.direction);
    if (overworld) {
      auto again = async::fn(
          [weak] {
            if (auto e = weak.lock()) e->checkPath();
          },
          "checkPath");
      overworld->createAction(again)->enqueue();
    }
    if (random_path_time && path.empty()) scheduleRandomStep();
    return;
  }
  // Remembered before the move because node events can run scripts inside travel(). If one of them
  // replaced the path, the front is no longer this step and must not be counted down.
  const int64_t generation = path_generation_;
  travel(step.direction, path_travel_time, true, path_animation);
  // A script on the way may have set another path.
  if (generation != path_generation_) return;
  // An important step that was blocked stays to be tried again after the bump.
  if (path_important && !last_movement_successful) return;
  // The count goes down by one per try, blocked or not, unless the path is important: [3, 2]
  // against a wall is used up after two bumps. The front is looked at again because the queue may
  // have changed during the move.
  if (!path.empty() && path.front().kind == PathStep::MOVE) {
    if (--path.front().count <= 0) path.pop_front();
  }
  // A move of no time has no end of travel to schedule the next random step from.
  if (!is_travelling && random_path_time && path.empty()) scheduleRandomStep();
}

// ---- hop, land, emote ----------------------------------------------------------------------

std::shared_ptr<async::Action> Entity::hop(double t, double height, bool land_sound, const async::AsyncValue& then) {
  if (!spawned || !overworld) return nullptr;
  if (t <= 0.0) throw std::invalid_argument("hop of entity " + unique + ": the hop needs a travel time above 0");
  overworld->playSoundEffectPreset("hop");
  auto self = shared_from_this();
  std::weak_ptr<Entity> weak = self;
  // The hop is a chain: up for half the time, down for the other half, then the landing with its
  // dust, then the caller's follow-up. Only the world offset moves, so the entity stays on its
  // node and can travel meanwhile.
  auto up = overworld->createTween(offsetSetter(self), Vector3(0, 0, 0), Vector3(0, height, 0), t / 2);
  auto down = overworld->createTween(offsetSetter(self), Vector3(0, height, 0), Vector3(0, 0, 0), t / 2);
  auto landing = overworld->createAction(async::fn(
      [weak, land_sound] {
        // A tween stops just short of its end value: back on the ground exactly.
        if (auto e = weak.lock()) {
          e->setWorldOffset(std::nullopt);
          e->land(land_sound);
        }
      },
      "land"));
  landing->then(then);
  // The links are all joined before the first tween starts, so no part can end without its
  // successor in place.
  up->then(async::AsyncValue(down));
  down->then(async::AsyncValue(landing));
  up->start();
  return landing;
}

void Entity::land(bool with_sound) {
  if (!spawned) return;
  if (with_sound && overworld) overworld->playSoundEffectPreset("land");
  SpriteOptions o;
  // The dust is a child of the entity, so it is placed along with it.
  o.entity.parent = shared_from_this();
  o.entity.sprite_id = "hop-dust";
  o.has_shadow = false;
  o.image_set = std::map<std::string, std::string>{{"diffuse", pluginFile(overworld ? overworld->app : nullptr, "hop-dust.png")}};
  o.canvas_split = {3, 1};
  o.canvas_size = {32, 16};
  auto table = std::make_shared<AnimationTable>();
  Animation poof;
  poof.cycle_time = 0.333;
  // The same frames for every facing; the dust is always shown from its SOUTH side.
  for (auto& f : poof.frames) f = {0, 1, 1, 2, 2};
  table->entries.emplace_back("poof", poof);
  o.animations = table;
  o.start_facing = SOUTH;
  o.start_animation = "poof";
  // It removes itself after one run of the animation, so no one has to keep hold of it.
  o.despawn_after_cycles = 1;
  Sprite::make(nullptr, std::move(o));
}

std::shared_ptr<async::Tween> Entity::emote(const std::string& emote_name, double base_height,
                                           const async::AsyncValue& then) {
  if (!spawned || !overworld) return nullptr;
  const Value* settings = overworld->PROJECT_SETTINGS.find("emotes");
  if (!settings || !settings->isMap()) throw std::runtime_error("the overworld settings have no \"emotes\"");
  const vantle::Map& em = settings->asMap();
  const Value* anims = em.find("animations");
  auto table = AnimationTable::fromValue(anims ? *anims : Value(), "the overworld settings' emotes");
  // The name is checked before the sound and the sprite, so an unknown emote throws without
  // leaving anything behind.
  if (!table->has(emote_name))
    throw std::invalid_argument("entity " + unique + ": unknown emote \"" + emote_name + "\" (the emotes are " +
                                table->names() + ")");
  overworld->playSoundEffectPreset("alert");
  // Reads two whole numbers from the settings; a missing entry or a list shorter than two gives
  // the fallback.
  auto pair = [&](const char* key, std::pair<int, int> fallback) {
    const Value* v = em.find(key);
    if (!v || !v->isList() || v->asList().size() < 2) return fallback;
    return std::make_pair(int(v->asList()[0].asNumber()), int(v->asList()[1].asNumber()));
  };
  SpriteOptions o;
  o.entity.parent = shared_from_this();
  o.entity.sprite_id = "emotes";
  o.entity.start_world_offset = Vector3(0, base_height - 16, 0);
  o.has_shadow = false;
  std::map<std::string, std::string> images;
  for (const char* kind : {"diffuse", "lit"})
    if (const Value* v = em.find(kind); v && v->isText()) images[kind] = v->asText();
  o.image_set = images;
  o.canvas_split = pair("canvas_split", {8, 3});
  o.canvas_size = pair("canvas_size", {16, 16});
  o.animations = table;
  o.start_facing = SOUTH;
  o.start_animation = emote_name;
  o.despawn_after_cycles = 3;
  auto sprite = Sprite::make(nullptr, std::move(o));
  // With a base height of 16 the emote starts at offset 0, shoots up to 28 in 0.125 s and drops
  // back to 16 in 0.085 s.
  auto rise = overworld->createTween(offsetSetter(sprite), Vector3(0, base_height - 16, 0),
                                     Vector3(0, base_height + 12, 0), 0.125);
  std::weak_ptr<Entity> weak_emote = sprite;
  auto rest = async::fn(
      [weak_emote, base_height] {
        if (auto x = weak_emote.lock()) x->setWorldOffset(Vector3(0, base_height, 0));
      },
      "settle");
  auto settle = overworld->createTween(offsetSetter(sprite), Vector3(0, base_height + 12, 0),
                                       Vector3(0, base_height, 0), 0.085);
  // Hung on before the caller's follow-up, so the resting height is registered first.
  settle->then(rest);
  settle->then(then);
  rise->then(async::AsyncValue(settle));
  rise->start();
  // The settling tween is returned, not the sprite: it ends about 0.21 s after the start, while
  // the sprite stays for its three cycles.
  return settle;
}

}  // namespace vantle::overworld25
