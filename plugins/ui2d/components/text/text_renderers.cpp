/*
 * Draws text elements on the GPU from one vertex list of glyph quads and a shared shader. One
 * element reveals its letters by comparing a counter with the id stored in the vertices; the other
 * shows everything at once and can exchange glyphs in place. Both lay out text through a
 * Textrender, create their shader while being built, and upload vertices and colours on
 * activation. Drawing then goes either through the element's own shader or through a batch, which
 * repeats the shader's vertex logic on the CPU, so the two must be changed together.
 */
#include "plugins/ui2d/components/text/text_renderers.h"

#include <algorithm>
#include <cmath>

#include "engineassets/data/helper.h"
#include "engineassets/gl/shader.h"
#include "plugins/ui2d/components/ui.h"
#include "plugins/ui2d/components/ui_batch.h"
#include "plugins/ui2d/components/ui_draw.h"

namespace vantle::ui2d {

// ---- The text shader ---------------------------------------------------------

namespace textshader {

namespace {

// The two colour values of a vertex are indices into 16 colours, held as the columns of four
// matrices: index 5 is colours2[1]. A negative second index means the main colour at half alpha.
// An id below -0.5 marks the arrow, which ignores scrolling; other vertices hide while
// text_counter is below their id. Shaking picks a one-pixel shift from animframe + id, so
// neighbouring letters move differently: 8 shifts x by -1, 9 shifts x by +1, 10 shifts y by -1 and
// 11 shifts y by +1.
const char* kVertex = R"(#version 120
uniform int xpos;
uniform int ypos;
uniform float zpos;
uniform mat4 colours;
uniform mat4 colours2;
uniform mat4 colours3;
uniform mat4 colours4;
uniform float scrollX;
uniform float scrollY;
uniform float animframe;
uniform float text_counter;
uniform int paused;
attribute vec2 vertex_coords;
attribute vec2 texcoords;
attribute vec2 colour;
attribute float shaking;
attribute float id;
varying vec2 v_tex;
varying vec4 v_main;
varying vec4 v_second;
varying float v_hide;
varying float v_arrow;

vec4 lookup(float k) {
    int i = int(floor(k + 0.5));
    if (i < 0 || i > 15) return vec4(0.0, 0.0, 0.0, 1.0);
    if (i < 4) return colours[i];
    if (i < 8) return colours2[i - 4];
    if (i < 12) return colours3[i - 8];
    return colours4[i - 12];
}

void main() {
    v_tex = texcoords;
    v_main = lookup(colour.x);
    v_second = colour.y < -0.5 ? vec4(v_main.rgb, v_main.a * 0.5) : lookup(colour.y);
    vec2 p = vertex_coords;
    float depth = zpos / 10.0;
    v_hide = 0.0;
    v_arrow = 0.0;
    if (id < -0.5) {
        // The prompt arrow: shown only while waiting, bobbing, in front of
        // the letters (kept inside the UI's depth range).
        v_arrow = 1.0;
        if (paused != 1) v_hide = 1.0;
        p.y += mod(animframe, 8.0) / 4.0;
        depth = max(depth, min(zpos + 1.0, 999.0));
    } else {
        if (text_counter < id) v_hide = 1.0;
        if (shaking > 0.5) {
            float k = animframe + id;
            if (mod(k, 4.0) == 0.0) p.x -= 1.0;
            else if (mod(k, 3.0) == 0.0) p.x += 1.0;
            else if (mod(k, 2.0) == 0.0) p.y -= 1.0;
            else p.y += 1.0;
        }
        p -= vec2(scrollX, scrollY);
    }
    gl_Position = gl_ModelViewProjectionMatrix * vec4(p.x + float(xpos), p.y + float(ypos), depth, 1.0);
}
)";

// The mask code is spliced in twice, its declarations at the top and its test as the first step of
// main. gl_FragCoord counts from the bottom of the window, so wy flips it before the comparison
// with the element's box. The right and bottom edges are exclusive. Fully clear pixels are
// discarded rather than blended, so they leave no depth behind that could cover something else.
std::string fragmentSource() {
  return std::string("#version 120\n") + UIElement::shaderMaskHeader() + R"(
uniform int xpos;
uniform int ypos;
uniform int width;
uniform int height;
uniform float screenheight;
uniform int allow_outside;
uniform int colourise;
uniform float alpha;
uniform sampler2D texture;
varying vec2 v_tex;
varying vec4 v_main;
varying vec4 v_second;
varying float v_hide;
varying float v_arrow;

void main() {
)" + UIElement::shaderMaskMain() +
         R"(    if (v_hide > 0.5) discard;
    if (v_arrow < 0.5 && allow_outside == 0) {
        float wy = screenheight - gl_FragCoord.y;
        if (gl_FragCoord.x < float(xpos) || gl_FragCoord.x >= float(xpos + width) ||
            wy < float(ypos) || wy >= float(ypos + height)) discard;
    }
    vec4 t = texture2D(texture, v_tex);
    if (t.a == 0.0) discard;
    vec4 c = t;
    if (colourise == 1) {
        c = t.r == 0.0 ? v_main : v_second;
        c.a = c.a * t.a;
    }
    c.a = c.a * alpha;
    if (c.a == 0.0) discard;
    gl_FragColor = c;
}
)";
}

}  // namespace

