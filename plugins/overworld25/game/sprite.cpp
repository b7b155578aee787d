/*
 * Turns option dictionaries into sprites, places them with a batcher and steps their animation.
 * Options are read first, the constructor checks them against the sprite sheet and resolves the
 * picture files, and spawning hands the sprite to a map's static batcher or to the overworld's
 * dynamic one. Each update runs the entity's update and then picks a position in the frame list of
 * the facing now shown. For billboards that facing joins the facing on the node with the camera
 * side stored by setCameraSide. Animation tables are held by shared pointer and also carry
 * progress, so sprites given the same table share that state.
 */
#include "plugins/overworld25/game/sprite.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engineassets/bindings/pyvalue.h"
#include "engineassets/data/helper.h"
#include "engineassets/data/velapp.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/overworld25/game/overworld.h"
#include "plugins/overworld25/game/sandbox.h"
#include "plugins/overworld25/game/sprite_batcher_dynamic.h"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace vantle::overworld25 {

namespace {
// Added before rounding down, so that a sum of many small steps ending just under a whole number
// still counts as having reached it: 2.9999999999 gives 3, not 2.
constexpr double EPS = 1e-9;

// Reads a facing from an integer key or a one-character text key, so 2 and "2" both give 2.
// Anything else, such as 4 or "02", gives no facing and is left for the caller to match as another
// setting.
std::optional<int> facingKey(const Key& k) {
  if (k.isInt() && k.integer() >= 0 && k.integer() <= 3) return int(k.integer());
  if (k.isText() && k.text().size() == 1 && k.text()[0] >= '0' && k.text()[0] <= '3') return k.text()[0] - '0';
  return std::nullopt;
}
}  // namespace

// ---- animation tables --------------------------------------------------------------

Animation* AnimationTable::find(const std::string& name) {
  // Searches in stored order, so the first entry of a name wins. The pointer leads into the table
  // itself, so it must not outlive the table, and writing through it changes the animation for
  // every sprite that holds the table.
  for (auto& [n, a] : entries)
    if (n == name) return &a;
  return nullptr;
}

const Animation* AnimationTable::find(const std::string& name) const {
  for (const auto& [n, a] : entries)
    if (n == name) return &a;
  return nullptr;
}

// Joins the names for error messages, as in "idle, walk"; an empty table reads "none".
std::string AnimationTable::names() const {
  std::string out;
  for (const auto& [n, a] : entries) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "none" : out;
}

// The fallback for a sprite without animations: one "idle" entry whose four facings each list just
// frame 0. Each call builds a new table, so sprites falling back separately share no progress.
std::shared_ptr<AnimationTable> AnimationTable::standard() {
  auto t = std::make_shared<AnimationTable>();
  Animation idle;
  for (auto& f : idle.frames) f = {0};
  t->entries.emplace_back("idle", idle);
  return t;
}

