// Bounded undo and redo history over script objects, for editing tools.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace vantle {

class UndoStorage;

class UndoAction {
 public:
  UndoAction(std::weak_ptr<UndoStorage> storage, pybind11::object action_object,
             pybind11::object undo_action, pybind11::object redo_action, std::string text);

  std::weak_ptr<UndoStorage> storage;
  // The target, or a pair (object, "dotted.attribute.path") resolved when run.
  pybind11::object action_object;
  // An operation name, or a list of the name followed by its arguments.
  pybind11::object undo_action;
  pybind11::object redo_action;
  std::string text;

  void undo() const { run(undo_action); }
  void redo() const { run(redo_action); }
  pybind11::object target() const;
  std::string describe() const;

 private:
  void run(const pybind11::object& operation) const;
};

class UndoStorage : public std::enable_shared_from_this<UndoStorage> {
 public:
  explicit UndoStorage(pybind11::object owner = pybind11::none());

  pybind11::object owner;
  std::vector<std::shared_ptr<UndoAction>> actions;  // oldest first
  int max_actions = 100;
  // Counted from the end: -1 is the newest entry, -(count + 1) all undone.
  int position = -1;
  bool print_reports = false;

  void registerAction(pybind11::object action_object, pybind11::object undo,
                      pybind11::object redo, const std::string& text = "");
  void undo();
  void redo();
  std::string currentUndoText() const;
  std::string currentRedoText() const;
  void clear();
  void report() const;

 private:
  int count() const { return int(actions.size()); }
  const UndoAction* nextUndo() const;
  const UndoAction* nextRedo() const;
};

}  // namespace vantle