// Builds the program with all uniforms declared and neutral starting values for mask and alpha.
// The caller still has to send size, position, colours and counter.
std::shared_ptr<AShader> make(const std::string& name) {
  auto s = AShader::create(name);
  s->makeShader(kVertex, fragmentSource());
  // The attributes add up to 8 floats per vertex, in this order. batch() reads the same rows by
  // fixed offsets: colours at 4 and 5, shaking at 6, id at 7.
  s->createAttribs({{"vertex_coords", {2, GL_FLOAT}},
                    {"texcoords", {2, GL_FLOAT}},
                    {"colour", {2, GL_FLOAT}},
                    {"shaking", {1, GL_FLOAT}},
                    {"id", {1, GL_FLOAT}}},
                   {"vertex_coords", "texcoords", "colour", "shaking", "id"});
  draw::UniformTable u = draw::positionUniforms();
  for (const char* m : {"colours", "colours2", "colours3", "colours4"}) u.push_back({m, {1, UNIFORM_MAT4}});
  for (const char* f : {"scrollX", "scrollY", "animframe", "text_counter", "screenheight", "alpha"})
    u.push_back({f, {1, GL_FLOAT}});
  for (const char* i : {"paused", "width", "height", "allow_outside", "colourise", "texture"})
    u.push_back({i, {1, GL_INT}});
  s->createUniforms(UIElement::withMaskUniforms(u));
  s->setUniform("mask", std::vector<double>{0, 0, 0, 0});
  s->setUniform("alpha", 1.0);
  // This reserves a named slot without giving it a texture; bindFont supplies the real one at draw
  // time. batch() declines if the slot reports a texture of its own.
  s->reserveTexture(std::string("font"));
  s->setTexture("texture", std::string("font"));
  return s;
}

// Packs the colours into the four matrices the vertex shader indexes. Extra colours are reported
// and dropped, and the shader's range check then draws their indices black.
void sendColours(AShader& shader, const std::vector<std::array<double, 4>>& colours) {
  if (colours.size() > 16)
    G().error("A text uses", colours.size(), "colours; only 16 fit the colour table, the rest draw black");
  std::array<std::array<double, 4>, 16> slots;
  const std::array<double, 4> first = colours.empty() ? std::array<double, 4>{0, 0, 0, 1} : colours[0];
  // Unused slots repeat the first colour, or opaque black when there are no colours, so no slot is
  // left undefined.
  slots.fill(first);
  for (size_t i = 0; i < colours.size() && i < 16; ++i) slots[i] = colours[i];
  const char* names[4] = {"colours", "colours2", "colours3", "colours4"};
  for (int g = 0; g < 4; ++g) {
    std::vector<double> m;
    // Four colours in a row fill one matrix column by column, which is what colours[i] reads in
    // GLSL. Slot 6 goes to g = 1, k = 2.
    for (int k = 0; k < 4; ++k)
      for (double v : slots[size_t(g * 4 + k)]) m.push_back(v);
    shader.setUniform(names[g], m);
  }
}