// Builds a table from data and throws std::invalid_argument, naming the place and the animation,
// at the first malformed entry. A table that is returned has at least one animation, and each
// animation has a non-empty list for all four facings; the constructor and the frame lookups rely
// on that.
std::shared_ptr<AnimationTable> AnimationTable::fromValue(const Value& data, const std::string& where) {
  if (!data.isMap()) throw std::invalid_argument(where + ": \"animations\" must be a dictionary of name to animation");
  auto t = std::make_shared<AnimationTable>();
  for (const auto& [key, rec] : data.asMap()) {
    const std::string name = key.isText() ? key.text() : key.isInt() ? std::to_string(key.integer()) : "?";
    const std::string at = where + ": animation \"" + name + "\"";
    if (!rec.isMap()) throw std::invalid_argument(at + " must be a dictionary");
    Animation a;
    // Records which facings came from the data, since the fallback below depends on what was
    // given.
    std::array<bool, 4> given{};
    for (const auto& [k, v] : rec.asMap()) {
      if (auto f = facingKey(k)) {
        if (!v.isList() || v.asList().empty())
          throw std::invalid_argument(at + ": facing " + std::to_string(*f) + " needs a list of frame numbers");
        for (const auto& x : v.asList()) {
          if (!x.isInt() || x.asInt() < 0)
            throw std::invalid_argument(at + ": facing " + std::to_string(*f) + " lists " + repr(x) +
                                        ", which is not a frame number");
          a.frames[size_t(*f)].push_back(int(x.asInt()));
        }
        given[size_t(*f)] = true;
      } else if (k.isText() && k.text() == "cycle_time") {
        // Zero has to be refused because setAnimation divides by this value.
        if (!v.isNumber() || v.asNumber() <= 0) throw std::invalid_argument(at + ": \"cycle_time\" must be above 0");
        a.cycle_time = v.asNumber();
      } else if (k.isText() && k.text() == "travel_lock") {
        if (!v.isNumber() || v.asNumber() <= 0) throw std::invalid_argument(at + ": \"travel_lock\" must be above 0");
        a.travel_lock = v.asNumber();
      }
      // "frame_increment" and "travel_position" are worked out here, whatever the data says.
    }
    if (!given[0]) throw std::invalid_argument(at + " has no frames for facing 0 (SOUTH)");
    // Facing 1 decides how the rest is filled. Without it, facing 0's list is used for all four,
    // replacing lists given for 2 or 3. With it, 2 and 3 must be given too, so data for 0 and 1
    // alone is refused.
    if (!given[1]) {
      a.frames[1] = a.frames[2] = a.frames[3] = a.frames[0];
    } else {
      for (int f = 2; f < 4; ++f)
        if (!given[size_t(f)])
          throw std::invalid_argument(at + " has frames for facing 1 but none for facing " + std::to_string(f));
    }
    t->entries.emplace_back(name, std::move(a));
  }
  // The constructor may fall back to the first entry, so an empty table must not get that far.
  if (t->entries.empty()) throw std::invalid_argument(where + ": \"animations\" is empty");
  return t;
}

// ---- options from scripts ------------------------------------------------------------

namespace {

// Takes any Python iterable of exactly two positive integers: (64, 96) passes, while (64,) and (0,
// 96) throw with the option's name.
std::pair<int, int> intPair(py::handle h, const std::string& what) {
  std::vector<int> v;
  for (auto x : py::iter(h)) v.push_back(x.cast<int>());
  if (v.size() != 2 || v[0] <= 0 || v[1] <= 0) throw std::invalid_argument(what + " must be two whole numbers above 0");
  return {v[0], v[1]};
}

// A Vector3 is taken directly; otherwise any iterable of exactly three numbers will do.
Vector3 vec3(py::handle h, const std::string& what) {
  if (py::isinstance<Vector3>(h)) return h.cast<Vector3>();
  std::vector<double> v;
  for (auto x : py::iter(h)) v.push_back(x.cast<double>());
  if (v.size() != 3) throw std::invalid_argument(what + " needs 3 numbers");
  return Vector3(v[0], v[1], v[2]);
}

}  // namespace

