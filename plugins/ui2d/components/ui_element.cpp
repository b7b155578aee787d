/*
 * Implements a tree of UI elements whose layout is computed on demand: sizes and bounds are worked
 * out from anchors by walking up to the root, so nothing goes stale when an ancestor moves. Mask
 * areas and visibility work the other way, being stored on each element and pushed down whenever
 * something changes. Events enter through the input methods, pass through the on... hooks to
 * doCallbackByName() and end in doCallback(), whose result decides whether the parent gets the
 * event too. Elements must be owned by a shared_ptr before construct() runs, because linking and
 * registration use shared_from_this(), and onCreate() comes after construct().
 */
#include "plugins/ui2d/components/ui_element.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <typeinfo>

#include "engineassets/data/helper.h"
#include "engineassets/gl/shader.h"
#include "plugins/ui2d/components/ui.h"

namespace vantle::ui2d {

const std::vector<std::string> UIElement::base_callback_names = {
    "create", "destroy", "update", "click", "cancel", "scroll", "left",
    "right",  "up",      "down",   "focus", "blur",   "hover_in", "hover_out"};

UIElement::~UIElement() = default;

namespace {
// The mask area an element hands its children: its own absolute bounds
// (within the area it is under) when it masks, else the area it is under.
MaskArea childArea(const UIElement& e, const MaskArea& area) {
  // Intersects the two rectangles. Under (0, 0, 256, 192), an element at (200, 100, 300, 250)
  // hands down (200, 100, 256, 192). Rectangles with a gap between them give a left edge past the
  // right one, and containsPoint() then rejects every point.
  if (!e.mask_children) return area;
  Bounds own = e.getBounds(true);
  if (!area) return own;
  const Bounds& a = *area;
  return Bounds{std::max(a[0], own[0]), std::max(a[1], own[1]), std::min(a[2], own[2]), std::min(a[3], own[3])};
}
}  // namespace

std::shared_ptr<UIElement> UIElement::create(const std::shared_ptr<UIElement>& parent, UI* ui, ElementOptions opts) {
  auto e = std::make_shared<UIElement>();
  e->construct(parent, ui, opts);
  e->onCreate();
  return e;
}

// The order matters: fields are set first because append() reads the masks, and the id and
// callbacks are in place before the UI is told about the element.
void UIElement::construct(const std::shared_ptr<UIElement>& parent_el, UI* ui_, const ElementOptions& o) {
  parent.reset();
  ui = ui_;
  left = o.left;
  top = o.top;
  right = o.right;
  bottom = o.bottom;
  width = o.width;
  height = o.height;
  zindex = o.zindex;
  opacity = o.opacity;  // stored as given; setOpacity clamps
  set_hidden = hidden = o.hidden;
  hidden_offscreen = false;
  mask_children = o.mask_children;
  never_hide_offscreen = o.never_hide_offscreen;
  allow_scroll = o.allow_scroll.value_or(o.mask_children);
  scroll_pos = 0;
  debug = debug || o.debug;  // a subclass may have set it already
  children.clear();
  focus_pass_through = o.focus_pass_through;
  events_pass_through = o.events_pass_through;
  allow_take_focus = o.allow_take_focus;
  leftSend.reset();
  rightSend.reset();
  upSend.reset();
  downSend.reset();

  auto self = shared_from_this();
  // Linking to the parent also gives this element the mask area it sits under.
  if (parent_el) parent_el->append(self);
  if (!o.id.empty()) setID(o.id);
  for (const auto& [name, cb] : o.callbacks) setCallback(name, cb);
  // Taken after the option callbacks are stored, since update() returns at once when this flag is
  // false.
  has_update_callback = hasCallback("update");
  // A scrolling element gets a default scroll script unless the options brought their own, so this
  // has to follow the loop above.
  if (!hasCallback("scroll") && allow_scroll) setCallback("scroll", std::string("self.scroll(scroll_amount)"));
  if (ui) {
    if (!o.left_send.empty() || !o.up_send.empty() || !o.right_send.empty() || !o.down_send.empty())
      ui->registerSends(self, o.left_send, o.up_send, o.right_send, o.down_send);
    ui->addElement(self);
  }
  // Picks up a hidden ancestor, so an element added under a hidden parent starts hidden even if
  // its own option says otherwise.
  checkHidden();
}

// ---- tree and identity -----------------------------------------------------

void UIElement::append(const std::shared_ptr<UIElement>& child, int64_t position) {
  if (!child) throw UIValueError("Tried to append a non-UIElelement None <class 'NoneType'>");
  auto self = shared_from_this();
  // Erasing first makes a repeated append a move, and position counts in the list without the
  // child: with [a, b, c], append(a, 1) gives [b, a, c].
  std::erase(children, child);
  // remove() clears the child's parent link, so the new link must be set after this.
  if (auto old = child->parent.lock(); old && old != self) old->remove(child);
  // A negative position, or one at or past the end, adds the child last.
  if (position < 0 || position >= int64_t(children.size())) children.push_back(child);
  else children.insert(children.begin() + position, child);
  child->parent = self;
  child->setMaskArea(childArea(*this, mask_area));
}

void UIElement::remove(const std::shared_ptr<UIElement>& child) {
  auto it = std::find(children.begin(), children.end(), child);
  if (it == children.end()) return;
  children.erase(it);
  child->parent.reset();
}

void UIElement::setParent(const std::shared_ptr<UIElement>& new_parent, bool set_pos) {
  // Holds a reference across the move, because the old parent's list may own the last one. A null
  // new parent leaves the element as a root.
  auto self = shared_from_this();
  if (auto old = parent.lock()) old->remove(self);
  if (new_parent) new_parent->append(self);
  if (set_pos) {
    setPos();
    setChildrenPos();
  }
}

void UIElement::setParentById(const std::string& parent_id, bool set_pos) {
  // Without a UI the target is null, so the element is detached.
  setParent(ui ? ui->getElement(parent_id) : nullptr, set_pos);
}

void UIElement::setID(const std::string& new_id) {
  auto self = shared_from_this();
  // The duplicate check comes before any change, so when it throws, the index and the current id
  // are as they were.
  if (ui && !new_id.empty()) {
    auto other = ui->getElement(new_id);
    if (other && other != self) throw UIKeyError("UI element with id " + new_id + " already exists.");
  }
  if (ui && !id.empty()) {
    auto it = ui->elements_by_id.find(id);
    // The old entry is dropped only if it still points at this element, so another element's
    // registration under that id survives. An empty new id leaves this element out of the index.
    if (it != ui->elements_by_id.end() && it->second == self) ui->elements_by_id.erase(it);
  }
  if (ui && !new_id.empty()) ui->elements_by_id[new_id] = self;
  id = new_id;
}

void UIElement::destroy(bool ignore_parent) {
  auto self = shared_from_this();  // the script object may hold the last reference
  // Blurring comes first, while the element is still registered and has its shader, so its
  // hover_out and blur callbacks run on a whole element.
  if (ui && ui->focused_item == self) blur();
  if (shader) {
    shader->deleteShader();
    shader.reset();
  }
  if (ui) ui->removeElement(self, ignore_parent);
  // The destroy callback runs after removal from the UI but before DELETED is set. The script
  // object is released last so that the callback can still use it.
  onDestroy();
  DELETED = true;
  hidden = true;
  script_object.reset();
}

// A root counts as 0, except that one with the id "options" counts as 2, which makes its children
// 3. getPos() uses the depth to scale z.
int64_t UIElement::getDepth() const {
  auto p = parent.lock();
  if (!p) return id == "options" ? 2 : 0;
  return p->getDepth() + 1;
}

int64_t UIElement::indexInParent() const {
  auto p = parent.lock();
  if (!p) return 0;
  for (size_t i = 0; i < p->children.size(); ++i)
    if (p->children[i].get() == this) return int64_t(i);
  // Reached when the parent's list does not hold this element; it then ranks as the first child.
  return 0;
}

namespace {
std::string dimText(const Dim& d) { return d.is_auto ? "auto" : floatRepr(d.value); }
std::string boundsText(const Bounds& b) {
  return "(" + floatRepr(b[0]) + ", " + floatRepr(b[1]) + ", " + floatRepr(b[2]) + ", " + floatRepr(b[3]) + ")";
}
}  // namespace

// Logs the whole subtree, one tab deeper per level; a negative depth indents like zero.
void UIElement::report(int64_t depth) const {
  std::string tabs(size_t(std::max<int64_t>(0, depth)), '\t');
  auto [w, h] = getSize();
  G().log(tabs + str());
  G().log(tabs + " hidden:", hidden, "set_hidden:", set_hidden, "hidden_offscreen:", hidden_offscreen);
  G().log(tabs + " anchors:", dimText(left), dimText(top), dimText(right), dimText(bottom), "size:", dimText(width),
          dimText(height));
  G().log(tabs + " bounds:", boundsText(getBounds(false)), "absolute:", boundsText(getBounds(true)));
  G().log(tabs + " computed size:", floatRepr(w), floatRepr(h));
  if (allow_scroll)
    G().log(tabs + " scroll:", floatRepr(scroll_pos), "area height:", floatRepr(getScrollAreaHeight()));
  for (const auto& c : children) c->report(depth + 1);
}

// ---- layout ----------------------------------------------------------------

std::pair<double, double> UIElement::renderSize() const {
  if (ui) return ui->renderSize();
  // Without a UI, layout still resolves, against 256 by 192.
  return {256, 192};
}

std::pair<double, double> UIElement::getSize() const {
  auto p = parent.lock();
  auto [pw, ph] = p ? p->getSize() : renderSize();
  // An auto size is the space between two fixed anchors: in a parent 256 wide, left 10 and right
  // 20 give 226. If either anchor is auto as well, the size is 0.
  double w = width.is_auto ? (!left.is_auto && !right.is_auto ? pw - right.value - left.value : 0) : width.value;
  double h = height.is_auto ? (!top.is_auto && !bottom.is_auto ? ph - bottom.value - top.value : 0) : height.value;
  return {w, h};
}

void UIElement::setSize(std::optional<Dim> w, std::optional<Dim> h) {
  if (w) width = *w;
  if (h) height = *h;
}

// Relative bounds are measured from the parent's top left corner and leave out its scrolling;
// absolute ones are in render pixels and include the scrolling of the ancestors.
Bounds UIElement::getBounds(bool absolute) const {
  auto p = parent.lock();
  std::pair<double, double> psize;
  Bounds pb;
  if (p) {
    psize = p->getSize();
    pb = p->getBounds(absolute);
  } else {
    psize = renderSize();
    pb = {0, 0, psize.first, psize.second};
  }
  auto [w, h] = getSize();
  // One axis: (near, far) edges and whether the parent's near edge is added.
  auto axis = [&](const Dim& lo, const Dim& hi, double pdim, double pnear, double pfar, double size) {
    double a, b;
    bool add = true;
    if (lo.is_auto && hi.is_auto) {
      // With both anchors auto the element is centred: size 100 in 256 gives 78 to 178.
      a = (pdim - size) / 2;
      b = a + size;
    } else if (lo.is_auto) {
      // Measured from the far edge. In a parent spanning 50 to 250, right 10 and width 40 give 150
      // to 190 relative and 200 to 240 absolute. The absolute form already contains the parent's
      // offset, so add is cleared to keep it from being counted twice.
      b = absolute ? pfar - hi.value : pdim - hi.value;
      a = b - size;
      add = false;
    } else {
      // The near anchor wins when both are fixed; the far one then matters just for an auto size,
      // in getSize().
      a = lo.value;
      b = a + size;
    }
    if (absolute && add) {
      a += pnear;
      b += pnear;
    }
    return std::pair{a, b};
  };
  auto [l, r] = axis(left, right, psize.first, pb[0], pb[2], w);
  auto [t, b] = axis(top, bottom, psize.second, pb[1], pb[3], h);
  if (absolute && p && p->mask_children && p->allow_scroll) {
    // Just the direct parent's scroll is subtracted, since pb already carries the scrolling of the
    // levels above.
    t -= p->scroll_pos;
    b -= p->scroll_pos;
  }
  return {l, t, r, b};
}

std::array<double, 3> UIElement::getPos(bool relative_to_parent) const {
  Bounds b = getBounds(false);
  auto p = parent.lock();
  if (relative_to_parent || !p) return {b[0], b[1], zindex};
  // Each level scales z down by ten, so descendants fit between the zindex steps of their
  // ancestors, and the child index breaks ties between siblings. Under a root with zindex 1, the
  // child at index 3 with zindex 2 gets 1 + 0.2 + 0.03 = 1.23. The tie-break stays below one whole
  // zindex step for indices up to 9.
  auto pp = p->getPos();
  double m = std::pow(10.0, -double(getDepth()));
  double z = zindex * m + pp[2] + 0.1 * m * double(indexInParent());
  return {b[0] + pp[0], b[1] + pp[1] - p->scroll_pos, z};
}

void UIElement::move(double x, double y, double z) {
  // A nonzero step turns an auto anchor into a fixed one starting at 0, so the element moves from
  // the parent's near edge and not from where it was centred. A zero step leaves auto alone.
  if (left.is_auto && x != 0) left = 0;
  if (top.is_auto && y != 0) top = 0;
  left.value += x;
  top.value += y;
  zindex += z;
  setPos();
}

void UIElement::moveTo(std::optional<double> x, std::optional<double> y, std::optional<double> z) {
  // Assigning a number also clears auto; coordinates not given keep their anchor.
  if (x) left = *x;
  if (y) top = *y;
  if (z) zindex = *z;
  setPos();
}

void UIElement::setChildrenPos() {
  // Iterates over a copy, so a setPos() override may change the child list and the children stay
  // alive meanwhile.
  for (const auto& c : std::vector(children)) {
    c->setPos();
    c->setChildrenPos();
  }
}

bool UIElement::containsPoint(double x, double y) const {
  Bounds b = getBounds(true);
  // Near edges are inside and far edges outside, so of two elements meeting at x = 100 just the
  // right one contains that point.
  if (x < b[0] || x >= b[2] || y < b[1] || y >= b[3]) return false;
  if (mask_area) {
    const Bounds& m = *mask_area;
    if (x < m[0] || x >= m[2] || y < m[1] || y >= m[3]) return false;
  }
  return true;
}

// ---- scrolling and masking -------------------------------------------------

double UIElement::getScrollAreaHeight() const {
  if (children.empty()) return 0;
  double best = 0;
  // Uses relative bottoms, so the height does not change as the content scrolls.
  for (const auto& c : children) best = std::max(best, c->getBounds(false)[3]);
  return std::max(0.0, best);
}

void UIElement::scrollTo(double position) {
  if (!allow_scroll) return;
  double h = getSize().second;
  double limit = getScrollAreaHeight() - h;
  // Content 500 high in a view of 192 has a limit of 308, so a request for 400 stops at 308.
  // Content shorter than the view stays at 0; that case is split off because std::clamp needs its
  // lower bound not to exceed its upper one.
  scroll_pos = limit < 0 ? 0 : std::clamp(position, 0.0, limit);
  setChildrenPos();
  Bounds mine = getBounds(true);
  for (const auto& c : std::vector(children)) {
    // These children keep whatever hidden state they have.
    if (c->never_hide_offscreen) continue;
    Bounds cb = c->getBounds(true);
    // Marked as offscreen so that focus() still accepts the child. One that merely touches the
    // edge of the view counts as visible.
    if (cb[3] < mine[1] || cb[1] > mine[3]) c->hide(true);
    else c->show();
  }
}

void UIElement::scroll(double amount) { scrollTo(scroll_pos + amount); }

double UIElement::getScrollAmount() const {
  // Needs a real height; anything else has nothing to overflow.
  if (height.is_auto || height.value == 0) return 0;
  // The overflow in units of the view height: content of 500 in a height of 200 gives 1.5.
  return std::max(0.0, getScrollAreaHeight() - height.value) / height.value;
}

// Here the amount is a fraction of the whole content height, unlike the result of
// getScrollAmount(): 0.5 of 500 asks for 250, which scrollTo() then clamps.
void UIElement::scrollToAmount(double amount) { scrollTo(getScrollAreaHeight() * amount); }

void UIElement::scrollIntoView(const std::shared_ptr<UIElement>& child, bool propagate) {
  if (allow_scroll && child) {
    double h = getSize().second;
    // These bounds are relative to the child's own parent, so child has to be a direct child of
    // this element. With a view of 100 at scroll 0, a child from 120 to 150 scrolls it to 50.
    Bounds cb = child->getBounds(false);
    if (cb[1] - scroll_pos < 0) scrollTo(cb[1]);
    else if (cb[3] - scroll_pos > h) scrollTo(cb[3] - h);
  }
  if (propagate)
    if (auto p = parent.lock()) p->scrollIntoView(shared_from_this());
}

void UIElement::maskChildren(std::optional<bool> affirmative, std::optional<bool> allow) {
  // Options not given leave the flags alone, so a call without arguments just hands the current
  // mask down again.
  if (affirmative) mask_children = *affirmative;
  if (allow) allow_scroll = *allow;
  // An element that does not mask hands down the mask it is under, so a
  // container inside a clipping parent keeps its items clipped.
  MaskArea area = childArea(*this, mask_area);
  for (const auto& c : std::vector(children)) c->setMaskArea(area);
}

void UIElement::setMaskArea(const MaskArea& area) {
  mask_area = area;
  // The element's own shader is clipped by the area it is under, not by the one it hands to its
  // children.
  setMaskUniforms(area);
  MaskArea down = childArea(*this, area);
  for (const auto& c : std::vector(children)) c->setMaskArea(down);
}

std::string UIElement::shaderMaskHeader() { return "uniform vec4 mask;\n"; }

// Equal x and z switch the mask off, which is what the all-zero value for no mask relies on.
// gl_FragCoord counts y from the bottom, so mask.y is the upper edge with the larger value and
// mask.w the lower one.
std::string UIElement::shaderMaskMain() {
  return "    if (mask.x != mask.z && (gl_FragCoord.x < mask.x || gl_FragCoord.x > mask.z ||\n"
         "        gl_FragCoord.y < mask.w || gl_FragCoord.y > mask.y)) discard;\n";
}

void UIElement::setMaskUniforms(const MaskArea& mask) {
  // An element whose shader is not built yet is skipped here; mask_area still holds the area.
  if (!shader || !shader->hasUniform("mask")) return;
  if (mask) {
    double H = renderSize().second;
    const Bounds& m = *mask;
    // Flips y to count from the bottom: at height 192, a top of 10 and a bottom of 50 become 182
    // and 142.
    shader->setUniform("mask", std::vector<double>{m[0], H - m[1], m[2], H - m[3]});
  } else {
    shader->setUniform("mask", std::vector<double>{0, 0, 0, 0});
  }
}

// ---- callbacks -------------------------------------------------------------

void UIElement::setCallback(const std::string& event, const Callback& code) {
  for (auto& [name, cb] : callbacks_)
    if (name == event) {
      // Replaces in place, so there is one entry per event and the last one set wins.
      cb = code;
      return;
    }
  callbacks_.emplace_back(event, code);
}

Callback UIElement::getCallback(const std::string& event) const {
  for (const auto& [name, cb] : callbacks_)
    if (name == event) return cb;
  return {};
}

bool UIElement::hasCallback(const std::string& event) const {
  for (const auto& [name, cb] : callbacks_)
    if (name == event) return true;
  return false;
}

// Removes the indentation the lines share and puts one tab before each, keeping deeper nesting.
// Two lines indented by 2 and 4 blanks come out with a tab, and with a tab and 2 blanks.
std::string UIElement::processCallbackCode(const std::string& codelines) {
  std::vector<std::string> lines;
  {
    std::string cur;
    for (char c : codelines) {
      if (c == '\n') {
        lines.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
    lines.push_back(cur);
  }
  for (auto& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  // Starts above any likely indent; if every line is empty it stays there and each line becomes a
  // lone tab.
  size_t indent = 10000;
  for (const auto& l : lines) {
    if (l.empty()) continue;
    size_t n = 0;
    while (n < l.size() && (l[n] == ' ' || l[n] == '\t')) ++n;
    // Blanks, one non-blank and at least one more character: the blanks
    // count; a lone character or a blank line counts whole.
    size_t measure = l.size() - n >= 2 ? n : l.size();
    indent = std::min(indent, measure);
    if (indent == 0) break;
  }
  std::string out;
  for (const auto& l : lines) {
    out += '\t';
    // The length test also guards substr(), which throws when its start is past the end of the
    // string.
    if (indent < l.size()) out += l.substr(indent);
    out += '\n';
  }
  return out;
}

// Other numbers, strings and an empty result count as false, so a callback that returns nothing
// does not pass its event on to the parent.
bool UIElement::isTrue(const async::AsyncValue& v) {
  if (v.is<bool>()) return v.get<bool>();
  if (v.is<int64_t>()) return v.get<int64_t>() == 1;
  if (v.is<double>()) return v.get<double>() == 1.0;
  return false;
}

async::AsyncValue UIElement::doCallback(const Callback& callback, const std::optional<std::string>& queue,
                                        const CallbackArgs& kwargs) {
  async::AsyncValue result;
  if (callback.isNone() || (callback.is<std::string>() && callback.get<std::string>().empty())) {
    // nothing to run
  } else if (callback.is<std::string>()) {
    // Script text is the one kind that yields a result; async items are started below and leave
    // the result empty. Without a UI the script is not run.
    if (ui) result = ui->callbackExec(*this, callbackScript(callback.get<std::string>(), kwargs), kwargs);
  } else {
    async::doAsyncAction(callback);
  }
  // The queue moves on even when there was nothing to run, so an empty callback cannot stall it.
  // The callback's result is dropped in this case.
  if (queue) {
    if (ui) ui->nextInQueue(*queue);
    return {};
  }
  return result;
}

async::AsyncValue UIElement::doCallbackByName(const std::string& name, const CallbackArgs& kwargs) {
  // A passed-through event goes to the parent even if this element has a callback for it, and ends
  // there without a result if there is no parent.
  if (std::find(events_pass_through.begin(), events_pass_through.end(), name) != events_pass_through.end()) {
    if (auto p = parent.lock()) return p->doCallbackByName(name, kwargs);
    return {};
  }
  if (hasCallback(name)) return doCallback(getCallback(name), std::nullopt, kwargs);
  return {};
}

async::AsyncValue UIElement::onCreate(const CallbackArgs& kw) {
  async::AsyncValue r = false;
  // The flag lets the create callback run once, however often this is called; the mask is handed
  // down on each call, after the callback has had its chance to change the element.
  if (!create_callback_called) {
    create_callback_called = true;
    r = doCallbackByName("create", kw);
  }
  maskChildren();
  return r;
}
async::AsyncValue UIElement::onDestroy(const CallbackArgs& kw) { return doCallbackByName("destroy", kw); }
async::AsyncValue UIElement::onUpdate(const CallbackArgs& kw) { return doCallbackByName("update", kw); }
async::AsyncValue UIElement::onClick(const CallbackArgs& kw) { return doCallbackByName("click", kw); }
async::AsyncValue UIElement::onCancel(const CallbackArgs& kw) { return doCallbackByName("cancel", kw); }
async::AsyncValue UIElement::onScroll(const CallbackArgs& kw) { return doCallbackByName("scroll", kw); }
async::AsyncValue UIElement::onLeft(const CallbackArgs& kw) { return doCallbackByName("left", kw); }
async::AsyncValue UIElement::onRight(const CallbackArgs& kw) { return doCallbackByName("right", kw); }
async::AsyncValue UIElement::onUp(const CallbackArgs& kw) { return doCallbackByName("up", kw); }
async::AsyncValue UIElement::onDown(const CallbackArgs& kw) { return doCallbackByName("down", kw); }
async::AsyncValue UIElement::onFocus(const CallbackArgs& kw) {
  // Scrolls first, so the focus callback runs with the element in view; an element hidden as
  // offscreen is shown again by that scrolling.
  if (auto p = parent.lock()) p->scrollIntoView(shared_from_this());
  return doCallbackByName("focus", kw);
}
async::AsyncValue UIElement::onBlur(const CallbackArgs& kw) { return doCallbackByName("blur", kw); }
async::AsyncValue UIElement::onHoverIn(const CallbackArgs& kw) { return doCallbackByName("hover_in", kw); }
async::AsyncValue UIElement::onHoverOut(const CallbackArgs& kw) { return doCallbackByName("hover_out", kw); }

// ---- input and state -------------------------------------------------------

bool UIElement::click() {
  if (hidden) return false;
  // Keeps the element alive through the callback, which may drop the last other reference to it.
  auto keep = shared_from_this();
  // A true result repeats the click on the parent, so it climbs until a callback gives some other
  // result or an ancestor is hidden. The return value reports this element's own result, not the
  // parent's. cancel(), hoverOver() and hoverOut() climb in the same way.
  if (isTrue(onClick())) {
    if (auto p = parent.lock()) p->click();
    return true;
  }
  return false;
}

bool UIElement::cancel() {
  if (hidden) return false;
  auto keep = shared_from_this();
  if (isTrue(onCancel())) {
    if (auto p = parent.lock()) p->cancel();
    return true;
  }
  return false;
}

bool UIElement::hoverOver() {
  if (hidden) return false;
  auto keep = shared_from_this();
  if (isTrue(onHoverIn())) {
    if (auto p = parent.lock()) p->hoverOver();
    return true;
  }
  return false;
}

bool UIElement::hoverOut() {
  if (hidden) return false;
  auto keep = shared_from_this();
  if (isTrue(onHoverOut())) {
    if (auto p = parent.lock()) p->hoverOut();
    return true;
  }
  return false;
}

void UIElement::arrowPress(const std::string& arrow) {
  // The base class has no use for arrows itself, so the press climbs to the first ancestor that
  // overrides this, or is dropped at the root.
  if (auto p = parent.lock()) p->arrowPress(arrow);
}

bool UIElement::focus() {
  if (focus_pass_through) {
    if (auto p = parent.lock()) return p->focus();
    return false;
  }
  // An element hidden by scrolling may still take focus, because onFocus() has its ancestors
  // scroll it back into view.
  if (hidden && !hidden_offscreen) return false;
  auto self = shared_from_this();
  if (ui) {
    // The old item must blur before the new one is stored, since blur() sets focused_item to null.
    if (auto old = ui->focused_item) old->blur();
    ui->focused_item = self;
    ui->last_focused_item = self;
  }
  hoverOver();
  onFocus();
  return true;
}

void UIElement::blur() {
  auto keep = shared_from_this();
  hoverOut();
  actionPressed = false;
  cancelPressed = false;
  // Cleared before onBlur(), so a blur callback that focuses another element does not have its
  // choice overwritten.
  if (ui) ui->focused_item = nullptr;
  onBlur();
}

void UIElement::makeActive() {
  active = true;
  if (ui) ui->active_item = shared_from_this();
}

void UIElement::makeInactive() {
  active = false;
  if (ui) ui->active_item = nullptr;
}

void UIElement::show() {
  // Clears just this element's own request; it stays hidden while an ancestor is hidden.
  set_hidden = false;
  checkHidden();
}

void UIElement::hide(bool offscreen) {
  set_hidden = true;
  hidden_offscreen = offscreen;
  checkHidden();
}

bool UIElement::checkHidden(bool propagate_children) {
  auto p = parent.lock();
  // set_hidden is what was asked of this element, hidden the effective state. The walk up passes
  // false because a parent that propagated would call back into this child, and the two would
  // recurse without end.
  hidden = set_hidden || (p && p->checkHidden(false));
  if (propagate_children)
    for (const auto& c : std::vector(children)) c->checkHidden(true);
  return hidden;
}

// Fractions are cut before clamping: 99.9 becomes 99 and 150 becomes 100.
void UIElement::setOpacity(double num) { opacity = std::clamp(std::trunc(num), 0.0, 100.0); }

// Fades the children along with the element, but the follow-ups in then belong to this element
// alone. Returns null when no tween is made, so callers have to check before using the result.
std::shared_ptr<async::Tween> UIElement::fade(double duration, double target, const async::AsyncValue& then,
                                              bool start) {
  for (const auto& c : std::vector(children)) {
    if (target == 0) c->fadeOut(duration);
    else c->fadeIn(duration);
  }
  if (!ui || duration <= 0) {
    // No time to spread over: the end state at once, then the follow-ups.
    setOpacity(target);
    if (!then.isNone()) {
      if (then.is<async::AsyncList>())
        for (const auto& t : then.get<async::AsyncList>()) async::doAsyncAction(t);
      else
        async::doAsyncAction(then);
    }
    return nullptr;
  }
  // The tween holds a weak reference so that it does not keep the element alive, and the setter
  // checks DELETED because a destroyed element may still be referenced elsewhere.
  std::weak_ptr<UIElement> weak = shared_from_this();
  auto setter = async::fn(
      [weak](const async::AsyncValue& v) {
        if (auto e = weak.lock(); e && !e->DELETED) e->setOpacity(v.number());
      },
      "setOpacity");
  async::TweenOptions opts;
  opts.then = then;
  auto tw = ui->createTween(setter, opacity, target, duration, opts);
  if (start) tw->start();
  return tw;
}

std::shared_ptr<async::Tween> UIElement::fadeOut(double duration, const async::AsyncValue& then, bool start) {
  // Ends at opacity 0 without setting the hidden flags; a caller that wants the element hidden
  // afterwards passes that in then.
  return fade(duration, 0, then, start);
}

std::shared_ptr<async::Tween> UIElement::fadeIn(double duration, const async::AsyncValue& then, bool start) {
  // Shown before the tween starts, since draw() skips a hidden element whatever its opacity.
  show();
  return fade(duration, 100, then, start);
}

void UIElement::update(int64_t frame) {
  if (!has_update_callback) return;
  CallbackArgs kw;
  kw.set("frame", frame);
  onUpdate(kw);
}

void UIElement::draw() {
  // Draws this element alone and does not descend into the children.
  if (shader && !hidden) shader->draw();
}

// The exact type test keeps a subclass that has not overridden this from being taken for an empty
// container; it returns false and so draws itself. A plain container that was given a shader does
// the same.
bool UIElement::batchInto(draw::Batch&) { return !shader && typeid(*this) == typeid(UIElement); }

}  // namespace vantle::ui2d
