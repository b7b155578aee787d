// The UI manager without a window: element storage, drawing order, input
// mapping (keys, sends, pointer), once-per-frame updates, async items and
// named queues, the settings file over the plugin defaults, menu scripts and
// the script surface they use.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "engineassets/data/velson.h"
#include "plugins/ui2d/components/basic_elements.h"
#include "ui_support.h"

namespace ui_manager_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using namespace vantle;
using namespace vantle::ui2d;
using vantle::test::captureStdout;

namespace {

// Elements built by this fixture write "id:event" to one shared log, so a test can compare both
// which callbacks ran and in what order.
class UIManagerTest : public test::UITest {
 protected:
  // Builds a plain element with a logging callback for each of nine events. The box is read as
  // left, top, width and height, unlike the edge coordinates that getBounds returns.
  std::shared_ptr<UIElement> make(const std::string& id, std::shared_ptr<UIElement> parent = nullptr,
                                  double zindex = 1, Bounds box = {0, 0, 0, 0}) {
    ElementOptions o;
    o.id = id;
    o.zindex = zindex;
    o.left = box[0];
    o.top = box[1];
    o.width = box[2];
    o.height = box[3];
    for (const char* ev : {"click", "cancel", "up", "down", "left", "right", "hover_in", "hover_out", "scroll"}) {
      std::string name = ev;
      // Copies id and name, because both are gone when the callback runs; it also holds the
      // fixture, which must outlive the elements.
      o.callbacks.emplace_back(name, async::fn(
                                         [this, id, name](const async::AsyncList&, const async::AsyncMap&) {
                                           log_.push_back(id + ":" + name);
                                         },
                                         name));
    }
    return UIElement::create(parent, ui_.get(), o);
  }
  // Returns the log as one line and empties it. Called without using the result, it discards what
  // the set-up logged.
  std::string joined() {
    std::string s;
    for (const auto& l : log_) s += (s.empty() ? "" : " ") + l;
    log_.clear();
    return s;
  }
  std::vector<std::string> log_;
};

TEST_F(UIManagerTest, DrawOrderIsAscendingDepthAndSkipsHiddenSubtrees) {
  auto back = make("back", nullptr, 2);
  auto front = make("front", nullptr, 5);
  auto a = make("a", back, 3);
  auto b = make("b", back, 1);
  auto hidden = make("hidden", front);
  hidden->hide();
  make("under-hidden", hidden);
  std::string order;
  // The walk is depth first: back (2) comes before front (5), and a parent before its children,
  // which are sorted among themselves, so b (1) precedes a (3). Hiding an element also drops the
  // child below it.
  for (const auto& e : ui_->drawOrder()) order += e->id + " ";
  EXPECT_EQ(order, "back b a front ");
  // Later siblings of equal zindex are in front of earlier ones.
  auto c = make("c", back, 1);
  EXPECT_GT(c->getPos()[2], b->getPos()[2]);
}

TEST_F(UIManagerTest, FocusedElementGetsKeysAndClicksOnlyWhileUIHasFocus) {
  auto menu = make("menu");
  // A second element that must stay out of the log: keys go to the focused one alone.
  make("other");
  ui_->setFocusedItem(menu);
  joined();
  press('z');
  ui_->update();
  // The key flags are set on the focused element even while the UI has no focus; only the callback
  // is held back.
  EXPECT_TRUE(menu->actionPressed);
  EXPECT_TRUE(menu->actionDown);
  EXPECT_EQ(joined(), "");  // no click without the UI's focus

  ui_->focus();
  // The first press was already used up by an update, so the key has to go up and down again to
  // count as new.
  release('z');
  press('z');
  ui_->update();
  EXPECT_EQ(joined(), "menu:click");
  // z is still held here. That separates the two flags: actionPressed lasts for the update that
  // sees the press, actionDown for as long as the key is down.
  press('x');
  ui_->update();
  EXPECT_FALSE(menu->actionPressed);
  EXPECT_TRUE(menu->actionDown);
  EXPECT_TRUE(menu->cancelPressed);
  EXPECT_EQ(joined(), "menu:cancel");
  ui_->blur();
  EXPECT_FALSE(ui_->has_focus);
}

TEST_F(UIManagerTest, ArrowsRunTheirCallbackThenFollowSendsElseGoToTheElement) {
  // Logs the arrows that reach the element itself. It gets no callbacks, so its log entries can
  // only come from arrowPress.
  struct Arrows : UIElement {
    std::vector<std::string>* log;
    void arrowPress(const std::string& a) override { log->push_back(id + ":arrow" + a); }
  };
  auto top = make("top");
  // The target of a send may be created after the element naming it.
  ui_->registerSends(top, "", "", "", "bottom");
  // UIElement::create would build a plain element, so a subclass is made in steps: allocate,
  // construct with the options, then onCreate. The log pointer is set first because arrowPress
  // uses it unchecked.
  auto bottom = std::make_shared<Arrows>();
  bottom->log = &log_;
  ElementOptions o;
  o.id = "bottom";
  bottom->construct(nullptr, ui_.get(), o);
  bottom->onCreate();
  ui_->focus();
  ui_->setFocusedItem(top);
  joined();
  press(2);  // DOWN
  ui_->update();
  EXPECT_EQ(ui_->focused_item, bottom);
  // The id given to registerSends has been resolved to the element created later. It is held
  // weakly, hence the lock.
  EXPECT_EQ(top->downSend.lock(), bottom);
  // The callback runs before the focus moves, and losing the focus counts as hover_out.
  EXPECT_EQ(joined(), "top:down top:hover_out");
  release(2);
  press(1);  // UP: bottom has no send
  ui_->update();
  EXPECT_EQ(joined(), "bottom:arrowUP");
  // A send to an element that takes no focus goes to the element instead.
  bottom->allow_take_focus = false;
  ui_->setFocusedItem(top);
  joined();
  release(1);
  press(2);
  ui_->update();
  EXPECT_EQ(ui_->focused_item, top);
  // The down callback still runs, but there is no hover_out because the focus stays. The arrow
  // then goes to top itself, a plain element that logs nothing for it.
  EXPECT_EQ(joined(), "top:down");
}

TEST_F(UIManagerTest, PointerHoversClicksAndScrollsTheTopmostElementInRenderPixels) {
  auto left = make("left", nullptr, 1, {0, 0, 10, 10});
  auto right = make("right", nullptr, 1, {10, 0, 10, 10});
  // Covers exactly the same box as right but with a higher zindex, so right must never appear in
  // the log.
  auto cover = make("cover", nullptr, 3, {10, 0, 10, 10});
  // Placed relative to cover, so it spans x 10 to 15 and y 0 to 5 on the screen.
  auto item = make("item", cover, 1, {0, 0, 5, 5});
  engine_->screensize = {512, 384};  // a window the scale fits
  ui_->setRenderScale(2);
  // Each reset drops the previous step's input, so an update sees just the events queued after it.
  auto& in = *engine_->Input;
  in.reset();
  in.mouseMove(8, 8);  // render (4, 4)
  ui_->update();
  EXPECT_EQ(joined(), "left:hover_in");
  in.reset();
  in.mouseDown(30, 4, 1);  // render (15, 2): cover is over right
  in.mouseScroll(true, 1);
  ui_->update();
  // One update handles all of the input in a fixed order: leave the old element, enter the new
  // one, click, then scroll.
  EXPECT_EQ(joined(), "left:hover_out cover:hover_in cover:click cover:scroll");
  in.reset();
  in.mouseMove(22, 4);  // render (11, 2): the item inside cover
  ui_->update();
  // Moving onto a child takes the hover away from its parent, although the pointer is still inside
  // the parent's box.
  EXPECT_EQ(joined(), "cover:hover_out item:hover_in");
  // A scale below 1 is raised to 1; windowToRender could not divide by 0.
  ui_->setRenderScale(0);
  EXPECT_EQ(ui_->render_scale, 1);
}

// The scale a resize asks for follows the window's width alone; the picture
// is drawn at the largest whole scale that fits, centred, and the pointer is
// read the same way.
TEST_F(UIManagerTest, TheUIIsDrawnAtTheLargestScaleThatFitsAndCentred) {
  // The unscaled picture is 256 x 192. For an 800 x 400 window asking for 3, 400 / 192 allows only
  // 2, so 512 x 384 is drawn with margins of (800 - 512) / 2 = 144 and (400 - 384) / 2 = 8. At 200
  // x 100 not even scale 1 fits; the scale stays 1 and the offset 0, not negative.
  struct Case {
    std::pair<int, int> window;
    int64_t asked, drawn;
    std::pair<int, int> offset;
  };
  for (const Case& c : {Case{{512, 384}, 2, 2, {0, 0}}, Case{{384, 288}, 2, 1, {64, 48}},
                        Case{{800, 400}, 3, 2, {144, 8}}, Case{{200, 100}, 2, 1, {0, 0}}}) {
    SCOPED_TRACE(std::to_string(c.window.first) + "x" + std::to_string(c.window.second));
    engine_->screensize = c.window;
    ui_->setRenderScale(c.asked);
    EXPECT_EQ(ui_->drawScale(), c.drawn);
    EXPECT_EQ(ui_->windowOffset(), c.offset);
    // Goes the opposite way to drawing: a window point 10 and 4 scaled pixels in from the offset
    // must come back as (10, 4).
    auto [x, y] = ui_->windowToRender(c.offset.first + 10.0 * double(c.drawn), c.offset.second + 4.0 * double(c.drawn));
    EXPECT_DOUBLE_EQ(x, 10.0);
    EXPECT_DOUBLE_EQ(y, 4.0);
  }
}

TEST_F(UIManagerTest, ElementsAreUpdatedOncePerFrameAndManagedChildrenOnlyByTheirParent) {
  // An element that updates its own children, passing on the frame number it was given.
  struct Writer : UIElement {
    void update(int64_t frame) override {
      UIElement::update(frame);
      for (const auto& c : children) c->update(frame);
    }
  };
  auto box = std::make_shared<Writer>();
  // Tells the manager to leave the children to this element. Without it, text would be updated by
  // both and count 8 instead of 4.
  box->updates_children = true;
  box->construct(nullptr, ui_.get(), {});
  box->onCreate();
  int text_updates = 0, other_updates = 0;
  ElementOptions t;
  t.callbacks = {{"update", async::fn([&] { ++text_updates; })}};
  auto text = UIElement::create(box, ui_.get(), t);
  ElementOptions o;
  o.callbacks = {{"update", async::fn([&] { ++other_updates; })}};
  auto other = UIElement::create(nullptr, ui_.get(), o);
  for (int i = 0; i < 4; ++i) ui_->update();
  EXPECT_EQ(text_updates, 4);
  EXPECT_EQ(other_updates, 4);
  EXPECT_EQ(ui_->frame, 4);
}

TEST_F(UIManagerTest, AsyncItemsRunInUpdateAndNamedQueuesAdvance) {
  int waited_until = 0;
  // A wait outside a queue has to be started by hand; those put in a queue below are started by
  // it.
  ui_->createWait(3.0 / 60.0, async::fn([&] { waited_until = int(ui_->frame); }))->start();
  std::vector<std::string> steps;
  // Captures steps by reference but s by value, since s is a parameter that ends with the call.
  auto step = [&](const char* s) { return async::fn([&steps, s] { steps.push_back(s); }); };
  ui_->addToQueue("menu", async::AsyncList{step("one"), async::PauseMarker{}, step("two")});
  ui_->startQueue("menu");
  for (int i = 0; i < 5; ++i) ui_->update();
  EXPECT_EQ(waited_until, 3);  // a wait of 3/60 s ends on the third update
  // "one" runs as soon as the queue starts, and then the marker holds it through all five updates.
  EXPECT_EQ(steps, (std::vector<std::string>{"one"}));
  // Paused by its marker: advancing does nothing; starting continues.
  ui_->nextInQueue("menu");
  // An unknown queue name is ignored; no queue or error results.
  ui_->nextInQueue("nothing-by-this-name");
  EXPECT_EQ(steps, (std::vector<std::string>{"one"}));
  ui_->startQueue("menu");
  EXPECT_EQ(steps, (std::vector<std::string>{"one", "two"}));
  // A long wait holds the queue; nextInQueue moves past it; pauseQueue stops
  // after the current item; clearQueue empties it.
  ui_->addToQueue("talk", async::AsyncList{ui_->createWait(100), step("three"), ui_->createWait(100), step("four")});
  ui_->startQueue("talk");
  // Abandons the 100 second wait, runs "three" and comes to rest on the second wait. No update is
  // needed in between.
  ui_->nextInQueue("talk");
  EXPECT_EQ(steps.back(), "three");
  ui_->pauseQueue("talk");
  ui_->nextInQueue("talk");
  // The queue was paused, so leaving the second wait does not go on to "four".
  EXPECT_EQ(steps.back(), "three");
  ui_->clearQueue("talk");
  EXPECT_TRUE(ui_->queues["talk"]->items.empty());
}

class UISettingsTest : public UIManagerTest {
 protected:
  // Changes one colour, adds another and sets one sound, so that replacing, adding and keeping
  // entries can be told apart.
  std::vector<std::pair<std::string, std::string>> projectFiles() override {
    return {{"ui2d/settings.velson",
             "text-colours {\nred [\n200\n0\n0\n]\npurple [\n1\n2\n3\n]\n}\nsounds {\ninteract \"ding.wav\"\n}\n"}};
  }
  // The file has to exist before the base SetUp, because the UI already holds its merged settings
  // when the test body starts.
  void SetUp() override {
    // The plugin's own defaults file, under the project's layer.
    tmp_.write("plugins/ui2d/assets/settings.velson", "fonts {\ndefault \"pluginfont\"\n}\n");
    UIManagerTest::SetUp();
  }
};

TEST_F(UISettingsTest, ProjectSettingsLayerOverPluginDefaults) {
  const Map& s = ui_->PROJECT_SETTINGS;
  const Map& colours = s.at("text-colours").asMap();
  // Maps are merged key by key: red is replaced and purple added, while the other colours, which
  // neither file here mentions, remain from the defaults.
  EXPECT_EQ(colours.at("red"), Value(vantle::List{200, 0, 0}));
  EXPECT_EQ(colours.at("purple"), Value(vantle::List{1, 2, 3}));
  for (const char* name : {"white", "black", "green", "blue", "yellow", "grey"})
    EXPECT_TRUE(colours.contains(name)) << name;
  EXPECT_EQ(s.at("fonts").asMap().at("default"), Value("pluginfont"));
  EXPECT_EQ(s.at("frames").asMap().at("speech"), Value("bwspeech"));
  EXPECT_EQ(s.at("frames").asMap().at("text"), Value("bwtext"));
  EXPECT_EQ(s.at("sounds").asMap().at("interact"), Value("ding.wav"));
  // The key exists but holds no value, which is how a preset is kept silent.
  EXPECT_TRUE(s.at("sounds").asMap().at("menu-move").isNone());
  // A silent preset and one without an audio handler play nothing and say nothing.
  std::string out = captureStdout([&] {
    ui_->playSoundPreset("menu-move");
    ui_->playSoundPreset("interact");
    ui_->playSoundPreset("no-such-preset");
  });
  EXPECT_EQ(out, "");
}

// Supplies two menu scripts: one that builds a list and defines a create function, and one that
// fails after it has already made an element.
class UIMenuTest : public UIManagerTest {
 protected:
  // The scripts use ui, UIElement and List without importing them, so the loader has to put those
  // names in their namespace.
  std::vector<std::pair<std::string, std::string>> projectFiles() override {
    return {{"ui2d/menus/ingame.py",
             "root = UIElement(None, ui, id='menu-root', left=10, top=20, width=100, height=60)\n"
             "root.note = 'kept'\n"
             "items = List(root, ui, 'menu-list', 'vertical', 'top', 2, width=100, height=60)\n"
             "for n in range(3):\n"
             "    item = UIElement(None, ui, id='item%d' % n, width=100, height=10,\n"
             "                     onclick='return True', onhover=('self.hovered = 1', None))\n"
             "    items.append(item)\n"
             "def create(ui):\n"
             "    UIElement(None, ui, id='made-in-create')\n"},
            {"ui2d/menus/broken.py", "UIElement(None, ui, id='before-error')\n1 / 0\n"}};
  }
};

TEST_F(UIMenuTest, MenuScriptsBuildElementsAndAFailingOneIsReportedByFile) {
  // The failing script is loaded first, which shows that an error in one does not keep the next
  // from loading.
  std::string out = captureStdout([&] { ui_->loadMenus({"broken", "ingame", "missing"}); });
  EXPECT_NE(out.find("broken.py"), std::string::npos) << out;
  EXPECT_NE(out.find("ZeroDivisionError"), std::string::npos) << out;
  EXPECT_NE(out.find("Menu script not found:"), std::string::npos) << out;
  EXPECT_NE(out.find("missing.py"), std::string::npos) << out;
  ASSERT_NE(ui_->getElement("menu-root"), nullptr);
  // This element is made only inside create(ui), so the loader must have called that function
  // after running the script.
  EXPECT_NE(ui_->getElement("made-in-create"), nullptr);
  EXPECT_NE(ui_->getMenu("ingame"), nullptr);
  // A script that raised is not registered as a menu.
  EXPECT_EQ(ui_->getMenu("broken"), nullptr);
  auto list = ui_->getElement("menu-list");
  ASSERT_EQ(list->children.size(), 3u);
  // Edges, not sizes. The list starts at (10, 20) and places items 10 high with a gap of 2, so the
  // third has its top at 20 + 2 * (10 + 2) = 44.
  EXPECT_EQ(ui_->getElement("item2")->getBounds(true), (Bounds{10, 44, 110, 54}));
  // onhover takes a pair, and its first entry becomes the hover_in callback.
  EXPECT_TRUE(ui_->getElement("item1")->hasCallback("hover_in"));
  // The script-side object keeps its attributes while the element lives.
  py::object root = py::cast(ui_->getElement("menu-root"));
  EXPECT_EQ(root.attr("note").cast<std::string>(), "kept");
  ui_->update();  // the UI carries on
}

TEST_F(UIMenuTest, ScriptSurfaceOfElements) {
  py::dict ns;
  ns["ui"] = py::cast(ui_);
  py::exec(R"(
import vantle
e = vantle.UIElement(None, ui, 'scripted', 5, 6, 'auto', 'auto', 40, 30, 2)
child = vantle.UIElement(e, ui, left='auto', right=4, width=10, height=10)
bounds = child.getBounds(True)
pos = e.getPos()
size = child.getSize()
try:
    e.append(5)
    append_error = None
except ValueError as err:
    append_error = err.args
try:
    vantle.UIElement(None, ui, id='scripted')
    dup_error = None
except KeyError as err:
    dup_error = str(err)
left_anchor = child.left
e.setOpacity(49.9)
opacity = e.opacity
name = str(e)
lst = vantle.List(None, ui, height=50, align='center')
align = lst.align
)",
           ns);
  // The child is anchored to the right: the parent's right edge is 5 + 40 = 45, less 4 gives 41,
  // and a width of 10 puts the left edge at 31.
  EXPECT_EQ(py::repr(ns["bounds"]).cast<std::string>(), "(31, 6, 41, 16)");
  EXPECT_EQ(py::repr(ns["pos"]).cast<std::string>(), "[5, 6, 2]");
  EXPECT_EQ(py::repr(ns["size"]).cast<std::string>(), "(10, 10)");
  EXPECT_EQ(py::repr(ns["append_error"]).cast<std::string>(),
            "('Tried to append a non-UIElelement', 5, <class 'int'>)");
  // The extra quotes come from Python, where str() of a KeyError gives the repr of its message.
  EXPECT_EQ(ns["dup_error"].cast<std::string>(), "'UI element with id scripted already exists.'");
  // Reading left returns the anchor as it was set, not the resolved position of 31.
  EXPECT_EQ(ns["left_anchor"].cast<std::string>(), "auto");
  // The opacity 49.9 is cut to a whole number, not rounded.
  EXPECT_EQ(ns["opacity"].cast<int>(), 49);
  EXPECT_EQ(ns["name"].cast<std::string>(), "<UIElement:scripted>");
  // The spelling "center" is accepted and stored as "centre".
  EXPECT_EQ(ns["align"].cast<std::string>(), "centre");
  // The failed duplicate left nothing behind.
  int named = 0;
  // Counts matches by adding the bool; the id must still belong to the first element alone.
  for (const auto& e : ui_->elements()) named += e->id == "scripted";
  EXPECT_EQ(named, 1);
}

