/*
 * Keeps a linear history of operations on Python objects and steps back and forth through it. The
 * cursor, position, counts from the newest entry, so undo lowers it and redo raises it.
 * Registering a new action first drops the entries that were undone, then trims the oldest one if
 * the limit is passed. Running an entry resolves its target and calls the named method on it.
 */
#include "engineassets/script/undo.h"

#include "engineassets/data/helper.h"

namespace py = pybind11;

namespace vantle {

UndoAction::UndoAction(std::weak_ptr<UndoStorage> s, py::object obj, py::object undo,
                       py::object redo, std::string t)
    : storage(std::move(s)),
      action_object(std::move(obj)),
      undo_action(std::move(undo)),
      redo_action(std::move(redo)),
      text(std::move(t)) {}

// The path is followed afresh on each run, so the entry acts on whatever object the attributes
// lead to at that moment.
py::object UndoAction::target() const {
  bool is_pair = (py::isinstance<py::tuple>(action_object) || py::isinstance<py::list>(action_object)) &&
                 py::len(action_object) == 2 && py::isinstance<py::str>(action_object[py::int_(1)]);
  if (!is_pair) return action_object;
  py::object obj = action_object[py::int_(0)];
  std::string path = action_object[py::int_(1)].cast<std::string>();
  // Outer dots are trimmed: ".a.b." reads obj.a.b, while an empty or all-dots path gives the
  // object itself.
  size_t a = path.find_first_not_of('.'), b = path.find_last_not_of('.');
  if (a == std::string::npos) return obj;
  path = path.substr(a, b - a + 1);
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    obj = obj.attr(py::str(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start)));
    if (dot == std::string::npos) return obj;
    start = dot + 1;
  }
}

// A plain string is called without arguments; a list such as ["move", 3, 4] becomes target.move(3,
// 4).
void UndoAction::run(const py::object& operation) const {
  py::object t = target();
  if (py::isinstance<py::str>(operation)) {
    t.attr(operation)();
    return;
  }
  py::list op(operation);
  if (op.empty()) throw py::value_error("undo operation list is empty");
  // Copies, so changes made by the call never reach the stored arguments.
  py::object deepcopy = py::module_::import("copy").attr("deepcopy");
  py::list args;
  for (size_t i = 1; i < op.size(); ++i) args.append(deepcopy(op[i]));
  t.attr(op[0])(*py::tuple(args));
}

std::string UndoAction::describe() const {
  return "<UndoAction " + py::repr(py::str(text)).cast<std::string>() + " undo=" +
         py::repr(undo_action).cast<std::string>() + " redo=" +
         py::repr(redo_action).cast<std::string>() + ">";
}

UndoStorage::UndoStorage(py::object o) : owner(std::move(o)) {}

// With three entries, position -1 selects index 2 and position -4 (all undone) selects nothing. An
// empty history fails the first test, since -1 is below 0.
const UndoAction* UndoStorage::nextUndo() const {
  if (position >= -count() && position <= -1) return actions[size_t(count() + position)].get();
  return nullptr;
}

// The entry just after the cursor: with three entries and position -2, index 2.
const UndoAction* UndoStorage::nextRedo() const {
  if (position < -1) return actions[size_t(count() + position + 1)].get();
  return nullptr;
}

void UndoStorage::registerAction(py::object action_object, py::object undo, py::object redo,
                                 const std::string& text) {
  G().debug("Register undo action", text);
  if (position != -1) {
    // Cuts off the undone entries: three entries at position -2 keep the first two.
    actions.resize(size_t(count() + position + 1));
    position = -1;
  }
  actions.push_back(std::make_shared<UndoAction>(weak_from_this(), std::move(action_object),
                                                 std::move(undo), std::move(redo), text));
  if (count() > max_actions) {
    actions.erase(actions.begin());
    G().debug("Limiting action count to", max_actions);
  }
  report();
}

void UndoStorage::undo() {
  if (const UndoAction* a = nextUndo()) {
    G().debug("Undo:", a->text);
    // Keep the entry alive even if the operation clears the history.
    auto keep = actions[size_t(count() + position)];
    keep->undo();
    // Moved only once the operation has returned, so one that throws does not shift the cursor
    // here.
    position -= 1;
  } else {
    G().debug("Nothing undone");
  }
  report();
}

void UndoStorage::redo() {
  if (const UndoAction* a = nextRedo()) {
    G().debug("Redo:", a->text);
    auto keep = actions[size_t(count() + position + 1)];
    keep->redo();
    position += 1;
  } else {
    G().debug("Nothing redone");
  }
  report();
}

std::string UndoStorage::currentUndoText() const {
  const UndoAction* a = nextUndo();
  return a ? a->text : "Start";
}

std::string UndoStorage::currentRedoText() const {
  const UndoAction* a = nextRedo();
  return a ? a->text : "Nothing to redo";
}

void UndoStorage::clear() {
  actions.clear();
  position = -1;
}

// With three entries and position -2, the row -2 is marked "U>" and -1 "R>". The START row gets
// ">>" only at -4, when everything is undone.
void UndoStorage::report() const {
  if (!print_reports) return;
  G().debug("Undo buffer:", count(), "/", max_actions);
  G().log(position == -(count() + 1) ? ">>" : "  ");
  G().log(-(count() + 1), "START");
  for (int i = 0; i < count(); ++i) {
    int from_end = i - count();
    std::string marker = from_end == position ? "U>" : from_end == position + 1 ? "R>" : "  ";
    G().logParts({marker}, {.n = true});
    G().log(from_end, actions[size_t(i)]->text, actions[size_t(i)]->describe());
  }
}

}  // namespace vantle
