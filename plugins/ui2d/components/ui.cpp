#include "plugins/ui2d/components/ui.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <filesystem>

#include "engineassets/audio/audio_handler.h"
#include "engineassets/sdl/backend_image.h"
#include "engineassets/sdl/sdl_audio.h"
#include "engineassets/gl/shader.h"
#include "plugins/ui2d/components/basic_elements.h"
#include "plugins/ui2d/components/ui_batch.h"
#include "plugins/ui2d/components/ui_draw.h"

namespace vantle::ui2d {

namespace {

bool live(const std::shared_ptr<UIElement>& e) { return e && !e->DELETED; }

bool haveGL() { return SDL_WasInit(SDL_INIT_VIDEO) && SDL_GL_GetCurrentContext() != nullptr; }

// Built-in defaults, used under the plugin's settings file so a missing or
// partial file still gives every key.
Map builtinSettings() {
  Map s;
  s.set("frames", Map{{"text", "bwtext"}, {"speech", "bwspeech"}, {"question", "bwquestion"}});
  s.set("fonts", Map{{"default", "default"}});
  s.set("sounds", Map{{"interact", Value()}, {"menu-open", Value()}, {"menu-move", Value()}});
  s.set("text-colours", Map{{"white", vantle::List{255, 255, 255}},
                            {"black", vantle::List{0, 0, 0}},
                            {"red", vantle::List{224, 56, 56}},
                            {"green", vantle::List{56, 184, 72}},
                            {"blue", vantle::List{56, 96, 224}},
                            {"yellow", vantle::List{240, 208, 48}},
                            {"grey", vantle::List{128, 128, 128}}});
  return s;
}

// Layers `over` onto `base`: maps merge key by key, anything else replaces.
void mergeInto(Map& base, const Map& over) {
  for (const auto& [k, v] : over) {
    Value* mine = base.find(k);
    if (mine && mine->isMap() && v.isMap()) mergeInto(mine->asMap(), v.asMap());
    else base.set(k, v);
  }
}

}  // namespace

UI::UI(VantleGame& eng) : vantle(eng.vantle), engine(&eng) {
  render_scale = std::max<int64_t>(1, VantleGame::renderScaleFor(eng.screensize.first));
  loadSettings();
  if (haveGL()) createRequiredElements();
}

UI::~UI() {
  // Elements may hold their script objects; let them go first.
  for (const auto& e : elements_) {
    e->script_object.reset();
    e->ui = nullptr;
  }
}

void UI::createRequiredElements() {
  auto [w, h] = renderSize();
  for (auto [name, value] : {std::pair{"whiteout", 255}, std::pair{"fader", 0}}) {
    if (getElement(name)) continue;
    RectOptions o;
    o.colour = {double(value), double(value), double(value)};
    o.base.id = name;
    o.width = w;
    o.height = h;
    // Over everything else; the fader covers the whiteout.
    o.base.zindex = std::string(name) == "fader" ? 9000 : 8000;
    o.base.opacity = 0;
    o.base.allow_take_focus = false;
    auto r = Rect::create(nullptr, this, o);
    r->setOpacity(0);
  }
}

std::pair<double, double> UI::renderSize() const {
  if (vantle && vantle->project_data) {
    if (const Value* rs = vantle->project_data->find("RENDER_SIZE"); rs && rs->isList() && rs->asList().size() >= 2)
      return {rs->asList()[0].asNumber(), rs->asList()[1].asNumber()};
  }
  if (engine) {
    double s = double(std::max<int64_t>(1, render_scale));
    return {double(engine->screensize.first) / s, double(engine->screensize.second) / s};
  }
  return {256, 192};
}

// ---- elements ----------------------------------------------------------------

void UI::addElement(const std::shared_ptr<UIElement>& element) {
  if (!element) return;
  if (std::find(elements_.begin(), elements_.end(), element) == elements_.end()) elements_.push_back(element);
  if (!element->id.empty()) elements_by_id[element->id] = element;
}

void UI::removeElement(const std::shared_ptr<UIElement>& element, bool ignore_parent) {
  if (!element) return;
  auto keep = element;
  std::erase(elements_, element);
  if (!element->id.empty()) {
    auto it = elements_by_id.find(element->id);
    if (it != elements_by_id.end() && it->second == element) elements_by_id.erase(it);
  }
  if (focused_item == element) focused_item = nullptr;
  if (active_item == element) active_item = nullptr;
  // A removed element is never focused again; holding it would keep it
  // (and everything below it) alive after it was deleted.
  if (last_focused_item == element) last_focused_item = nullptr;
  for (auto it = textboxes.begin(); it != textboxes.end();) {
    if (it->second == element) it = textboxes.erase(it);
    else ++it;
  }
  if (auto p = element->parent.lock(); p && !ignore_parent) {
    std::erase(p->children, element);
    element->parent.reset();
  }
  // Descendants go with it: nothing below a removed element is drawn,
  // updated or found by id again.
  for (const auto& c : std::vector(element->children)) {
    removeElement(c, true);
    c->DELETED = true;
    c->hidden = true;
    if (c->shader) {
      c->shader->deleteShader();
      c->shader.reset();
    }
    c->script_object.reset();
  }
}

std::shared_ptr<UIElement> UI::getElement(const std::string& id) const {
  auto it = elements_by_id.find(id);
  return it == elements_by_id.end() || it->second->DELETED ? nullptr : it->second;
}

void UI::registerSends(const std::shared_ptr<UIElement>& element, const std::string& left, const std::string& up,
                       const std::string& right, const std::string& down) {
  if (!element) return;
  pending_sends_.push_back({element, left, up, right, down});
  resolveSends(*element);
}

void UI::hookupSends() {
  for (const auto& s : std::vector(pending_sends_))
    if (auto e = s.element.lock()) resolveSends(*e);
}

void UI::resolveSends(UIElement& e) {
  for (auto it = pending_sends_.begin(); it != pending_sends_.end();) {
    auto owner = it->element.lock();
    if (!owner || owner->DELETED) {
      it = pending_sends_.erase(it);
      continue;
    }
    if (owner.get() == &e) {
      bool all = true;
      auto fill = [&](std::weak_ptr<UIElement>& slot, const std::string& id) {
        if (id.empty()) return;
        if (auto t = getElement(id)) slot = t;
        else all = false;
      };
      fill(e.leftSend, it->left);
      fill(e.upSend, it->up);
      fill(e.rightSend, it->right);
      fill(e.downSend, it->down);
      if (all) {
        it = pending_sends_.erase(it);
        continue;
      }
    }
    ++it;
  }
}

void UI::setFocusedItem(const std::shared_ptr<UIElement>& element) {
  if (focused_item == element) return;
  if (element) {
    element->focus();
  } else if (focused_item) {
    focused_item->blur();
  }
}

std::vector<std::shared_ptr<UIElement>> UI::drawOrder() const {
  std::vector<std::pair<double, std::shared_ptr<UIElement>>> v;
  for (const auto& e : elements_)
    if (live(e) && !e->hidden) v.emplace_back(e->getPos()[2], e);
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::shared_ptr<UIElement>> out;
  out.reserve(v.size());
  for (auto& [z, e] : v) out.push_back(std::move(e));
  return out;
}

// ---- resources -----------------------------------------------------------------

std::string UI::plugin_project_folder_path(const std::vector<std::string>& parts) const {
  std::vector<std::string> all{"ui2d"};
  all.insert(all.end(), parts.begin(), parts.end());
  return vantle ? vantle->project_folder_path(all) : "";
}

std::string UI::pluginAssetsPath(const std::vector<std::string>& parts) const {
  std::vector<std::string> all{"ui2d", "assets"};
  all.insert(all.end(), parts.begin(), parts.end());
  if (!vantle) return "";
  return vantle->plugin_folder_path(all).value_or("");
}

void UI::loadSettings() {
  Map s = builtinSettings();
  namespace fs = std::filesystem;
  if (!vantle) {
    PROJECT_SETTINGS = s;
    return;
  }
  for (const std::string& path : {pluginAssetsPath({"settings.velson"}), plugin_project_folder_path({"settings.velson"})}) {
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) continue;
    try {
      mergeInto(s, vantle->readDataFile(path));
    } catch (const std::exception& err) {
      // A broken settings file leaves the layers below it in force.
      G().error("UI settings file could not be read:", path, err.what());
    }
  }
  PROJECT_SETTINGS = s;
}

