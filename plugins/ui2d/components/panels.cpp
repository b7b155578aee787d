/*
 * Draws a breathing creature picture and a scripted sprite-sheet effect as elements of the 2D
 * interface. For both, create makes the object under a shared pointer, then build takes the
 * options, loads the picture and fills the shaders; the element setters store a value and push it
 * to those shaders. Drawing advances by frames, not by elapsed time. The creature blends between
 * key frames, while the effect runs its script's onframe callback, draws its particles one by one
 * through a single shared shader and destroys itself once its frames run out or no particle is
 * visible.
 */
#include "plugins/ui2d/components/panels.h"

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engineassets/bindings/async_py.h"
#include "engineassets/bindings/py_state.h"
#include "engineassets/data/helper.h"
#include "engineassets/sdl/backend_image.h"
#include "engineassets/gl/shader.h"
#include "plugins/ui2d/components/ui.h"
#include "plugins/ui2d/components/ui_draw.h"

namespace py = pybind11;

namespace vantle::ui2d {

// ---- key frames ------------------------------------------------------------------

Transform transform(double x, double y, double w, double h, double rot, double visible) {
  return {x, y, w, h, rot, visible};
}

// Blends linearly: a width going from 1 to 0.9 gives 0.95 at t 0.5. Equal components skip the sum
// and come back bit for bit, free of the rounding it could bring.
Transform mix(const Transform& a, const Transform& b, double t) {
  Transform out;
  for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] == b[i] ? a[i] : a[i] * (1 - t) + b[i] * t;
  return out;
}

// Counts calls and takes 60 of them as a second, so a 500 ms key lasts 30 calls at speed 1 and 15
// at speed 2. Without key frames the result is empty and the clock stands still.
std::vector<Transform> TitanAnimation::step() {
  if (anim_data.empty()) return {};
  current_anim_frame += 1;
  // max_anim_frames starts at 0, so the very first call already moves on: with two keys it goes to
  // key 1, makes key 0 the next one and takes over the length of key 1.
  if (current_anim_frame >= speedAdjustedMaxFrames()) {
    current_anim_key = (current_anim_key + 1) % anim_data.size();
    current_anim_frame = 0;
    next_anim_key = (current_anim_key + 1) % anim_data.size();
    max_anim_frames = anim_data[current_anim_key].duration_ms / 1000.0 * 60.0;
  }
  const auto& a = anim_data[current_anim_key].cells;
  const auto& b = anim_data[next_anim_key].cells;
  // Read again because the key, and with it the length, may just have changed. A key of 0 ms gives
  // limit 0, and t then stays 0 instead of dividing by zero.
  double limit = speedAdjustedMaxFrames();
  double t = limit > 0 ? current_anim_frame / limit : 0;
  std::vector<Transform> out;
  // A cell that the next key lacks keeps its current transform unblended.
  for (size_t i = 0; i < a.size(); ++i) out.push_back(i < b.size() ? mix(a[i], b[i], t) : a[i]);
  return out;
}

// Speed 0 is the mark of a pause that Titan::draw tests; the old speed is put aside for resume.
void TitanAnimation::pause() {
  prev_speed = speed;
  speed = 0;
}

// Without an earlier pause there is no saved speed, and the animation then runs at 1.
void TitanAnimation::resume() { speed = prev_speed.value_or(1); }

// ---- Titan -------------------------------------------------------------------------

std::shared_ptr<Titan> Titan::create(const std::shared_ptr<UIElement>& parent, UI* ui, TitanOptions o) {
  auto t = std::make_shared<Titan>();
  t->build(parent, ui, std::move(o));
  return t;
}

// An empty result means there is no interface or engine to ask for the folder; build treats it
// like a missing picture.
std::string Titan::imagePath() const {
  if (!ui || !ui->vantle) return "";
  return ui->vantle->engine_folder_path({"plugins", "titanbattle", "img", side, gender, variant, titan_id + ".png"});
}