TEST_F(UIMenuTest, ScriptSubclassesOverrideHooksAndCreateThemselves) {
  py::dict ns;
  ns["ui"] = py::cast(ui_);
  // ticks is set before super().__init__ so that it exists by the time update can be called. The
  // subclass then calls onCreate itself, which runs the oncreate string with self bound to the
  // object.
  py::exec(R"(
import vantle
class Ticker(vantle.UIElement):
    def __init__(self, parent, ui, **kw):
        self.ticks = []
        super().__init__(parent, ui, **kw)
        self.created_before_oncreate = self.create_callback_called
        self.onCreate()
    def update(self, frame=-1):
        self.ticks.append(frame)
t = Ticker(None, ui, id="ticker", oncreate="self.made = True")
)",
           ns);
  ui_->update();
  ui_->update();
  py::object t = ns["t"];
  // The manager calls the Python override and passes its own frame number, which starts at 1 for
  // the first update.
  EXPECT_EQ(py::repr(t.attr("ticks")).cast<std::string>(), "[1, 2]");
  EXPECT_FALSE(t.attr("created_before_oncreate").cast<bool>());  // only a plain element creates itself
  EXPECT_TRUE(t.attr("made").cast<bool>());
  // Compares identity: the lookup must return the very object the script made, with its
  // attributes, not a new wrapper.
  EXPECT_EQ(py::cast(ui_->getElement("ticker")).ptr(), t.ptr());
}

}  // namespace
}  // namespace ui_manager_test_file