std::shared_ptr<Image> UI::loadImage(const std::string& path) {
  auto it = imagescache.find(path);
  if (it != imagescache.end()) return it->second;
  if (!engine) return nullptr;
  auto img = engine->image(path);
  imagescache[path] = img;
  return img;
}

void UI::playSoundPreset(const std::string& name) {
  const Value* sounds = PROJECT_SETTINGS.find("sounds");
  if (!sounds || !sounds->isMap()) return;
  const Value* file = sounds->asMap().find(name);
  if (!file || !file->isText() || file->asText().empty()) return;
  // The game holds its handler inside the frame-loop wrapper; a host may
  // also hand one over bare.
  auto* frame_audio = engine ? dynamic_cast<HandlerAudio*>(engine->Audio.get()) : nullptr;
  AudioHandler* audio = frame_audio ? frame_audio->handler.get()
                        : engine    ? dynamic_cast<AudioHandler*>(engine->Audio.get())
                                    : nullptr;
  if (!audio) return;
  try {
    audio->playSoundEffect(plugin_project_folder_path({"audio", file->asText()}));
  } catch (const std::exception& e) {
    G().error("UI sound preset", name, "could not play:", e.what());
  }
}

UI::StateRenderFactory& UI::stateRenderFactory() {
  static StateRenderFactory f;
  return f;
}