// The order matters: imagePath reads the id, side, gender and variant, the picture's size decides
// the cell, and buildShaders needs both picture and cell. setPos and setScale follow because they
// write into the shaders just made.
void Titan::build(const std::shared_ptr<UIElement>& parent_el, UI* ui_, TitanOptions o) {
  ui = ui_;
  titan_id = o.titan_id;
  start_scale = o.scale;
  variant = o.variant;
  gender = o.gender;
  side = o.side;
  ElementOptions b = o.base;
  construct(parent_el, ui, b);
  std::string path = imagePath();
  std::error_code ec;
  // A non-empty path implies that ui is set, so loadImage can be called on it. With the error code
  // argument, a failed file check counts as a missing picture instead of throwing.
  if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
    texture = ui->loadImage(path);
  } else {
    G().error("Titan picture not found:", path);
  }
  double w = texture ? double(texture->width) : 0, h = texture ? double(texture->height) : 0;
  // One cell covers the whole picture, with its origin at the middle of the lower edge: 200 by 300
  // pixels give the origin (100, 300). Without a picture no shader is made and draw shows nothing.
  cells = {{0, 0, w, h, w / 2, h, 0, 0}};
  if (texture) buildShaders();
  setPos();
  setScale();
  // Two keys of 500 ms alternate between stretched (0.9 wide, 1.2 high) and rest, so a full breath
  // takes 60 draws at speed 1. Each key holds one transform per cell, and a shader without a
  // transform is not drawn.
  anim.anim_data = {{500, {transform(0, 0, 0.9, 1.2)}}, {500, {transform()}}};
  onCreate();
}

// Makes one shader per cell, in cell order. draw relies on that order when it pairs shaders with
// the transforms from step by index.
void Titan::buildShaders() {
  shaders.clear();
  for (const auto& c : cells) {
    const double w = c[2], h = c[3], ox = c[4] + c[6], oy = c[5] + c[7];
    std::vector<float> v;
    // The quad reaches from -h up to 0 in y, so its lower edge stands on the element position and
    // a larger height factor stretches the picture upwards only.
    const double quad[6][4] = {{-w / 2, -h, 0, 1}, {w / 2, -h, 1, 1}, {-w / 2, 0, 0, 0},
                               {w / 2, -h, 1, 1},  {w / 2, 0, 1, 0},  {-w / 2, 0, 0, 0}};
    // Each vertex takes six floats: position, texture coordinate, origin. The attribute list given
    // to createAttribs has the same order, and the two must change together.
    for (const auto& q : quad)
      for (double f : {q[0] + c[6], q[1] + c[7], q[2], q[3], ox, oy}) v.push_back(float(f));
    auto s = AShader::create();
    s->makeShader("#version 120\n"
                  "uniform float xpos, ypos, width, height, rotation;\n"
                  "uniform float titan_x, titan_y, titan_z, titan_w, titan_h;\n"
                  "attribute vec2 position;\n"
                  "attribute vec2 texcoord;\n"
                  "attribute vec2 origin;\n"
                  "varying vec2 v_tex;\n"
                  "void main() {\n"
                  "    v_tex = texcoord;\n"
                  "    vec2 p = position * vec2(width, height) - origin;\n"
                  "    p.x = p.x * cos(rotation);\n"  // about the vertical axis: y stays
                  "    p = p + origin + vec2(xpos, ypos);\n"
                  "    p = p * vec2(titan_w, titan_h) + vec2(titan_x, titan_y);\n"
                  "    gl_Position = gl_ModelViewProjectionMatrix * vec4(p, titan_z / 10.0, 1.0);\n"
                  "}\n",
                  draw::fragmentHeader() +
                      "uniform sampler2D texture;\n"
                      "uniform float alpha;\n"
                      "uniform int hide;\n"
                      "uniform vec4 overlay;\n"
                      "varying vec2 v_tex;\n"
                      "void main() {\n" +
                      UIElement::shaderMaskMain() +
                      "    vec4 t = texture2D(texture, v_tex);\n"
                      "    if (hide == 1 || t.a == 0.0) discard;\n"
                      "    vec4 c = mix(t, vec4(overlay.rgb, 1.0), overlay.a);\n"
                      "    c.a = t.a * alpha;\n"
                      "    if (c.a == 0.0) discard;\n"
                      "    gl_FragColor = c;\n"
                      "}\n");
    s->createAttribs({{"position", {2, GL_FLOAT}}, {"texcoord", {2, GL_FLOAT}}, {"origin", {2, GL_FLOAT}}},
                     {"position", "texcoord", "origin"});
    draw::UniformTable u;
    for (const char* f : {"xpos", "ypos", "width", "height", "rotation", "titan_x", "titan_y", "titan_z", "titan_w",
                          "titan_h", "alpha"})
      u.push_back({f, {1, GL_FLOAT}});
    u.push_back({"overlay", {4, GL_FLOAT}});
    u.push_back({"hide", {1, GL_INT}});
    u.push_back({"texture", {1, GL_INT}});
    s->createUniforms(UIElement::withMaskUniforms(u));
    s->setUniform("mask", std::vector<double>{0, 0, 0, 0});
    // GL starts uniforms at 0, which would collapse the quad to a point and discard each pixel as
    // transparent, so the factors begin at 1.
    for (const char* one : {"width", "height", "alpha", "titan_w", "titan_h"}) s->setUniform(one, 1.0);
    s->setUniform("overlay", std::vector<double>(colour.begin(), colour.end()));
    s->setUniform("hide", int64_t(0));
    // t = 1 at the picture's top edge: rows from the bottom.
    s->makeTexture(texture->stringBuffer(Y_UP), int(texture->width), int(texture->height), "texture");
    s->setTexture("texture", "texture");
    s->setVBO(VertexList(v));
    shaders.push_back(s);
  }
  // The first cell's shader is also the element's own shader. It therefore has two holders, which
  // destroy takes into account.
  shader = shaders.empty() ? nullptr : shaders[0];
  setMaskUniforms(mask_area);
}