// Looks the texture up on each draw and binds it to unit 0. Without a texture, the binding is left
// as it is.
void bindFont(AShader& shader, Font& font) {
  auto tex = font.texture();
  if (tex) shader.bindAnyTexture(tex->texture, 0);
}

// Appends the text to a shared batch. True means it is dealt with, which includes having nothing
// to draw; false means the element must draw with its own shader. The slots of at belong to fixed
// lookups: 0 to 2 position, 3 to 8 floats, 9 to 14 integers, 15 to 18 colour matrices and 19 the
// mask. Reordering the name arrays shifts what those slots stand for.
bool batch(const AShader& s, Font& font, draw::Batch& b, int* at) {
  if (s.texture_order.size() != 1 || s.glTexture(std::string("font")) != -1) return false;
  const float* rows = nullptr;
  size_t count = 0;
  int got = draw::soleVertexList(s, std::nullopt, 8, rows, count);
  // Zero means there are no vertices, which counts as done; a negative result means the list
  // cannot be batched.
  if (got <= 0) return got == 0;
  float pos[3], f[6], i[6], cols[64];
  const char* fnames[6] = {"scrollX", "scrollY", "animframe", "text_counter", "screenheight", "alpha"};
  const char* inames[6] = {"paused", "width", "height", "allow_outside", "colourise", "texture"};
  if (!draw::uniformFloats(s, "xpos", pos, 1, at[0]) || !draw::uniformFloats(s, "ypos", pos + 1, 1, at[1]) ||
      !draw::uniformFloats(s, "zpos", pos + 2, 1, at[2]))
    return false;
  for (int k = 0; k < 6; ++k)
    if (!draw::uniformFloats(s, fnames[k], f + k, 1, at[3 + k]) ||
        !draw::uniformFloats(s, inames[k], i + k, 1, at[9 + k]))
      return false;
  const char* mats[4] = {"colours", "colours2", "colours3", "colours4"};
  for (int g = 0; g < 4; ++g)
    if (!draw::uniformFloats(s, mats[g], cols + g * 16, 16, at[15 + g])) return false;
  const float alpha = f[5];
  // The sampler must point at unit 0, the unit bindFont uses.
  if (i[5] != 0) return false;
  if (alpha == 0) return true;  // every fragment would be discarded
  auto tex = font.texture();
  if (!tex) return false;
  const auto m = draw::maskOf(s, at[19]);
  const float screen_h = f[4];
  const int unit = b.prepare(draw::Batch::TEXT, nullptr, tex->texture, true, &m, &screen_h);
  // The shader's colour lookup, done once here.
  auto lookup = [&](float k) -> std::array<float, 4> {
    // Adding a half before floor rounds to the nearest index, as the shader does: 5 reads cols[20]
    // to cols[23], while -1 gives opaque black.
    int idx = int(std::floor(k + 0.5f));
    if (idx < 0 || idx > 15) return {0, 0, 0, 1};
    return {cols[idx * 4], cols[idx * 4 + 1], cols[idx * 4 + 2], cols[idx * 4 + 3]};
  };
  const int x = int(pos[0]), y = int(pos[1]), w = int(i[1]), h = int(i[2]);
  const float text_counter = f[3];
  const bool paused = int(i[0]) == 1;
  const bool inside = int(i[3]) == 0;
  // No bounds: the comparisons with the box never discard.
  constexpr float kOpen = 1e30f;
  const float box[4] = {float(x), float(y), float(x + w), float(y + h)};
  const float open[4] = {-kOpen, -kOpen, kOpen, kOpen};
  // These values are the same for all vertices of the text and land at offset 4 of each output
  // vertex, so rec[n] becomes out[n + 4]. The zeros at rec[8], rec[9] and rec[12] to rec[23] are
  // overwritten per vertex below with shaking, id, both colours and the clip box.
  const float rec[28] = {pos[0], pos[1], pos[2], float(draw::Batch::TEXT),
                         float(unit), alpha, int(i[4]) == 1 ? 1.f : 0.f, 0,
                         0, 0, f[2], 0,
                         0, 0, 0, 0,
                         0, 0, 0, 0,
                         0, 0, 0, 0,
                         f[0], f[1], 0, 0};
  b.mark(draw::Batch::TEXT);
  auto& v = b.vertices();
  const size_t start = v.size();
  // Same test as v_hide in the vertex shader: the arrow shows while paused, a letter once the
  // counter reaches its id. With a counter of 2, id 2 shows and id 3 does not.
  auto hiddenAt = [&](const float* r) { return r[7] < -0.5f ? !paused : text_counter < r[7]; };
  for (size_t t = 0; t < count; t += 3) {
    const float* tri = rows + t * 8;
    const bool h0 = hiddenAt(tri), h1 = hiddenAt(tri + 8), h2 = hiddenAt(tri + 16);
    if (h0 && h1 && h2) continue;  // the writer has not got there
    if (h0 || h1 || h2) {
      // Partly hidden: only the text shader's own interpolation draws that.
      v.resize(start);
      return false;
    }
    for (int k = 0; k < 3; ++k) {
      const float* r = tri + k * 8;
      size_t at = v.size();
      v.resize(at + draw::Batch::kFloats);
      float* out = v.data() + at;
      out[0] = r[0], out[1] = r[1], out[2] = r[2], out[3] = r[3];
      std::copy(rec, rec + 28, out + 4);
      out[12] = r[6];  // shaking
      out[13] = r[7];  // id
      const auto main = lookup(r[4]);
      const auto second = r[5] < -0.5f ? std::array<float, 4>{main[0], main[1], main[2], main[3] * 0.5f} : lookup(r[5]);
      std::copy(main.begin(), main.end(), out + 16);
      std::copy(second.begin(), second.end(), out + 20);
      // The arrow escapes the text box even when letters are clipped, matching the v_arrow test in
      // the fragment shader.
      const float* clip = inside && r[7] >= -0.5f ? box : open;
      std::copy(clip, clip + 4, out + 24);
    }
  }
  return true;
}

}  // namespace textshader

