// The overworld's batcher of every sprite that is not placed in a map file:
// the player, characters made by scripts, the built-in characters, emotes
// and dust puffs. Every frame it writes each sprite's quad with its place,
// frame and orientation on the vertices, and draws all the sprites of one
// texture (one per sprite id, diffuse above lit) at once.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engineassets/globjects/matrix44.h"
#include "engineassets/gl/shader.h"

namespace vantle {
class Camera;
}

namespace vantle::overworld25 {

class Overworld;
class Sprite;
class Entity;
struct LightingUniforms;

class SpriteBatcherDynamic {
 public:
  explicit SpriteBatcherDynamic(Overworld* overworld) : overworld(overworld) {}
  ~SpriteBatcherDynamic();
  SpriteBatcherDynamic(const SpriteBatcherDynamic&) = delete;
  SpriteBatcherDynamic& operator=(const SpriteBatcherDynamic&) = delete;

  Overworld* overworld = nullptr;
  std::vector<std::pair<std::string, std::shared_ptr<Sprite>>> sprites;  // unique -> sprite, in the order added
  std::map<std::string, std::vector<std::string>> entities_by_sprite_id;  // uniques in the order added

  // Drawing; empty until setupDrawing (a batcher without a window only updates).
  std::shared_ptr<AShader> shader, shadow_shader;
  std::shared_ptr<SharedTexture> shadow_texture;
  // Sprite id -> its texture, in the order made (drawing goes in that order).
  std::vector<std::pair<std::string, std::shared_ptr<SharedTexture>>> textures;
  std::vector<std::string> translucent_sprite_images;
  // The camera drawn from; the overworld's when it has one.
  Camera* camera = nullptr;
  // Stands in for the overworld's first-person check where there is no
  // overworld: this entity is not drawn (its shadow is).
  const Entity* hidden_player = nullptr;

  // Per-frame caches for billboards, [0] the normal view and [1] reflections,
  // keyed by a sprite's world up vector. A map has a handful of distinct up
  // vectors, so a flat list searched in order beats a tree, and emptying it
  // each frame keeps its storage.
  using UpKey = std::array<double, 3>;
  std::array<std::vector<std::pair<UpKey, Matrix44>>, 2> sprite_rotation_matrices;
  std::array<std::vector<std::pair<UpKey, Vector3>>, 2> towards_camera_along_node_plane;

  // Builds both shaders and the shadow texture. The lighting is applied by the caller.
  void setupDrawing(const std::string& shadow_image);
  void deleteShaders();

  // A sprite already registered under its unique stays as it is. With drawing
  // set up, the first sprite of an id makes the id's texture.
  void add(const std::shared_ptr<Sprite>& sprite);
  void remove(const Sprite& sprite);
  bool has(const std::string& unique) const;
  bool hasTexture(const std::string& sprite_id) const;
  // Every registered sprite's update, over a copy: one may despawn another.
  void update();

  void setCameraPos();  // drops the per-frame caches
  void uploadCameraMatrix();
  void updateLighting(const LightingUniforms& lighting);
  // `what`: OPAQUE, TRANSL or SHADOW. With a plane, sprites below it are left out.
  void draw(std::optional<double> plane = std::nullopt, int what = 0);

  // The turn about the camera's forward axis that stands a billboard along
  // `up` as it looks on screen; `camera_matrix` is the camera's world matrix.
  static Matrix44 billboardRotation(const Matrix44& camera_matrix, const Vector3& up);

 private:
  void makeTexture(const Sprite& sprite);
  void drawSprites(std::optional<double> plane, bool transl);
  void drawShadows();
  bool skipped(const Sprite& sprite, std::optional<double> plane) const;
  Camera* activeCamera() const;
  const Entity* firstPersonPlayer() const;

  // One drawing group per texture, in the order the textures were made:
  // rebuilt after sprites or textures change, so drawing does no lookups.
  struct Group {
    std::shared_ptr<SharedTexture> texture;
    bool transl = false;
    std::vector<Sprite*> members;  // in the order added; owned by `sprites`
  };
  void rebuildGroups();
  std::vector<Group> groups_;
  bool groups_dirty_ = true;
  std::unordered_map<std::string, Sprite*> by_unique_;
  std::unordered_set<std::string> texture_ids_;
  // The vertices of the draw being built, reused from draw to draw.
  std::vector<float> batch_;
  std::vector<std::shared_ptr<Sprite>> updating_;  // the copy, reused every frame
};

}  // namespace vantle::overworld25
