// The element tree without a window: anchored layout, depth, scrolling and
// off-screen hiding, visibility, opacity, callbacks (code and async items),
// re-indenting, pass-through, the error report, and List placement.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "plugins/ui2d/components/basic_elements.h"
#include "ui_support.h"

namespace ui_element_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using namespace vantle;
using namespace vantle::ui2d;
using vantle::test::captureStdout;

namespace {

// Callback code is Python text, so it reports back through a list named hits in __main__, which
// both the script and the C++ side can reach.
class UIElementTest : public test::UITest {
 protected:
  // Texts appended by callback code to a list in __main__.
  std::vector<std::string> hits() {
    // Reading also empties: the list is replaced by a new one, so each call returns only what was
    // recorded since the call before.
    py::object main = py::module_::import("__main__");
    std::vector<std::string> out;
    if (py::hasattr(main, "hits"))
      for (auto h : main.attr("hits")) out.push_back(py::str(h));
    main.attr("hits") = py::list();
    return out;
  }
  void SetUp() override {
    test::UITest::SetUp();
    // __main__ outlives a single test, so each test starts with a fresh list and sees no entries
    // from an earlier one.
    py::module_::import("__main__").attr("hits") = py::list();
  }
  // The argument is a Python expression, so plain text needs its own quotes inside the string. The
  // line ends in a newline so that several can be joined into one script.
  static std::string record(const std::string& what) {
    return "__import__('__main__').hits.append(" + what + ")\n";
  }
};

// The arguments run left, top, right, bottom, width, height; AUTO marks an anchor or size that the
// layout has to work out.
ElementOptions box(Dim l, Dim t, Dim r, Dim b, Dim w, Dim h) {
  ElementOptions o;
  o.left = l;
  o.top = t;
  o.right = r;
  o.bottom = b;
  o.width = w;
  o.height = h;
  return o;
}

TEST_F(UIElementTest, AnchoredBoundsRelativeAndAbsolute) {
  // A 200 by 100 root at (30, 40) in the 256 by 192 render size.
  auto root = el(nullptr, box(30, 40, AUTO, AUTO, 200, 100));
  // Bounds are left, top, right, bottom edges, and abs is rel shifted by the root's (30, 40).
  // Right anchored: 200 - 8 - 50 = 142. Centred: (200 - 100) / 2 = 50 and (100 - 20) / 2 = 40.
  // Auto width between anchors: 200 - 16 - 24 = 160, from 16 to 176. Bottom anchored: 100 - 10 -
  // 20 = 70.
  struct Case {
    const char* what;
    ElementOptions o;
    Bounds rel, abs;
  } cases[] = {
      {"left/top anchored", box(10, 20, AUTO, AUTO, 50, 10), {10, 20, 60, 30}, {40, 60, 90, 70}},
      {"right anchored", box(AUTO, 0, 8, AUTO, 50, 10), {142, 0, 192, 10}, {172, 40, 222, 50}},
      {"centred both ways", box(AUTO, AUTO, AUTO, AUTO, 100, 20), {50, 40, 150, 60}, {80, 80, 180, 100}},
      {"auto width between anchors", box(16, 0, 24, AUTO, AUTO, 5), {16, 0, 176, 5}, {46, 40, 206, 45}},
      {"bottom anchored", box(0, AUTO, AUTO, 10, 4, 20), {0, 70, 4, 90}, {30, 110, 34, 130}},
      {"auto width without a right anchor", box(5, 5, AUTO, AUTO, AUTO, AUTO), {5, 5, 5, 5}, {35, 45, 35, 45}},
  };
  for (const auto& c : cases) {
    auto child = el(root, c.o);
    EXPECT_EQ(child->getBounds(false), c.rel) << c.what;
    EXPECT_EQ(child->getBounds(true), c.abs) << c.what;
    child->destroy();
  }
  // A root centred in the render size.
  auto centred = el(nullptr, box(AUTO, 0, AUTO, AUTO, 100, 20));
  // Roots are laid out in the 256-pixel render width: (256 - 100) / 2 = 78.
  EXPECT_EQ(centred->getBounds()[0], 78);
  EXPECT_EQ(centred->getSize(), (std::pair<double, double>{100, 20}));
  auto filler = el(nullptr, box(16, 0, 24, AUTO, AUTO, 1));
  // 256 - 16 - 24 = 216.
  EXPECT_EQ(filler->getSize().first, 216);
}

TEST_F(UIElementTest, PositionsAddUpTheTreeWithScrollAndDepth) {
  auto root = el(nullptr, box(30, 40, AUTO, AUTO, 200, 100));
  // This sibling comes before child only to give child index 1, which adds the last 0.01 to its z.
  auto first = el(root, box(0, 0, AUTO, AUTO, 10, 10));
  auto child = el(root, box(10, 20, AUTO, AUTO, 10, 10));
  auto grandchild = el(child, box(1, 2, AUTO, AUTO, 1, 1));
  auto cp = child->getPos();
  EXPECT_EQ(cp[0], 40);
  EXPECT_EQ(cp[1], 60);
  EXPECT_NEAR(cp[2], 1.11, 1e-12);  // 1 * 0.1 + 1 + 0.1 * 0.1 * index 1
  // The relative form returns the element's own offset and plain zindex, without parents or the
  // depth scaling.
  EXPECT_EQ(child->getPos(true), (std::array<double, 3>{10, 20, 1}));
  EXPECT_EQ(root->getPos(), (std::array<double, 3>{30, 40, 1}));
  auto gz = grandchild->getPos();
  EXPECT_EQ(gz[0], 41);
  EXPECT_EQ(gz[1], 62);
  EXPECT_NEAR(gz[2], 1.11 + 0.01, 1e-12);  // zindex 1 * 10^-2, first child
  EXPECT_EQ(first->getDepth(), 1);
  EXPECT_EQ(grandchild->getDepth(), 2);
  // Set directly, so no clamping takes part. The parent's scroll is subtracted from y only: 60 -
  // 15 = 45.
  root->scroll_pos = 15;
  EXPECT_EQ(child->getPos()[1], 45);
  EXPECT_EQ(child->getPos()[0], 40);
  // A root named "options" counts as depth 2.
  auto options = el(nullptr);
  options->setID("options");
  EXPECT_EQ(options->getDepth(), 2);
}

TEST_F(UIElementTest, MoveAndMoveTo) {
  auto e = el(nullptr, box(AUTO, AUTO, AUTO, AUTO, 10, 10));
  // Moves are added to what is there: the zindex goes from 1 to 3, and an auto top counts from 0
  // and becomes a fixed 5.
  e->move(0, 5, 2);
  EXPECT_TRUE(e->left.isAuto());  // x of 0 leaves an auto anchor alone
  EXPECT_EQ(e->top.value, 5);
  EXPECT_EQ(e->zindex, 3);
  e->move(4, 0);
  EXPECT_EQ(e->left, Dim(4));
  // A missing coordinate keeps its anchor, and a given one replaces it: top becomes 9, not 5 + 9.
  e->moveTo(std::nullopt, 9);
  EXPECT_EQ(e->left, Dim(4));
  EXPECT_EQ(e->top, Dim(9));
}

TEST_F(UIElementTest, ScrollingClampsAndHidesWhatLeavesTheArea) {
  ElementOptions area = box(0, 0, AUTO, AUTO, 50, 100);
  area.mask_children = true;  // and so scrollable
  auto scroller = el(nullptr, area);
  EXPECT_TRUE(scroller->allow_scroll);
  EXPECT_TRUE(scroller->hasCallback("scroll"));
  std::vector<std::shared_ptr<UIElement>> rows;
  for (int i = 0; i < 8; ++i) rows.push_back(el(scroller, box(0, i * 20, AUTO, AUTO, 50, 20)));
  auto pinned = el(scroller, box(0, 0, AUTO, AUTO, 1, 1));
  pinned->never_hide_offscreen = true;
  // Rows reach 160.
  EXPECT_EQ(scroller->getScrollAreaHeight(), 160);
  // The content overflows the 100-pixel area by 60, and 60 / 100 = 0.6.
  EXPECT_DOUBLE_EQ(scroller->getScrollAmount(), 0.6);
  // Clamped to content height minus area height, 160 - 100 = 60.
  scroller->scrollTo(1000);
  EXPECT_EQ(scroller->scroll_pos, 60);
  // Rows 0 and 1 (bottoms 20 and 40) are wholly above the top at 60... row 2
  // ends exactly at the top and stays.
  EXPECT_TRUE(rows[0]->hidden && rows[0]->hidden_offscreen);
  // Both bounds are strict: a row is hidden only when no part of it, not even its edge, reaches
  // the area.
  EXPECT_TRUE(rows[1]->hidden);
  EXPECT_FALSE(rows[2]->hidden);
  EXPECT_FALSE(rows[7]->hidden);
  EXPECT_FALSE(pinned->hidden);
  // Row 3 starts at 60 and the scroll is 60, so it now sits at the very top.
  EXPECT_EQ(rows[3]->getBounds(true)[1], 0);
  // Off-screen rows can still take the focus.
  EXPECT_TRUE(rows[0]->focus());
  EXPECT_EQ(ui_->focused_item, rows[0]);
  // This amount is relative, unlike scrollTo, and stops at 0.
  scroller->scroll(-1000);
  EXPECT_EQ(scroller->scroll_pos, 0);
  EXPECT_FALSE(rows[0]->hidden);
  EXPECT_TRUE(rows[7]->hidden);  // top 140 is below the bottom at 100
  // Focusing a row scrolls it into view.
  rows[6]->focus();
  // Row 6 spans 120 to 140, so the scroll moves just far enough to show its lower edge: 140 - 100
  // = 40.
  EXPECT_EQ(scroller->scroll_pos, 40);
  scroller->scrollToAmount(0.25);
  EXPECT_EQ(scroller->scroll_pos, 40);
  // Content shorter than the area never scrolls.
  auto small = el(nullptr, area);
  el(small, box(0, 0, AUTO, AUTO, 5, 5));
  // Content of 5 in an area of 100 would give a negative limit, so the position has to stop at 0
  // instead.
  small->scrollTo(30);
  EXPECT_EQ(small->scroll_pos, 0);
  // Without scrolling allowed nothing moves.
  auto fixed = el(nullptr, box(0, 0, AUTO, AUTO, 50, 10));
  el(fixed, box(0, 0, AUTO, AUTO, 5, 50));
  fixed->scrollTo(20);
  EXPECT_EQ(fixed->scroll_pos, 0);
}

TEST_F(UIElementTest, MaskAreasAreHandedDownAndIntersected) {
  ElementOptions outer_o = box(10, 10, AUTO, AUTO, 100, 50);
  outer_o.mask_children = true;
  auto outer = el(nullptr, outer_o);
  // This element does not mask by itself; it only hands the outer area on to its children.
  auto plain = el(outer, box(0, 0, AUTO, AUTO, 200, 200));
  auto leaf = el(plain, box(0, 0, AUTO, AUTO, 5, 5));
  ASSERT_TRUE(leaf->mask_area.has_value());
  EXPECT_EQ(*leaf->mask_area, (Bounds{10, 10, 110, 60}));
  ElementOptions inner_o = box(50, 20, AUTO, AUTO, 100, 100);
  inner_o.mask_children = true;
  auto inner = el(outer, inner_o);
  auto deep = el(inner, box(0, 0, AUTO, AUTO, 5, 5));
  // The inner area is 60, 30 to 160, 130 in absolute terms. Cutting it with the outer one brings
  // the right edge to 110 and the bottom to 60.
  EXPECT_EQ(*deep->mask_area, (Bounds{60, 30, 110, 60}));
  // Switching one mask off works out the whole subtree again: leaf has no masking parent left,
  // while deep keeps the inner area, now uncut.
  outer->maskChildren(false);
  EXPECT_FALSE(leaf->mask_area.has_value());
  EXPECT_EQ(*deep->mask_area, (Bounds{60, 30, 160, 130}));
  // A point outside the mask does not hit the element.
  outer->maskChildren(true);
  EXPECT_TRUE(leaf->containsPoint(12, 12));
  auto wide = el(plain, box(0, 0, AUTO, AUTO, 200, 5));
  // The element reaches from x = 10 to 210, so x = 150 is within its bounds but beyond the mask's
  // right edge at 110.
  EXPECT_FALSE(wide->containsPoint(150, 12));
}

TEST_F(UIElementTest, HidingPropagatesAndShowingKeepsRequestedHides) {
  auto root = el(nullptr);
  auto a = el(root);
  auto b = el(root);
  auto under_b = el(b);
  // Hidden on its own request before the root is, so showing the root brings back a but must leave
  // b and its subtree hidden.
  b->hide();
  root->hide();
  EXPECT_TRUE(a->hidden);
  EXPECT_TRUE(under_b->hidden);
  root->show();
  EXPECT_FALSE(a->hidden);
  EXPECT_TRUE(b->hidden);
  EXPECT_TRUE(under_b->hidden);
  b->show();
  EXPECT_FALSE(under_b->hidden);
  // A hidden element refuses the focus and the events.
  a->hide();
  EXPECT_FALSE(a->focus());
  EXPECT_FALSE(a->click());
}

TEST_F(UIElementTest, OpacityIsTruncatedAndClamped) {
  auto e = el(nullptr);
  // Fractions are dropped towards zero before the limits of 0 and 100 apply: 49.9 gives 49, not
  // 50.
  for (auto [in, out] : {std::pair{150.0, 100.0}, {-3.7, 0.0}, {49.9, 49.0}, {0.5, 0.0}, {100.0, 100.0}}) {
    e->setOpacity(in);
    EXPECT_EQ(e->opacity, out) << in;
  }
  ElementOptions o;
  o.opacity = 250;
  EXPECT_EQ(el(nullptr, o)->opacity, 250);  // the constructor stores it unchanged
}

TEST_F(UIElementTest, FadesTweenOpacityAndChildren) {
  auto parent = el(nullptr);
  auto child = el(parent);
  int done = 0;
  // The fade works on the element, its children follow, and the async item runs once when the fade
  // ends.
  parent->fadeOut(0.5, async::fn([&] { ++done; }));
  for (int i = 0; i < 15; ++i) ui_->update();
  // Half a second takes about 30 updates, so 15 is halfway. One update changes about 3.3, and the
  // tolerance of 4 allows for being one update off.
  EXPECT_NEAR(parent->opacity, 50, 4);
  EXPECT_NEAR(child->opacity, 50, 4);
  for (int i = 0; i < 20; ++i) ui_->update();
  EXPECT_EQ(parent->opacity, 0);
  EXPECT_EQ(child->opacity, 0);
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(parent->hidden);  // stays shown at 0
  parent->hide();
  // Fading in shows a hidden element first; without that the rising opacity would not be seen.
  parent->fadeIn(0.25);
  EXPECT_FALSE(parent->hidden);
  for (int i = 0; i < 20; ++i) ui_->update();
  EXPECT_EQ(parent->opacity, 100);
  // No time to fade over: at once, follow-ups included.
  parent->fadeOut(0, async::fn([&] { ++done; }));
  EXPECT_EQ(parent->opacity, 0);
  EXPECT_EQ(done, 2);
}

TEST_F(UIElementTest, ReindentingTable) {
  // The smallest indent, counted in characters, is cut from the lines and one tab is put in front,
  // because the text becomes the body of a Python function. The code keeps its deeper indents:
  // with 8 in common, a line indented by 12 comes out as a tab and 4 spaces.
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"common indent of 8", "        a = 1\n        if a:\n            b = 2", "\ta = 1\n\tif a:\n\t    b = 2\n"},
      {"a blank line of 4 spaces lowers it to 4", "        a = 1\n    \n        b = 2",
       "\t    a = 1\n\t\n\t    b = 2\n"},
      {"empty lines do not count", "\n    x = 1\n", "\t\n\tx = 1\n\t\n"},
      {"a lone character counts whole", "        ab\n          c", "\tab\n\t  c\n"},
      {"tabs count one each", "\t\tx()\n\t\ty()", "\tx()\n\ty()\n"},
      {"unindented code", "return True", "\treturn True\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(UIElement::processCallbackCode(c.in), c.out) << c.what;
}

TEST_F(UIElementTest, CallbackCodeRunsAsFunctionOfElementUiAndArguments) {
  ElementOptions o;
  o.id = "speaker";
  // Each recorded line ends in a newline and the next starts with the same 8 spaces, so the pieces
  // form one evenly indented script.
  o.callbacks = {{"click", std::string("        " + record("self.id") + "        " +
                                       record("str(len(elements_by_id) > 0)") + "        return amount * 2")}};
  auto e = el(nullptr, o);
  CallbackArgs kw;
  // Arguments become named parameters of the generated function, so the script can use amount
  // directly.
  kw.set("amount", 21);
  auto r = e->doCallbackByName("click", kw);
  ASSERT_TRUE(r.is<int64_t>());
  EXPECT_EQ(r.get<int64_t>(), 42);
  EXPECT_EQ(hits(), (std::vector<std::string>{"speaker", "True"}));
  // The state is bound under its class name in lower case (no state: None).
  e->setCallback("update", std::string(record("str(nonetype)")));
  e->doCallbackByName("update");
  EXPECT_EQ(hits(), (std::vector<std::string>{"None"}));
  // An async item or plain callable as a callback: run, no result.
  int called = 0;
  e->setCallback("cancel", async::fn([&] { ++called; }));
  EXPECT_TRUE(e->doCallbackByName("cancel").isNone());
  EXPECT_EQ(called, 1);
  // With a queue name the queue advances and nothing is returned.
  std::vector<std::string> steps;
  // The wait of 100 holds the queue after "a"; no update runs in this test, so only the callback
  // can move it on.
  ui_->addToQueue("q", async::AsyncList{async::fn([&] { steps.push_back("a"); }), ui_->createWait(100),
                                        async::fn([&] { steps.push_back("b"); })});
  ui_->startQueue("q");
  EXPECT_EQ(steps, (std::vector<std::string>{"a"}));
  // Naming the queue ends its wait at once, so "b" runs inside this call, and the 5 is not handed
  // back.
  EXPECT_TRUE(e->doCallback(std::string("return 5"), std::string("q")).isNone());
  EXPECT_EQ(steps, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(e->doCallback(Callback()).isNone());
  EXPECT_TRUE(e->doCallback(std::string("")).isNone());
}

TEST_F(UIElementTest, ClickPassesToParentOnlyOnTrue) {
  struct Case {
    const char* code;
    bool passes;
  } cases[] = {{"return True", true}, {"return 1", true},   {"return 1.0", true},   {"return None", false},
               {"return False", false}, {"return 2", false}, {"return 'yes'", false}, {"pass", false}};
  ElementOptions po;
  po.callbacks = {{"click", std::string(record("'parent'"))}};
  auto parent = el(nullptr, po);
  for (const auto& c : cases) {
    ElementOptions co;
    co.callbacks = {{"click", std::string(c.code)}};
    auto child = el(parent, co);
    // Empties the list so that only this click is counted.
    hits();
    child->click();
    EXPECT_EQ(hits().size(), c.passes ? 1u : 0u) << c.code;
    // Removed so that the next case has the parent to itself.
    child->destroy();
  }
}

TEST_F(UIElementTest, EventsPassThroughRunOnTheParentWithTheSameArguments) {
  ElementOptions po;
  po.id = "holder";
  po.callbacks = {{"click", std::string(record("self.id + ':' + str(n)"))}};
  auto parent = el(nullptr, po);
  ElementOptions co;
  // Only the listed events go up. The child's own click code is skipped, while cancel is not
  // listed and still runs on the child.
  co.events_pass_through = {"click"};
  co.callbacks = {{"click", std::string(record("'child'"))}, {"cancel", std::string(record("'child-cancel'"))}};
  auto child = el(parent, co);
  CallbackArgs kw;
  kw.set("n", 7);
  child->doCallbackByName("click", kw);
  child->cancel();
  // "holder" shows that self is the parent, and 7 that the child's arguments came along.
  EXPECT_EQ(hits(), (std::vector<std::string>{"holder:7", "child-cancel"}));
}

TEST_F(UIElementTest, ASyntaxErrorIsReportedWithTheNumberedScriptAndGivesNothing) {
  ElementOptions o;
  o.id = "broken";
  // The open bracket is never closed, so the script fails to compile and none of it runs.
  o.callbacks = {{"click", std::string("x = (\npass")}};
  auto e = el(nullptr, o);
  // Starts as a real value, so an empty result below has to come from the failed call.
  async::AsyncValue r = 1;
  CallbackArgs kw;
  kw.set("why", "test");
  std::string out = captureStdout([&] { r = e->doCallbackByName("click", kw); });
  EXPECT_TRUE(r.isNone());
  EXPECT_NE(out.find("Callback error from broken"), std::string::npos) << out;
  EXPECT_NE(out.find("SyntaxError"), std::string::npos) << out;
  EXPECT_NE(out.find("Kwargs: {'why': 'test'}"), std::string::npos) << out;
  // The report numbers the whole generated script, import and function header included, so the
  // callback's first line is number 5. Spaces are printed as bullets.
  EXPECT_NE(out.find("1:from\xE2\x80\xA2vantle\xE2\x80\xA2import\xE2\x80\xA2*"), std::string::npos) << out;
  // The literal is split before cb because c and b are hex digits and would be read as part of the
  // \xA2 escape.
  EXPECT_NE(out.find("2:def\xE2\x80\xA2" "cb(self,\xE2\x80\xA2ui,\xE2\x80\xA2why):"), std::string::npos) << out;
  EXPECT_NE(out.find("5:>x\xE2\x80\xA2=\xE2\x80\xA2("), std::string::npos) << out;
  // A runtime error is reported the same way and the UI carries on.
  e->setCallback("cancel", std::string("raise RuntimeError('boom')"));
  out = captureStdout([&] { e->cancel(); });
  EXPECT_NE(out.find("RuntimeError"), std::string::npos) << out;
  EXPECT_NE(out.find("boom"), std::string::npos) << out;
  ui_->update();
}

TEST_F(UIElementTest, CreateCallbackOnceUpdateCallbackOnlyFromConstruction) {
  ElementOptions o;
  o.callbacks = {{"create", std::string(record("'created'") + "return 'made'")},
                 {"update", std::string(record("str(frame)"))}};
  auto e = el(nullptr, o);
  EXPECT_EQ(hits(), (std::vector<std::string>{"created"}));
  // The create callback already ran during construction, so a second call returns false instead of
  // 'made' and runs nothing.
  auto again = e->onCreate();
  EXPECT_TRUE(again.is<bool>() && !again.get<bool>());
  ui_->update();
  EXPECT_EQ(hits(), (std::vector<std::string>{"1"}));
  // An update callback added later never runs.
  auto late = el(nullptr);
  // Elements are picked for updates at construction, by whether they have an update callback. The
  // next update therefore records only the first element's frame number, 2.
  late->setCallback("update", std::string(record("'late'")));
  ui_->update();
  EXPECT_EQ(hits(), (std::vector<std::string>{"2"}));
}

TEST_F(UIElementTest, TreeOperationsAndIds) {
  ElementOptions o;
  o.id = "a";
  auto a = el(nullptr, o);
  auto b = el(nullptr);
  auto c = el(a);
  EXPECT_THROW(b->setID("a"), UIKeyError);
  try {
    b->setID("a");
  } catch (const UIKeyError& err) {
    EXPECT_STREQ(err.what(), "UI element with id a already exists.");
  }
  b->setID("b");
  // Changing an id releases the old one, so "b" no longer finds the element.
  b->setID("b2");
  EXPECT_EQ(ui_->getElement("b"), nullptr);
  EXPECT_EQ(ui_->getElement("b2"), b);
  // Moving a child between parents; by id too.
  c->setParentById("b2");
  EXPECT_TRUE(a->children.empty());
  ASSERT_EQ(b->children.size(), 1u);
  EXPECT_EQ(c->parentElement(), b);
  // Appending a child that is already there moves it instead of listing it twice.
  b->append(c, 0);
  EXPECT_EQ(b->children.size(), 1u);
  auto d = el(b);
  // Index 0 puts d in front of c.
  b->append(d, 0);
  EXPECT_EQ(b->children[0], d);
  EXPECT_EQ(b->str(), "<UIElement:b2>");
  // Deleting takes the subtree out of the manager.
  ElementOptions go;
  go.id = "grandchild";
  auto g = el(c, go);
  // Focus is placed deep in the subtree to show that destroying an ancestor also clears it;
  // otherwise the manager would keep pointing at a deleted element.
  ui_->focused_item = g;
  b->destroy();
  // The local shared pointers keep the objects alive, so their flags can still be read after
  // destroy().
  EXPECT_TRUE(b->DELETED && b->hidden);
  EXPECT_TRUE(g->DELETED);
  EXPECT_EQ(ui_->getElement("grandchild"), nullptr);
  EXPECT_EQ(ui_->focused_item, nullptr);
  for (const auto& e : ui_->elements()) EXPECT_NE(e, g);
}

TEST_F(UIElementTest, FocusBlurAndActive) {
  ElementOptions po;
  po.callbacks = {{"focus", std::string(record("'parent-focus'"))}};
  auto parent = el(nullptr, po);
  ElementOptions o;
  o.callbacks = {{"focus", std::string(record("'focus'"))},
                 {"blur", std::string(record("'blur'"))},
                 {"hover_in", std::string(record("'in'"))},
                 {"hover_out", std::string(record("'out'"))}};
  auto a = el(parent, o);
  // Both children share the same callbacks, so the order of the recorded words tells which one
  // lost the focus and which gained it.
  auto b = el(parent, o);
  a->focus();
  EXPECT_EQ(hits(), (std::vector<std::string>{"in", "focus"}));
  // A press that is still held must not stay behind when the focus moves on, so losing the focus
  // clears it.
  a->actionPressed = true;
  b->focus();
  EXPECT_FALSE(a->actionPressed);
  // The old element finishes completely, hover_out then blur, before the new one gets hover_in and
  // focus.
  EXPECT_EQ(hits(), (std::vector<std::string>{"out", "blur", "in", "focus"}));
  EXPECT_EQ(ui_->focused_item, b);
  EXPECT_EQ(ui_->last_focused_item, b);
  // Focus passed through goes to the parent.
  ElementOptions pass;
  pass.focus_pass_through = true;
  auto c = el(parent, pass);
  c->focus();
  EXPECT_EQ(ui_->focused_item, parent);
  b->makeActive();
  EXPECT_EQ(ui_->active_item, b);
  // Clears the manager's active item, since b is the one that holds it.
  b->makeInactive();
  EXPECT_EQ(ui_->active_item, nullptr);
}

TEST_F(UIElementTest, ListPlacementTable) {
  struct Case {
    std::string orientation, align;
    std::vector<double> expect;
  } cases[] = {
      {"vertical", "top", {0, 18, 44}},        {"vertical", "bottom", {40, 58, 84}},
      {"vertical", "middle", {20, 38, 64}},    {"vertical", "centre", {20, 38, 64}},
      {"vertical", "center", {20, 38, 64}},    {"vertical", "sideways", {0, 18, 44}},
      {"horizontal", "top", {0, 18, 44}},      {"horizontal", "right", {40, 58, 84}},
      {"horizontal", "middle", {20, 38, 64}},  {"diagonal", "left", {0, 18, 44}},
  };
  for (const auto& c : cases) {
    ListOptions lo;
    lo.orientation = c.orientation;
    lo.align = c.align;
    lo.spacing = 2;
    lo.base.width = 100;
    lo.base.height = 100;
    auto list = ui2d::List::create(nullptr, ui_.get(), lo);
    bool vertical = list->orientation == "vertical";
    for (double size : {16.0, 24.0, 16.0}) {
      // The varying size goes along the list's direction, because that is the one the placement
      // adds up.
      auto item = el(nullptr, vertical ? box(0, 0, AUTO, AUTO, 10, size) : box(0, 0, AUTO, AUTO, size, 10));
      list->append(item);
    }
    std::vector<double> got;
    // Read straight after the last append, with no update between, so append itself has to place
    // the items.
    for (const auto& item : list->children) got.push_back(vertical ? item->top.value : item->left.value);
    EXPECT_EQ(got, c.expect) << c.orientation << " " << c.align;
    list->destroy();
  }
}

TEST_F(UIElementTest, ListRemoveRelayoutsAndClearDeletes) {
  ListOptions lo;
  lo.base.height = 50;
  auto list = ui2d::List::create(nullptr, ui_.get(), lo);
  std::vector<std::shared_ptr<UIElement>> items;
  for (int i = 0; i < 5; ++i) {
    items.push_back(el(nullptr, box(0, 0, AUTO, AUTO, 10, 10)));
    list->append(items.back());
  }
  // Rows of 10 without spacing: the fifth starts at 40.
  EXPECT_EQ(items[4]->getPos()[1], 40);
  // Removing only detaches the item, which stays usable and is appended again below; the ones
  // behind it close the gap, so item 2 moves up to 10.
  list->remove(items[1]);
  EXPECT_EQ(items[2]->top.value, 10);
  EXPECT_EQ(items[1]->parentElement(), nullptr);
  list->append(items[1], 0);
  EXPECT_EQ(list->children[0], items[1]);
  EXPECT_EQ(items[0]->top.value, 10);
  // Unlike remove, this destroys the items; the vector still holds them, so their DELETED flags
  // can be checked.
  list->clear();
  EXPECT_TRUE(list->children.empty());
  for (const auto& i : items) EXPECT_TRUE(i->DELETED);
  // A list inside a list, placed through its parent's layout.
  auto inner = ui2d::List::create(nullptr, ui_.get(), lo);
  // Overrides the 50 taken from the shared options.
  inner->setHeight(20);
  list->append(el(nullptr, box(0, 0, AUTO, AUTO, 10, 10)));
  list->append(inner);
  // The inner list is placed like any other item, right after the first one's height of 10.
  EXPECT_EQ(inner->top.value, 10);
}

}  // namespace
}  // namespace ui_element_test_file
