// Undo history over script objects.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "support/capture.h"

namespace undo_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using vantle::test::captureStdout;

namespace {

// Runs a script with a fresh history `u` and a recording document `doc`.
py::dict run(const std::string& body) {
  // The one dict serves as globals for both exec calls, so the body sees u and doc and every name
  // it assigns can be read back from the returned scope.
  py::dict scope;
  py::exec(R"(
import vantle
class Doc:
    def __init__(self):
        self.log = []
        self.items = []
        self.child = None
    def undoIt(self, *args):
        self.log.append(('undo',) + args)
    def redoIt(self, *args):
        self.log.append(('redo',) + args)
    def append(self, item):
        item.append('touched')
        self.items.append(item)
doc = Doc()
doc.child = Doc()
doc.child.child = Doc()
u = vantle.UndoStorage(doc)
)", scope);
  py::exec(body, scope);
  return scope;
}

// Undoing C and then B leaves the position at -3. Registering D drops those two, appends D after A
// and puts the position back at -1, where nothing is left to redo.
TEST(Undo, RegisterAfterUndoDropsUndoneEntries) {
  py::dict s;
  captureStdout([&] {
    s = run(R"(
for t in 'ABC':
    u.registerAction(doc, 'undoIt', 'redoIt', t)
u.undo(); u.undo()
u.registerAction(doc, 'undoIt', 'redoIt', 'D')
texts = [a.text for a in u.actions]
)");
  });
  EXPECT_EQ(py::repr(s["texts"]).cast<std::string>(), "['A', 'D']");
  EXPECT_EQ(s["u"].attr("currentUndoText")().cast<std::string>(), "D");
  EXPECT_EQ(s["u"].attr("currentRedoText")().cast<std::string>(), "Nothing to redo");
  EXPECT_EQ(s["u"].attr("position").cast<int>(), -1);
}

// An action is a bare method name or a list of the name and its arguments. With two entries the
// position runs from -1 (nothing undone) to -3 (all undone). The third undo and the third redo hit
// those ends, so six steps add only four calls to the log.
TEST(Undo, WalksBackAndForward) {
  py::dict s;
  std::string out = captureStdout([&] {
    s = run(R"(
u.registerAction(doc, 'undoIt', 'redoIt', 'A')
u.registerAction(doc, ['undoIt', 1], ['redoIt', 2], 'B')
steps = []
for op in ['undo', 'undo', 'undo', 'redo', 'redo', 'redo']:
    getattr(u, op)()
    steps.append((u.position, u.currentUndoText(), u.currentRedoText()))
)");
  });
  EXPECT_EQ(py::repr(s["doc"].attr("log")).cast<std::string>(),
            "[('undo', 1), ('undo',), ('redo',), ('redo', 2)]");
  EXPECT_EQ(py::repr(s["steps"]).cast<std::string>(),
            "[(-2, 'A', 'B'), (-3, 'Start', 'A'), (-3, 'Start', 'A'), (-2, 'A', 'B'), (-1, 'B', 'Nothing to redo'), "
            "(-1, 'B', 'Nothing to redo')]");
  EXPECT_NE(out.find("Nothing undone"), std::string::npos);
  EXPECT_NE(out.find("Nothing redone"), std::string::npos);
  EXPECT_NE(out.find("Undo: B"), std::string::npos);
}

TEST(Undo, EmptyHistory) {
  py::dict s;
  std::string out = captureStdout([&] { s = run("u.undo()\nu.redo()\n"); });
  EXPECT_NE(out.find("DEBUG:\x1b[39m\x1b[49m Nothing undone \n"), std::string::npos);
  EXPECT_EQ(s["u"].attr("currentUndoText")().cast<std::string>(), "Start");
  // Neither call reached the document.
  EXPECT_EQ(py::len(s["doc"].attr("log")), 0u);
}

// The texts are '0' to '100', so the 101st entry pushes out '0' and '1' becomes the oldest.
TEST(Undo, KeepsTheNewestHundred) {
  py::dict s;
  std::string out = captureStdout([&] {
    s = run("for i in range(101):\n    u.registerAction(doc, 'undoIt', 'redoIt', str(i))\n");
  });
  EXPECT_EQ(py::len(s["u"].attr("actions")), 100u);
  EXPECT_EQ(s["u"].attr("actions")[py::int_(0)].attr("text").cast<std::string>(), "1");
  EXPECT_NE(out.find("Limiting action count to 100"), std::string::npos);
}

// The stored list is still the caller's own payload: the 3 appended after registering shows up in
// both calls. Copying happens when an action runs, which keeps the 'touched' that doc.append adds
// out of the history.
TEST(Undo, StoredArgumentsAreCopiedPerCall) {
  py::dict s;
  captureStdout([&] {
    s = run(R"(
payload = [1, 2]
u.registerAction(doc, ['append', payload], 'undoIt', 'add')
payload.append(3)
u.undo(); u.redo(); u.undo()
)");
  });
  // Each call got its own copy; the history's copy never saw 'touched'.
  EXPECT_EQ(py::repr(s["doc"].attr("items")).cast<std::string>(),
            "[[1, 2, 3, 'touched'], [1, 2, 3, 'touched']]");
  EXPECT_FALSE(s["doc"].attr("items")[py::int_(0)].is(s["doc"].attr("items")[py::int_(1)]));
  EXPECT_EQ(py::repr(s["u"].attr("actions")[py::int_(0)].attr("undo_action")).cast<std::string>(),
            "['append', [1, 2, 3]]");
}

// The dots around the path are ignored. The inner object is swapped between registering and
// undoing, so a target looked up at registration would leave the replacement's log empty.
TEST(Undo, DottedPathsResolveWhenRun) {
  py::dict s;
  captureStdout([&] {
    s = run(R"(
u.registerAction((doc, '.child.child.'), 'undoIt', 'redoIt', 'deep')
replacement = Doc()
doc.child.child = replacement
u.undo()
)");
  });
  EXPECT_EQ(py::len(s["replacement"].attr("log")), 1u) << "the path is followed at the moment of running";
}

TEST(Undo, ReportListsEntries) {
  std::string out = captureStdout([&] {
    run(R"(
u.print_reports = True
u.registerAction(doc, 'undoIt', 'redoIt', 'A')
u.registerAction(doc, 'undoIt', 'redoIt', 'B')
u.undo()
)");
  });
  // After one undo the position is -2: U> marks A, the entry the next undo takes, and R> marks B,
  // the one the next redo takes. START sits one below the oldest entry.
  EXPECT_NE(out.find("Undo buffer: 2 / 100"), std::string::npos) << out;
  EXPECT_NE(out.find("-3 START"), std::string::npos);
  EXPECT_NE(out.find("U> -2 A"), std::string::npos) << out;
  EXPECT_NE(out.find("R> -1 B"), std::string::npos) << out;
}

// The undo first moves the position to -2, so the final -1 shows that clear resets the position as
// well as the list.
TEST(Undo, ClearEmpties) {
  py::dict s;
  captureStdout([&] { s = run("u.registerAction(doc, 'undoIt', 'redoIt', 'A')\nu.undo()\nu.clear()\n"); });
  EXPECT_EQ(py::len(s["u"].attr("actions")), 0u);
  EXPECT_EQ(s["u"].attr("position").cast<int>(), -1);
}

}  // namespace
}  // namespace undo_test_file