namespace {

// An explicit host wins over the manager's. With neither, this throws before any layout is
// attempted.
std::shared_ptr<TextHost> hostFor(const std::shared_ptr<TextHost>& given, UI* ui) {
  if (given) return given;
  if (!ui) throw UIValueError("A text element needs the UI manager (or a text host) to lay out its text");
  return textHost(*ui);
}

// Takes a half-built element out of its parent and the manager again.
void undoHalfBuilt(UIElement& e) {
  auto self = e.shared_from_this();
  // The qualified call runs the base class's remove and bypasses an override in the parent's
  // class.
  if (auto p = e.parent.lock()) p->UIElement::remove(self);
  if (e.ui) e.ui->removeElement(self, true);
  // The flags cover anyone still holding a pointer: update() stops at DELETED and draw() at
  // hidden.
  e.DELETED = true;
  e.hidden = true;
}

void uploadVerts(AShader& shader, const std::vector<float>& verts) {
  // An empty text removes the old buffer instead of uploading nothing, so the previous text does
  // not stay visible.
  if (verts.empty()) {
    if (shader.vbos.count(std::nullopt)) shader.removeVBO(std::nullopt);
    return;
  }
  shader.setVBO(VertexList(verts));
}

}  // namespace

// ---- AnimatedTextrender ------------------------------------------------------

