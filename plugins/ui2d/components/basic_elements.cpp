/*
 * Drives three kinds of screen element by keeping their state in element fields and copying it to
 * shader uniforms or vertices. A create makes an empty object and hands it to build, which runs
 * the base construct first, then makes a shader for Rect and Background, and calls onCreate last.
 * Setters update the base element before they send anything, so the shader follows the fields. A
 * Background also moves its texture offset in update. A List makes no shader; it places its
 * children again after an append, a remove or a size change and then restores the scroll amount.
 */
#include "plugins/ui2d/components/basic_elements.h"

#include <algorithm>
#include <cmath>

#include "engineassets/data/helper.h"
#include "engineassets/sdl/backend_image.h"
#include "engineassets/gl/shader.h"
#include "plugins/ui2d/components/ui.h"
#include "plugins/ui2d/components/ui_batch.h"
#include "plugins/ui2d/components/ui_draw.h"

namespace vantle::ui2d {

// ---- Rect ------------------------------------------------------------------

std::shared_ptr<Rect> Rect::create(const std::shared_ptr<UIElement>& parent, UI* ui, RectOptions opts) {
  auto r = std::make_shared<Rect>();
  r->build(parent, ui, std::move(opts));
  return r;
}

// Up to three colour entries are taken; a shorter list leaves the remaining channels at their
// defaults. The width and height of the options replace those in base, and construct must come
// before createShader, which uses the mask area.
void Rect::build(const std::shared_ptr<UIElement>& parent, UI* ui_, RectOptions o) {
  for (size_t i = 0; i < 3 && i < o.colour.size(); ++i) colour[i] = o.colour[i];
  startcolour = colour;
  ElementOptions base = o.base;
  base.width = o.width;
  base.height = o.height;
  construct(parent, ui_, base);
  createShader();
  setPos();
  setColour();
  setSize();
  onCreate();
}

// Fractions are cut off, not rounded: a colour of 255, 127.9, 0 gives "rect_255,127,0".
std::string Rect::shaderName() const {
  auto c = [](double v) { return std::to_string(int64_t(v)); };
  return "rect_" + c(colour[0]) + "," + c(colour[1]) + "," + c(colour[2]);
}

void Rect::createShader() {
  shader = draw::makeColourQuadShader(shaderName());
  batch_shader = shader.get();
  setMaskUniforms(mask_area);
}

// True means nothing is left to draw for this element, either because its rows were added or
// because it shows nothing. False means the batch did not take it, as when the shader was replaced
// since createShader or has textures.
bool Rect::batchInto(draw::Batch& b) {
  if (!shader) return true;
  if (shader.get() != batch_shader || !shader->texture_order.empty()) return false;
  const float* rows = nullptr;
  size_t count = 0;
  int got = draw::soleVertexList(*shader, std::nullopt, 2, rows, count);
  if (got <= 0) return got == 0;
  const AShader& s = *shader;
  float v[9];
  const char* names[9] = {"xpos", "ypos", "zpos", "width", "height", "red", "green", "blue", "alpha"};
  // The first nine entries of batch_uniform_at belong to these names in this order, and entry 9
  // belongs to the mask, so the names and the indices into v must change together.
  for (int k = 0; k < 9; ++k)
    if (!draw::uniformFloats(s, names[k], v + k, 1, batch_uniform_at[k])) return false;
  // Every fragment would be discarded (the screen faders while clear).
  if (v[8] <= 0) return true;
  const auto m = draw::maskOf(s, batch_uniform_at[9]);
  b.prepare(draw::Batch::COLOUR, nullptr, 0, false, &m);
  draw::ElementRecord r{};
  const float rec[16] = {v[0], v[1], v[2], float(draw::Batch::COLOUR), 0, v[8], 0, 0,
                         v[3], v[4], 0, 0, v[5], v[6], v[7], v[8]};
  std::copy(rec, rec + 16, r.begin());
  draw::appendRows(b, rows, count, 2, r);
  return true;
}

int64_t Rect::wholeSize(double v) { return std::max<int64_t>(0, int64_t(std::nearbyint(v))); }

void Rect::setPos() {
  if (shader) draw::setPosUniforms(*shader, getPos());
}

void Rect::setAlpha() {
  if (shader) shader->setUniform("alpha", opacity / 100.0);
}

void Rect::setOpacity(double o) {
  UIElement::setOpacity(o);
  setAlpha();
}

void Rect::setColour() {
  if (!shader) return;
  shader->setUniform("red", colour[0] / 255.0);
  shader->setUniform("green", colour[1] / 255.0);
  shader->setUniform("blue", colour[2] / 255.0);
  setAlpha();
}

// A fourth entry goes from 0..255 to the 0..100 scale of opacity: 51 gives 20, which setAlpha
// sends as 0.2. The uniforms are sent again even when the length is not accepted.
void Rect::setColour(const std::vector<double>& c) {
  if (c.size() == 3 || c.size() == 4) {
    colour = {c[0], c[1], c[2]};
    if (c.size() == 4) opacity = c[3] * 100.0 / 255.0;
  }
  setColour();
}

void Rect::setSize(std::optional<Dim> w, std::optional<Dim> h) {
  UIElement::setSize(w, h);
  if (!shader) return;
  shader->setUniform("width", wholeSize(width.value));
  shader->setUniform("height", wholeSize(height.value));
}

void Rect::setWidth(double w) { setSize(Dim(w), std::nullopt); }
void Rect::setHeight(double h) { setSize(std::nullopt, Dim(h)); }

void Rect::show() {
  UIElement::show();
  setPos();
}

void Rect::draw() {
  if (shader && !hidden) shader->draw();
}

// ---- Background ------------------------------------------------------------

std::shared_ptr<Background> Background::create(const std::shared_ptr<UIElement>& parent, UI* ui,
                                               BackgroundOptions opts) {
  auto b = std::make_shared<Background>();
  b->build(parent, ui, std::move(opts));
  return b;
}

std::string Background::resolvePath(UI& ui, const std::vector<std::string>& image) {
  if (image.size() == 1) {
    const std::string& s = image[0];
    if (s.find('/') == std::string::npos) return ui.plugin_project_folder_path({"backgrounds", s});
    return s;
  }
  std::vector<std::string> parts{"backgrounds"};
  parts.insert(parts.end(), image.begin(), image.end());
  return ui.plugin_project_folder_path(parts);
}

void Background::build(const std::shared_ptr<UIElement>& parent, UI* ui_, BackgroundOptions o) {
  if (o.image.empty()) throw UIValueError("A Background needs an image");
  ElementOptions base = o.base;
  base.width = o.width;
  base.height = o.height;
  construct(parent, ui_, base);
  imagepath = resolvePath(*ui, o.image);
  img = ui->loadImage(imagepath);
  // Both sides are at least 1 because setSize and update divide by them. Without an image,
  // image_size keeps its default of 1 by 1.
  if (img) image_size = {double(std::max<int64_t>(1, img->width)), double(std::max<int64_t>(1, img->height))};
  auto_scroll = o.auto_scroll;
  // The type of the value alone picks the mode: a list scrolls by steps, text runs as a callback,
  // and everything else stays still.
  if (auto_scroll.is<async::AsyncList>()) scroll_mode = BG_SCROLL;
  else if (auto_scroll.is<std::string>()) scroll_mode = BG_FUNCTION;
  else scroll_mode = BG_STATIC;
  bg_scroll_pos = {0, 0};
  createShader();
  setPos();
  setSize();
  onCreate();
}

void Background::createShader() {
  shader = draw::makeTextureQuadShader("background_" + id, true);
  if (img) {
    // Top row first: t = 0 is the top of the quad.
    shader->makeTexture(img->stringBuffer(Y_DOWN), int(img->width), int(img->height), "texture");
    shader->setTexture("texture", "texture");
  }
  shader->setUniform("alpha", opacity / 100.0);
  setMaskUniforms(mask_area);
}

// Positions are scaled to the element's size and texture coordinates to the number of image
// repeats. An element 320 wide with an image 64 wide has an image_scalar of 5, so s runs from 0 to
// 5.
std::vector<std::vector<float>> Background::vertices() const {
  std::vector<std::vector<float>> rows = draw::unitSquareST();
  for (auto& r : rows) {
    r[0] *= float(width.value);
    r[1] *= float(height.value);
    r[2] *= float(image_scalar[0]);
    r[3] *= float(image_scalar[1]);
  }
  return rows;
}

void Background::setSize(std::optional<Dim> w, std::optional<Dim> h) {
  UIElement::setSize(w, h);
  // Must be set before vertices() is called, which reads it for the texture coordinates.
  image_scalar = {width.value / image_size[0], height.value / image_size[1]};
  if (shader) shader->setVBO(VertexList(vertices()));
}

void Background::setPos() {
  if (shader) draw::setPosUniforms(*shader, getPos());
}

void Background::setOpacity(double o) {
  UIElement::setOpacity(o);
  if (shader) shader->setUniform("alpha", opacity / 100.0);
}

void Background::update(int64_t frame) {
  UIElement::update(frame);
  if (scroll_mode == BG_SCROLL) {
    const auto& steps = auto_scroll.get<async::AsyncList>();
    // Entries that are not numbers leave their axis still. Wrapping at the image size keeps the
    // position from growing without end. The offset is sent in texture units: position 16 in an
    // image 64 wide gives -0.25.
    for (size_t i = 0; i < 2 && i < steps.size(); ++i)
      if (steps[i].isNumber()) bg_scroll_pos[i] = Helper::wrap(bg_scroll_pos[i] + steps[i].number(), 0, image_size[i]);
    if (shader)
      shader->setUniform("bg_offset",
                         std::vector<double>{-bg_scroll_pos[0] / image_size[0], -bg_scroll_pos[1] / image_size[1]});
  } else if (scroll_mode == BG_FUNCTION) {
    // The callback runs before the offset is sent, so a bg_scroll_pos it changes counts in this
    // same update. The value goes out as it stands, neither negated nor divided by the image size.
    CallbackArgs kw;
    kw.set("frame", frame);
    doCallback(auto_scroll, std::nullopt, kw);
    if (shader) shader->setUniform("bg_offset", std::vector<double>{bg_scroll_pos[0], bg_scroll_pos[1]});
  }
}

void Background::draw() {
  if (shader && !hidden && img) shader->draw();
}

// ---- List ------------------------------------------------------------------

std::shared_ptr<List> List::create(const std::shared_ptr<UIElement>& parent, UI* ui, ListOptions opts) {
  auto l = std::make_shared<List>();
  l->build(parent, ui, std::move(opts));
  return l;
}

void List::build(const std::shared_ptr<UIElement>& parent, UI* ui_, ListOptions o) {
  // Anything but "horizontal" means vertical, and an unknown alignment becomes the start of the
  // list's axis. A known one is kept even if it names the other axis; positionItems treats "right"
  // like "bottom".
  orientation = o.orientation == "horizontal" ? "horizontal" : "vertical";
  align = o.align == "center" ? "centre" : o.align;
  static const std::vector<std::string> aligns{"top", "middle", "bottom", "left", "centre", "right"};
  if (std::find(aligns.begin(), aligns.end(), align) == aligns.end())
    align = orientation == "vertical" ? "top" : "left";
  spacing = o.spacing;
  construct(parent, ui_, o.base);
  onCreate();
}

// The first pass finds each place and the end of the last child, without trailing spacing; the
// second moves the children along the list's axis only. Heights 20 and 30 with spacing 5 give
// places 0 and 25 and end 55, so in a list 100 high "middle" shifts by 22.5 and "bottom" by 45.
// Children longer than the list get a negative shift.
void List::positionItems() {
  if (children.empty()) return;
  bool vertical = orientation == "vertical";
  std::vector<double> places;
  double place = 0, end = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    auto [w, h] = children[i]->getSize();
    double size = vertical ? h : w;
    places.push_back(place);
    end = place + size;
    place = end + spacing;
  }
  auto [ow, oh] = getSize();
  double own = vertical ? oh : ow;
  double shift = 0;
  if (align == "middle" || align == "centre") shift = (own - end) / 2;
  else if (align == "bottom" || align == "right") shift = own - end;
  for (size_t i = 0; i < children.size(); ++i) {
    if (vertical) children[i]->moveTo(std::nullopt, places[i] + shift);
    else children[i]->moveTo(places[i] + shift);
  }
  setChildrenPos();
}

// The scroll amount is read before the children change and restored after they are placed; remove
// and setSize follow the same order.
void List::append(const std::shared_ptr<UIElement>& child, int64_t position) {
  double amount = getScrollAmount();
  UIElement::append(child, position);
  positionItems();
  scrollToAmount(amount);
}

void List::remove(const std::shared_ptr<UIElement>& child) {
  double amount = getScrollAmount();
  UIElement::remove(child);
  positionItems();
  scrollToAmount(amount);
}

void List::clear(bool and_delete) {
  // Loops over a copy because remove changes children; the copy also keeps each child alive until
  // destroy is done. Calling the base remove avoids placing the remaining children again for each
  // one taken out.
  for (const auto& c : std::vector(children)) {
    UIElement::remove(c);
    if (and_delete) c->destroy(true);
  }
}

void List::setSize(std::optional<Dim> w, std::optional<Dim> h) {
  double amount = getScrollAmount();
  UIElement::setSize(w, h);
  positionItems();
  scrollToAmount(amount);
}

void List::setWidth(double w) { setSize(Dim(w), std::nullopt); }
void List::setHeight(double h) { setSize(std::nullopt, Dim(h)); }

}  // namespace vantle::ui2d