void Titan::setPos() {
  auto p = getPos();
  for (const auto& s : shaders) {
    s->setUniform("titan_x", p[0]);
    s->setUniform("titan_y", p[1]);
    s->setUniform("titan_z", p[2]);
  }
}

// The tweened factors multiply the starting scale: a start of 0.5 with scale_w 1.2 gives 0.6. A
// tween back to 1 thus returns to the size given at creation.
void Titan::setScale() {
  for (const auto& s : shaders) {
    s->setUniform("titan_w", start_scale * scale_w);
    s->setUniform("titan_h", start_scale * scale_h);
  }
}

// The base class comes first, because setAlpha reads the stored opacity.
void Titan::setOpacity(double o) {
  UIElement::setOpacity(o);
  setAlpha();
}

// Opacity is a percentage and the shader wants a fraction: 50 becomes 0.5.
void Titan::setAlpha() {
  for (const auto& s : shaders) s->setUniform("alpha", opacity / 100.0);
}

// Three components change the colour and keep the overlay strength, four or more set the strength
// too, and fewer than three change nothing. Strength 0 shows the picture as it is; 1 paints it
// wholly in the overlay colour but keeps its alpha.
void Titan::setColour(const std::vector<double>& c) {
  if (c.size() == 3) colour = {c[0], c[1], c[2], colour[3]};
  else if (c.size() >= 4) colour = {c[0], c[1], c[2], c[3]};
  for (const auto& s : shaders) s->setUniform("overlay", std::vector<double>(colour.begin(), colour.end()));
}

// Height and width are factors on the starting scale, not pixels, the same unit that setHeight and
// setWidth take, so a tween can read its start here and write back through them. A side set to
// auto reads as 0.
std::optional<double> Titan::getTweenable(const std::string& n) const {
  if (n == "height") return scale_h;
  if (n == "width") return scale_w;
  if (n == "opacity") return opacity;
  if (n == "left") return left.isAuto() ? 0 : left.value;
  if (n == "top") return top.isAuto() ? 0 : top.value;
  if (n == "bottom") return bottom.isAuto() ? 0 : bottom.value;
  if (n == "colouropacity") return double(colour[3]);
  return std::nullopt;
}

void Titan::setHeight(double v) {
  scale_h = v;
  setScale();
}
void Titan::setWidth(double v) {
  scale_w = v;
  setScale();
}
void Titan::setLeft(double v) {
  left = v;
  setPos();
}
void Titan::setTop(double v) {
  top = v;
  setPos();
}
void Titan::setBottom(double v) {
  bottom = v;
  setPos();
}
void Titan::setColourOpacity(double v) { setColour({colour[0], colour[1], colour[2], v}); }