std::shared_ptr<AnimatedTextrender> AnimatedTextrender::create(const std::shared_ptr<UIElement>& parent, UI* ui,
                                                               AnimatedTextOptions o) {
  // The element must be owned by a shared_ptr before build() runs, because the clean-up after a
  // failure calls shared_from_this().
  auto e = std::make_shared<AnimatedTextrender>();
  e->build(parent, ui, std::move(o));
  return e;
}

// Construction attaches the element first, so a later failure has to detach it again before the
// exception goes on. Layout comes before createShader(), which reads the layout's colour mode, and
// setOpacity() comes after it so that the value reaches the shader.
void AnimatedTextrender::build(const std::shared_ptr<UIElement>& parent, UI* ui, AnimatedTextOptions o) {
  auto e = this;
  // While this is false, update() stops after its base call, so no frame is written on a
  // half-built element.
  e->ready = false;
  ElementOptions b = o.base;
  b.left = o.left;
  b.top = o.top;
  b.width = o.width;
  b.height = o.height;
  b.zindex = o.zindex;
  e->construct(parent, ui, b);
  try {
    TextrenderOpts t;
    t.text = o.text;
    t.width = boxOf(o.width);
    t.height = boxOf(o.height);
    t.is_colourised = o.is_colourised;
    t.font = o.font;
    t.plugin_ui_folder_path = o.plugin_ui_folder_path;
    t.default_colour = o.default_colour;
    t.default_colour2 = o.default_colour2;
    t.has_downarrow = true;
    t.allow_spaces_at_line_start = false;
    t.ignore_tags = o.ignore_tags;
    t.allow_newlines = o.allow_newlines;
    e->textrender = std::make_shared<Textrender>(hostFor(o.host, ui), t);
    e->interactive = o.interactive;
    e->dismissable = o.dismissable;
    e->letter_by_letter = o.letter_by_letter;
    e->lines = o.lines;
    e->scroll_position = 0;
    e->text_counter = 0;
    e->refreshFromLayout();
    e->lbl_line_scroll_amt = e->textrender->font->line_height;
    e->lbl_scroll_frame = 0;
    e->lbl_status = STATUS_PRE_DRAW;
    e->newlines_since_last_paragraph = 0;
    e->setSpeeds(o.speed, o.hurry_speed);
    e->createShader();
    e->setOpacity(100);
  } catch (...) {
    undoHalfBuilt(*e);
    throw;
  }
  e->ready = true;
  e->onCreate();
}

// These are copies, so they go stale whenever the Textrender lays out again; call this after each
// layoutText().
void AnimatedTextrender::refreshFromLayout() {
  text = textrender->puretext;
  newlines = textrender->newlines;
  paragraph_positions = textrender->paragraph_positions;
  char_count = int64_t(textrender->characters.size());
}

// The size sent here is the clip box for the letters. batch_shader remembers this very program,
// and batchInto() declines if shader is later replaced by another.
void AnimatedTextrender::createShader() {
  shader = textshader::make("AnimatedTextrender");
  batch_shader = shader.get();
  auto [w, h] = getSize();
  shader->setUniform("width", int64_t(w));
  shader->setUniform("height", int64_t(h));
  shader->setUniform("screenheight", renderSize().second);
  shader->setUniform("colourise", textrender->is_colourised);
  shader->setUniform("allow_outside", 0);
  auto pos = getPos();
  // At creation the depth is the element's z plus its zindex; setPos later
  // sends the plain z.
  draw::setPosUniforms(*shader, {pos[0], pos[1], pos[2] + zindex});
  setMaskUniforms(mask_area);
}

