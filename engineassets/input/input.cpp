/*
 * Turns raw key and mouse events into state that game code polls frame by frame. Key events
 * collect in pending lists until reset() moves them to the last-frame lists and folds them into
 * the held set, which is what the key queries read; mouse events change the position and the held
 * buttons at once. The backend has to supply the key table first, since key events whose code has
 * no name are dropped. snapshot() packs the state into a Map whose text keys the key queries look
 * up again. New key presses also go to an optional sequence buffer that runs callbacks.
 */
#include "engineassets/input/input.h"

#include <algorithm>
#include <cmath>

namespace vantle {

namespace {

template <class T>
bool contains(const std::vector<T>& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

template <class T>
void removeAll(std::vector<T>& v, const T& x) {
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

template <class T>
void appendOnce(std::vector<T>& v, const T& x) {
  if (!contains(v, x)) v.push_back(x);
}

Value pairValue(const Pos& p) { return Value(List{Value(p.first), Value(p.second)}); }

List textList(const std::vector<std::string>& v) {
  List out;
  for (const auto& s : v) out.emplace_back(s);
  return out;
}

List intList(const std::vector<int>& v) {
  List out;
  for (int i : v) out.emplace_back(i);
  return out;
}

// Whether a snapshot's list entry holds the name.
bool snapshotHas(const Map& snap, const char* key, const std::string& name) {
  const Value* list = snap.find(key);
  if (!list || !list->isList()) return false;
  for (const auto& v : list->asList())
    if (v.isText() && v.asText() == name) return true;
  return false;
}

}  // namespace

InputHandler::InputHandler() = default;

void InputHandler::setKeyTable(std::vector<std::pair<int32_t, std::string>> table) {
  keytable = std::move(table);
  // keylist is rebuilt as a code index over the table. emplace keeps the first entry, so when a
  // code appears twice its earlier name wins.
  keylist.clear();
  for (const auto& [code, name] : keytable) keylist.emplace(code, name);
}

const std::string* InputHandler::nameOf(int32_t key_code) const {
  auto it = keylist.find(key_code);
  return it == keylist.end() ? nullptr : &it->second;
}

void InputHandler::reset() {
  // The cancel has to run before the lists move on: it puts the held keys into keys_released,
  // which the lines below then hand out as this frame's lf_keys_released.
  if (cancelling_next_frame) cancelAll();
  lf_keys_down = keys_down;
  lf_keys_pressed = std::move(keys_pressed);
  // A moved-from vector has unspecified contents, so the pending list is cleared explicitly before
  // new events fill it.
  keys_pressed.clear();
  lf_keys_released = std::move(keys_released);
  keys_released.clear();
  // Counting comes before the new presses are added, so a key starts at 0 in the frame it becomes
  // held and reads 1 after the next reset.
  for (auto& [name, count] : keys_down_for_frames) ++count;
  for (const auto& k : lf_keys_pressed) {
    if (!contains(keys_down, k)) {
      keys_down.push_back(k);
      keys_down_for_frames[k] = 0;
    }
  }
  for (const auto& k : lf_keys_released) {
    removeAll(keys_down, k);
    keys_down_for_frames.erase(k);
  }
  prevmouse = mousedown;
  clicked_lastframe = std::move(clicked);
  clicked.clear();
  unclicked_lastframe = std::move(unclicked);
  unclicked.clear();
  prevpos = mousepos;
  mousemoved = 0;
  mouse_left = false;
  mousescrolled = 0;
  last_mouse_scroll = {true, 0};
  action_last_frame = action_this_frame;
  action_this_frame = false;
}

void InputHandler::keyDown(int32_t key_code) {
  const std::string* name = nameOf(key_code);
  if (!name) return;
  if (contains(keys_pressed, *name)) return;
  // A repeated down event for a held key still marks the frame as active, but it is neither a new
  // press nor a new entry in the sequence buffer.
  action_this_frame = true;
  if (!contains(keys_down, *name)) {
    keys_pressed.push_back(*name);
    bufferKey(*name);
  }
}

void InputHandler::applyBindings(const KeyBindings& b) {
  bindings = b;
  // The dereferences rely on KeyBindings keeping an entry for each default game key: bind()
  // changes keys but never removes a name.
  ACTION = *b.keyOf("action");
  CANCEL = *b.keyOf("cancel");
  MENU = *b.keyOf("menu");
  UP = *b.keyOf("up");
  DOWN = *b.keyOf("down");
  LEFT = *b.keyOf("left");
  RIGHT = *b.keyOf("right");
  // directions holds copies of the four names, so it is rebuilt after they are assigned.
  directions = {UP, DOWN, LEFT, RIGHT};
  cancelAllNextFrame();
}

void InputHandler::keyDownByName(const std::string& name) {
  if (auto code = getKeyCode(name)) keyDown(*code);
}

void InputHandler::keyUpByName(const std::string& name) {
  if (auto code = getKeyCode(name)) keyUp(*code);
}

void InputHandler::keyUp(int32_t key_code) {
  const std::string* name = nameOf(key_code);
  if (!name) return;
  action_this_frame = true;
  if (contains(keys_down, *name)) appendOnce(keys_released, *name);
}

void InputHandler::mouseDown(int64_t x, int64_t y, int button) {
  // A second down event for a held button is dropped, which keeps the original drag start
  // position.
  if (contains(mousedown, button)) return;
  action_this_frame = true;
  mousepos = getDPIScaledposition(double(x), double(y));
  mouse_start_drag_pos[button] = mousepos;
  appendOnce(mousedown, button);
  appendOnce(clicked, button);
}

void InputHandler::mouseUp(int64_t x, int64_t y, int button) {
  if (!contains(mousedown, button)) return;
  action_this_frame = true;
  mousepos = getDPIScaledposition(double(x), double(y));
  // With the start position gone, mouseDragDistance() returns {0, 0} for this button until it is
  // pressed again.
  mouse_start_drag_pos.erase(button);
  removeAll(mousedown, button);
  appendOnce(unclicked, button);
}

void InputHandler::mouseScroll(bool is_vertical, int64_t amount) {
  action_this_frame = true;
  mousescrolled = 1;
  last_mouse_scroll = {is_vertical, amount};
}

void InputHandler::mouseMove(int64_t x, int64_t y, int64_t evthash) {
  // A non-zero hash equal to the last one means the same event was delivered again. 0 turns the
  // check off, so moves without a hash are always handled.
  if (evthash != 0 && evthash == mousehash) return;
  mousehash = evthash;
  action_this_frame = true;
  mousepos = getDPIScaledposition(double(x), double(y));
  mousemoved = 1;
  wasdragged = int(mousedown.size());
}

void InputHandler::mouseLeaveWindow() {
  action_this_frame = true;
  mouse_left = true;
}

bool InputHandler::isDown(const std::string& name, const Map* snap) const {
  return snap ? snapshotHas(*snap, "keysdown", name) : contains(keys_down, name);
}

bool InputHandler::wasPressed(const std::string& name, const Map* snap) const {
  return snap ? snapshotHas(*snap, "lf_keys_pressed", name) : contains(lf_keys_pressed, name);
}

bool InputHandler::wasReleased(const std::string& name, const Map* snap) const {
  return snap ? snapshotHas(*snap, "lf_keys_released", name) : contains(lf_keys_released, name);
}

int64_t InputHandler::framesKeyDownFor(const std::string& name, const Map* snap) const {
  if (snap) {
    const Value* counts = snap->find("keys_down_for_frames");
    if (counts && counts->isMap()) {
      if (const Value* c = counts->asMap().find(name); c && c->isNumber()) return c->asInt();
    }
  }
  // A key without a counter gives -1, which keeps it apart from 0, the count in the frame a press
  // is folded in.
  auto it = keys_down_for_frames.find(name);
  return it == keys_down_for_frames.end() ? -1 : it->second;
}

bool InputHandler::action() const { return !keys_down.empty() || action_this_frame; }

std::optional<int> InputHandler::wasClicked() const {
  if (clicked.empty()) return std::nullopt;
  return clicked.front();
}
std::optional<int> InputHandler::wasUnClicked() const {
  if (unclicked.empty()) return std::nullopt;
  return unclicked.front();
}
std::optional<int> InputHandler::wasClickedLastFrame() const {
  if (clicked_lastframe.empty()) return std::nullopt;
  return clicked_lastframe.front();
}
std::optional<int> InputHandler::wasUnClickedLastFrame() const {
  if (unclicked_lastframe.empty()) return std::nullopt;
  return unclicked_lastframe.front();
}

std::optional<std::vector<int>> InputHandler::wasDragged() const {
  if (wasdragged == 0) return std::nullopt;
  return mousedown;
}

Pos InputHandler::mouseDragDistance(int button) const {
  auto it = mouse_start_drag_pos.find(button);
  if (it == mouse_start_drag_pos.end()) return {0, 0};
  return {mousepos.first - it->second.first, mousepos.second - it->second.second};
}

std::optional<int32_t> InputHandler::getKeyCode(const std::string& name) const {
  // The first match in table order wins when several codes share a name.
  for (const auto& [code, n] : keytable)
    if (n == name) return code;
  return std::nullopt;
}

Pos InputHandler::getDPIScaledposition(double x, double y) const {
  // Truncation goes toward zero: at a scale of 1.5, 101 becomes 151 and -101 becomes -151.
  return {int64_t(std::trunc(x * dpi_scale)), int64_t(std::trunc(y * dpi_scale))};
}

Map InputHandler::snapshot() const {
  Map counts;
  for (const auto& [name, c] : keys_down_for_frames) counts.set(name, Value(c));
  Map drag;
  // Buttons 1 to 3 get an entry even when no drag is in progress; it is then {0, 0}.
  for (int b = 1; b <= 3; ++b) drag.set(b, pairValue(mouseDragDistance(b)));
  auto optButton = [](std::optional<int> b) { return b ? Value(*b) : Value(false); };
  auto dragged = wasDragged();
  Map m;
  // The names of these four entries must match the strings that isDown(), wasPressed(),
  // wasReleased() and framesKeyDownFor() look up. If a list entry were renamed, its query would
  // quietly answer false.
  m.set("keysdown", Value(textList(keys_down)));
  m.set("lf_keys_pressed", Value(textList(lf_keys_pressed)));
  m.set("lf_keys_released", Value(textList(lf_keys_released)));
  m.set("keys_down_for_frames", Value(std::move(counts)));
  m.set("wasClicked", optButton(wasClicked()));
  m.set("wasUnClicked", optButton(wasUnClicked()));
  m.set("wasDragged", dragged ? Value(intList(*dragged)) : Value(false));
  m.set("wasMoved", Value(wasMoved()));
  m.set("mouseDragDistance", Value(std::move(drag)));
  m.set("wasClickedLastFrame", optButton(wasClickedLastFrame()));
  m.set("wasUnClickedLastFrame", optButton(wasUnClickedLastFrame()));
  m.set("mousepos", pairValue(mousepos));
  m.set("prevpos", pairValue(prevpos));
  m.set("mousescrolled", Value(mousescrolled));
  m.set("last_mouse_scroll",
        Value(List{Value(last_mouse_scroll.first), Value(last_mouse_scroll.second)}));
  m.set("clicked", Value(intList(clicked)));
  m.set("mousedown", Value(intList(mousedown)));
  m.set("unclicked", Value(intList(unclicked)));
  return m;
}

// Hides the press from wasPressed() for the rest of the frame. The key stays held, so isDown()
// still reports it.
void InputHandler::cancel(const std::string& name) { removeAll(lf_keys_pressed, name); }

// Held keys and buttons are copied to the released lists before the held lists are cleared, so
// code waiting for a release still sees one. The counters in keys_down_for_frames stay until
// reset() processes the released names. A key that is still physically down counts as a new press
// on its next down event.
void InputHandler::cancelAll() {
  keys_released = keys_down;
  keys_down.clear();
  keys_pressed.clear();
  unclicked = mousedown;
  mousedown.clear();
  clicked.clear();
  lf_keys_released = lf_keys_down;
  lf_keys_down.clear();
  lf_keys_pressed.clear();
  cancelling_next_frame = false;
}

// Starting again empties a running buffer and drops its watches, so watchBuffer() has to be called
// after this.
void InputHandler::startBuffer(int64_t length) {
  input_buffer.emplace();
  ib_length = length;
  ib_checks.clear();
}

void InputHandler::stopBuffer() {
  input_buffer.reset();
  ib_checks.clear();
}

void InputHandler::watchBuffer(std::vector<std::string> sequence, std::function<void()> callback) {
  ib_checks.emplace_back(std::move(sequence), std::move(callback));
}

// Callbacks run inside keyDown(), before reset() adds the key to keys_down, so isDown() is still
// false for a newly pressed key while they run.
void InputHandler::bufferKey(const std::string& name) {
  if (!input_buffer) return;
  auto& buf = *input_buffer;
  if (ib_length <= 0) return;
  // The oldest key drops out at the limit: with ib_length 3, a, b, c followed by d leaves b, c, d.
  // A sequence longer than ib_length therefore cannot match.
  if (int64_t(buf.size()) >= ib_length) buf.pop_front();
  buf.push_back(name);
  // Copy: a callback may start or stop the buffer or add watches.
  auto checks = ib_checks;
  // buf refers into input_buffer, which a callback may destroy, so matching reads this copy
  // instead.
  std::deque<std::string> snapshot = buf;
  for (const auto& [seq, cb] : checks) {
    // The empty test comes first because back() needs an element, and the size test keeps the
    // iterator below from starting before the buffer. Just the tail is compared: with b, c, d
    // buffered, the sequence c, d matches.
    if (seq.empty() || seq.back() != name || seq.size() > snapshot.size()) continue;
    if (std::equal(seq.begin(), seq.end(), snapshot.end() - std::ptrdiff_t(seq.size())))
      cb();
  }
}

}  // namespace vantle