void Titan::draw() {
  // A paused panel (speed 0) skips its drawing step entirely.
  if (hidden || anim.speed == 0) return;
  // Called once per drawn frame, so hiding the element stops its clock and showing it again goes
  // on from the same pose.
  auto tr = anim.step();
  for (size_t i = 0; i < shaders.size() && i < tr.size(); ++i) {
    auto& s = *shaders[i];
    s.setUniform("xpos", tr[i][0]);
    s.setUniform("ypos", tr[i][1]);
    s.setUniform("width", tr[i][2]);
    s.setUniform("height", tr[i][3]);
    s.setUniform("rotation", tr[i][4]);
    s.setUniform("hide", int64_t(0));
    s.draw();
  }
}

// The first shader is skipped here and left to UIElement::destroy, which would otherwise meet a
// shader that is already deleted.
void Titan::destroy(bool ignore_parent) {
  for (const auto& s : shaders)
    if (s != shader) s->deleteShader();
  shaders.clear();
  UIElement::destroy(ignore_parent);
}

// ---- particles ------------------------------------------------------------------------

void Particle::setImage(int64_t n) {
  // Cells are numbered row by row: with 4 columns, cell 5 is column 1, row 1. The lower limit of 1
  // avoids a division by zero.
  int64_t cols = emitter ? emitter->cols : 1;
  setImage(n % std::max<int64_t>(1, cols), n / std::max<int64_t>(1, cols));
}

void Particle::setImage(int64_t c, int64_t r) {
  int64_t cols = emitter ? emitter->cols : 1, rows = emitter ? emitter->rows : 1;
  // A cell outside the sheet, negative numbers included, leaves the previous picture in place.
  if (c < 0 || r < 0 || c >= cols || r >= rows) return;
  col = c;
  row = r;
  // The cell's corner as a fraction of the sheet, which the shader adds to the texture coordinate:
  // column 1 of 4 gives 0.25.
  normaled_col = double(c) / double(cols);
  normaled_row = double(r) / double(rows);
}

// A missing argument keeps that coordinate. z is stored in thousandths, so 500 becomes a depth of
// 0.5.
void Particle::setPos(std::optional<double> nx, std::optional<double> ny, std::optional<double> z) {
  if (nx) x = *nx;
  if (ny) y = *ny;
  if (z) depth = *z / 1000.0;
}

void Particle::move(double dx, double dy, double dz) {
  x += dx;
  y += dy;
  depth += dz;
}

// fmod keeps the sign: 450 degrees turn into 90, and -90 stays -90 before the change to radians.
void Particle::setRotation(double degrees) { rotation = std::fmod(degrees, 360.0) * M_PI / 180.0; }
// Only the added angle is reduced; the running sum may grow past a full turn, which sine and
// cosine accept.
void Particle::rotate(double degrees) { rotation += std::fmod(degrees, 360.0) * M_PI / 180.0; }

void Particle::setScales(std::optional<double> w, std::optional<double> h) {
  if (w) scale_width = *w;
  if (h) scale_height = *h;
}
void Particle::setScale(double both) { scale_width = scale_height = both; }
// Multiplies the present scale, unlike setScale, which replaces it. Without h, w applies to both
// directions, so resize(2) doubles the particle.
void Particle::resize(double w, std::optional<double> h) {
  scale_width *= w;
  scale_height *= h.value_or(w);
}
// Values above 1 are cut to 1; there is no lower limit.
void Particle::setAlpha(double a) { alpha = std::min(1.0, a); }

void Particle::draw() {
  if (!emitter || !emitter->shader || !visible) return;
  // All particles of a system share this shader, so each one must write its full set of values
  // just before its own draw, or it would appear with those of the particle before it.
  auto& s = *emitter->shader;
  s.setUniform("xpos", x);
  s.setUniform("ypos", y);
  s.setUniform("depth", depth);
  // Combines the particle's own alpha with the system's opacity: 0.5 at 50 percent gives 0.25.
  s.setUniform("alpha", alpha * emitter->opacity / 100.0);
  s.setUniform("hide", int64_t(visible ? 0 : 1));
  s.setUniform("scale_width", scale_width);
  s.setUniform("scale_height", scale_height);
  s.setUniform("rotation", rotation);
  s.setUniform("normaled_col", normaled_col);
  s.setUniform("normaled_row", normaled_row);
  s.draw();
}