// Starts the text afresh: lays it out again if a marker is still in it, then uploads vertices and
// colours and restarts the writer.
void AnimatedTextrender::activate() {
  if (textrender->puretext.find("s{") != std::string::npos) {
    G().debug("MISSED A VAR");
    textrender->layoutText();
    refreshFromLayout();
  }
  uploadVerts(*shader, textrender->vertlist);
  setShaderColours();
  restartWriting();
  if (!letter_by_letter) {
    // Without the writer, the counter goes straight to the text's length and clipping is switched
    // off. Both are sent after restartWriting(), so nothing it sends can replace them.
    shader->setUniform("text_counter", double(textrender->puretextLength()));
    shader->setUniform("allow_outside", 1);
  }
}

void AnimatedTextrender::update(int64_t frame) {
  UIElement::update(frame);
  // Tested after the base update, so a deletion during that call is noticed before the shader is
  // touched.
  if (!ready || DELETED) return;
  // Sent even when there is no writer, because shaking letters and the arrow move with it.
  shader->setUniform("animframe", double(frame));
  if (letter_by_letter) writeFrame();
}

void AnimatedTextrender::setPos() {
  // Before createShader() there is nothing to update; that method sends the position itself.
  if (shader) draw::setPosUniforms(*shader, getPos());
}

void AnimatedTextrender::setOpacity(double num) {
  UIElement::setOpacity(num);
  // Uses the stored opacity, not num, so the shader follows what the base class kept. An opacity
  // of 40 becomes 0.4.
  if (shader) shader->setUniform("alpha", opacity / 100.0);
}

void AnimatedTextrender::setShaderColours() { textshader::sendColours(*shader, textrender->colours); }

void AnimatedTextrender::draw() {
  if (!shader || hidden) return;
  textshader::bindFont(*shader, *textrender->font);
  shader->draw();
}

// Without a shader there is nothing to draw, so the element counts as done.
bool AnimatedTextrender::batchInto(draw::Batch& b) {
  if (!shader) return true;
  if (shader.get() != batch_shader || !textrender || !textrender->font) return false;
  return textshader::batch(*shader, *textrender->font, b, batch_uniform_at);
}

// Gives null both when the parent is gone and when it is not a text box. The pointer does not keep
// the parent alive, so use it at once and do not store it.
TextWriterParent* AnimatedTextrender::writerParent() const {
  return dynamic_cast<TextWriterParent*>(parent.lock().get());
}

bool AnimatedTextrender::hurrying() const {
  auto p = parent.lock();
  return p && (p->actionDown || p->cancelDown);
}

// Without a text box above it there is nobody to tell: the writer just
// stops at the end.
bool AnimatedTextrender::parentHasFinished() const {
  auto* p = writerParent();
  return !p || p->textHasFinished();
}

// A missing text box counts as having no answer box.
bool AnimatedTextrender::parentHasAnswerBox() const {
  auto* p = writerParent();
  return p && p->textHasAnswerBox();
}

void AnimatedTextrender::parentFinishedText() {
  if (auto* p = writerParent()) p->finishedText();
}

void AnimatedTextrender::playInteractSound() {
  if (ui) ui->playSoundPreset("interact");
}

void AnimatedTextrender::writerUniform(const std::string& name, double value) {
  // The flag is recorded even when there is no shader to receive the uniform.
  if (name == "paused") paused_ = value != 0;
  if (shader) shader->setUniform(name, value);
}

// ---- DynamicTextrender -------------------------------------------------------

std::string justifyText(const std::string& text, int64_t length, char align_char, const std::string& fill) {
  // Length is counted in characters, not bytes, so an accented letter counts once.
  const int64_t n = int64_t(utf8Decode(text).size());
  // A text longer than length is returned whole, never cut.
  const int64_t pad = std::max<int64_t>(0, length - n);
  auto rep = [&](int64_t k) {
    std::string s;
    for (int64_t i = 0; i < k; ++i) s += fill;
    return s;
  };
  if (align_char == '>') return rep(pad) + text;
  // An odd remainder goes to the right: "abc" centred in 8 has 5 to fill, 2 before and 3 after.
  if (align_char == '^') return rep(pad / 2) + text + rep(pad - pad / 2);
  return text + rep(pad);
}

