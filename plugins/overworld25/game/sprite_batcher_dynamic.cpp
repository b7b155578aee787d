#include "plugins/overworld25/game/sprite_batcher_dynamic.h"

#include <algorithm>

#include "plugins/overworld25/game/sprite.h"

namespace vantle::overworld25 {

void SpriteBatcherDynamic::add(const std::shared_ptr<Sprite>& sprite) {
  if (!sprite || has(sprite->unique)) return;
  sprites.emplace_back(sprite->unique, sprite);
  entities_by_sprite_id[sprite->sprite_id].push_back(sprite->unique);
}

void SpriteBatcherDynamic::remove(const Sprite& sprite) {
  auto it = std::find_if(sprites.begin(), sprites.end(), [&](const auto& e) { return e.second.get() == &sprite; });
  if (it == sprites.end()) return;
  const std::string unique = it->first;
  sprites.erase(it);
  auto ids = entities_by_sprite_id.find(sprite.sprite_id);
  if (ids == entities_by_sprite_id.end()) return;
  std::erase(ids->second, unique);
  if (ids->second.empty()) entities_by_sprite_id.erase(ids);
}

bool SpriteBatcherDynamic::has(const std::string& unique) const {
  return std::any_of(sprites.begin(), sprites.end(), [&](const auto& e) { return e.first == unique; });
}

void SpriteBatcherDynamic::update() {
  updating_ = sprites;
  for (const auto& [unique, sprite] : updating_) sprite->update();
  // Despawned sprites are not kept alive by the copy until the next frame.
  updating_.clear();
}

}  // namespace vantle::overworld25