std::shared_ptr<ParticleSystem> ParticleSystem::create(const std::shared_ptr<UIElement>& parent, UI* ui,
                                                       ParticleSystemOptions o) {
  // build needs an object already owned by a shared pointer: adoptFields looks itself up through
  // weak_from_this, which finds nothing inside a constructor.
  auto p = std::make_shared<ParticleSystem>();
  p->build(parent, ui, std::move(o));
  return p;
}

// An explicit interface folder wins over the project's own. Backslashes become slashes, so
// fx\sparks and fx/sparks both lead to particles/fx/sparks.py.
std::string ParticleSystem::descriptionPath() const {
  std::string rel = system;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  std::filesystem::path folder = plugin_ui_folder_path ? std::filesystem::path(*plugin_ui_folder_path) / "particles"
                                                       : std::filesystem::path(ui ? ui->plugin_project_folder_path({"particles"}) : "");
  return (folder / (rel + ".py")).string();
}

void ParticleSystem::build(const std::shared_ptr<UIElement>& parent_el, UI* ui_, ParticleSystemOptions o) {
  // draw does nothing until ready is set at the end, so a half-built system is never shown or
  // counted as finished.
  ready = false;
  ElementOptions b = o.base;
  b.width = 0;
  b.height = 0;
  construct(parent_el, ui_, b);
  scale = o.scale;
  oncomplete = o.oncomplete;
  queue = o.queue;
  frame = 0;
  system = o.system;
  plugin_ui_folder_path = o.plugin_ui_folder_path;
  args = o.args;
  // Must run first: the shader needs the texture with its rows and cols, and the particles need
  // their count and the same grid. After a failure the particle list stays empty, so the first
  // draw that is not skipped completes the system.
  loadSystem();
  if (texture) buildShader();
  buildParticles();
  maxframes = duration;
  ready = true;
  onCreate();
}

// Every entry the description returned becomes an attribute of the system,
// so onframe code reads self.vx; the entries the engine itself keeps (rows,
// duration, image, ...) are already in their fields and stay bound to them.
void ParticleSystem::adoptFields(const py::dict& d) {
  // Looks up the script object of this system. If nothing owns the system through a shared
  // pointer, or the object cannot take attributes, the entries stay reachable through fields
  // alone.
  py::object self;
  if (auto sp = weak_from_this().lock()) self = py::cast(sp);
  if (!self || !py::hasattr(self, "__dict__")) return;
  // A system built from C++ keeps its script object too, or the attributes
  // would go with the first wrapper.
  if (!script_object) script_object = std::make_shared<vantle::bindings::PyRef>(self);
  py::object type = py::type::of(self);
  for (auto [k, v] : d) {
    if (!py::isinstance<py::str>(k)) continue;
    const std::string key = py::str(k);
    // Names that the class already has are left alone, so a description entry cannot cover up a
    // bound field or method.
    if (py::hasattr(type, key.c_str())) continue;
    self.attr(key.c_str()) = v;
  }
}