std::shared_ptr<UIElement> UI::createStateRenderBuffer(const std::string& name,
                                                       const std::shared_ptr<UIElement>& parent) {
  auto& make = stateRenderFactory();
  if (!make) {
    G().error("No state-render element kind is built in; cannot create", name);
    return nullptr;
  }
  auto e = make(*this, name, parent);
  if (e) state_render_buffers[name] = e;
  return e;
}

// ---- queues --------------------------------------------------------------------

void UI::addToQueue(const std::string& name, const async::AsyncValue& items, bool locking) {
  auto& q = queues[name];
  if (!q) q = createQueue();
  q->append(items, locking);
}

void UI::startQueue(const std::string& name) {
  if (auto it = queues.find(name); it != queues.end() && it->second) it->second->start();
}

void UI::pauseQueue(const std::string& name) {
  if (auto it = queues.find(name); it != queues.end() && it->second) it->second->queuePause();
}

void UI::clearQueue(const std::string& name) {
  if (auto it = queues.find(name); it != queues.end() && it->second) it->second->clear();
}

void UI::nextInQueue(const std::string& name) {
  auto it = queues.find(name);
  if (it != queues.end() && it->second) it->second->next();
}

// ---- fades -----------------------------------------------------------------------

void UI::screenFade(const std::string& id, double from, double time, const async::AsyncValue& then, bool fade_in) {
  auto e = getElement(id);
  if (!e) {
    G().error("UI element", id, "is missing; no screen fade");
    return;
  }
  e->setOpacity(from);
  e->show();
  if (fade_in) e->fadeIn(time, then);
  else e->fadeOut(time, then);
}

void UI::fadeIn(double time, const async::AsyncValue& then) { screenFade("fader", 100, time, then, false); }
void UI::fadeOut(double time, const async::AsyncValue& then) { screenFade("fader", 0, time, then, true); }
void UI::whiteIn(double time, const async::AsyncValue& then) { screenFade("whiteout", 100, time, then, false); }
void UI::whiteOut(double time, const async::AsyncValue& then) { screenFade("whiteout", 0, time, then, true); }

// ---- per frame -------------------------------------------------------------------

void UI::update() {
  ++frame;
  updateAsync();
  // Copy: updates may add or delete elements. Elements whose ancestor
  // advances its own children are left to it, and nothing runs twice.
  for (const auto& e : std::vector(elements_)) {
    if (!live(e) || e->last_update_frame == frame) continue;
    bool managed = false;
    for (auto p = e->parent.lock(); p; p = p->parent.lock())
      if (p->updates_children) {
        managed = true;
        break;
      }
    if (managed) continue;
    e->last_update_frame = frame;
    e->update(frame);
  }
  deliverInput();
}

int64_t UI::drawScale() const {
  int64_t s = std::max<int64_t>(1, render_scale);
  if (!engine) return s;
  // The scale asked for follows the window's width alone (its width over 256);
  // a render size of another shape or width must still fit the window.
  auto [w, h] = renderSize();
  if (w < 1 || h < 1) return s;
  const int64_t fit = std::min(int64_t(engine->screensize.first / w), int64_t(engine->screensize.second / h));
  return std::clamp<int64_t>(fit, 1, s);
}

