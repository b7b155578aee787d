// A sprite is the entity with a picture: a sheet of equal frames, animations
// that list frames for each of four facings, a shadow and a way to stand in
// the world. Both batchers read what this holds; the frame shown follows the
// facing relative to the camera, the clock or the travel.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>

#include "engineassets/data/value.h"
#include "plugins/overworld25/game/overworld_types.h"

namespace vantle {
class VelApp;
}

namespace vantle::overworld25 {

struct SpriteSpec;

constexpr int OR_BILLBOARD = 0;
constexpr int OR_FLAT = 1;
constexpr int OR_UPRIGHT = 2;

struct Animation {
  std::array<std::vector<int>, 4> frames;  // per facing SOUTH, WEST, NORTH, EAST
  std::optional<double> cycle_time;
  std::optional<double> travel_lock;
  std::optional<std::array<double, 4>> frame_increment;  // computed when first set
  double travel_position = 0.0;
};

// Animation name -> record, in the order of the data. Sprites made from one
// sprite data file hold the same table, walk progress included.
class AnimationTable {
 public:
  std::vector<std::pair<std::string, Animation>> entries;
  Animation* find(const std::string& name);
  const Animation* find(const std::string& name) const;
  bool has(const std::string& name) const { return find(name) != nullptr; }
  std::string names() const;  // "idle, walk"
  // {"idle": every facing [0]}.
  static std::shared_ptr<AnimationTable> standard();
  // From data: name -> {0: [frames], 1: ..., "cycle_time": s, "travel_lock": n}.
  // `where` names the data in errors (a file, a sprite).
  static std::shared_ptr<AnimationTable> fromValue(const Value& data, const std::string& where);
};

// Diffuse and lit pictures: a built-in set by name ("velbot", "tamberlow",
// "light-test") or file names in the project's sprites folder.
using ImageSet = std::variant<std::monostate, std::string, std::map<std::string, std::string>>;

struct SpriteOptions {
  Entity::Options entity;
  bool auto_spawn = true;
  std::optional<std::string> batcher_map_id;
  int orientation = OR_BILLBOARD;
  double screen_adjustment = 2;
  bool has_shadow = true;
  double shadow_size = 14;
  int start_facing = SOUTH;
  std::optional<std::string> start_animation;
  std::optional<int64_t> despawn_after_cycles;
  std::pair<int, int> canvas_size{32, 32};
  std::pair<int, int> canvas_split{1, 1};
  ImageSet image_set;
  bool has_semitransparency = false;
  std::shared_ptr<AnimationTable> animations;  // null: the standard table
  std::string default_idle_animation = "idle";
  std::string default_travel_animation = "walk";
};

// Sprite options from a script's keyword dict (the sprite data file's keys
// and the constructor's). Unknown keys are errors naming them.
SpriteOptions spriteOptionsFromPy(const pybind11::dict& options, const std::string& where);

class VANTLE_PY_HIDDEN Sprite : public Entity {
 public:
  Sprite(const std::shared_ptr<Node>& start_node, SpriteOptions options);
  // Makes, places and (with auto_spawn) spawns a sprite.
  static std::shared_ptr<Sprite> make(const std::shared_ptr<Node>& start_node, SpriteOptions options);

  int camera_looking_at_node_from = SOUTH;
  int facing_to_camera = SOUTH;
  std::optional<std::string> batcher_map_id;
  std::pair<int, int> canvas_size{32, 32}, canvas_split{1, 1};
  std::shared_ptr<AnimationTable> animations;
  std::string current_animation;
  double animation_timer = 0.0;
  int64_t animation_cycle_pos = 0;
  std::optional<int64_t> despawn_after_cycles;
  std::string idle_animation, travel_animation;
  std::string default_idle_animation, default_travel_animation;
  bool has_shadow = true;
  double shadow_size = 14, default_shadow_size = 14;
  int orientation = OR_BILLBOARD;
  int start_facing = SOUTH;
  bool has_semitransparency = false;
  std::map<std::string, std::string> images;  // "diffuse"/"lit" -> path

  void spawn() override;
  void despawn() override;
  // The facing whose frames are shown.
  int shownFacing() const;
  int64_t getCurrentFrame() const;
  void setFacing(int direction) override;
  // A name the table lacks changes nothing (scripts get an error instead).
  void setAnimation(const std::string& name) override;
  void setIdleAnimation(const std::optional<std::string>& name);
  void setTravelAnimation(const std::optional<std::string>& name);
  void setShadowSize(const std::optional<double>& size);
  void resetShadowSize() { shadow_size = default_shadow_size; }
  bool travel(int direction, std::optional<double> travel_time = std::nullopt, bool set_facing = true,
              const std::optional<std::string>& animation = std::nullopt, bool keep_animation = false) override;
  void travelReachedHalfway() override;
  void finishTravel() override;
  std::optional<std::pair<double, double>> getSpeechBubblePosition() const override;
  void update(bool from_parent = false) override;
  std::string text() const override;

  // The side the camera looks from, as the batchers set it for billboards:
  // the node's frame (the previous node's during the first 0.48 of a real
  // move; its own orientation without a node) against the camera's forward.
  void setCameraSide(const Vector3& camera_forward);
  static int lookingFromSide(const Matrix44& reference, const Vector3& camera_forward);

  const Animation* currentAnimation() const { return animations ? animations->find(current_animation) : nullptr; }

 private:
  void animationStep();
};

// The overworld's default sprite factory: a Sprite made as asked.
std::shared_ptr<Entity> makeSpriteFromSpec(Overworld& overworld, const SpriteSpec& wanted);
// The paths of an image set, found through the application object (none:
// the names as given); an unknown set name or kind is an error.
std::map<std::string, std::string> resolveImageSet(const ImageSet& set, const VelApp* app, const std::string& who);

}  // namespace vantle::overworld25
