/*
 * Builds speech bubbles: a text box wrapped in an async action, with a tail of two triangles aimed
 * at a point on screen. SpeechBubble::create settles the options, the finishing callback and the
 * frame before it makes the box; show, called directly or through the action, activates and
 * focuses it. A new point goes from the speaker through SpeechBubble::updatePointAt to the tail's
 * own updatePointAt, which may move the box, then recomputes the shape with tailShape and refills
 * both vertex lists. The UI methods at the end fill in defaults and hand over to create and show.
 */
#include "plugins/ui2d/components/speech_bubble.h"

#include <algorithm>

#include "engineassets/data/helper.h"
#include "engineassets/gl/shader.h"
#include "plugins/ui2d/components/state_render.h"
#include "plugins/ui2d/components/ui.h"
#include "plugins/ui2d/components/ui_draw.h"

namespace vantle::ui2d {

// ---- tail geometry ---------------------------------------------------------------

bool tailTargetAbove(const Bounds& box, double h, Point target) { return target.second < box[1] + h + 16; }

// Pure geometry, with y running down. For a box {0, 0, 256, 48} and a target at (200, 100): 100 is
// not less than 48 + 16, so the tail points down from root_y 44; 200 is right of the middle, 128,
// so the roots are at x 176 and 192 and the tip moves to (208, 100).
TailShape tailShape(const Bounds& B, double w, double h, Point target) {
  TailShape s;
  const double cx = (B[0] + B[2]) / 2;
  s.above = tailTargetAbove(B, h, target);
  // A target exactly on the middle counts as right.
  s.left = target.first < cx;
  // The root sits 4 pixels inside the edge that faces the target.
  s.root_y = s.above ? B[3] - h + 4 : B[1] + h - 4;
  s.tip = target;
  // Counted from the box's own left edge: a box re-centred in a render
  // wider than itself keeps its tail on it.
  if (s.left) {
    s.left_root_x = B[0] + 0.25 * w;
    s.right_root_x = s.left_root_x + 16;
    s.tip.first -= 8;
  } else {
    s.right_root_x = B[0] + 0.75 * w;
    s.left_root_x = s.right_root_x - 16;
    s.tip.first += 8;
  }
  const double ry = s.root_y;
  // Spans the main triangle only; the shadow's extra pixels are not counted in.
  s.anchors = {std::min(s.left_root_x, s.tip.first), std::min(ry, s.tip.second), std::max(s.right_root_x, s.tip.first),
               std::max(ry, s.tip.second)};
  const Point L{s.left_root_x, ry}, R{s.right_root_x, ry};
  const Point Ls{s.left_root_x - 1.5, ry}, Rs{s.right_root_x + 1.5, ry};
  // The corner order differs so that the triangle turns the same way round whether its tip lies
  // above or below the roots. The shadow is 1.5 pixels wider on both sides and reaches past the
  // tip, by 5 pixels upwards or 2 downwards.
  if (s.above) {
    s.main = {L, R, s.tip};
    s.shadow = {Ls, Rs, Point{s.tip.first, s.tip.second - 5}};
  } else {
    s.main = {L, s.tip, R};
    s.shadow = {Ls, Point{s.tip.first, s.tip.second + 2}, Rs};
  }
  return s;
}

// ---- SpeechBubbleTail ------------------------------------------------------------

std::shared_ptr<SpeechBubbleTail> SpeechBubbleTail::create(const std::shared_ptr<Textbox>& parent, UI* ui,
                                                           TailOptions o) {
  auto t = std::make_shared<SpeechBubbleTail>();
  t->build(parent, ui, std::move(o));
  return t;
}

// Empty once the parent is gone, so callers have to test the result.
std::shared_ptr<Textbox> SpeechBubbleTail::textbox() const {
  return std::dynamic_pointer_cast<Textbox>(parent.lock());
}

std::pair<double, double> SpeechBubbleTail::getParentSize() const {
  auto p = parent.lock();
  if (!p) return {256, 48};
  auto [w, h] = p->getSize();
  return {p->width.isAuto() ? 256 : w, p->height.isAuto() ? 48 : h};
}

// The order matters: the colours are copied into the vertices by updatePointAt, which finds the
// box through the parent that construct receives, and createShader uploads the vertices that
// updatePointAt made. The tail starts hidden at zindex 1, whatever the given base options say.
void SpeechBubbleTail::build(const std::shared_ptr<Textbox>& tb, UI* ui_, TailOptions o) {
  if (!tb) throw UIValueError("A speech bubble tail needs a text box as its parent");
  ui = ui_;
  colour = o.colour;
  colour[3] = 1;
  // Half the brightness at half the opacity. White gives (0.5, 0.5, 0.5, 0.5).
  shadow = {colour[0] / 2, colour[1] / 2, colour[2] / 2, 0.5};
  auto [w, h] = std::pair<double, double>{tb->width.isAuto() ? 256 : tb->getSize().first,
                                          tb->height.isAuto() ? 48 : tb->getSize().second};
  Bounds B = tb->getBounds(false);
  // Used while no point is given: three quarters along the box and 16 pixels under it. For a box
  // {0, 0, 256, 48} that is (192, 64), which just fails the "above" test (64 < 64), so the tail
  // hangs downwards.
  default_point_at = {B[0] + 0.75 * w, B[3] + 16};
  ElementOptions b = o.base;
  b.zindex = 1;
  b.hidden = true;
  construct(tb, ui, b);
  // No upload yet, as the shader is made on the next line from these vertices.
  updatePointAt(o.point_at, false);
  createShader();
  setPos();
  setAlpha();
  onCreate();
}

// Aims the tail at p, or back at default_point_at when p is empty. Without a living text box
// nothing changes, not even the stored point. Passing update_vbo as false refreshes the shape and
// the vertex lists but leaves the shader's copies as they were.
void SpeechBubbleTail::updatePointAt(std::optional<Point> p, bool update_vbo) {
  auto tb = textbox();
  if (!tb) return;
  point_at_position = p;
  Point target = p ? *p : default_point_at;
  auto size = [&] {
    return std::pair<double, double>{tb->width.isAuto() ? 256 : tb->getSize().first,
                                     tb->height.isAuto() ? 48 : tb->getSize().second};
  };
  auto [w, h] = size();
  Bounds B = tb->getBounds(false);
  bool above = tailTargetAbove(B, h, target);
  // Only a box pinned at exactly 0 on the target's side changes edge; any other placement is kept.
  if (tb->position_from_tail) {
    // The box goes to the screen edge away from the speaker.
    bool moved = false;
    if (above && !tb->top.isAuto() && tb->top.value == 0) {
      tb->reposition(AUTO, AUTO, AUTO, 0);
      moved = true;
    } else if (!above && !tb->bottom.isAuto() && tb->bottom.value == 0) {
      tb->reposition(0, AUTO, AUTO, AUTO);
      moved = true;
    }
    if (moved) {
      // The size and bounds read earlier describe the old place, and tailShape has to work from
      // the new one. It also repeats the above/below test itself.
      std::tie(w, h) = size();
      B = tb->getBounds(false);
    }
  }
  shape = tailShape(B, w, h, target);
  // The element's own edges follow the tail, so they change with each new target.
  left = shape.anchors[0];
  top = shape.anchors[1];
  right = shape.anchors[2];
  bottom = shape.anchors[3];
  // Flattens a triangle into 18 floats, six a vertex (x, y and the colour), in the order the
  // shader's attributes are declared.
  auto verts = [](const std::array<Point, 3>& tri, const std::array<double, 4>& c) {
    std::vector<float> v;
    for (const auto& [x, y] : tri)
      for (double f : {x, y, c[0], c[1], c[2], c[3]}) v.push_back(float(f));
    return v;
  };
  main_verts = verts(shape.main, colour);
  shadow_verts = verts(shape.shadow, shadow);
  if (update_vbo && shader) {
    shader->setVBO(VertexList(shadow_verts), "shadow");
    shader->setVBO(VertexList(main_verts), "main");
  }
}

// One shader holds both triangles as separately named vertex lists, so draw can show them one at a
// time. Its name comes from the box's id, or from the tail's own id if the parent is gone.
void SpeechBubbleTail::createShader() {
  std::string box_id = parent.lock() ? parent.lock()->id : id;
  shader = AShader::create(box_id + "_tail");
  shader->makeShader(draw::vertexHeader() +
                         "attribute vec2 vertex_coords;\n"
                         "attribute vec4 colour;\n"
                         "varying vec4 v_colour;\n"
                         "void main() {\n"
                         "    v_colour = colour;\n"
                         "    gl_Position = uiPosition(vertex_coords);\n"
                         "}\n",
                     draw::fragmentHeader() +
                         "uniform float alpha;\n"
                         "varying vec4 v_colour;\n"
                         "void main() {\n" +
                         UIElement::shaderMaskMain() +
                         "    vec4 c = vec4(v_colour.rgb, v_colour.a * alpha);\n"
                         "    if (c.a == 0.0) discard;\n"
                         "    gl_FragColor = c;\n"
                         "}\n");
  shader->createAttribs({{"vertex_coords", {2, GL_FLOAT}}, {"colour", {4, GL_FLOAT}}}, {"vertex_coords", "colour"});
  draw::UniformTable u = draw::positionUniforms();
  u.push_back({"alpha", {1, GL_FLOAT}});
  shader->createUniforms(UIElement::withMaskUniforms(u));
  // The offset stays 0 because the vertices already carry their final place.
  shader->setUniform("xpos", int64_t(0));
  shader->setUniform("ypos", int64_t(0));
  shader->setUniform("zpos", 1.0);
  shader->setUniform("alpha", 1.0);
  setMaskUniforms(mask_area);
  shader->setVBO(VertexList(shadow_verts), "shadow");
  shader->setVBO(VertexList(main_verts), "main");
}

// The vertices are in render pixels already: only the depth follows the element.
void SpeechBubbleTail::setPos() {
  if (shader) shader->setUniform("zpos", getPos()[2]);
}

void SpeechBubbleTail::setOpacity(double o) {
  UIElement::setOpacity(o);
  setAlpha();
}

void SpeechBubbleTail::setAlpha() {
  // Opacity is a percentage. At 50 the uniform is 0.5, and the shadow, whose vertices already have
  // alpha 0.5, comes out at 0.25.
  if (shader) shader->setUniform("alpha", opacity / 100.0);
}

void SpeechBubbleTail::show() {
  UIElement::show();
  setPos();
}

void SpeechBubbleTail::draw() {
  if (!shader || hidden) return;
  // Two passes through the same shader: first the shadow at the element's depth, then the main
  // triangle 0.001 further along z, so that the two don't share a depth.
  double z = getPos()[2];
  shader->setUniform("zpos", z);
  shader->hideVBO("main", true);
  shader->hideVBO("shadow", false);
  shader->draw();
  shader->setUniform("zpos", z + 0.001);
  shader->hideVBO("shadow", true);
  shader->hideVBO("main", false);
  shader->draw();
  // Leaves both lists visible again, so the shader carries no hidden list over from this draw.
  shader->hideVBO("shadow", false);
}

// ---- SpeechBubble ----------------------------------------------------------------

SpeechBubble::SpeechBubble(UI& u) : async::Action(u, async::AsyncValue()), ui(&u) {}

std::shared_ptr<SpeechBubble> SpeechBubble::create(UI& ui, const std::string& text, SpeechBubbleOptions o) {
  auto b = std::make_shared<SpeechBubble>(ui);
  // The action's call shows the bubble, so a bubble can wait in a queue.
  std::weak_ptr<SpeechBubble> weak = b;
  // The function is stored in the bubble itself, so it holds a weak pointer; a shared one would
  // keep the bubble alive for good. Calling it after the bubble is gone gives an empty value.
  b->thing_to_call = async::fn(
      [weak]() -> async::AsyncValue {
        if (auto me = weak.lock()) return async::AsyncValue(me->show());
        return {};
      },
      "SpeechBubble.show");
  std::shared_ptr<UIElement> parent = o.parent ? o.parent : ui.getElement("overworld-wrapper");
  b->id = o.id.empty() ? Helper::randString(6) : o.id;
  b->shown_callback = o.shown_callback;
  b->speaker = o.speaker;
  // The finishing callbacks below keep this bare pointer, so the UI manager has to outlive the
  // text box that may call them.
  UI* u = &ui;
  // Reading the bubble always gives input back, after the game's own
  // finishing code (whether or not that code fails).
  std::optional<Callback> given = o.onfinished;
  TextboxOptions& box = o.box;
  box.base.id = b->id;
  // A missing callback, a None and an empty string all mean there is no finishing code, which
  // leaves just the blur.
  if (!given || given->isNone() || (given->is<std::string>() && given->get<std::string>().empty())) {
    box.onfinished = async::fn([u]() { u->blur(); }, "ui.blur");
  } else {
    Callback code = *given;
    std::weak_ptr<SpeechBubble> wb = b;
    // The code runs through the text box while that exists and as a plain async action otherwise.
    // An exception is logged rather than passed on, so the blur decision after it is still
    // reached.
    box.onfinished = async::fn(
        [wb, u, code]() {
          auto me = wb.lock();
          try {
            if (me && me->text_box) me->text_box->doCallback(code);
            else async::doAsyncAction(code);
          } catch (const std::exception& e) {
            G().error("The finishing code (onfinished) of bubble", me ? me->id : "", "failed:", e.what());
          }
          // Input goes back to the game, unless the code opened something
          // (the next bubble of a conversation) that took it.
          if (!me || !me->text_box || !focusHeldOutside(u, *me->text_box)) u->blur();
        },
        "onfinished_then_ui.blur");
  }
  // An explicit point wins; the speaker is asked only when there is none. Both go through
  // setPointAt, so the box below receives the converted point.
  if (o.point_at) b->setPointAt(o.point_at);
  if (!b->point_at && b->speaker) b->setPointAt(b->speaker());
  box.point_at = b->point_at;
  // frametype=False asks for a bubble without a frame; only an option left
  // out takes the project's speech frame.
  const bool no_frame = o.box.no_frame && !o.frametype;
  // Replaces whatever frametype the nested box options held: the outer option decides. Giving one
  // also cancels the nested no_frame.
  box.frametype = o.frametype ? o.frametype : std::optional<std::string>();
  if (!o.frametype && !no_frame) {
    // A project without a "frames" map, or without a text under "speech", gets "bwspeech".
    const Value* f = ui.PROJECT_SETTINGS.find("frames");
    const Value* s = f && f->isMap() ? f->asMap().find("speech") : nullptr;
    box.frametype = s && s->isText() ? s->asText() : std::string("bwspeech");
  }
  box.no_frame = no_frame;
  box.created_for_overworld = true;
  if (o.top) box.top = *o.top;
  if (o.bottom) box.bottom = *o.bottom;
  if (o.answer_position) box.answer_position = *o.answer_position;
  box.text = text;
  b->text_box = Textbox::create(parent, &ui, box);
  if (b->speaker) {
    // Weak again, since the bubble owns the text box that stores this function.
    b->text_box->follow_speaker = [wb = std::weak_ptr<SpeechBubble>(b)]() {
      if (auto me = wb.lock())
        if (me->speaker) me->updatePointAt(me->speaker());
    };
  }
  return b;
}

// Needs a bubble held by a shared pointer, as create returns it, because of shared_from_this. A
// deleted text box is skipped, but the sound and the shown callback still run, and a callback that
// throws is logged without stopping the bubble from being returned.
std::shared_ptr<SpeechBubble> SpeechBubble::show() {
  auto self = std::static_pointer_cast<SpeechBubble>(shared_from_this());
  G().debug("SHOWN");
  shown = true;
  if (ui) ui->focus();
  if (text_box && !text_box->DELETED) {
    text_box->activate();
    text_box->focus();
  }
  if (ui) ui->playSoundPreset("interact");
  if (!shown_callback.isNone()) {
    try {
      async::doAsyncAction(shown_callback);
    } catch (const std::exception& e) {
      G().error("The shown callback of bubble", id, "failed:", e.what());
    }
  }
  return self;
}

// An empty point clears the stored one. With no usable "overworld25" element the point is kept as
// given.
void SpeechBubble::setPointAt(std::optional<Point> p) {
  point_at = p;
  if (!point_at || !ui) return;
  auto it = ui->state_render_buffers.find("overworld25");
  if (it != ui->state_render_buffers.end() && it->second && !it->second->DELETED) {
    auto pos = it->second->getPos();
    point_at->first -= pos[0];
    point_at->second -= pos[1];
  }
}

void SpeechBubble::updatePointAt(std::optional<Point> p) {
  setPointAt(p);
  // When the speaker reports nothing, the stored point is cleared but the tail isn't touched, so
  // it stays where it last pointed.
  if (point_at && text_box && text_box->tail && !text_box->DELETED) text_box->tail->updatePointAt(point_at);
}

void SpeechBubble::then(const async::AsyncValue& items) {
  // Follow-up items belong to the text box; without one they are dropped.
  if (text_box) text_box->then(items);
}

void SpeechBubble::setAnswers(const std::vector<Answer>& answers, const CancelAnswer& cancel_answer,
                              const std::optional<std::string>& answer_position, std::optional<double> top,
                              const std::optional<std::string>& answer_frametype) {
  if (text_box) text_box->setAnswers(answers, cancel_answer, answer_position, top, answer_frametype);
}

// False when the text box is missing or deleted, otherwise the box's own answer.
bool SpeechBubble::focus() { return text_box && !text_box->DELETED && text_box->focus(); }
void SpeechBubble::blur() {
  if (text_box && !text_box->DELETED) text_box->blur();
}
void SpeechBubble::destroy() {
  if (text_box && !text_box->DELETED) text_box->destroy();
}

std::string SpeechBubble::text() const { return "SpeechBubble " + id; }

// ---- the UI manager's side --------------------------------------------------------

std::shared_ptr<SpeechBubble> UI::createSpeechBubble(const std::string& text, SpeechBubbleOptions opts) {
  return SpeechBubble::create(*this, text, std::move(opts));
}

std::shared_ptr<SpeechBubble> UI::createSpeechBubbleAndDisplay(const std::string& text, SpeechBubbleOptions opts) {
  return createSpeechBubble(text, std::move(opts))->show();
}

// A message is a bubble with other defaults: pinned to the bottom edge, answers above it, and the
// project's "text" frame or "bwtext". Values the caller gave are kept.
std::shared_ptr<SpeechBubble> UI::createMessage(const std::string& text, SpeechBubbleOptions opts) {
  if (!opts.answer_position) opts.answer_position = "above";
  if (!opts.top) opts.top = AUTO;
  if (!opts.bottom) opts.bottom = Dim(0);
  // Filling frametype here stops create from choosing the "speech" frame. With no_frame it must
  // stay empty, because a frametype would override no_frame there.
  if (!opts.frametype && !opts.box.no_frame) {
    const Value* f = PROJECT_SETTINGS.find("frames");
    const Value* t = f && f->isMap() ? f->asMap().find("text") : nullptr;
    opts.frametype = t && t->isText() ? t->asText() : std::string("bwtext");
  }
  return createSpeechBubble(text, std::move(opts));
}

std::shared_ptr<SpeechBubble> UI::createMessageAndDisplay(const std::string& text, SpeechBubbleOptions opts) {
  return createMessage(text, std::move(opts))->show();
}

// Wraps createSpeechBubbleAndDisplay as a callable value. The first argument is the text (empty if
// it isn't a string), and only the keywords frametype, ondestroy_as_child, parent and top are
// read; others are ignored.
async::AsyncValue UI::bubbleMaker() {
  std::weak_ptr<UI> weak = weak_from_this();
  UI* raw = this;
  return async::fn(
      [weak, raw](const async::AsyncList& args, const async::AsyncMap& kw) -> async::AsyncValue {
        auto keep = weak.lock();
        UI* u = keep ? keep.get() : raw;
        SpeechBubbleOptions o;
        if (const auto* v = kw.find("frametype"); v && v->is<std::string>()) o.frametype = v->get<std::string>();
        if (const auto* v = kw.find("ondestroy_as_child")) o.box.ondestroy_as_child = *v;
        if (const auto* v = kw.find("parent"); v && v->is<std::string>()) o.parent = u->getElement(v->get<std::string>());
        // Takes a number or the word "auto"; anything else leaves top unset.
        if (const auto* v = kw.find("top")) {
          if (v->isNumber()) o.top = Dim(v->number());
          else if (v->is<std::string>() && v->get<std::string>() == "auto") o.top = AUTO;
        }
        std::string text;
        if (!args.empty() && args[0].is<std::string>()) text = args[0].get<std::string>();
        return async::AsyncValue(u->createSpeechBubbleAndDisplay(text, o));
      },
      "createSpeechBubbleAndDisplay");
}

void UI::startRenderDisplacement(const std::string& state_name, const std::string& displacement, double time) {
  auto it = state_render_buffers.find(state_name);
  // An unknown name and an element that isn't a StateRender end the same way: an error is logged
  // and nothing starts.
  auto sr = it == state_render_buffers.end() ? nullptr : std::dynamic_pointer_cast<StateRender>(it->second);
  if (!sr) {
    G().error("No state render named", state_name, "for the displacement", displacement);
    return;
  }
  sr->startDisplacement(displacement, time);
}

}  // namespace vantle::ui2d