// Starts from the default options and changes only what the dictionary names. None leaves many
// options at their default, empties the texts such as name, and counts as false for the yes/no
// options. For plain numbers such as orientation or shadow_size it fails in the cast. An unknown
// key throws, so a misspelt option is noticed instead of being ignored.
SpriteOptions spriteOptionsFromPy(const py::dict& d, const std::string& where) {
  SpriteOptions o;
  auto text = [](py::handle h) { return py::str(h).cast<std::string>(); };
  for (auto item : d) {
    const std::string k = text(item.first);
    py::handle v = item.second;
    const bool none = v.is_none();
    if (k == "unique") o.entity.unique = none ? "" : text(v);
    else if (k == "name") o.entity.name = none ? "" : text(v);
    else if (k == "travel_time") o.entity.travel_time = none ? 0.0 : v.cast<double>();
    else if (k == "blocks_node") o.entity.blocks_node = py::bool_(py::reinterpret_borrow<py::object>(v));
    else if (k == "scripts") {
      if (!none)
        for (auto s : py::reinterpret_borrow<py::dict>(v)) o.entity.scripts[text(s.first)] = text(s.second);
    } else if (k == "parent") {
      // A script holds the parent in a wrapper, and the cast needs the entity itself, so it is
      // unwrapped first. The map option below needs the same.
      if (!none) o.entity.parent = unwrapPrivatised(v).cast<std::shared_ptr<Entity>>();
    } else if (k == "position") {
      if (!none) o.entity.position = vec3(v, where + ": position");
    } else if (k == "orientation_matrix") {
      if (!none) o.entity.orientation_matrix = v.cast<Matrix44>();
    } else if (k == "map") {
      if (!none) o.entity.map = unwrapPrivatised(v).cast<std::shared_ptr<Map>>();
    } else if (k == "start_world_offset") {
      if (!none) o.entity.start_world_offset = vec3(v, where + ": start_world_offset");
    } else if (k == "auto_spawn") o.auto_spawn = py::bool_(py::reinterpret_borrow<py::object>(v));
    else if (k == "is_static") o.entity.is_static = py::bool_(py::reinterpret_borrow<py::object>(v));
    else if (k == "batcher_map_id") {
      if (!none) o.batcher_map_id = text(v);
    } else if (k == "orientation") o.orientation = v.cast<int>();
    else if (k == "screen_adjustment") o.screen_adjustment = v.cast<double>();
    else if (k == "has_shadow") o.has_shadow = py::bool_(py::reinterpret_borrow<py::object>(v));
    else if (k == "shadow_size") o.shadow_size = v.cast<double>();
    else if (k == "start_facing") o.start_facing = v.cast<int>();
    else if (k == "start_animation") {
      if (!none && !text(v).empty()) o.start_animation = text(v);
    } else if (k == "despawn_after_cycles") {
      if (!none) o.despawn_after_cycles = v.cast<int64_t>();
    } else if (k == "sprite_id") o.entity.sprite_id = none ? "" : text(v);
    else if (k == "canvas_size") o.canvas_size = intPair(v, where + ": canvas_size");
    else if (k == "canvas_split") o.canvas_split = intPair(v, where + ": canvas_split");
    else if (k == "image_set") {
      if (py::isinstance<py::str>(v)) o.image_set = text(v);
      else if (py::isinstance<py::dict>(v)) {
        // Entries that are None are dropped, so a dictionary with "diffuse" set and "lit" None
        // yields one picture. Which kinds are allowed is checked later, in resolveImageSet.
        std::map<std::string, std::string> m;
        for (auto s : py::reinterpret_borrow<py::dict>(v))
          if (!s.second.is_none()) m[text(s.first)] = text(s.second);
        o.image_set = m;
      } else if (!none) {
        throw std::invalid_argument(where + ": image_set must be a name or a dictionary with \"diffuse\" and/or \"lit\"");
      }
    } else if (k == "has_semitransparency") o.has_semitransparency = py::bool_(py::reinterpret_borrow<py::object>(v));
    else if (k == "animations") {
      if (!none) o.animations = AnimationTable::fromValue(bindings::fromPy(v), where);
    } else if (k == "default_idle_animation") {
      if (!none && !text(v).empty()) o.default_idle_animation = text(v);
    } else if (k == "default_travel_animation") {
      if (!none && !text(v).empty()) o.default_travel_animation = text(v);
    } else {
      throw std::invalid_argument(where + ": unknown sprite option \"" + k + "\"");
    }
  }
  return o;
}