// Runs the description script and copies its answer into the fields. Python is called without
// taking the interpreter lock here, so the caller must hold it.
void ParticleSystem::loadSystem() {
  const std::string path = descriptionPath();
  // Zeroing the count here also undoes a value read before a later step failed, so a broken
  // description never yields particles.
  auto fail = [&](const std::string& why) {
    G().error("Particle description " + path + ":", why);
    broken = true;
    particlecount = 0;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("not found");
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    // Each load gets a fresh namespace, so names from one description do not reach the next.
    py::dict ns;
    ns["__builtins__"] = py::module_::import("builtins");
    ns["__file__"] = path;
    py::exec("from vantle import *", ns);
    // Compiling with the path lets Python tracebacks name the script file and its line.
    py::module_::import("builtins").attr("exec")(py::module_::import("builtins").attr("compile")(ss.str(), path, "exec"), ns);
    if (!ns.contains("particlesystem")) return fail("it defines no function particlesystem(args)");
    py::list a;
    for (const auto& v : args) a.append(vantle::bindings::asyncToPy(v));
    py::object table = ns["particlesystem"](a);
    if (!py::isinstance<py::dict>(table)) return fail("particlesystem(args) must return a dict of fields");
    py::dict d = table;
    // These three have no usable default; the other entries are optional and keep the field's
    // initial value.
    for (const char* key : {"image", "particlecount", "duration"})
      if (!d.contains(key)) return fail(std::string("the returned fields lack \"") + key + "\"");
    fields = std::make_shared<vantle::bindings::PyRef>(d);
    adoptFields(d);
    image = py::str(d["image"]);
    particlecount = d["particlecount"].cast<int64_t>();
    duration = d["duration"].cast<int64_t>();
    // At least one row and one column, because the cell size and the texture fractions divide by
    // them.
    if (d.contains("rows")) rows = std::max<int64_t>(1, d["rows"].cast<int64_t>());
    if (d.contains("cols")) cols = std::max<int64_t>(1, d["cols"].cast<int64_t>());
    if (d.contains("onframe")) onframe = vantle::bindings::asyncFromPy(d["onframe"]);
    if (d.contains("speed")) speed = d["speed"].cast<double>();
    if (d.contains("max_anim_frames")) max_anim_frames = d["max_anim_frames"].cast<double>();
    // The image is looked up beside the script, not in the particles folder: fx/sparks.py with
    // "dot.png" means fx/dot.png.
    std::string img = (std::filesystem::path(path).parent_path() / image).string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(img, ec)) return fail("its image " + img + " is missing");
    texture = ui ? ui->loadImage(img) : nullptr;
  } catch (py::error_already_set& e) {
    fail(e.what());
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

void ParticleSystem::buildParticles() {
  particles.clear();
  const int depth_level = int(getDepth());
  for (int64_t i = 0; i < particlecount; ++i) {
    auto p = std::make_shared<Particle>();
    // Set before setImage, which reads the sheet's grid from the emitter.
    p->emitter = this;
    p->id = i;
    // Spreads the particles in depth so that no two start at the same one. The gap shrinks tenfold
    // per level: at level 2, particle 3 gets 0.3; at level 3, 0.03.
    p->depth = double(i) * std::pow(10.0, -(double(depth_level) - 1));
    p->setImage(0);
    particles.push_back(p);
  }
}

void ParticleSystem::buildShader() {
  // The size of one cell: a sheet of 256 by 128 pixels with 4 columns and 2 rows gives 64 by 64.
  // The quad is centred on 0, so particles turn and scale about their middle.
  const double w = double(texture->width) / double(cols), h = double(texture->height) / double(rows);
  std::vector<float> v;
  const double quad[6][4] = {{-w / 2, -h / 2, 0, 1}, {w / 2, -h / 2, 1, 1}, {-w / 2, h / 2, 0, 0},
                             {w / 2, -h / 2, 1, 1},  {w / 2, h / 2, 1, 0},  {-w / 2, h / 2, 0, 0}};
  for (const auto& q : quad)
    for (double f : q) v.push_back(float(f));
  shader = AShader::create("particles_" + id);
  shader->makeShader("#version 120\n"
                     "uniform float xpos, ypos, depth, scale_width, scale_height, rotation;\n"
                     "uniform float emitter_x, emitter_y, emitter_z, emitter_scale;\n"
                     "uniform float normaled_col, normaled_row, single_col, single_row;\n"
                     "attribute vec2 position;\n"
                     "attribute vec2 texcoord;\n"
                     "varying vec2 v_tex;\n"
                     "void main() {\n"
                     // The quad's t is 1 at its top while the sheet's rows run
                     // downwards from t = 0: flip it within the cell.
                     "    v_tex = vec2(texcoord.x, 1.0 - texcoord.y) * vec2(single_col, single_row) + vec2(normaled_col, normaled_row);\n"
                     "    vec2 p = position * vec2(scale_width, scale_height);\n"
                     "    p = vec2(p.x * cos(rotation) - p.y * sin(rotation), p.x * sin(rotation) + p.y * cos(rotation));\n"
                     "    p = (p + vec2(xpos, ypos)) * emitter_scale + vec2(emitter_x, emitter_y);\n"
                     "    gl_Position = gl_ModelViewProjectionMatrix * vec4(p, emitter_z / 10.0 + depth / 1000.0, 1.0);\n"
                     "}\n",
                     draw::fragmentHeader() +
                         "uniform sampler2D texture;\n"
                         "uniform float alpha;\n"
                         "uniform int hide;\n"
                         "varying vec2 v_tex;\n"
                         "void main() {\n" +
                         UIElement::shaderMaskMain() +
                         "    vec4 t = texture2D(texture, v_tex);\n"
                         "    if (hide == 1 || t.a == 0.0) discard;\n"
                         "    t.a = t.a * alpha;\n"
                         "    if (t.a == 0.0) discard;\n"
                         "    gl_FragColor = t;\n"
                         "}\n");
  shader->createAttribs({{"position", {2, GL_FLOAT}}, {"texcoord", {2, GL_FLOAT}}}, {"position", "texcoord"});
  draw::UniformTable u;
  for (const char* f : {"xpos", "ypos", "depth", "scale_width", "scale_height", "rotation", "emitter_x", "emitter_y",
                        "emitter_z", "emitter_scale", "normaled_col", "normaled_row", "single_col", "single_row",
                        "alpha"})
    u.push_back({f, {1, GL_FLOAT}});
  u.push_back({"hide", {1, GL_INT}});
  u.push_back({"texture", {1, GL_INT}});
  shader->createUniforms(UIElement::withMaskUniforms(u));
  shader->setUniform("mask", std::vector<double>{0, 0, 0, 0});
  // The sheet's first row is its top: t grows downwards with the rows.
  shader->makeTexture(texture->stringBuffer(Y_DOWN), int(texture->width), int(texture->height), "texture");
  shader->setTexture("texture", "texture");
  shader->setVBO(VertexList(v));
  setEmitterData();
  setAlpha();
  setMaskUniforms(mask_area);
}

void ParticleSystem::setEmitterData() {
  // Position and scale may be set while there is no shader; buildShader calls this again once it
  // has one.
  if (!shader) return;
  auto p = getPos();
  shader->setUniform("emitter_x", p[0]);
  shader->setUniform("emitter_y", p[1]);
  shader->setUniform("emitter_z", p[2]);
  shader->setUniform("emitter_scale", scale);
  shader->setUniform("single_col", 1.0 / double(cols));
  shader->setUniform("single_row", 1.0 / double(rows));
}

void ParticleSystem::setPos() { setEmitterData(); }
void ParticleSystem::setScale() { setEmitterData(); }

void ParticleSystem::setOpacity(double o) {
  UIElement::setOpacity(o);
  setAlpha();
}

void ParticleSystem::setAlpha() {
  if (shader) shader->setUniform("alpha", opacity / 100.0);
}

void ParticleSystem::draw() {
  if (hidden || !ready || DELETED) return;
  // Also true for an empty list, which is how a broken description comes to its end.
  bool all_hidden = std::none_of(particles.begin(), particles.end(), [](const auto& p) { return p->visible; });
  // The comparison is strict: with duration 60, frames 0 to 60 are drawn and the next draw ends
  // the effect.
  if (frame > duration || all_hidden) {
    // Holds the system alive to the end of this branch, since oncomplete or destroy may drop the
    // last other reference.
    auto keep = shared_from_this();
    try {
      doCallback(oncomplete);
    } catch (const std::exception& e) {
      G().error("The oncomplete of particle system", id, "failed:", e.what());
    }
    // Reached even if oncomplete threw, so one failing callback does not stall the queue.
    if (queue && ui) ui->nextInQueue(*queue);
    destroy();
    return;
  }
  try {
    // Runs before the particles are drawn, so its changes show in the same frame.
    doCallback(onframe);
  } catch (const std::exception& e) {
    G().error("The onframe of particle system", id, "failed:", e.what());
    // Dropping the callback reports the error once instead of in each frame; the effect goes on
    // without it until its duration is over.
    onframe = {};
  }
  if (shader)
    for (const auto& p : std::vector(particles)) p->draw();
  ++frame;
}

}  // namespace vantle::ui2d
