/*
 * Reads a particle data file into a system of particles, advances them frame by frame and keeps
 * one flat vertex list for a renderer. Loading checks the data, compiles the optional script
 * snippets and gathers the settings, from which each particle then draws its own random values.
 * Every running frame moves the clock, runs the update snippets, rebuilds the list and pushes it;
 * movement and rotation are left to the vertex shader, which works them out from the time uniform.
 * Without a renderer the state is still kept, and attaching one later sends it. Data of the wrong
 * kind throws ParticleDataError, while an error in a snippet is reported instead.
 */
#include "engineassets/render/particles.h"

#include <pybind11/eval.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "engineassets/data/helper.h"
#include "engineassets/script/script_runner.h"
#include "engineassets/data/velapp.h"
#include "engineassets/data/velson.h"

namespace py = pybind11;

namespace vantle {

namespace {

// The file keys are these names with "particle_" in front, and applySettings() matches the bare
// names. A name added here needs a branch there, or its value is drawn and dropped.
const char* const LIST_SETTINGS[] = {"base_pos", "vector", "colour_overlay"};
const char* const NUMBER_SETTINGS[] = {"set_rotation", "rotation_per_second", "start_time", "max_lifetime",
                                       "start_frame", "hidden", "alpha", "colour_overlay_mode", "scale"};

std::vector<std::string> snippetLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

[[noreturn]] void bad(const std::string& path, const std::string& what) {
  throw ParticleDataError("Particle data file " + path + ": " + what);
}

const Value& need(const Map& data, const std::string& path, const std::string& key) {
  const Value* v = data.find(key);
  if (!v) bad(path, "missing key '" + key + "'");
  return *v;
}

double numberOf(const Value& v, const std::string& path, const std::string& key) {
  if (!v.isNumber()) bad(path, "'" + key + "' must be a number, not " + v.typeName());
  return v.asNumber();
}

int64_t wholeOf(const Value& v, const std::string& path, const std::string& key, int64_t least) {
  if (!v.isInt() && !v.isBool()) bad(path, "'" + key + "' must be a whole number, not " + v.typeName());
  int64_t n = v.asInt();
  // The limit is inclusive. Columns and rows use 1, which keeps the later divisions by them away
  // from zero; particle_count uses 0, so an empty system is allowed.
  if (n < least) bad(path, "'" + key + "' must be at least " + std::to_string(least));
  return n;
}

std::array<double, 2> pairOf(const Value& v, const std::string& path, const std::string& key) {
  if (!v.isList() || v.asList().size() != 2) bad(path, "'" + key + "' must be a pair of numbers");
  return {numberOf(v.asList()[0], path, key), numberOf(v.asList()[1], path, key)};
}

// A number, or a (low, high) range of two numbers.
ParticleNumber numberOrRange(const Value& v, const std::string& path, const std::string& key) {
  if (v.isList()) {
    const List& l = v.asList();
    if (l.size() != 2) bad(path, "'" + key + "' range must have 2 numbers");
    double a = numberOf(l[0], path, key), b = numberOf(l[1], path, key);
    // The ends are sorted, so a range written as 5, 2 works as 2 to 5. The random distributions in
    // draw() require the lower bound first.
    return {std::min(a, b), std::max(a, b), true};
  }
  double n = numberOf(v, path, key);
  return {n, n, false};
}

ParticleSetting listSetting(const std::string& name, const Value& v, const std::string& path,
                            const std::string& key, size_t size) {
  // This check lets applySettings() index the parts directly: two for a position, vector or
  // origin, four for a colour overlay.
  if (!v.isList() || v.asList().size() != size)
    bad(path, "'" + key + "' must be a list of " + std::to_string(size) + " numbers or ranges");
  ParticleSetting s{name, true, {}};
  for (const Value& c : v.asList()) s.parts.push_back(numberOrRange(c, path, key));
  return s;
}

}  // namespace

// A fixed value takes nothing from the generator. Ranges are drawn anew on each call, which is how
// particles with the same settings come to differ.
double ParticleNumber::draw(std::mt19937_64& rng, bool whole) const {
  if (!ranged) return whole ? std::floor(low) : low;
  if (whole) {
    // The ends are rounded inwards so the result stays in the range: 1.2 to 3.8 picks 2 or 3. A
    // range such as 1.2 to 1.8 holds no whole number; lo is then 2 and hi 1, and 2 is returned,
    // because the distribution must not get reversed bounds.
    auto lo = int64_t(std::ceil(low)), hi = int64_t(std::floor(high));
    if (hi < lo) return double(lo);
    return double(std::uniform_int_distribution<int64_t>(lo, hi)(rng));
  }
  // The real distribution leaves out its upper end, so a range with equal ends is answered
  // directly.
  if (low == high) return low;
  return std::uniform_real_distribution<double>(low, high)(rng);
}

// Returns None when the text does not compile. Callers treat that as having no snippet, so the
// system still loads and runs without it.
py::object compileParticleSnippet(const std::string& code) {
  try {
    return py::module_::import("builtins").attr("compile")(code, "<particle snippet>", "exec");
  } catch (py::error_already_set& e) {
    std::string lineno = "?";
    try {
      // Not every Python exception has a line number. If the lookup fails, the inner catch keeps
      // the "?" and the first error is still reported.
      py::object ln = e.value().attr("lineno");
      if (!ln.is_none()) lineno = py::str(ln).cast<std::string>();
    } catch (const std::exception&) {
    }
    auto lines = snippetLines(code);
    // IndentationError is a subclass of SyntaxError, so it must be tested first or this branch
    // would never be reached.
    if (e.matches(PyExc_IndentationError)) {
      G().error("Indentation error on line " + lineno + ". Code:");
      for (const auto& l : lines) G().error(">" + l);
    } else if (e.matches(PyExc_SyntaxError)) {
      G().error("Syntax error on line " + lineno + ". Code:");
      for (size_t i = 0; i < lines.size(); ++i) G().error(std::to_string(i + 1) + ":" + lines[i]);
    } else {
      reportScriptError(code, e);
    }
    return py::none();
  }
}

// ---- particle ----

void Particle::update(double frame_delta) {
  age += frame_delta;
  // The link to the system is weak, so a particle held beyond the life of its system only ages.
  // The locked pointer also keeps the system alive while the snippet runs.
  if (auto sys = system.lock(); sys && !on_update.is_none()) sys->runParticleCode(*this, on_update);
}

std::vector<float> Particle::vertices() const {
  std::vector<float> out(size_t(VERT_LEN * PARTICLE_VERTS), 0.0f);
  for (size_t c = 0; c < PARTICLE_CORNERS.size(); ++c) {
    float* v = out.data() + c * VERT_LEN;
    int cx = PARTICLE_CORNERS[c][0], cy = PARTICLE_CORNERS[c][1];
    // Corners are measured from the origin, the point the shader rotates and scales about. With
    // origin 0.5 and width 10, corner values 0 and 1 give -5 and 5.
    v[V_XY] = float((cx - origin[0]) * width);
    v[V_XY + 1] = float((cy - origin[1]) * height);
    v[V_UV] = float(cx == 0 ? uvs[0] : uvs[2]);
    v[V_UV + 1] = float(cy == 0 ? uvs[1] : uvs[3]);
    v[V_BASEPOS] = float(base_pos[0]);
    v[V_BASEPOS + 1] = float(base_pos[1]);
    v[V_SCALE] = float(scale);
    v[V_VECTOR] = float(vector[0]);
    v[V_VECTOR + 1] = float(vector[1]);
    v[V_SETROT] = float(set_rotation);
    v[V_ROTPERSEC] = float(rotation_per_second);
    // This slot carries start_time, not the age member: the shader subtracts it from the time
    // uniform, so a snippet that changes age does not alter what is drawn.
    v[V_AGE] = float(start_time);
    v[V_MAXLIFETIME] = float(max_lifetime);
    v[V_HIDDEN] = hidden ? 1.0f : 0.0f;
    v[V_ALPHA] = float(alpha);
    for (size_t i = 0; i < 4; ++i) v[V_COLOUR + i] = float(colour_overlay[i]);
    v[V_COLOUR_MODE] = float(colour_overlay_mode);
    v[V_INDEX] = float(index);
  }
  return out;
}

// Follows the same rule as the vertex shader. With start_time 2 and max_lifetime 3, the particle
// shows from 2 up to, but not including, 5.
bool Particle::visibleAt(double t) const {
  double a = t - start_time;
  return !hidden && a >= 0.0 && a < max_lifetime;
}

// ---- system ----

std::shared_ptr<ParticleSystem> ParticleSystem::create(py::object parent, const std::string& file_path,
                                                       ParticleSystemOptions opts,
                                                       std::shared_ptr<ParticleRenderer> renderer) {
  std::shared_ptr<ParticleSystem> s(new ParticleSystem());
  s->parent = std::move(parent);
  s->file_path = file_path;
  s->position = opts.position;
  s->scale = opts.scale;
  s->paused = opts.start_paused;
  s->depth = opts.depth;
  s->on_complete = std::move(opts.on_complete);
  s->delete_on_complete = opts.delete_on_complete;
  // Must come after the shared pointer exists, because load() hands weak_from_this() to the
  // particles and that would be empty inside a constructor. The renderer is attached last so that
  // it gets a complete vertex list.
  s->load();
  if (renderer) s->attachRenderer(std::move(renderer));
  return s;
}

void ParticleSystem::load() {
  Map data = G().vantle ? G().vantle->readDataFile(file_path) : velSON().readDataFile(file_path);
  const std::string& path = file_path;
  duration = numberOf(need(data, path, "duration"), path, "duration");
  const Value& image = need(data, path, "image");
  if (!image.isText()) bad(path, "'image' must be a file name");
  // The image name is relative to the folder of the data file, not to the working directory.
  image_path = (std::filesystem::path(path).parent_path() / image.asText()).string();
  image_split = {wholeOf(need(data, path, "image_cols"), path, "image_cols", 1),
                 wholeOf(need(data, path, "image_rows"), path, "image_rows", 1)};
  image_max_frames = image_split[0] * image_split[1];
  // The size of one frame as a fraction of the sheet: 4 columns and 2 rows give 0.25 by 0.5, with
  // 8 frames in all.
  image_frame_normalised = {1.0 / double(image_split[0]), 1.0 / double(image_split[1])};
  int64_t count = wholeOf(need(data, path, "particle_count"), path, "particle_count", 0);
  particle_size = pairOf(need(data, path, "particle_size"), path, "particle_size");

  for (const char* key : {"on_create_particle", "on_update_particle"}) {
    const Value* v = data.find(key);
    if (!v || v->isNone()) continue;
    if (!v->isText()) bad(path, std::string("'") + key + "' must be script text");
    bool create = std::string(key) == "on_create_particle";
    (create ? on_create_particle_code : on_update_particle_code) = v->asText();
    (create ? on_create_particle : on_update_particle) = compileParticleSnippet(v->asText());
  }
  // A default py::object holds a null pointer, for which is_none() is false. Setting None makes
  // the later checks skip a snippet that was not given.
  if (on_create_particle.ptr() == nullptr) on_create_particle = py::none();
  if (on_update_particle.ptr() == nullptr) on_update_particle = py::none();

  system_set_kwargs.clear();
  for (const char* name : LIST_SETTINGS) {
    std::string key = std::string("particle_") + name;
    if (const Value* v = data.find(key); v && !v->isNone())
      system_set_kwargs.push_back(listSetting(name, *v, path, key, std::string(name) == "colour_overlay" ? 4 : 2));
  }
  for (const char* name : NUMBER_SETTINGS) {
    std::string key = std::string("particle_") + name;
    if (const Value* v = data.find(key); v && !v->isNone())
      system_set_kwargs.push_back({name, false, {numberOrRange(*v, path, key)}});
  }
  // This key has no "particle_" prefix, and its value is stored under "origin", the name
  // applySettings() looks for.
  if (const Value* v = data.find("image_origin"); v && !v->isNone())
    system_set_kwargs.push_back(listSetting("origin", *v, path, "image_origin", 2));

  blank_vbo.assign(size_t(VERT_LEN * PARTICLE_VERTS) * size_t(count), 0.0f);
  particles.clear();
  for (int64_t i = 0; i < count; ++i) {
    auto p = std::make_shared<Particle>();
    p->system = weak_from_this();
    p->index = int(i);
    p->width = particle_size[0];
    p->height = particle_size[1];
    p->on_update = on_update_particle;
    applySettings(*p);
    // Starting at minus start_time makes the age reach 0 when the particle is due: with a start of
    // 2 it begins at -2.
    p->age = -p->start_time;
    particles.push_back(p);
    // Runs after the settings and the age are in place, so the snippet can read them and its
    // changes are kept.
    if (!on_create_particle.is_none()) runParticleCode(*p, on_create_particle);
  }
  // The first vertex list comes from one default step of every particle.
  for (auto& p : particles) p->update();
  vertex_data = allVertices();
}

void ParticleSystem::applySettings(Particle& p) {
  p.uvs = getParticleUV(0);
  // Only settings present in the file are written; other members keep what they had. An origin is
  // given in the units of particle_size and stored as a fraction, so 16 with a size of 32 becomes
  // 0.5.
  for (const ParticleSetting& s : system_set_kwargs) {
    bool whole = s.name == "start_frame";
    // The first part is drawn here for every setting, and the braced lists below draw the rest
    // from left to right. Only start_frame asks for a whole number, since it picks a frame.
    double n = s.parts.empty() ? 0.0 : s.parts[0].draw(rng_, whole);
    if (s.name == "base_pos") p.base_pos = {n, s.parts[1].draw(rng_, false)};
    else if (s.name == "vector") p.vector = {n, s.parts[1].draw(rng_, false)};
    else if (s.name == "colour_overlay")
      p.colour_overlay = {n, s.parts[1].draw(rng_, false), s.parts[2].draw(rng_, false),
                          s.parts[3].draw(rng_, false)};
    else if (s.name == "origin")
      p.origin = {n / particle_size[0], s.parts[1].draw(rng_, false) / particle_size[1]};
    else if (s.name == "set_rotation") p.set_rotation = n;
    else if (s.name == "rotation_per_second") p.rotation_per_second = n;
    else if (s.name == "start_time") p.start_time = n;
    else if (s.name == "max_lifetime") p.max_lifetime = n;
    else if (s.name == "start_frame") p.uvs = getParticleUV(int64_t(n));
    else if (s.name == "hidden") p.hidden = n != 0.0;
    else if (s.name == "alpha") p.alpha = n;
    else if (s.name == "colour_overlay_mode") p.colour_overlay_mode = n;
    else if (s.name == "scale") p.start_scale = p.scale = n;
  }
}

std::array<double, 4> ParticleSystem::getParticleUV(int64_t frame_id) const {
  // Frames outside the sheet are held at its ends: with 8 frames, 9 becomes 7 and -1 becomes 0.
  if (frame_id >= image_max_frames) frame_id = image_max_frames - 1;
  if (frame_id < 0) frame_id = 0;
  // Frames count along a row first. In a sheet of 4 columns and 2 rows, frame 5 is column 1, row
  // 1, which gives the corners 0.25, 0.5 and 0.5, 1.0.
  int64_t col = frame_id % image_split[0], row = frame_id / image_split[0];
  double u = double(col) / double(image_split[0]), v = double(row) / double(image_split[1]);
  return {u, v, u + image_frame_normalised[0], v + image_frame_normalised[1]};
}

void ParticleSystem::runParticleCode(Particle& particle, const py::object& code, const std::string* source) {
  if (code.is_none()) return;
  // The fixed names are gathered once; each run gets its own copy to change.
  if (!snippet_names_) {
    py::dict base = helperModuleNames();
    base["math"] = py::module_::import("math");
    base["random"] = py::module_::import("random");
    base["__builtins__"] = py::module_::import("builtins");
    snippet_names_ = base;
  }
  py::dict names = snippet_names_.attr("copy")();
  // shared_from_this() requires a particle owned by a shared pointer, as load() makes them. These
  // names are set after the copy, so they replace helpers with the same name.
  names["particle"] = py::cast(particle.shared_from_this());
  names["time"] = time;
  try {
    py::module_::import("builtins").attr("exec")(code, names);
  } catch (py::error_already_set& e) {
    // Without a source text, the code object itself tells which snippet failed. Code other than
    // the create snippet is reported with the update text, so callers running their own code
    // should pass source.
    reportScriptError(source                       ? *source
                      : code.is(on_create_particle) ? on_create_particle_code
                                                    : on_update_particle_code,
                      e);
  }
}

std::vector<float> ParticleSystem::allVertices() const {
  std::vector<float> out;
  out.reserve(blank_vbo.size());
  for (const auto& p : particles) {
    std::vector<float> v = p->vertices();
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// Does nothing without a renderer or after deletion. vertex_data keeps the current list, and
// attachRenderer() sends it later.
void ParticleSystem::pushVertices() {
  if (renderer && !deleted) renderer->setVertices(vertex_data);
}

void ParticleSystem::pushUniform(const std::string& name, const std::vector<float>& v) {
  if (renderer && !deleted) renderer->setFloat(name, v);
}

// Brings a new renderer up to date with everything pushed before it was there. The setters called
// without a value send the stored one, and the camera matrix is left out until one has been set.
void ParticleSystem::attachRenderer(std::shared_ptr<ParticleRenderer> r) {
  renderer = std::move(r);
  pushVertices();
  pushUniform("time", {float(time)});
  setPosition();
  setScale();
  pushUniform("depth", {float(depth.value_or(-1.0))});
  if (!camera_matrix.empty()) pushUniform("camera_matrix", camera_matrix);
}

void ParticleSystem::update(double frame_delta) {
  if (paused || deleted) return;
  time += frame_delta;
  pushUniform("time", {float(time)});
  // The test is strict, so a frame that lands exactly on duration is still shown.
  if (time > duration) {
    if (delete_on_complete) {
      // The renderer is destroyed before the flag is set; from then on the deleted flag keeps the
      // pushes and draw() away from it.
      if (renderer) renderer->destroy();
      deleted = true;
    } else {
      // Pausing makes later calls return at the top, so the completion action is not started again
      // on every frame.
      paused = true;
      // In an all-zero list max_lifetime is 0, so the shader treats each vertex as expired and
      // nothing stays on screen.
      vertex_data = blank_vbo;
      pushVertices();
    }
    // Started after the flags and the vertex list are settled, so the action meets a system that
    // is already finished.
    if (!on_complete.isNone()) async::doAsyncAction(on_complete);
    return;
  }
  // The clock has already moved, so update snippets see the new time. The list is rebuilt only
  // after all of them have run, which lets their changes appear in this frame.
  for (auto& p : particles) p->update(frame_delta);
  vertex_data = allVertices();
  pushVertices();
}

void ParticleSystem::draw() {
  if (!deleted && renderer) renderer->draw();
}

void ParticleSystem::reset() {
  // Set first, because create snippets run below and read the clock. The paused flag keeps its
  // value.
  time = 0.0;
  for (auto& p : particles) {
    p->uvs = getParticleUV(0);
    p->origin = {0.5, 0.5};
    applySettings(*p);
    p->age = -p->start_time;
    if (!on_create_particle.is_none()) runParticleCode(*p, on_create_particle);
  }
  // A deleted system still gets fresh particle values, but nothing is sent to its destroyed
  // renderer.
  if (deleted) return;
  pushUniform("time", {float(time)});
  vertex_data = allVertices();
  pushVertices();
}

void ParticleSystem::setPosition(const std::optional<std::array<double, 3>>& p) {
  if (p) position = *p;
  pushUniform("system_position", {float(position[0]), float(position[1]), float(position[2])});
}

void ParticleSystem::setScale(const std::optional<double>& s) {
  if (s) scale = *s;
  pushUniform("system_scale", {float(scale)});
}

void ParticleSystem::setDepth(const std::optional<double>& d) {
  if (d) depth = d;
  G().log("setDepth", depth ? Value(*depth) : Value());
  pushUniform("depth", {float(depth.value_or(-1.0))});
}

void ParticleSystem::setCameraMatrix(const std::vector<double>& m) {
  // The shader uniform is a 4 by 4 matrix, so any other count is refused before the stored matrix
  // is touched.
  if (m.size() != 16) throw std::invalid_argument("setCameraMatrix needs 16 numbers");
  camera_matrix.assign(m.begin(), m.end());
  pushUniform("camera_matrix", camera_matrix);
}

}  // namespace vantle

namespace vantle {

// Corners are scaled, rotated, then moved by base position and vector; system_scale comes after
// that, so it stretches distances as well as sizes. system_position is added after the camera
// matrix and is not turned by it. Rotation counts in full turns, so 0.25 is a quarter turn. A
// hidden, unborn or expired particle puts all its corners on one point, which leaves no area to
// draw.
const char* const PARTICLE_VERTEX_SOURCE = R"(#version 120
attribute vec2 vertex_coords;
attribute vec2 tex_coords;
attribute vec2 base_position;
attribute float particle_scale;
attribute vec2 move_vector;
attribute float set_rotation;
attribute float rotations_per_second;
attribute float start_time;
attribute float max_lifetime;
attribute float hidden;
attribute float alpha;
attribute vec4 colour_overlay;
attribute float colour_overlay_mode;
attribute float index;
uniform float time;
uniform float system_scale;
uniform vec3 system_position;
uniform mat4 camera_matrix;
varying vec2 v_uv;
varying float v_alpha;
varying vec4 v_overlay;
varying float v_mode;
varying float v_index;
void main() {
  float age = time - start_time;
  v_uv = tex_coords;
  v_overlay = colour_overlay;
  v_mode = colour_overlay_mode;
  v_index = index;
  if (hidden > 0.0 || age < 0.0 || age >= max_lifetime) {
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
    v_alpha = 0.0;
    return;
  }
  v_alpha = alpha;
  vec4 p = vec4(vertex_coords, 0.0, 1.0) * vec4(particle_scale, particle_scale, 1.0, 1.0);
  float angle = 6.283185307179586 * (set_rotation + rotations_per_second * time);
  float c = cos(angle);
  float s = sin(angle);
  p = vec4(p.x * c - p.y * s, p.x * s + p.y * c, p.z, p.w);
  p += vec4(base_position, 0.0, 0.0);
  p += vec4(move_vector * time, 0.0, 0.0);
  p *= vec4(system_scale, system_scale, 1.0, 1.0);
  p = p * camera_matrix;
  p += vec4(system_position, 0.0);
  gl_Position = gl_ModelViewProjectionMatrix * p;
}
)";

const char* const PARTICLE_FRAGMENT_SOURCE = R"(#version 120
uniform sampler2D texture;
uniform float depth;
varying vec2 v_uv;
varying float v_alpha;
varying vec4 v_overlay;
varying float v_mode;
varying float v_index;
void main() {
  vec4 t = texture2D(texture, v_uv);
  if (t.a == 0.0) discard;
  vec3 colour = t.rgb;
  if (v_mode == 0.0) colour = mix(t.rgb, v_overlay.rgb, v_overlay.a);
  else if (v_mode == 1.0) colour = mix(t.rgb, 1.0 - (1.0 - t.rgb) * (1.0 - v_overlay.rgb), v_overlay.a);
  else if (v_mode == 2.0) colour = mix(t.rgb, t.rgb * v_overlay.rgb, v_overlay.a);
  float a = t.a * v_alpha;
  if (a == 0.0) discard;
  gl_FragColor = vec4(colour, a);
  if (depth > 0.0) gl_FragDepth = max(0.0, depth + v_index * 0.000001);
  else gl_FragDepth = gl_FragCoord.z;
}
)";

}  // namespace vantle