// Gives picture paths keyed by "diffuse" and "lit", with at least one of them present. A text
// selects a built-in set from the plugin's images, and a dictionary names the project's own files.
// Existence of the files is not checked here.
std::map<std::string, std::string> resolveImageSet(const ImageSet& set, const VelApp* app, const std::string& who) {
  // Without an application object, or when it gives no plugin folder, the path stays relative to
  // the working directory.
  auto plugin = [&](const std::string& file) {
    if (app)
      if (auto p = app->plugin_folder_path({"overworld25", "assets", "images", file})) return *p;
    return "assets/images/" + file;
  };
  std::map<std::string, std::string> out;
  if (const auto* name = std::get_if<std::string>(&set)) {
    // The sets differ in what they supply: "tamberlow" uses one picture for both kinds, and
    // "light-test" has only a lit one, so callers must cope with a missing kind.
    if (*name == "velbot") out = {{"diffuse", plugin("velbot.png")}, {"lit", plugin("velbot-lights.png")}};
    else if (*name == "tamberlow") out = {{"diffuse", plugin("tamberlow.png")}, {"lit", plugin("tamberlow.png")}};
    else if (*name == "light-test") out = {{"lit", plugin("light-test.png")}};
    else
      throw std::invalid_argument(who + ": unknown image set \"" + *name +
                                  "\" (give \"velbot\", \"tamberlow\", \"light-test\" or a dictionary of files)");
    return out;
  }
  if (const auto* files = std::get_if<std::map<std::string, std::string>>(&set)) {
    for (const auto& [kind, file] : *files) {
      if (kind != "diffuse" && kind != "lit")
        throw std::invalid_argument(who + ": an image set names \"diffuse\" and/or \"lit\" pictures, not \"" + kind + "\"");
      // An absolute path is kept, and so is any path when there is no application to ask for the
      // project folder. Otherwise the file is looked for under the project's overworld25/sprites.
      if (fs::path(file).is_absolute() || !app) out[kind] = file;
      else out[kind] = app->project_folder_path({"overworld25", "sprites", file});
    }
    if (out.empty()) throw std::invalid_argument(who + ": the image set names no picture");
    return out;
  }
  throw std::invalid_argument(who + ": a sprite needs an image set");
}

// ---- the sprite ---------------------------------------------------------------------

namespace {
// The first source available decides: the node's map if it is loaded, then the parent, then the
// map option, and last the overworld given directly. The result can be null, in which case the
// constructor resolves pictures without an application.
Overworld* overworldOf(const std::shared_ptr<Node>& node, const Entity::Options& o) {
  if (node)
    if (auto m = node->mapIfLoaded()) return m->overworld;
  if (o.parent) return o.parent->overworld;
  if (o.map) return o.map->overworld;
  return o.overworld;
}
}  // namespace

// The base class is built first because the error prefix uses its unique and sprite_id. Bad
// orientations, splits, frame numbers, start animations and image sets all throw here, before the
// sprite can reach a batcher.
Sprite::Sprite(const std::shared_ptr<Node>& start_node, SpriteOptions o) : Entity(start_node, o.entity) {
  const std::string who = "sprite " + unique + (sprite_id.empty() ? "" : " (" + sprite_id + ")");
  batcher_map_id = o.batcher_map_id;
  orientation = o.orientation;
  if (orientation < OR_BILLBOARD || orientation > OR_UPRIGHT)
    throw std::invalid_argument(who + ": orientation " + std::to_string(orientation) +
                                " is none of billboard 0, flat 1, upright 2");
  screen_adjustment = o.screen_adjustment;
  start_facing = wrapDirection(o.start_facing);
  facing_on_node = camera_looking_at_node_from = facing_to_camera = start_facing;
  canvas_size = o.canvas_size;
  canvas_split = o.canvas_split;
  if (canvas_split.first <= 0 || canvas_split.second <= 0)
    throw std::invalid_argument(who + ": canvas_split must be above 0");
  // The table is shared, not copied.
  animations = o.animations ? o.animations : AnimationTable::standard();
  // Frames are numbered from 0 across the sheet: a 4 by 2 split holds 8, so 7 is the highest
  // allowed and 8 throws.
  const int sheet = canvas_split.first * canvas_split.second;
  for (const auto& [n, a] : animations->entries)
    for (int f = 0; f < 4; ++f)
      for (int frame : a.frames[size_t(f)])
        if (frame >= sheet)
          throw std::invalid_argument(who + ": animation \"" + n + "\" shows frame " + std::to_string(frame) +
                                      ", but the sheet has " + std::to_string(sheet) + " frames (" +
                                      std::to_string(canvas_split.first) + " by " +
                                      std::to_string(canvas_split.second) + ")");
  if (o.start_animation) {
    // Caught here rather than as a broken frame on the first update.
    if (!animations->has(*o.start_animation))
      throw std::invalid_argument(who + " has no animation \"" + *o.start_animation + "\" to start with (it has " +
                                  animations->names() + ")");
    current_animation = *o.start_animation;
  } else {
    // With no start animation named, "default" is preferred, then "idle", then whichever entry
    // comes first.
    current_animation = animations->has("default") ? "default"
                        : animations->has("idle")  ? "idle"
                                                   : animations->entries.front().first;
  }
  animation_timer = 0.0;
  animation_cycle_pos = 0;
  // Must come after the table, orientation and facings are set, since it reads the frame list of
  // the shown facing. The current name is already right; the call is for the timer, the position
  // limit and the frame increment.
  setAnimation(current_animation);
  // A count of 0 is treated as no count at all, so such a sprite is not removed by its animation.
  if (o.despawn_after_cycles && *o.despawn_after_cycles != 0) despawn_after_cycles = o.despawn_after_cycles;
  default_idle_animation = o.default_idle_animation;
  default_travel_animation = o.default_travel_animation;
  idle_animation = default_idle_animation;
  travel_animation = default_travel_animation;
  // Flat and upright sprites get no shadow, even if the options ask for one.
  has_shadow = o.has_shadow && orientation == OR_BILLBOARD;
  shadow_size = default_shadow_size = o.shadow_size;
  has_semitransparency = o.has_semitransparency;
  const Overworld* ow = overworldOf(start_node, o.entity);
  images = resolveImageSet(o.image_set, ow ? ow->app : nullptr, who);
}

