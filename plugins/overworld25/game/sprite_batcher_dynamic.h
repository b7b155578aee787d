// The overworld's batcher of every sprite that is not placed in a map file:
// the player, characters made by scripts, the built-in characters, emotes
// and dust puffs. This side keeps the sprites and updates them once a frame;
// drawing adds its shaders and textures on top of these lists.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantle::overworld25 {

class Overworld;
class Sprite;

class SpriteBatcherDynamic {
 public:
  explicit SpriteBatcherDynamic(Overworld* overworld) : overworld(overworld) {}

  Overworld* overworld = nullptr;
  std::vector<std::pair<std::string, std::shared_ptr<Sprite>>> sprites;  // unique -> sprite, in the order added
  std::map<std::string, std::vector<std::string>> entities_by_sprite_id;  // uniques in the order added

  // A sprite already registered under its unique stays as it is.
  void add(const std::shared_ptr<Sprite>& sprite);
  void remove(const Sprite& sprite);
  bool has(const std::string& unique) const;
  // Every registered sprite's update, over a copy: one may despawn another.
  void update();

 private:
  std::vector<std::pair<std::string, std::shared_ptr<Sprite>>> updating_;  // the copy, reused every frame
};

}  // namespace vantle::overworld25
