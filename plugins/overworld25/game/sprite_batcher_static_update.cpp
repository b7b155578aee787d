// The static batcher's per-frame side: after the sprites have updated, each
// slot is compared with what its sprite now shows and rewritten only where
// it differs; the touched slots of a list go up as runs of neighbouring slots.
#include <algorithm>

#include "plugins/overworld25/game/sprite.h"
#include "plugins/overworld25/game/sprite_batcher_static.h"

namespace vantle::overworld25 {

namespace {

// Writes `n` values at `offset` of each of the six vertices; false when
// they already held them (vertex 0 stands for all six: they are written together).
bool putInVertices(float* slot, int stride, int offset, const float* values, int n) {
  if (std::equal(values, values + n, slot + offset)) return false;
  for (int vert = 0; vert < SpriteBatcherStatic::verts_per_canvas; ++vert)
    std::copy_n(values, n, slot + vert * stride + offset);
  return true;
}

}  // namespace

void SpriteBatcherStatic::markDirty(int list, int slot) {
  dirty_[size_t(list)][size_t(slot)] = 1;
  any_dirty_[size_t(list)] = true;
}

void SpriteBatcherStatic::flushDirty() {
  for (int list = 0; list < 3; ++list) {
    if (!any_dirty_[size_t(list)]) continue;
    any_dirty_[size_t(list)] = false;
    auto& d = dirty_[size_t(list)];
    const size_t stride = list == SHADOW ? shadow_stride_ : size_t(vbo_sprite_length);
    const size_t len = list == SHADOW ? size_t(shadow_vbo_sprite_length) : size_t(vbo_sprite_length);
    for (size_t i = 0; i < d.size();) {
      if (!d[i]) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < d.size() && d[j]) d[j++] = 0;
      // A run of neighbouring slots in one range; a shadow run ends on its
      // last slot's 144 floats.
      upload(list, i * stride, (j - i - 1) * stride + len);
      i = j;
    }
  }
}

void SpriteBatcherStatic::update(const std::optional<Vector3>& camera_forward) {
  if (for_compiler) return;
  // A copy: one sprite's update may despawn another (it leaves the batcher).
  updating_.clear();
  for (auto& [unique, e] : sprite_entities)
    if (auto s = e.sprite.lock()) updating_.emplace_back(&e, std::move(s));
  const uint64_t removals_before = removals_;
  // Still in the batcher? Only asked once something left during this update.
  auto stillHere = [&](Entry* e, const Sprite& s) {
    if (removals_ == removals_before) return true;
    auto it = sprite_entities.find(s.unique);
    return it != sprite_entities.end() && &it->second == e;
  };
  for (const auto& [e, s] : updating_)
    if (stillHere(e, *s)) s->update();

  for (const auto& [ep, s] : updating_) {
    // Gone from the batcher during the updates: its slot is already cleared.
    if (!stillHere(ep, *s)) continue;
    Entry& e = *ep;
    float* slot = vbos[size_t(e.vbo)].data() + size_t(e.vbo_slot) * vbo_sprite_length;
    bool touched = false, shadow_touched = false;
    float* shadow = e.has_shadow ? vbos[SHADOW].data() + size_t(e.shadow_slot) * shadow_stride_ : nullptr;

    std::array<float, 16> m;
    const auto gl = s->orientation_matrix.components();
    std::copy(gl.begin(), gl.end(), m.begin());
    touched |= putInVertices(slot, attribs_per_vert, V_ORIENTATION_MATRIX, m.data(), 16);
    if (shadow) shadow_touched |= putInVertices(shadow, shadow_attribs_per_vert, V_S_ORIENTATION_MATRIX, m.data(), 16);

    Vector3 at = s->position;
    if (s->world_offset) at += *s->world_offset;
    const float pos[3] = {float(at.x), float(at.y), float(at.z)};
    touched |= putInVertices(slot, attribs_per_vert, V_WORLD_POSITION, pos, 3);
    if (shadow) {
      // The shadow stays on the node: no world offset.
      const float ground[3] = {float(s->position.x), float(s->position.y), float(s->position.z)};
      shadow_touched |= putInVertices(shadow, shadow_attribs_per_vert, V_S_WORLD_POSITION, ground, 3);
    }
    s->warped_this_frame = false;

    if (s->orientation == OR_BILLBOARD && camera_forward) s->setCameraSide(*camera_forward);
    const SpriteTexture& t = *e.texture;
    const int64_t across = std::max(1, s->canvas_split.first);
    const int64_t frame = s->getCurrentFrame();
    const double ud = t.u + t.canvas_nrm_w * double(frame % across);
    const double vd = t.v + t.canvas_nrm_h * double(frame / across);
    const float u = float(ud), v = float(vd);
    if (u != e.u || v != e.v) {
      e.u = u;
      e.v = v;
      const float right = float(ud + t.canvas_nrm_w), bottom = float(vd + t.canvas_nrm_h);
      // Vertex order of the quad: right-top, left-top, left-bottom,
      // right-bottom, right-top, left-bottom.
      const float us[6] = {right, u, u, right, right, u};
      const float vs[6] = {v, v, bottom, bottom, v, bottom};
      for (int vert = 0; vert < verts_per_canvas; ++vert) {
        slot[vert * attribs_per_vert + V_U] = us[vert];
        slot[vert * attribs_per_vert + V_V] = vs[vert];
      }
      touched = true;
    }
    if (touched) markDirty(e.vbo, e.vbo_slot);
    if (shadow_touched) markDirty(SHADOW, e.shadow_slot);
  }
  updating_.clear();
  flushDirty();
}

}  // namespace vantle::overworld25