// Spawning happens here and not in the constructor because spawn calls shared_from_this, which
// needs a shared pointer that already owns the sprite. The flag is read first, as the options are
// moved away on the next line.
std::shared_ptr<Sprite> Sprite::make(const std::shared_ptr<Node>& start_node, SpriteOptions options) {
  const bool spawn_now = options.auto_spawn;
  auto s = makeEntity<Sprite>(start_node, std::move(options));
  if (spawn_now) s->spawn();
  return s;
}

void Sprite::spawn() {
  // Spawning twice would take a second batcher place.
  if (spawned) return;
  if (is_static) {
    // The map named by batcher_map_id is preferred, and the sprite's own map serves if there is
    // none. Without a static batcher the throw comes before Entity::spawn, so nothing has been
    // registered yet.
    std::shared_ptr<Map> m;
    if (overworld && batcher_map_id) m = overworld->getMap(*batcher_map_id);
    if (!m) m = getMap();
    if (!m || !m->sprite_batcher_static)
      throw std::runtime_error("sprite " + unique + " is static but has no map to be drawn with");
    // The static batcher gets a record filled with the values of this moment. Later changes to
    // fields such as the position or shadow size do not alter the record by themselves.
    BatchedSprite b;
    b.unique = unique;
    b.sprite_id = sprite_id;
    if (auto it = images.find("diffuse"); it != images.end()) b.diffuse_path = it->second;
    if (auto it = images.find("lit"); it != images.end()) b.lit_path = it->second;
    b.canvas_w = canvas_size.first;
    b.canvas_h = canvas_size.second;
    b.has_semitransparency = has_semitransparency;
    b.has_shadow = has_shadow;
    b.shadow_size = shadow_size;
    b.orientation = orientation;
    b.facing_on_node = facing_on_node;
    b.position = position.as_tuple();
    if (world_offset) b.world_offset = world_offset->as_tuple();
    b.screen_adjustment = screen_adjustment;
    b.orientation_gl = orientation_matrix.components();
    b.sprite = std::static_pointer_cast<Sprite>(shared_from_this());
    m->sprite_batcher_static->add(b);
  } else if (overworld && overworld->sprite_batcher_dynamic) {
    overworld->sprite_batcher_dynamic->add(std::static_pointer_cast<Sprite>(shared_from_this()));
  }
  Entity::spawn();
}

// Repeats spawn's choice of map so the place is given up in the same batcher that took it. Static
// sprites are removed by their unique name, dynamic ones by the object. A missing map or batcher
// is passed over, not an error.
void Sprite::despawn() {
  if (is_static) {
    std::shared_ptr<Map> m;
    if (overworld && batcher_map_id) m = overworld->getMap(*batcher_map_id);
    if (!m) m = getMap();
    if (m && m->sprite_batcher_static) m->sprite_batcher_static->remove(unique);
  } else if (overworld && overworld->sprite_batcher_dynamic) {
    overworld->sprite_batcher_dynamic->remove(*this);
  }
  Entity::despawn();
}