std::pair<int, int> UI::windowOffset() const {
  if (!engine) return {0, 0};
  auto [w, h] = renderSize();
  int s = int(drawScale());
  return {std::max(0, (engine->screensize.first - int(w) * s) / 2),
          std::max(0, (engine->screensize.second - int(h) * s) / 2)};
}

std::pair<double, double> UI::windowToRender(double x, double y) const {
  auto [ox, oy] = windowOffset();
  double s = double(drawScale());
  return {(x - ox) / s, (y - oy) / s};
}

void UI::deliverInput() {
  input_taken = has_focus;
  if (!engine || !engine->Input) return;
  const InputHandler& in = *engine->Input;
  if (auto fi = focused_item; live(fi)) {
    fi->actionPressed = in.wasPressed(in.ACTION);
    fi->actionDown = in.isDown(in.ACTION);
    fi->cancelPressed = in.wasPressed(in.CANCEL);
    fi->cancelDown = in.isDown(in.CANCEL);
    if (has_focus) {
      if (fi->actionPressed) fi->click();
      if (fi->cancelPressed && focused_item == fi) fi->cancel();
      // The bound keys, reported to elements by the direction they stand for.
      static const char* const kDirs[] = {"UP", "DOWN", "LEFT", "RIGHT"};
      for (size_t d = 0; d < 4 && d < in.directions.size(); ++d) {
        const std::string dir = kDirs[d];
        if (focused_item != fi || !in.wasPressed(in.directions[d])) continue;
        // The direction's own callback first ("up", "down", ...).
        if (dir == "UP") fi->onUp();
        else if (dir == "DOWN") fi->onDown();
        else if (dir == "LEFT") fi->onLeft();
        else fi->onRight();
        if (focused_item != fi) continue;
        resolveSends(*fi);
        std::weak_ptr<UIElement>& send = dir == "LEFT"    ? fi->leftSend
                                         : dir == "RIGHT" ? fi->rightSend
                                         : dir == "UP"    ? fi->upSend
                                                          : fi->downSend;
        if (auto target = send.lock(); live(target) && target->allow_take_focus) {
          if (target->focus()) playSoundPreset("menu-move");
        } else {
          fi->arrowPress(dir);
        }
      }
    }
  }

  // The pointer: the topmost shown element under it gets hovers, clicks and
  // scrolls, in frames with pointer events (a pointer never seen hovers
  // nothing). Positions are window pixels; elements use render pixels.
  if (!in.wasMoved() && !in.wasClicked() && !in.wasScrolled()) return;
  auto [x, y] = windowToRender(double(in.mousepos.first), double(in.mousepos.second));
  std::shared_ptr<UIElement> top;
  for (const auto& e : drawOrder()) {
    // The screen faders cover everything; while clear they must not take
    // the pointer from what is under them.
    if (e->opacity <= 0 && (e->id == "fader" || e->id == "whiteout")) continue;
    if (e->containsPoint(x, y)) top = e;
  }
  auto old = hovered_.lock();
  if (old != top) {
    if (live(old)) old->hoverOut();
    if (top) top->hoverOver();
    hovered_ = top;
  }
  if (!top) return;
  if (in.wasClicked() == 1) top->click();
  if (in.wasScrolled()) {
    // The wheel goes to the nearest element (from the top one up) that
    // scrolls, so a list item under the pointer scrolls its list.
    for (auto e = top; e; e = e->parent.lock()) {
      if (e->hasCallback("scroll") || std::find(e->events_pass_through.begin(), e->events_pass_through.end(),
                                                "scroll") != e->events_pass_through.end()) {
        CallbackArgs kw;
        // 8 pixels a wheel notch; wheel up scrolls back towards the top.
        kw.set("scroll_amount", -in.last_mouse_scroll.second * 8);
        e->onScroll(kw);
        break;
      }
    }
  }
}

