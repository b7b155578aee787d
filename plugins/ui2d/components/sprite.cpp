/*
 * Draws pictures, and single cells of sprite sheets, as textured rectangles with scale, opacity,
 * tint and mask. Sprite::build finds the picture, settles the size and constructs the element
 * before it makes the vertices and the shader. The setters store their value and copy it to a
 * uniform if a shader exists, so they also work on a sprite that has no picture yet. SpriteMap
 * follows the same path with a grid of cells and a size cut down to one cell. Drawing goes through
 * draw, or through batchInto, which reads the uniforms back and copies them into a shared batch.
 */
#include "plugins/ui2d/components/sprite.h"

#include <stdexcept>

#include "engineassets/sdl/backend_image.h"
#include "engineassets/gl/shader.h"
#include "plugins/ui2d/components/ui.h"
#include "plugins/ui2d/components/ui_batch.h"
#include "plugins/ui2d/components/ui_draw.h"

namespace vantle::ui2d {

// The order is a contract with the fragment shader, which compares tint_mode with these positions:
// 0 leaves the colour alone, 1 is normal, 2 screen, 3 multiply.
const std::vector<std::optional<std::string>> TINT_MODES = {std::nullopt, "normal", "screen", "multiply"};

// Also serves as the validity check: an unknown name throws, while an empty mode is valid and
// gives 0.
int tintModeIndex(const std::optional<std::string>& mode) {
  for (size_t i = 0; i < TINT_MODES.size(); ++i)
    if (TINT_MODES[i] == mode) return int(i);
  throw std::invalid_argument("Unknown tint mode '" + mode.value_or("") + "' (use normal, screen or multiply)");
}

std::shared_ptr<Sprite> Sprite::create(const std::shared_ptr<UIElement>& parent, UI* ui, SpriteOptions opts) {
  auto s = std::make_shared<Sprite>();
  s->build(parent, ui, std::move(opts));
  // Called here and not in build, because SpriteMap::build runs Sprite::build first and makes this
  // call itself once its cell size is set.
  s->onCreate();
  return s;
}

// A function's result is used as it comes. A list of parts is joined below "sprites". Plain text
// is looked up there only if it has no slash: "tree.png" becomes sprites/tree.png in the project
// folder, while "a/tree.png" and an empty text are returned unchanged.
std::string Sprite::resolveImagePath(const SpriteImage& image) {
  if (auto* fn = std::get_if<std::function<std::string(Sprite&)>>(&image.source)) return (*fn)(*this);
  if (auto* parts = std::get_if<std::vector<std::string>>(&image.source)) {
    if (!ui) throw std::runtime_error("A sprite needs the UI manager to find its image");
    std::vector<std::string> all{"sprites"};
    all.insert(all.end(), parts->begin(), parts->end());
    return ui->plugin_project_folder_path(all);
  }
  const std::string& text = std::get<std::string>(image.source);
  if (text.empty() || text.find('/') != std::string::npos || text.find('\\') != std::string::npos) return text;
  if (!ui) throw std::runtime_error("A sprite needs the UI manager to find its image");
  return ui->plugin_project_folder_path({"sprites", text});
}

// Overwrites width and height with the picture's own size, so a caller that wants another size has
// to set it afterwards.
void Sprite::loadImage(const std::string& path) {
  if (!ui) throw std::runtime_error("A sprite needs the UI manager to load " + path);
  img = ui->loadImage(path);
  image_path = path;
  width = Dim(double(img->width));
  height = Dim(double(img->height));
}

void Sprite::build(const std::shared_ptr<UIElement>& parent_el, UI* ui_, SpriteOptions o) {
  // The "$" form may reach the UI manager through the half-built sprite.
  ui = ui_;
  std::string path = resolveImagePath(o.image);
  // The size is chosen in three steps, later ones winning: the base options, the picture's size,
  // then an explicit width or height that isn't auto. A 32 by 32 picture with only a width of 64
  // given becomes 64 by 32.
  Dim w = o.base.width, h = o.base.height;
  if (!path.empty()) {
    loadImage(path);
    w = width, h = height;
  }
  if (o.width && !o.width->isAuto()) w = *o.width;
  if (o.height && !o.height->isAuto()) h = *o.height;
  scale = o.scale.value_or(std::pair<double, double>{1, 1});
  tint_colour = o.tint_colour;
  tintModeIndex(o.tint_mode);  // refuse an unknown mode before anything is built
  tint_mode = o.tint_mode;
  o.base.width = w;
  o.base.height = h;
  construct(parent_el, ui_, o.base);
  if (img) {
    createVBO();
    createShader();
    finishShader();
  } else {
    // Without a picture there is no shader either. The sprite stays hidden until setImage brings
    // one.
    hide();
  }
}

void Sprite::createVBO() {
  float w = float(pixelWidth()), h = float(pixelHeight());
  // Two triangles, four floats a vertex (x, y, u, v), sharing the diagonal from bottom left to top
  // right. v is 0 at the top, which matches the row order the texture is uploaded in.
  vbo = {0, 0, 0, 0, 0, h, 0, 1, w, 0, 1, 0, w, 0, 1, 0, 0, h, 0, 1, w, h, 1, 1};
}

// The scale is applied before the position, so the sprite grows from its top left corner, which
// stays in place.
std::string Sprite::vertexSource() const {
  return draw::vertexHeader() +
         "uniform vec2 scale;\n"
         "attribute vec2 position;\n"
         "attribute vec2 texcoord;\n"
         "varying vec2 v_tex;\n"
         "void main() {\n"
         "    v_tex = texcoord;\n"
         "    gl_Position = uiPosition(position * scale);\n"
         "}\n";
}

// Both parameters let a subclass sample another part of the texture and declare the uniforms that
// needs. The tint's alpha is its strength and doesn't touch the picture's own alpha. For a channel
// of 0.5 and a tint of 0.5 at strength 0.5, screen gives 0.625 and multiply 0.375.
std::string Sprite::fragmentSource(const std::string& extra_uniforms, const std::string& texcoord_expr) const {
  return draw::fragmentHeader() + extra_uniforms +
         "uniform sampler2D texture;\n"
         "uniform float alpha;\n"
         "uniform vec4 tint_colour;\n"
         "uniform int tint_mode;\n"
         "varying vec2 v_tex;\n"
         "void main() {\n" +
         shaderMaskMain() +
         "    vec4 c = texture2D(texture, " + texcoord_expr + ");\n"
         "    vec3 t = tint_colour.rgb;\n"
         "    float k = tint_colour.a;\n"
         "    if (tint_mode == 1) c.rgb = mix(c.rgb, t, k);\n"
         "    else if (tint_mode == 2) c.rgb = mix(c.rgb, 1.0 - (1.0 - c.rgb) * (1.0 - t), k);\n"
         "    else if (tint_mode == 3) c.rgb = mix(c.rgb, t * c.rgb, k);\n"
         "    c.a *= alpha;\n"
         "    if (c.a == 0.0) discard;\n"
         "    gl_FragColor = c;\n"
         "}\n";
}

namespace {

draw::UniformTable spriteUniforms(draw::UniformTable extra = {}) {
  draw::UniformTable t = draw::positionUniforms();
  t.push_back({"texture", {1, GL_INT}});
  t.push_back({"alpha", {1, GL_FLOAT}});
  t.push_back({"scale", {2, GL_FLOAT}});
  t.push_back({"tint_colour", {4, GL_FLOAT}});
  t.push_back({"tint_mode", {1, GL_INT}});
  for (auto& e : extra) t.push_back(e);
  return UIElement::withMaskUniforms(t);
}

// The attribute order, position then texcoord, has to match the four floats that createVBO writes
// for a vertex.
void buildTexturedShader(AShader& s, const std::string& vert, const std::string& frag,
                         const draw::UniformTable& uniforms, const Image& img, const std::vector<float>& vbo) {
  s.makeShader(vert, frag);
  s.createAttribs({{"position", {2, GL_FLOAT}}, {"texcoord", {2, GL_FLOAT}}}, {"position", "texcoord"});
  s.createUniforms(uniforms);
  // The UI's y runs down: the texture's first row is the picture's top row.
  s.makeTexture(img.stringBuffer(Y_DOWN), int(img.width), int(img.height), "texture");
  s.setTexture("texture", "texture");
  s.setVBO(VertexList(vbo));
}

}  // namespace

void Sprite::createShader() {
  shader = AShader::create("usprite_" + id + "_" + image_path);
  buildTexturedShader(*shader, vertexSource(), fragmentSource("", "v_tex"), spriteUniforms(), *img, vbo);
  // Remembers the shader whose effect batchInto can reproduce. If another one is put in its place,
  // the comparison there fails and the sprite is left out of the batch.
  batch_shader = shader.get();
  cell_shader_ = false;
  noteTexture();
}

// Records which image filled which GL texture, for batchInto to check later. It has to run after
// each upload; a texture that can't be found is noted as 0.
void Sprite::noteTexture() {
  tex_source_ = img.get();
  GLint t = shader ? shader->glTexture("texture") : -1;
  tex_filled_ = t < 0 ? 0 : GLuint(t);
}

// A new shader knows none of the values stored in the sprite, so all of them are sent again.
void Sprite::finishShader() {
  setPos();
  setAlpha();
  setScale();
  setTint();
  setMaskUniforms(mask_area);
}

// The path goes straight to loadImage, without the lookup in resolveImagePath. With no argument
// the current picture is uploaded again, and with no picture at all nothing happens.
void Sprite::setImage(const std::optional<std::string>& new_image) {
  bool had_image = bool(img);
  if (new_image) loadImage(*new_image);
  if (!img) return;
  if (!shader) {
    createVBO();
    createShader();
    finishShader();
  } else {
    // The new picture may have another size, so the vertices are rebuilt along with the texture;
    // the shader and its other uniforms are kept.
    createVBO();
    shader->updateTexture(img->stringBuffer(Y_DOWN), int(img->width), int(img->height), "texture");
    noteTexture();
    shader->setVBO(VertexList(vbo));
  }
  // Undoes the hide() that build did for lack of a picture.
  if (!had_image) show();
}

// An empty argument means "leave as it is", so a mode can't be removed here; clearTintMode does
// that. The mode is checked before anything is stored, so a bad name throws with the old tint
// intact.
void Sprite::setTint(const std::optional<std::array<double, 4>>& colour, const std::optional<std::string>& mode) {
  if (mode) {
    tintModeIndex(mode);
    tint_mode = mode;
  }
  if (colour) tint_colour = *colour;
  if (!shader) return;
  shader->setUniform("tint_colour", std::vector<double>(tint_colour.begin(), tint_colour.end()));
  shader->setUniform("tint_mode", tintModeIndex(tint_mode));
}

void Sprite::clearTintMode() {
  tint_mode.reset();
  // Without arguments this only resends the stored values, now with mode 0.
  setTint();
}

void Sprite::setTintIntensity(double amt) {
  tint_colour[3] = amt;
  if (shader) shader->setUniform("tint_colour", std::vector<double>(tint_colour.begin(), tint_colour.end()));
}

void Sprite::setPos() {
  if (shader) draw::setPosUniforms(*shader, getPos());
}

void Sprite::setScale(const std::optional<std::pair<double, double>>& new_scale) {
  if (new_scale) scale = *new_scale;
  if (shader) shader->setUniform("scale", std::vector<double>{scale.first, scale.second});
}

void Sprite::setOpacity(double o) {
  UIElement::setOpacity(o);
  setAlpha();
}

void Sprite::setAlpha() {
  if (shader) shader->setUniform("alpha", opacity / 100.0);
}

void Sprite::draw() {
  if (shader && !hidden) shader->draw();
}

// Returns true when the sprite is dealt with, which includes having nothing to draw, and false
// when the batch can't reproduce it and it needs its own draw call.
bool Sprite::batchInto(draw::Batch& b) {
  if (!shader) return true;
  // The batch handles just the sprite's own shader with a single, unwrapped texture.
  if (shader.get() != batch_shader || shader->wrap_textures || shader->texture_order.size() != 1) return false;
  const float* rows = nullptr;
  size_t count = 0;
  int got = draw::soleVertexList(*shader, std::nullopt, 4, rows, count);
  // Zero means there are no vertices to draw, which counts as done; a negative result means the
  // vertex list doesn't fit the batch.
  if (got <= 0) return got == 0;
  const AShader& s = *shader;
  // The values come from the shader and not from the sprite's fields, so a uniform set directly on
  // the shader is respected too. One that can't be read, or a texture unit other than 0, rules the
  // batch out.
  float pos[3], alpha, scl[2], tint[4], mode, unit_uniform;
  if (!draw::uniformFloats(s, "xpos", pos, 1, batch_uniform_at[0]) || !draw::uniformFloats(s, "ypos", pos + 1, 1, batch_uniform_at[1]) ||
      !draw::uniformFloats(s, "zpos", pos + 2, 1, batch_uniform_at[2]) || !draw::uniformFloats(s, "alpha", &alpha, 1, batch_uniform_at[3]) ||
      !draw::uniformFloats(s, "scale", scl, 2, batch_uniform_at[4]) || !draw::uniformFloats(s, "tint_colour", tint, 4, batch_uniform_at[5]) ||
      !draw::uniformFloats(s, "tint_mode", &mode, 1, batch_uniform_at[6]) || !draw::uniformFloats(s, "texture", &unit_uniform, 1, batch_uniform_at[7]) ||
      unit_uniform != 0)
    return false;
  float cell[4] = {0, 0, 0, 0};
  const bool is_map = cell_shader_;
  if (is_map && (!draw::uniformFloats(s, "single_width", cell, 1, batch_uniform_at[8]) || !draw::uniformFloats(s, "single_height", cell + 1, 1, batch_uniform_at[9]) ||
                 !draw::uniformFloats(s, "col", cell + 2, 1, batch_uniform_at[10]) || !draw::uniformFloats(s, "row", cell + 3, 1, batch_uniform_at[11])))
    return false;
  // Every fragment would be discarded.
  if (alpha == 0) return true;
  GLint tex = s.glTexture("texture");
  if (tex < 0) return false;
  // The image identifies the texture only while the shader still uses the one filled from it.
  // Otherwise the key is null and just the GL name is passed.
  const void* key = GLuint(tex) == tex_filled_ ? tex_source_ : nullptr;
  const auto m = draw::maskOf(s, batch_uniform_at[12]);
  int unit = b.prepare(draw::Batch::SPRITE, key, GLuint(tex), false, &m);
  // Seven groups of four floats: place and kind; unit, alpha and the cell flag; scale; tint; cell;
  // tint mode; and padding. The positions are fixed by whatever reads the record, so a value can't
  // be moved on this side alone.
  const float rec[28] = {pos[0], pos[1], pos[2], float(draw::Batch::SPRITE),
                         float(unit), alpha, is_map ? 1.f : 0.f, 0,
                         scl[0], scl[1], 0, 0,
                         tint[0], tint[1], tint[2], tint[3],
                         cell[0], cell[1], cell[2], cell[3],
                         mode, 0, 0, 0,
                         0, 0, 0, 0};
  draw::ElementRecord r;
  std::copy(rec, rec + 28, r.begin());
  draw::appendRows(b, rows, count, 4, r);
  return true;
}

// ---- sprite maps ------------------------------------------------------------

std::shared_ptr<SpriteMap> SpriteMap::create(const std::shared_ptr<UIElement>& parent, UI* ui,
                                             SpriteMapOptions o) {
  auto m = std::make_shared<SpriteMap>();
  m->build(parent, ui, std::move(o));
  return m;
}

// The names have to be in place before start_on is looked up, and the animations before one is
// chosen. start_on overrides col and row. All of it comes before Sprite::build, since createShader
// sends the selected cell to the shader.
void SpriteMap::build(const std::shared_ptr<UIElement>& parent_el, UI* ui_, SpriteMapOptions o) {
  cells = SpriteCells(o.cols, o.rows);
  cells.names = o.names;
  cells.select(o.col, o.row);
  if (o.start_on) cells.select(*o.start_on);
  cells.animations = std::move(o.animations);
  if (o.animation) cells.setAnimation(o.animation);
  Sprite::build(parent_el, ui_, std::move(o.sprite));
  if (img) {
    // Sprite::build made the rectangle from the size settled there, so it is cut down to one cell
    // and uploaded again.
    fitCell();
    shader->setVBO(VertexList(vbo));
  }
  onCreate();
}

// A sheet of 64 by 128 pixels with 4 columns and 4 rows gives a sprite of 16 by 32. The division
// is done in doubles, so a sheet that doesn't divide evenly gives a fractional size.
void SpriteMap::fitCell() {
  width = Dim(double(img->width) / double(cells.cols));
  height = Dim(double(img->height) / double(cells.rows));
  createVBO();
}

// The vertices keep texture coordinates from 0 to 1, and the shader maps them into the chosen
// cell. With single_width 0.25 and col 2, u runs from 0.5 to 0.75. Changing cells therefore takes
// new uniforms but no new vertices.
void SpriteMap::createShader() {
  shader = AShader::create("uspritemap_" + id + "_" + image_path);
  buildTexturedShader(*shader, vertexSource(),
                      fragmentSource("uniform float single_width;\n"
                                     "uniform float single_height;\n"
                                     "uniform float col;\n"
                                     "uniform float row;\n",
                                     "v_tex * vec2(single_width, single_height) + "
                                     "vec2(col * single_width, row * single_height)"),
                      spriteUniforms({{"single_width", {1, GL_FLOAT}},
                                      {"single_height", {1, GL_FLOAT}},
                                      {"col", {1, GL_FLOAT}},
                                      {"row", {1, GL_FLOAT}}}),
                      *img, vbo);
  batch_shader = shader.get();
  // Tells batchInto to read the four cell uniforms as well.
  cell_shader_ = true;
  noteTexture();
  updateFrameDisplay();
}

void SpriteMap::updateFrameDisplay() {
  if (!shader) return;
  shader->setUniform("single_width", cells.singleWidth());
  shader->setUniform("single_height", cells.singleHeight());
  shader->setUniform("col", double(cells.col));
  shader->setUniform("row", double(cells.row));
}

void SpriteMap::setSprite(const std::string& name) {
  cells.select(name);
  updateFrameDisplay();
}

void SpriteMap::setSprite(int64_t index) {
  cells.select(index);
  updateFrameDisplay();
}

void SpriteMap::setSprite(int64_t c, int64_t r) {
  cells.select(c, r);
  updateFrameDisplay();
}

void SpriteMap::update(int64_t frame) {
  UIElement::update(frame);
  // A hidden sprite doesn't advance, so its animation resumes from the same frame when shown. The
  // uniforms are sent only when advance reports a change.
  if (!hidden && cells.advance()) updateFrameDisplay();
}

// Doesn't refresh the display itself; the picture changes when update next advances the cells.
void SpriteMap::setAnimation(const std::optional<std::string>& animation_name) {
  cells.setAnimation(animation_name);
}

// The base version sets the size to the whole sheet, so the cell size has to be worked out and
// uploaded again. The grid and the selected cell carry over to the new picture.
void SpriteMap::setImage(const std::optional<std::string>& new_image) {
  Sprite::setImage(new_image);
  if (!img) return;
  fitCell();
  if (shader) shader->setVBO(VertexList(vbo));
}

}  // namespace vantle::ui2d