// The direction whose frames are drawn, also used as the index into an animation's frame lists.
// For a billboard with camera side 3 and facing 2 the sum is 5, which wrapDirection brings back
// among the four directions. Other orientations keep start_facing, whatever setFacing does.
int Sprite::shownFacing() const {
  if (orientation == OR_BILLBOARD) return wrapDirection(camera_looking_at_node_from + facing_on_node);
  return start_facing;
}

// Translates the position in the list into a frame number of the sheet: with the list 4, 5, 4, 6,
// position 3 gives frame 6. Without a current animation it gives 0.
int64_t Sprite::getCurrentFrame() const {
  const Animation* a = currentAnimation();
  if (!a) return 0;
  const int facing = shownFacing();
  const auto& list = a->frames[size_t(facing)];
  // The lists of the facings may differ in length, and the shown facing can change after the
  // position was worked out, so the position is checked again here.
  if (animation_cycle_pos < 0 || animation_cycle_pos >= int64_t(list.size())) {
    G().error("Animation index error :[");
    G().error("anim", current_animation, "facing", facing, "animation_cycle_pos", animation_cycle_pos);
    G().error("anim max", list.size());
    // The last frame of the list stands in, so one wrong table does not end the game.
    return list.empty() ? 0 : list.back();
  }
  return list[size_t(animation_cycle_pos)];
}

// Ignored during a move, so a caller that wants to turn and walk must turn first, as travel does.
void Sprite::setFacing(int direction) {
  if (is_travelling) return;
  facing_on_node = wrapDirection(direction);
  if (orientation == OR_BILLBOARD) facing_to_camera = shownFacing();
}

// Switches to a named animation; an unknown name changes nothing and raises no error. The timer
// restarts, but the position is only limited to the new list, so position 5 becomes 2 in a list of
// three until the next step sets it.
void Sprite::setAnimation(const std::string& name) {
  Animation* a = animations ? animations->find(name) : nullptr;
  if (!a) return;
  current_animation = name;
  animation_timer = 0.0;
  const auto n = int64_t(a->frames[size_t(shownFacing())].size());
  if (n > 0) animation_cycle_pos = std::min(animation_cycle_pos, n - 1);
  // Worked out once per animation and kept in the table. The unit is frames per update: 4 frames
  // with a cycle_time of 0.8 make 5 frames a second, times the length of one update. Each facing
  // has its own value, so lists of different lengths take the same time.
  if (a->cycle_time && !a->frame_increment) {
    std::array<double, 4> inc{};
    for (size_t f = 0; f < 4; ++f) inc[f] = double(a->frames[f].size()) / *a->cycle_time * ONE_FRAME_IN_SECONDS;
    a->frame_increment = inc;
  }
}

// No name means back to the default from the options. Only the name is stored; what is playing
// changes when a later step or the end of a move switches to it. setTravelAnimation works the same
// way for travel.
void Sprite::setIdleAnimation(const std::optional<std::string>& name) {
  idle_animation = name.value_or(default_idle_animation);
}

void Sprite::setTravelAnimation(const std::optional<std::string>& name) {
  travel_animation = name.value_or(default_travel_animation);
}

void Sprite::setShadowSize(const std::optional<double>& size) {
  shadow_size = size.value_or(default_shadow_size);
  G().log("setShadowSize", size ? floatRepr(*size) : std::string("None"));
}

// Returns true only when a move was started. While a move is running it returns false before the
// direction is checked, so a bad direction throws only for a sprite standing still.
bool Sprite::travel(int direction, std::optional<double> tt, bool set_facing, const std::optional<std::string>& animation,
                    bool keep_animation) {
  // Set even when the call is refused below: finishTravel and animationStep read it to tell that
  // the caller is still asking to walk.
  wants_travel_this_frame = true;
  if (is_travelling) return false;
  if (direction < 0 || direction > 3)
    throw std::invalid_argument("sprite " + unique + ": " + std::to_string(direction) +
                                " is not a direction (SOUTH 0, WEST 1, NORTH 2, EAST 3)");
  // Has to come before startMove, as setFacing does nothing once the sprite is travelling.
  if (set_facing) setFacing(direction);
  if (!keep_animation) {
    const std::string name = animation.value_or(travel_animation);
    // An animation already playing is not set again, which would restart its timer at every node.
    if (name != current_animation) setAnimation(name);
  }
  startMove(direction, tt);
  return true;
}