void UI::ensureTarget() {
  auto [w, h] = renderSize();
  int iw = std::max(1, int(w)), ih = std::max(1, int(h));
  if (target_ && final_shader_ && iw == target_w_ && ih == target_h_) return;
  if (target_) target_->deleteBuffer();
  final_shader_ = AShader::create("ui-final");
  final_shader_->makeShader(
      "#version 120\n"
      "attribute vec2 position;\n"
      "varying vec2 v_tex;\n"
      "void main() { v_tex = position; gl_Position = vec4(position * 2.0 - 1.0, 0.0, 1.0); }\n",
      "#version 120\n"
      "uniform sampler2D picture;\n"
      "varying vec2 v_tex;\n"
      "void main() { gl_FragColor = texture2D(picture, v_tex); }\n");
  final_shader_->createAttribs({{"position", {2, GL_FLOAT}}}, {"position"});
  final_shader_->createUniforms({{"picture", {1, GL_INT}}});
  final_shader_->setVBO(VertexList(draw::unitSquare()));
  final_shader_->makeTexture(nullptr, iw, ih, "picture");
  final_shader_->setTexture("picture", "picture");
  FramebufferOptions fo;
  fo.colour = true;
  fo.depth = true;
  fo.colour_tex = ShaderTextureRef{final_shader_, "picture"};
  fo.auto_resize = false;
  target_ = Framebuffer::create(target_owner_, "ui", iw, ih, fo);
  target_w_ = iw;
  target_h_ = ih;
}

void UI::draw() {
  auto order = drawOrder();
  if (!haveGL()) {
    for (const auto& e : order)
      if (live(e) && !e->hidden) e->draw();
    return;
  }
  ensureTarget();
  GLint prev_fb = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &prev_fb);
  GLint prev_viewport[4];
  glGetIntegerv(GL_VIEWPORT, prev_viewport);
  auto saved_current = currentFrameBuffer();

  // A 3D state leaves back-face culling on; the UI's y-down projection turns
  // its quads around, so they would all be culled.
  const GLboolean cull = glIsEnabled(GL_CULL_FACE);
  glDisable(GL_CULL_FACE);
  auto [w, h] = renderSize();
  target_->bind(std::array<float, 4>{0, 0, 0, 0});
  draw::pushProjection(w, h);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_BLEND);
  // Colour blends as usual; alpha accumulates coverage, so the target holds
  // premultiplied colour for the final blend onto the window.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  if (!batch_) batch_ = std::make_shared<draw::Batch>();
  draw::Batch& batch = *batch_;
  batch.draws = 0;
  int own = 0;
  // Whether the run holds an element reaching out of the picture: it is then
  // kept short (see outsideSince).
  bool clipping = false;
  constexpr size_t kClippingRun = 384 * draw::Batch::kFloats;
  for (const auto& e : order) {
    if (!live(e) || e->hidden) continue;
    const size_t before = batch.vertices().size();
    if (batch_draws && e->batchInto(batch)) {
      const size_t start = batch.elementStart(), end = batch.vertices().size();
      if (end == before || start >= end) continue;  // nothing of it drawn
      if (start == 0) clipping = false;  // the run began anew with it
      if (!clipping && batch.outsideSince(start, float(w), float(h))) {
        if (start > kClippingRun) batch.flushBefore(start);
        clipping = true;
      }
      if (clipping && batch.vertices().size() > kClippingRun) {
        batch.flush();
        clipping = false;
      }
      continue;
    }
    // Whatever the run holds goes first: the order is the picture.
    batch.flush();
    clipping = false;
    e->draw();
    ++own;
  }
  batch.flush();
  draw_calls_ = batch.draws + own;
  draw::popProjection();

  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(prev_fb));
  currentFrameBuffer() = saved_current;
  // Whole-number scale, nearest sampling: pixels stay sharp.
  int s = int(drawScale());
  auto [ox, oy] = windowOffset();
  int win_h = engine ? engine->screensize.second : prev_viewport[3];
  int vw = int(w) * s, vh = int(h) * s;
  glViewport(ox, win_h - oy - vh, vw, vh);
  glDisable(GL_DEPTH_TEST);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  final_shader_->draw();
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_DEPTH_TEST);
  if (cull) glEnable(GL_CULL_FACE);
  glViewport(prev_viewport[0], prev_viewport[1], prev_viewport[2], prev_viewport[3]);
}

void UI::refreshFramebuffers() {
  // The target is rebuilt at the next draw.
  if (target_) target_->deleteBuffer();
  target_.reset();
  final_shader_.reset();
  if (batch_) batch_->reset();
  for (const auto& e : std::vector(elements_))
    if (live(e)) e->refreshFramebuffers();
}

void UI::setRenderScale(int64_t scale) { render_scale = std::max<int64_t>(1, scale); }

}  // namespace vantle::ui2d
