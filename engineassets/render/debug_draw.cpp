/*
 * Keeps debug lines and dots by id, together with a copy of their vertex rows, and passes each
 * change to an optional renderer. The id fixes the place in the vertex list: a line owns rows 2 *
 * id and 2 * id + 1, a dot owns row id. Removal blanks those rows and frees the id for reuse, so
 * other shapes never shift. Calling update reads the trackers and rewrites only shapes that moved.
 * The GLSL sources at the end discard vertices whose active value is off.
 */
#include "engineassets/render/debug_draw.h"

#include <algorithm>
#include <stdexcept>

namespace vantle {

namespace {
// The final 1 is the active value, which keeps the fragment shaders from discarding the vertex.
DebugRow row(const Vector3& p, const RGB& c) {
  return {float(p.x), float(p.y), float(p.z), float(c[0]), float(c[1]), float(c[2]), 1.0f};
}
}  // namespace

DebugDraw::DebugDraw(std::shared_ptr<DebugDrawRenderer> r) : renderer(std::move(r)) {}

// Freed ids are reused oldest first. When none are free, the live ids fill 0 to size - 1 without
// gaps, so the size itself is the next unused id.
int DebugDraw::getNextLineID() {
  if (!free_lines.empty()) {
    int id = free_lines.front();
    free_lines.erase(free_lines.begin());
    return id;
  }
  return int(lines.size());
}

int DebugDraw::getNextDotID() {
  if (!free_dots.empty()) {
    int id = free_dots.front();
    free_dots.erase(free_dots.begin());
    return id;
  }
  return int(dots.size());
}

int DebugDraw::addLine(const Vector3& position, const Vector3& vector, std::optional<std::pair<RGB, RGB>> colours,
                       DebugTracker track_pos, DebugTracker track_obj) {
  int id = getNextLineID();
  DebugLine l;
  l.id = id;
  l.position = position;
  l.vector = vector;
  if (colours) {
    l.start_colour = colours->first;
    l.end_colour = colours->second;
  }
  l.track_pos = std::move(track_pos);
  l.track_obj = std::move(track_obj);
  lines[id] = std::move(l);
  // Slots only grow, so a slot past the end is always the next one.
  if (lines_verts.size() < size_t(2 * id + 2)) {
    // Growing sends the renderer the whole list; a reused slot already has its rows and needs only
    // the slice sent by updateLineVerts.
    lines_verts.resize(size_t(2 * id + 2), DebugRow{});
    if (renderer) renderer->remake(true, lines_verts);
  }
  // Forced, because a new line must be written even when its trackers report no change.
  updateLineVerts(id, true);
  return id;
}

void DebugDraw::removeLine(int id) {
  // An unknown or already removed id stops here, so its rows are not touched and the id is not
  // freed twice.
  if (!lines.erase(id)) return;
  if (std::find(free_lines.begin(), free_lines.end(), id) == free_lines.end()) free_lines.push_back(id);
  lines_verts[size_t(2 * id)] = DebugRow{};
  lines_verts[size_t(2 * id + 1)] = DebugRow{};
  if (renderer) renderer->slice(true, size_t(2 * id), {DebugRow{}, DebugRow{}});
}

int DebugDraw::addDot(const Vector3& position, RGB colour, DebugTracker track_pos) {
  int id = getNextDotID();
  DebugDot d;
  d.id = id;
  d.position = position;
  d.colour = colour;
  d.track_pos = std::move(track_pos);
  dots[id] = std::move(d);
  // A dot needs one row, so the list has to reach id + 1.
  if (dots_verts.size() < size_t(id + 1)) {
    dots_verts.resize(size_t(id + 1), DebugRow{});
    if (renderer) renderer->remake(false, dots_verts);
  }
  updateDotVerts(id, true);
  return id;
}

void DebugDraw::removeDot(int id) {
  if (!dots.erase(id)) return;
  if (std::find(free_dots.begin(), free_dots.end(), id) == free_dots.end()) free_dots.push_back(id);
  dots_verts[size_t(id)] = DebugRow{};
  if (renderer) renderer->slice(false, size_t(id), {DebugRow{}});
}

// Reads the trackers, stores what they return if it differs, and writes both rows only after a
// change or when forced. An id that no longer exists is ignored.
void DebugDraw::updateLineVerts(int id, bool force) {
  auto it = lines.find(id);
  if (it == lines.end()) return;
  DebugLine& l = it->second;
  bool changed = false;
  if (l.track_pos) {
    Vector3 p = l.track_pos();
    if (!(p == l.position)) l.position = p, changed = true;
  }
  if (l.track_obj) {
    Vector3 v = l.track_obj();
    if (!(v == l.vector)) l.vector = v, changed = true;
  }
  if (!changed && !force) return;
  // The vector is an offset from the start, not an end point: position (1, 0, 0) with vector (0,
  // 2, 0) ends at (1, 2, 0).
  DebugRow a = row(l.position, l.start_colour), b = row(l.position + l.vector, l.end_colour);
  lines_verts[size_t(2 * id)] = a;
  lines_verts[size_t(2 * id + 1)] = b;
  if (renderer) renderer->slice(true, size_t(2 * id), {a, b});
}

void DebugDraw::updateDotVerts(int id, bool force) {
  auto it = dots.find(id);
  if (it == dots.end()) return;
  DebugDot& d = it->second;
  bool changed = false;
  if (d.track_pos) {
    Vector3 p = d.track_pos();
    if (!(p == d.position)) d.position = p, changed = true;
  }
  if (!changed && !force) return;
  DebugRow r = row(d.position, d.colour);
  dots_verts[size_t(id)] = r;
  if (renderer) renderer->slice(false, size_t(id), {r});
}

// Trackers run inside these loops, so they must not add or remove lines or dots.
void DebugDraw::update() {
  for (auto& [id, l] : lines)
    if (l.track_pos || l.track_obj) updateLineVerts(id);
  for (auto& [id, d] : dots)
    if (d.track_pos) updateDotVerts(id);
}

void DebugDraw::draw() {
  if (renderer) renderer->draw();
}

}  // namespace vantle