void Sprite::travelReachedHalfway() {
  Entity::travelReachedHalfway();
  // Keep walking the same way across nodes whose direction frames differ.
  facing_on_node = wrapDirection(facing_on_node + travel_node_direction_difference);
}

// Ends a move and returns to the idle animation, unless a travel-locked walk is to go on. If the
// table lacks the idle animation, setAnimation leaves the current one in place.
void Sprite::finishTravel() {
  const Animation* a = currentAnimation();
  if (a && a->travel_lock) {
    const std::string walking = current_animation;
    // The idle name is in place while Entity::finishTravel runs, so code reached from there sees
    // the sprite as idle. Only the name is swapped, which leaves the walk's position and progress
    // as they were for resuming.
    if (animations->has(idle_animation)) current_animation = idle_animation;
    Entity::finishTravel();
    // Still walking this update: the walk goes on without a break.
    if (wants_travel_this_frame) current_animation = walking;
    else setAnimation(idle_animation);
  } else {
    Entity::finishTravel();
    setAnimation(idle_animation);
  }
}

// The offset passed on is half the canvas height along the sprite's up direction, 48 for a canvas
// 96 high. The up vector is brought to length 1 first so that a scaled matrix does not stretch the
// offset; a zero vector is left alone to avoid dividing by zero.
std::optional<std::pair<double, double>> Sprite::getSpeechBubblePosition() const {
  Vector3 up = orientation_matrix.upVector();
  const double len = up.length();
  if (len > 0) up = Vector3(up.x / len, up.y / len, up.z / len);
  const double h = canvas_size.second / 2.0;
  return getPositionOnScreen(Vector3(up.x * h, up.y * h, up.z * h));
}

void Sprite::update(bool from_parent) {
  if (!spawned) return;
  Entity::update(from_parent);
  if (!spawned) return;  // a script despawned it
  animationStep();
}

// Chooses the list position for this update in one of three ways: by travel progress when the
// animation has travel_lock, by time when it has cycle_time, and otherwise fixed at 0. If both are
// set, travel_lock wins.
void Sprite::animationStep() {
  if (orientation == OR_BILLBOARD) facing_to_camera = shownFacing();
  Animation* a = animations ? animations->find(current_animation) : nullptr;
  if (a && a->travel_lock) {
    const double n = double(a->frames[size_t(shownFacing())].size());
    if (is_travelling || wants_travel_this_frame) {
      // Progress runs from 0 to 1 over the list, so 0.5 of 4 frames gives position 2. The limit on
      // the next line keeps rounding from stepping past the last frame.
      animation_cycle_pos = int64_t(std::floor(a->travel_position * n + EPS));
      if (animation_cycle_pos >= int64_t(n)) animation_cycle_pos = int64_t(n) - 1;
      // A sprite that wants to walk but is not moving steps on the spot, as if a move took one
      // second.
      const double per_move = is_travelling && current_move_travel_time > 0 ? current_move_travel_time : 1.0;
      // Over a whole move this adds up to travel_lock: 1 plays the full cycle per move, 0.5 half
      // of it, with the next move playing the other half.
      a->travel_position += *a->travel_lock * ONE_FRAME_IN_SECONDS / per_move;
      if (a->travel_position >= 1.0 - EPS) a->travel_position = 0.0;
    } else if (finished_travel_last_frame) {
      setAnimation(idle_animation);
    }
  } else if (a && a->cycle_time) {
    // The increment may still be missing when the animation was selected by name alone, as
    // finishTravel does, and it is dereferenced just below.
    if (!a->frame_increment) setAnimation(current_animation);
    const auto& list = a->frames[size_t(shownFacing())];
    // The timer counts frames, not seconds: with an increment of 0.25, the fourth update reaches
    // position 1 and a list of 4 starts over on the sixteenth.
    animation_timer += (*a->frame_increment)[size_t(shownFacing())];
    int64_t frame = int64_t(std::floor(animation_timer + EPS));
    if (frame >= int64_t(list.size())) {
      frame = 0;
      animation_timer = 0.0;
      // One full run of the list counts as a cycle, so a count of 1 removes the sprite at the end
      // of its first run.
      if (despawn_after_cycles) {
        *despawn_after_cycles -= 1;
        if (*despawn_after_cycles <= 0) {
          despawn();
          // Leaves without finishUpdate, as the sprite has just been despawned.
          return;
        }
      }
    }
    animation_cycle_pos = frame;
  } else {
    animation_cycle_pos = 0;
  }
  finishUpdate();
}