std::shared_ptr<DynamicTextrender> DynamicTextrender::create(const std::shared_ptr<UIElement>& parent, UI* ui,
                                                             DynamicTextOptions o) {
  auto e = std::make_shared<DynamicTextrender>();
  e->build(parent, ui, std::move(o));
  return e;
}

// Lays the text out before attaching the element, because automatic sizes come from the layout. A
// bad pad character or a failed layout therefore throws while there is still nothing to detach.
void DynamicTextrender::build(const std::shared_ptr<UIElement>& parent, UI* ui, DynamicTextOptions o) {
  auto e = this;
  e->host = hostFor(o.host, ui);
  // The starting text sets a minimum: a length of 3 with a text of 5 characters becomes 5.
  e->length = std::max<int64_t>(o.length, int64_t(utf8Decode(o.text).size()));
  e->align = o.align;
  // Any other alignment leaves align_char unset. The layout still receives it, but swapText() will
  // refuse to work.
  if (o.align == "left") e->align_char = '<';
  else if (o.align == "right") e->align_char = '>';
  else if (o.align == "center" || o.align == "centre") e->align_char = '^';
  if (utf8Decode(o.pad_char).size() != 1)
    throw UIValueError("pad_char must be one character, not \"" + o.pad_char + "\"");
  e->pad_char = o.pad_char;
  e->max_width = boxOf(o.width);
  e->max_height = boxOf(o.height);
  e->font = o.font;
  e->plugin_ui_folder_path = o.plugin_ui_folder_path;
  e->is_colourised = o.is_colourised;
  e->default_colour = o.default_colour;
  e->default_colour2 = o.default_colour2;
  // There is no shader yet, so the upload waits until createShader() has run.
  e->setText(o.text, false);
  ElementOptions b = o.base;
  b.left = o.left;
  b.top = o.top;
  b.width = o.width.isAuto() ? Dim(std::trunc(e->textrender->actual_width)) : o.width;
  b.height = o.height.isAuto() ? Dim(std::trunc(e->textrender->actual_height)) : o.height;
  e->construct(parent, ui, b);
  try {
    e->createShader();
    e->upload();
  } catch (...) {
    undoHalfBuilt(*e);
    throw;
  }
  e->onCreate();
}

// Does a complete new layout, which makes it the costlier way to change the text, but one that can
// change its length. The element's own size stays as it was built.
void DynamicTextrender::setText(const std::string& new_text, bool update_shader) {
  text = new_text;
  TextrenderOpts t;
  // Spaces on the right bring the text up to length, giving swapText() characters to reuse: "HP"
  // with length 10 gets 8 spaces. Alignment is left to the layout through t.align.
  t.text = justifyText(new_text, length, '<', " ");
  t.width = max_width;
  t.height = max_height;
  t.align = align;
  t.is_colourised = is_colourised;
  t.font = font;
  t.plugin_ui_folder_path = plugin_ui_folder_path;
  t.default_colour = default_colour;
  t.default_colour2 = default_colour2;
  textrender = std::make_shared<Textrender>(host, t);
  vertlist = textrender->vertlist;
  if (update_shader && shader) upload();
}