namespace vantle {

// The active value travels on to the fragment stage because only that stage can discard. Both ends
// of a line carry the same value, so it does not fade along the line.
const char* const DEBUG_VERTEX_SOURCE = R"(#version 120
attribute vec3 vertex_pos;
attribute vec3 vertex_colour;
attribute float is_active;
varying vec3 v_colour;
varying float v_active;
void main() {
  gl_Position = gl_ModelViewProjectionMatrix * vec4(vertex_pos, 1.0);
  v_colour = vertex_colour;
  v_active = is_active;
}
)";

// Program point size is on engine-wide, so the dot stage sets the size itself.
const char* const DEBUG_DOT_VERTEX_SOURCE = R"(#version 120
attribute vec3 vertex_pos;
attribute vec3 vertex_colour;
attribute float is_active;
varying vec3 v_colour;
varying float v_active;
void main() {
  gl_Position = gl_ModelViewProjectionMatrix * vec4(vertex_pos, 1.0);
  gl_PointSize = 8.0;
  v_colour = vertex_colour;
  v_active = is_active;
}
)";

// Depth 0 puts debug drawing in front of everything drawn before it.
const char* const DEBUG_LINE_FRAGMENT_SOURCE = R"(#version 120
varying vec3 v_colour;
varying float v_active;
void main() {
  if (v_active < 0.5) discard;
  gl_FragColor = vec4(v_colour, 1.0);
  gl_FragDepth = 0.0;
}
)";

// The picture's alpha only decides which pixels are cut out; those that remain are written fully
// opaque, with the dot's colour multiplied by the picture's.
const char* const DEBUG_DOT_FRAGMENT_SOURCE = R"(#version 120
uniform sampler2D texture;
varying vec3 v_colour;
varying float v_active;
void main() {
  vec4 dot = texture2D(texture, gl_PointCoord);
  // Outside the round picture: nothing, so a dot is round, not a square.
  if (v_active < 0.5 || dot.a == 0.0) discard;
  gl_FragColor = vec4(v_colour * dot.rgb, 1.0);
  gl_FragDepth = 0.0;
}
)";

}  // namespace vantle