// Sorts the camera's forward direction into quarters around the reference frame. Adding pi moves
// the angle from -pi..pi to 0..2 pi. Looking along the reference's forward vector gives atan2(0,
// 1) + pi = pi, which is SOUTH; looking along its right vector gives 3 pi / 2, which is WEST. Any
// part of the direction along the up axis drops out of the two products.
int Sprite::lookingFromSide(const Matrix44& reference, const Vector3& f) {
  const double angle = std::atan2(reference.rightVector().dot(f), reference.forwardVector().dot(f)) + M_PI;
  if (angle < M_PI / 4 || angle >= 7 * M_PI / 4) return NORTH;
  if (angle < 3 * M_PI / 4) return EAST;
  if (angle < 5 * M_PI / 4) return SOUTH;
  return WEST;
}

// Stores the camera side relative to the node's frame, or to the sprite's own matrix when it has
// no node. In the early part of a real move the previous node's frame is used instead. The facing
// is refreshed at once, so a turned camera shows without waiting for the next update.
void Sprite::setCameraSide(const Vector3& camera_forward) {
  Matrix44 reference = orientation_matrix;
  if (auto n = node.lock()) {
    reference = n->orientation_matrix;
    if (is_travelling && !travel_is_fake && travel_so_far < 0.48)
      if (auto p = previous_node.lock()) reference = p->orientation_matrix;
  }
  camera_looking_at_node_from = lookingFromSide(reference, camera_forward);
  if (orientation == OR_BILLBOARD) facing_to_camera = shownFacing();
}

std::string Sprite::text() const { return "<Sprite " + unique + " (" + name + ")>"; }

// ---- the overworld's factory ------------------------------------------------------------

std::shared_ptr<Entity> makeSpriteFromSpec(Overworld& ow, const SpriteSpec& wanted) {
  // The options are a Python dictionary, so the interpreter lock must be held from the first read
  // until the sprite is made.
  py::gil_scoped_acquire gil;
  const std::string where = "sprite " + (wanted.sprite_id.empty() ? wanted.entity.unique : wanted.sprite_id);
  SpriteOptions o = spriteOptionsFromPy(wanted.options, where);
  // The spec's own fields are copied over the parsed ones, so a "unique" or "name" inside the
  // options dictionary has no effect here.
  o.entity.unique = wanted.entity.unique;
  o.entity.name = wanted.entity.name;
  o.entity.travel_time = wanted.entity.travel_time;
  o.entity.blocks_node = wanted.entity.blocks_node;
  o.entity.scripts = wanted.entity.scripts;
  o.entity.sprite_id = wanted.entity.sprite_id.empty() ? wanted.sprite_id : wanted.entity.sprite_id;
  o.entity.is_static = wanted.entity.is_static;
  if (wanted.animations_from_data_file) {
    // One table per sprite data file, walk progress included.
    auto& shared = ow.sprite_animation_tables[wanted.sprite_id];
    // The first sprite of a data file fills the shared table. Later ones take that table even if
    // their own options list animations.
    if (!shared) shared = o.animations ? o.animations : AnimationTable::standard();
    o.animations = shared;
  }
  o.auto_spawn = wanted.auto_spawn;
  auto s = Sprite::make(wanted.node, std::move(o));
  s->sprite_options = wanted.options;
  return s;
}

}  // namespace vantle::overworld25