// Changes the text without a new layout by rewriting texture coordinates alone. Quads keep their
// place, size and colours, so this suits glyphs of equal width. The text field and the Textrender
// still hold what setText() last gave them.
void DynamicTextrender::swapText(const std::string& new_text) {
  if (!align_char)
    throw UIValueError("swapText needs the align \"left\", \"right\", \"centre\" or \"center\", not \"" + align + "\"");
  // Padding follows the alignment here, since no layout will move the letters: "7" right-aligned
  // in 3 fills the third quad.
  const std::vector<std::string> chars = utf8Chars(justifyText(new_text, length, *align_char, pad_char));
  const size_t per_char = size_t(Textrender::FLOATS_PER_VERTEX * Textrender::VERTS_PER_CHAR);
  const size_t laid = vertlist.size() / per_char;
  // Checked before the first write, so a text that is too long leaves the vertices untouched.
  if (chars.size() > laid)
    throw UIValueError("swapText: \"" + new_text + "\" needs " + std::to_string(chars.size()) +
                       " characters, but only " + std::to_string(laid) + " are laid out");
  const Font& f = *textrender->font;
  for (size_t i = 0; i < chars.size(); ++i) {
    // A character the font lacks is shown as a space.
    const std::string& c = f.inCharList(chars[i]) ? chars[i] : std::string(" ");
    const FontChar* fc = f.find(c);
    if (!fc) continue;  // a font without a space keeps the old glyph
    const FontRect& r = fc->source_scalar_rect;
    // top-left, bottom-left, top-right, top-right, bottom-left, bottom-right
    const double st[6][2] = {{r.left, r.top},   {r.left, r.bottom}, {r.right, r.top},
                             {r.right, r.top}, {r.left, r.bottom}, {r.right, r.bottom}};
    for (int v = 0; v < 6; ++v) {
      // With 8 floats and 6 vertices per character, character 2 starts at float 96; its second
      // vertex starts at 104 and has its texture coordinates at 106 and 107.
      float* vert = &vertlist[i * per_char + size_t(v * Textrender::FLOATS_PER_VERTEX)];
      vert[2] = float(st[v][0]);
      vert[3] = float(st[v][1]);
    }
  }
  // If nothing has been uploaded yet, the change stays in vertlist and goes out with the next
  // upload().
  if (shader && shader->vbos.count(std::nullopt)) shader->resetVBO(VertexList(vertlist));
}

void DynamicTextrender::activate() {
  // A marker still in the text calls for a new layout, which also replaces glyphs set by
  // swapText(). Otherwise the current vertlist is uploaded with those glyphs in it.
  if (textrender->puretext.find("\\s") != std::string::npos) {
    textrender->layoutText();
    vertlist = textrender->vertlist;
  }
  upload();
}

// Needs the shader: setText() tests for it, and build() calls this after createShader(). Colours
// go along because a new layout may have changed them.
void DynamicTextrender::upload() {
  uploadVerts(*shader, vertlist);
  setShaderColours();
}

void DynamicTextrender::createShader() {
  shader = textshader::make("DynamicTextrender");
  batch_shader = shader.get();
  auto [w, h] = getSize();
  shader->setUniform("width", int64_t(w));
  shader->setUniform("height", int64_t(h));
  shader->setUniform("screenheight", renderSize().second);
  shader->setUniform("colourise", is_colourised);
  shader->setUniform("allow_outside", 0);
  // Everything shows: no writer here.
  shader->setUniform("text_counter", 1e9);
  // Position and opacity set during construction could not reach a shader that did not exist yet,
  // so both are sent again here.
  setPos();
  setOpacity(opacity);
  setMaskUniforms(mask_area);
}

void DynamicTextrender::setPos() {
  if (shader) draw::setPosUniforms(*shader, getPos());
}

void DynamicTextrender::setOpacity(double num) {
  UIElement::setOpacity(num);
  if (shader) shader->setUniform("alpha", opacity / 100.0);
}

void DynamicTextrender::setShaderColours() { textshader::sendColours(*shader, textrender->colours); }

void DynamicTextrender::draw() {
  if (!shader || hidden) return;
  textshader::bindFont(*shader, *textrender->font);
  shader->draw();
}

bool DynamicTextrender::batchInto(draw::Batch& b) {
  if (!shader) return true;
  // Batching needs the program made in createShader() and a font; otherwise the element has to
  // draw itself.
  if (shader.get() != batch_shader || !textrender || !textrender->font) return false;
  return textshader::batch(*shader, *textrender->font, b, batch_uniform_at);
}

}  // namespace vantle::ui2d
