// Frame-counted async items: waits, tweens, actions, late calls and queues,
// from C++ and from scripts.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <cmath>

#include "engineassets/async/async.h"
#include "engineassets/globjects/quaternion.h"
#include "engineassets/data/value.h"
#include "support/capture.h"

namespace async_test_file {  // apart from the files it shares a unity unit with

// Options structs are meant to be filled partly by name.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace py = pybind11;
using namespace vantle;
using namespace vantle::async;

namespace {

struct TestState : AsyncState {
  std::string asyncText() const override { return "TestState"; }
};

// Records every value delivered to it, with the pass it arrived in.
struct Recorder {
  // Keeps a pointer to the fixture's counter, so a value is stamped with the pass running when it
  // arrives, not with the one at creation.
  explicit Recorder(int* p) : pass(p) {}
  int* pass;
  std::vector<std::pair<int, AsyncValue>> got;
  AsyncValue target() {
    // The callback captures this, so the recorder must stay alive and in place for as long as a
    // tween may still call it.
    return fn([this](const AsyncList& a, const AsyncMap& k) {
      // A map is delivered as keyword values with no positional ones; in that case the map itself
      // is recorded.
      got.emplace_back(*pass, a.empty() ? AsyncValue(k) : a[0]);
    });
  }
};

class AsyncFixture : public ::testing::Test {
 protected:
  TestState state;
  int pass = 0;
  // Runs passes until the predicate holds; returns the pass number, or -1.
  template <class P>
  int runUntil(P done, int limit = 1000) {
    // The limit is compared with the running pass number, not with the passes made in this call,
    // so earlier passes use it up.
    while (pass < limit) {
      // Counting before the update means callbacks see the number of the pass they run in, with 1
      // as the first.
      ++pass;
      state.updateAsync();
      // The condition is tested after the update, so at least one pass runs even if it already
      // held, unless the limit was reached.
      if (done()) return pass;
    }
    return -1;
  }
  void runPasses(int n) {
    for (int i = 0; i < n; ++i) {
      ++pass;
      state.updateAsync();
    }
  }
  // Follow-up that records the pass it ran in under a name.
  AsyncValue mark(const std::string& name) {
    // The name is also given to the function itself, where it shows up in queue text as <function
    // x>.
    return fn([this, name] { marks.emplace_back(name, pass); }, name);
  }
  std::vector<std::pair<std::string, int>> marks;
};

}  // namespace

TEST_F(AsyncFixture, WaitsEndOnTheirFrameCount) {
  // Repeated additions of 1/(60*T): 0.5 s needs a 31st step because thirty
  // additions of 1/30 stay just below 1.0.
  struct Case {
    double time;
    int endsOn;
  } cases[] = {{1.0, 60}, {0.5, 31}, {2.0, 121}, {0.1, 7}, {0.25, 16}, {1.5, 91}, {3.0, 181}};
  for (const auto& c : cases) {
    // Expected pass numbers count from the start of a wait, so each case starts again at zero. For
    // 0.1 s, six additions of 1/6 stay just below 1, which is why the seventh pass ends it.
    pass = 0;
    int endedIn = -1, runs = 0;
    auto w = state.createWait(c.time, fn([&] {
      endedIn = pass;
      ++runs;
    }));
    w->start();
    int finished = runUntil([&] { return w->ended; });
    EXPECT_EQ(finished, c.endsOn) << c.time << " s";
    EXPECT_EQ(endedIn, c.endsOn);
    // The extra passes would expose a follow-up that ran again after the end.
    runPasses(3);
    EXPECT_EQ(runs, 1) << "follow-ups run once";
    EXPECT_TRUE(state.tweens().empty()) << "an ended wait leaves the list in its pass";
  }
  // A zero time is refused on creation, before anything is started or listed.
  EXPECT_THROW(state.createWait(0.0), DivisionByZero);
  EXPECT_THROW(state.createTween(AsyncValue(), 0.0, 1.0, 0.0), DivisionByZero);
}

TEST_F(AsyncFixture, LockingQueueOfThreeWaitsEndsInPass178) {
  auto q = state.createQueue(AsyncList{state.createWait(1.0, mark("first")), state.createWait(1.0, mark("second")),
                                       state.createWait(1.0, mark("third"))});
  // A plain callable takes no pass of its own: it runs as soon as the queue reaches it, so "after"
  // shares pass 178 with the third wait.
  q->append(mark("after"));
  EXPECT_EQ(q->size(), 4u);
  q->start();
  int end = runUntil([&] { return q->paused; });
  // The first wait takes 60 passes. The next two take 59 more each, because their first update
  // falls in the pass that ended the one before: 60 + 59 + 59 = 178.
  EXPECT_EQ(end, 178);
  std::vector<std::pair<std::string, int>> want{{"first", 60}, {"second", 119}, {"third", 178}, {"after", 178}};
  EXPECT_EQ(marks, want) << "each wait starts, and gets its first update, in the pass the previous one ended";
  EXPECT_TRUE(state.tweens().empty());
  EXPECT_TRUE(state.action_queue().empty());
}

TEST_F(AsyncFixture, LinearTweenDeliversEveryStepButNotTheEnd) {
  Recorder rec(&pass);
  int ends = 0;
  auto t = state.createTween(rec.target(), 0, 60, 1.0, {.then = fn([&] { ++ends; })});
  t->start();
  EXPECT_EQ(t->value_type, Tween::ValueType::Number);
  int end = runUntil([&] { return t->ended; });
  EXPECT_EQ(end, 60);
  // An update delivers the value for the progress so far and then steps, so the first gives 0 and
  // the sixtieth 59. The tween then ends without sending 60.
  ASSERT_EQ(rec.got.size(), 60u);
  for (int k = 0; k < 60; ++k) {
    // Interpolated values are doubles even though both ends were given as integers.
    ASSERT_TRUE(rec.got[k].second.is<double>()) << k;
    EXPECT_NEAR(rec.got[k].second.get<double>(), k, 1e-9) << "update " << k + 1;
  }
  EXPECT_EQ(ends, 1);
  t->end();
  EXPECT_EQ(ends, 1) << "end runs the follow-ups only the first time";

  // Progress 0.99999999 or more delivers the end value unchanged: 0.5 s reaches
  // 0.9999999999999999 before its 31st step.
  Recorder half(&pass);
  auto h = state.createTween(half.target(), 0, 10, 0.5);
  h->start();
  runUntil([&] { return h->ended; });
  ASSERT_EQ(half.got.size(), 31u);
  // The end value arrives as the integer it was given as, not as an interpolated double, which
  // shows that it was passed on untouched.
  ASSERT_TRUE(half.got.back().second.is<int64_t>()) << reprOf(half.got.back().second);
  EXPECT_EQ(half.got.back().second.get<int64_t>(), 10);
}

TEST_F(AsyncFixture, EasedTweenStartsAndEndsSlowly) {
  Recorder rec(&pass);
  auto t = state.createEasingTween(rec.target(), 0.0, 60.0, 1.0);
  t->start();
  runUntil([&] { return t->ended; });
  ASSERT_EQ(rec.got.size(), 60u);
  std::vector<double> v;
  for (const auto& [p, x] : rec.got) v.push_back(x.number());
  // Update 31 is the one that sees 30 steps of progress, exactly half.
  EXPECT_NEAR(v[30], 30.0, 1e-9) << "the middle update passes the middle value";
  for (size_t i = 1; i < v.size(); ++i) EXPECT_GT(v[i], v[i - 1]);
  // Near the middle a step is about 2.9, against about 0.001 at the start. The last step compared
  // runs from progress 58/60 to 59/60 and is about 0.008, hence its looser bound.
  double firstStep = v[1] - v[0], middleStep = v[31] - v[30], lastStep = v[59] - v[58];
  EXPECT_LT(firstStep, middleStep / 100);
  EXPECT_LT(lastStep, middleStep / 10);
  // The second half of the curve is 1 - (2 - 2p)^3 / 2; at p = 59/60 the bracket is 2/60.
  EXPECT_NEAR(v[59], 60.0 - 60.0 * 0.5 * std::pow(2.0 / 60.0, 3), 1e-6);
  // The easing curve itself.
  for (auto [x, want] : {std::pair{0.0, 0.0}, {0.25, 0.0625}, {0.5, 0.5}, {0.75, 0.9375}, {1.0, 1.0}})
    EXPECT_DOUBLE_EQ(cubicEasing(x), want) << x;
}

TEST_F(AsyncFixture, TweenValueKinds) {
  // Update 16 of a one-second tween at 60 passes a second is 15 passes in:
  // every kind is a quarter of the way (start + (end - start) * p).
  const double p = 15.0 / 60.0;
  // The expected value at a quarter of the way: from 2 to 6 it gives 3.
  auto at = [&](double a, double b) { return a + (b - a) * p; };
  // Both rotations share one axis, so a quarter of the way is simply 20 of the 80 degrees.
  glm::dquat q0 = quatFromAxisDegrees({0, 1, 0}, 0), q1 = quatFromAxisDegrees({0, 1, 0}, 80);
  struct Case {
    const char* what;
    AsyncValue start, end;
    std::function<void(const AsyncValue&)> check;
  } cases[] = {
      {"number", 2, 6.0, [&](const AsyncValue& v) { EXPECT_NEAR(v.get<double>(), at(2, 6), 1e-9); }},
      {"quaternion", q0, q1,
       [&](const AsyncValue& v) { EXPECT_NEAR(quatDegrees(v.get<glm::dquat>()), at(0, 80), 1e-6); }},
      {"vector gives a list", Vector3(0, 4, 8), Vector3(4, 8, 0),
       [&](const AsyncValue& v) {
         // On its own, a vector target gets a list of three numbers, which lets a callback take
         // plain components.
         const auto& l = v.get<AsyncList>();
         ASSERT_EQ(l.size(), 3u);
         EXPECT_NEAR(l[0].get<double>(), at(0, 4), 1e-9);
         EXPECT_NEAR(l[1].get<double>(), at(4, 8), 1e-9);
         EXPECT_NEAR(l[2].get<double>(), at(8, 0), 1e-9);
       }},
      {"mixed list", AsyncList{0, Vector3(0, 0, 0), q0}, AsyncList{8, Vector3(4, 4, 4), q1},
       [&](const AsyncValue& v) {
         const auto& l = v.get<AsyncList>();
         ASSERT_EQ(l.size(), 3u);
         EXPECT_NEAR(l[0].get<double>(), at(0, 8), 1e-9);
         // Inside a list, by contrast, a vector stays a Vector3.
         EXPECT_NEAR(l[1].get<Vector3>().y, at(0, 4), 1e-9);
         EXPECT_NEAR(quatDegrees(l[2].get<glm::dquat>()), at(0, 80), 1e-6);
       }},
      {"map arrives as keyword values", AsyncMap{{"x", 0}, {"y", 0}}, AsyncMap{{"x", 10}, {"y", 20}},
       [&](const AsyncValue& v) {
         const auto& m = v.get<AsyncMap>();
         EXPECT_NEAR(m.find("x")->get<double>(), at(0, 10), 1e-9);
         EXPECT_NEAR(m.find("y")->get<double>(), at(0, 20), 1e-9);
       }},
      {"quaternion in a map", AsyncMap{{"r", q0}}, AsyncMap{{"r", q1}},
       [&](const AsyncValue& v) {
         EXPECT_NEAR(quatDegrees(v.get<AsyncMap>().find("r")->get<glm::dquat>()), at(0, 80), 1e-6);
       }},
      {"callable start resolved at start", fn([] { return 4.0; }), 8,
       [&](const AsyncValue& v) { EXPECT_NEAR(v.get<double>(), at(4, 8), 1e-9); }},
      {"late call end", 0, AsyncValue(std::make_shared<LateCall>(fn([](double d) { return d * 2; }), AsyncList{2.0})),
       [&](const AsyncValue& v) { EXPECT_NEAR(v.get<double>(), at(0, 2.0 * 2), 1e-9); }},
      {"callable list elements", AsyncList{fn([] { return 4; })}, AsyncList{fn([] { return 8; })},
       [&](const AsyncValue& v) { EXPECT_NEAR(v.get<AsyncList>()[0].get<double>(), at(4, 8), 1e-9); }},
      {"other kinds give nothing", "abc", "xyz", [&](const AsyncValue& v) { EXPECT_TRUE(v.isNone()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder rec(&pass);
    auto t = state.createTween(rec.target(), c.start, c.end, 1.0);
    t->start();
    runPasses(16);
    // The count must hold for unsupported kinds too: they still call the target, with an empty
    // value.
    ASSERT_EQ(rec.got.size(), 16u);
    c.check(rec.got.back().second);
    // The recorder lives for one iteration, so the tween calling it has to be cancelled first. The
    // pass after that clears it from the state's list before the next case.
    t->cancel();
    runPasses(1);
  }
  // A map whose end lacks a key is a type error that reaches the caller.
  auto bad = state.createTween(fn([](const AsyncValue&) {}), AsyncMap{{"x", 0}}, AsyncMap{{"y", 1}}, 1.0);
  // Starting does not compare the keys; the mismatch comes out in the first update.
  bad->start();
  EXPECT_THROW(state.updateAsync(), AsyncTypeError);
  // Once cancelled, the broken tween must no longer throw, which the plain update below checks.
  bad->cancel();
  state.updateAsync();
}

TEST_F(AsyncFixture, NonCallableTargetReceivesNothing) {
  auto t = state.createTween(AsyncValue(AsyncList{1, 2}), 0, 1, 0.1);
  t->start();
  // A list is no call target, yet the tween keeps its normal timing and ends in pass 7 without an
  // error.
  EXPECT_EQ(runUntil([&] { return t->ended; }), 7);
}

TEST_F(AsyncFixture, FollowUpOrderingWithinAPass) {
  // A tween started by another tween's follow-up gets its first update in that pass.
  Recorder second(&pass);
  auto t2 = state.createTween(second.target(), 100, 200, 1.0);
  // A tween can itself be a follow-up: it is started when t1 ends.
  auto t1 = state.createTween(AsyncValue(), 0, 1, 0.1, {.then = t2});
  t1->start();
  runUntil([&] { return t1->ended; });
  EXPECT_EQ(pass, 7);
  ASSERT_EQ(second.got.size(), 1u);
  // The new tween sees its first update in pass 7, before any progress, so it delivers its start
  // value of 100.
  EXPECT_EQ(second.got[0].first, 7);
  EXPECT_NEAR(second.got[0].second.number(), 100, 1e-12);

  // Two actions enqueued in one frame run in two consecutive frames.
  state.createAction(mark("a1"))->enqueue();
  // The "then" entry is taken as the follow-up and is not handed to the function as a keyword
  // value.
  state.createAction(mark("a2"), {}, AsyncMap{{"then", mark("a2-then")}})->enqueue();
  runPasses(3);
  // Three passes have run by now, so pass - 2 is the first of them. One action runs per pass, and
  // its follow-up runs in the same pass.
  std::vector<std::pair<std::string, int>> want{{"a1", pass - 2}, {"a2", pass - 1}, {"a2-then", pass - 1}};
  EXPECT_EQ(marks, want);

  // Cancelling runs the follow-ups at once and nothing more is delivered.
  marks.clear();
  Recorder rec(&pass);
  auto c = state.createTween(rec.target(), 0, 10, 1.0, {.then = mark("cancelled")});
  c->start();
  runPasses(2);
  c->cancel();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].second, pass) << "follow-ups ran before any further pass";
  runPasses(2);
  // Two deliveries came from the passes before the cancel, and the two passes after it added none.
  EXPECT_EQ(rec.got.size(), 2u);
  for (const auto& item : state.tweens()) EXPECT_NE(item, c) << "a cancelled tween leaves the list";
}

TEST_F(AsyncFixture, PendingCallsAndActions) {
  std::vector<std::string> calls;
  // Adding to the update queue writes debug lines, and their text is checked below, including the
  // space before each line end.
  auto out = test::captureStdout([&] {
    state.addToUpdateQueue(fn([&](const AsyncList& a, const AsyncMap& k) {
      calls.push_back("first " + reprOf(a[0]) + " " + reprOf(AsyncValue(k)));
      // Added while the list runs: still this pass.
      state.addToUpdateQueue(fn([&] { calls.push_back("nested"); }));
    }), {1}, AsyncMap{{"k", "v"}});
  });
  EXPECT_NE(out.find("DEBUG:"), std::string::npos);
  EXPECT_NE(out.find("addToUpdateQueue \n"), std::string::npos) << out;
  EXPECT_NE(out.find("args (1,) \n"), std::string::npos) << out;
  EXPECT_NE(out.find("kwargs {'k': 'v'} \n"), std::string::npos) << out;
  test::captureStdout([&] { runPasses(1); });
  // The nested call ran in the same single pass, so the list is worked through until it is empty,
  // not just up to its length at the start.
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1 {'k': 'v'}", "nested"}));
  EXPECT_TRUE(state.update_queue().empty());

  // Stored values that are callable are replaced by their results, in place.
  int made = 0;
  AsyncList seen;
  auto a = state.createAction(fn([&](const AsyncList& args, const AsyncMap& kw) {
    seen = args;
    seen.push_back(*kw.find("late"));
    return 42;
  }), {fn([&] { return ++made; })}, AsyncMap{{"late", std::make_shared<LateCall>(fn([] { return "L"; }))}});
  // call() runs the function directly, without a pass, and hands back its result.
  EXPECT_EQ(a->call().get<int64_t>(), 42);
  a->call();
  // The first call stored 1 in place of the callable argument, so the second call had nothing left
  // to resolve.
  EXPECT_EQ(made, 1) << "a second call uses the first call's results";
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].get<int64_t>(), 1);
  EXPECT_EQ(seen[1].get<std::string>(), "L");

  // A follow-up that is not callable writes an error line and is skipped.
  auto w = state.createWait(0.1, AsyncList{AsyncValue(5), mark("after-bad"), AsyncValue()});
  // The number 5 is kept although it cannot be called; that is noticed when the follow-ups run.
  EXPECT_EQ(w->thens.size(), 2u) << "empty follow-ups are dropped";
  w->start();
  auto err = test::captureStdout([&] { runUntil([&] { return w->ended; }); });
  EXPECT_NE(err.find("ERROR:"), std::string::npos);
  EXPECT_NE(err.find("Uncallable thing! 5 called from Wait(time=0.1) \n"), std::string::npos) << err;
  // The bad entry did not stop the valid one behind it.
  ASSERT_EQ(marks.size(), 1u);
}

TEST_F(AsyncFixture, QueuePauseNonLockingAndText) {
  auto q = state.createQueue(AsyncList{state.createWait(0.1, mark("w1")), state.createWait(0.1, mark("w2"))});
  q->start();
  // The pause marker goes ahead of the items still waiting, so w1, already running, finishes and
  // w2 stays in the queue.
  q->queuePause();
  runPasses(20);
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, int>>{{"w1", 7}})) << "paused after the current item";
  EXPECT_TRUE(q->paused);
  q->start();
  runPasses(10);
  // The queue starts again after pass 20 and w2 needs its seven updates, which gives 27.
  EXPECT_EQ(marks.back(), (std::pair<std::string, int>{"w2", 27}));

  // A non-locking item runs alongside the next, which starts with the advance
  // action in the next frame's action step.
  marks.clear();
  pass = 0;
  auto nl = state.createQueue(state.createWait(0.1, mark("A")));
  // The false makes B non-locking, so the queue moves on to C while B is still running.
  nl->append(state.createWait(0.1, mark("B")), false).append(state.createWait(0.05, mark("C")));
  nl->start();
  // B gets its first update in pass 7 and needs seven, so it ends in 13, after C although it was
  // queued before it.
  runPasses(20);
  // A ends in pass 7 and B starts then; C starts in pass 8 and takes 3 frames.
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, int>>{{"A", 7}, {"C", 10}, {"B", 13}}));

  auto t = state.createQueue(AsyncList{state.createWait(1.0), state.createAction(mark("x"))});
  t->queuePause();
  // The pause and the action each count as one frame of 1/60 s. The sum is written in item order
  // because floating-point rounding could change the printed digits. The marker is listed first
  // although it was added last.
  EXPECT_EQ(t->text("S"),
            "Async.Queue of <S> len=3 duration=" + floatRepr(1.0 / 60 + 1.0 + 1.0 / 60) +
                "\n\tQueuePause\n\tWait(time=1.0)\n\tAction(<function x>)\n--");
  t->clear();
  EXPECT_EQ(t->size(), 0u);
  EXPECT_TRUE(t->paused);

  // Plain callables and late calls in a locking queue finish as they run.
  marks.clear();
  auto c = state.createQueue(AsyncList{mark("c1"), std::make_shared<LateCall>(mark("c2")), mark("c3")});
  c->start();
  // No pass has run since start(), so all three calls were made inside it.
  EXPECT_EQ(marks.size(), 3u);
  EXPECT_TRUE(c->paused);
}

TEST_F(AsyncFixture, PausedTweenAndRestartedQueue) {
  Recorder rec(&pass);
  auto t = state.createTween(rec.target(), 0, 100, 1.0);
  t->start();
  runPasses(5);
  // The pause is timed like a wait of 0.1 s, so it lasts seven passes.
  t->pause(0.1, mark("pause-over"));
  runPasses(7);
  EXPECT_EQ(rec.got.size(), 5u) << "a paused tween keeps its progress";
  ASSERT_EQ(marks.size(), 1u);
  runPasses(1);
  EXPECT_EQ(rec.got.size(), 6u) << "resume follows the pause's own follow-ups";
  // The sixth delivery is five steps along, 5 * 100 / 60. Had the progress moved on during the
  // pause, the value would be higher.
  EXPECT_NEAR(rec.got.back().second.number(), 500.0 / 60, 1e-9);

  // A copied queue runs the same items again, advancing only itself.
  marks.clear();
  pass = 0;
  auto q = state.createQueue(AsyncList{state.createWait(0.1, mark("w")), state.createAction(mark("a"))});
  // The copy is taken before the start, because a queue uses up its items as it runs.
  auto again = q->copy();
  q->start();
  runPasses(10);
  // Both queues hold the same wait and action, so the copy starts when the first run is over. Its
  // marks come ten passes later, at 17 and 18.
  again->start();
  runPasses(10);
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, int>>{{"w", 7}, {"a", 8}, {"w", 17}, {"a", 18}}));
}

TEST(AsyncLifetime, ItemsOutlivingTheirStateFailCleanly) {
  std::shared_ptr<Wait> w;
  std::shared_ptr<Action> a;
  {
    // The state dies at the end of this block while both items live on, so an item neither keeps
    // its state alive nor holds on to a stale pointer: state() turns null.
    AsyncState s;
    w = s.createWait(1.0);
    a = s.createAction(fn([] {}));
  }
  EXPECT_EQ(w->state(), nullptr);
  EXPECT_THROW(w->start(), AsyncStateGone);
  EXPECT_THROW(a->enqueue(), AsyncStateGone);
}

// ---- scripts ----

namespace {
// Returns an empty string when the script ran through, otherwise the error text. A failed assert
// inside a script therefore ends up in the test's message.
std::string runPy(const std::string& code) {
  try {
    // A new namespace for each call keeps names from leaking from one script to the next.
    py::dict ns;
    py::exec("import vantle\nfrom vantle import *\n", ns);
    py::exec(code, ns);
    return "";
  } catch (const py::error_already_set& e) {
    return e.what();
  }
}
}  // namespace

TEST(AsyncScript, Table) {
  // The code is a complete script that checks itself with assert. A subclass of AsyncState that
  // defines __init__ must call the base one, or pybind11 raises a TypeError. The pass counts
  // follow the rules above: 31 updates of a one-second tween are 30 steps, so the map tween stands
  // at (5, 10) and the yaw at 60, halfway from 30 to 90. Six updates of a 0.1 s tween are five
  // steps of 1/6, which gives 35 / 6 on the way to 7.
  struct Case {
    const char* what;
    const char* code;
  } cases[] = {
      {"a state written in the script language", R"PY(
class Fader(AsyncState):
    def __init__(self):
        AsyncState.__init__(self)
        self.alpha = 0.0
        self.log = []
    def setAlpha(self, a):
        self.alpha = a
    def update(self):
        self.updateAsync()
s = Fader()
t = s.createTween(s.setAlpha, 0, 1, 0.5, then=lambda: s.log.append("done"))
assert t.start() is t and t.value_type == "number" and t.state is s
n = 0
while not t.ended:
    s.update(); n += 1
assert n == 31 and s.alpha == 1 and s.log == ["done"], (n, s.alpha, s.log)
assert s.tweens == []
)PY"},
      {"map tween calls with keyword values", R"PY(
s = AsyncState()
got = []
def move(x, y): got.append((x, y))
s.createTween(move, {"x": 0, "y": 0}, {"x": 10, "y": 20}, 1.0).start()
for _ in range(31): s.updateAsync()
assert abs(got[30][0] - 5) < 1e-9 and abs(got[30][1] - 10) < 1e-9, got[30]
)PY"},
      {"targets address attributes, dicts and lists through callables", R"PY(
s = AsyncState()
class Thing: pass
obj, d, l = Thing(), {}, [0]
obj.pos = None
s.createTween(lambda v: setattr(obj, "pos", v), Vector3(0, 0, 0), Vector3(6, 6, 6), 0.1).start()
s.createTween(lambda v: d.__setitem__("k", v), 0, 7, 0.1).start()
s.createTween(lambda v: l.__setitem__(0, v), [0, 0], [1, 2], 0.1).start()
inert = {"untouched": True}
s.createTween(inert, 0, 1, 0.1).start()
for _ in range(6): s.updateAsync()
assert isinstance(obj.pos, list) and abs(obj.pos[0] - 5) < 1e-9, obj.pos
assert abs(d["k"] - 35 / 6) < 1e-9 and abs(l[0][1] - 5 * 2 / 6) < 1e-9
assert inert == {"untouched": True}
s.updateAsync()
assert s.tweens == []
)PY"},
      {"quaternion and start values read when the tween starts", R"PY(
s = AsyncState()
class Cam: yaw = Quaternion(axis=(0, 1, 0), degrees=10)
cam = Cam()
def setYaw(q): cam.yaw = q
t = s.createEasingTween(setYaw, lambda: cam.yaw, Quaternion(axis=(0, 1, 0), degrees=90), 1.0)
cam.yaw = Quaternion(axis=(0, 1, 0), degrees=30)
t.start()
for _ in range(31): s.updateAsync()
assert abs(cam.yaw.degrees - 60) < 1e-6, cam.yaw.degrees
assert t.use_easing and isinstance(t.start_value, Quaternion)
)PY"},
      {"actions keep script objects as they are", R"PY(
s = AsyncState()
bag = []
a = s.createAction(lambda l, tag=None: l.append(tag), bag, tag="x", then=lambda: bag.append("then"))
assert a.enqueue() is a and len(s.action_queue) == 1
s.updateAsync(); s.updateAsync()
assert bag == ["x", "then"], bag
v = Vector3(1, 2, 3)
seen = []
s.createAction(seen.append, v).call()
assert seen[0] is v, seen
lc = s.lateCall(lambda a, b: a + b, 2, b=3)
assert lc.call() == 5 and lc.args == [2] and lc.kwargs == {"b": 3}
)PY"},
      {"queues from scripts", R"PY(
s = AsyncState()
log = []
q = Queue(s, [s.createWait(0.1, then=lambda: log.append("w")), s.createAction(log.append, "a")])
assert len(q) == 2 and q.paused
q.append(lambda: log.append("f"))
q.start()
for _ in range(10): s.updateAsync()
assert log == ["w", "a", "f"], log
assert q.paused and len(q) == 0
q2 = Queue(s, s.createWait(1.0))
q2.queuePause()
assert str(q2).startswith("Async.Queue of <") and "> len=2 duration=" in str(q2), str(q2)
assert str(q2).endswith("\tQueuePause\n\tWait(time=1.0)\n--"), str(q2)
assert q2.items[0] is QUEUE_PAUSE
)PY"},
      {"errors from script callbacks reach the caller", R"PY(
s = AsyncState()
def boom(v): raise KeyError("from target")
s.createTween(boom, 0, 1, 1.0).start()
try:
    s.updateAsync()
    raise AssertionError("no error")
except KeyError as e:
    assert "from target" in str(e)
try:
    s.createWait(0)
    raise AssertionError("zero wait")
except ZeroDivisionError:
    pass
try:
    s.addToUpdateQueue(5)
    s.updateAsync()
    raise AssertionError("called 5")
except TypeError:
    pass
)PY"},
      {"then chains and pausing from scripts", R"PY(
s = AsyncState()
log = []
vals = []
t = s.createTween(vals.append, 0, 60, 1.0)
t.then(lambda: log.append(1), [lambda: log.append(2), None]).then(lambda: log.append(3))
assert len(t.thens) == 3
t.start()
for _ in range(3): s.updateAsync()
t.pause(0.1, then=lambda: log.append("resumed"))
for _ in range(7): s.updateAsync()
assert log == ["resumed"] and len(vals) == 3 and not t.paused, (log, vals)
t.cancel()
assert log == ["resumed", 1, 2, 3]
s.updateAsync()
assert len(vals) == 3
)PY"},
  };
  for (const auto& c : cases) {
    std::string err;
    // Keeps the debug lines that some scripts cause out of the test output, while the error text
    // comes back through err.
    test::captureStdout([&] { err = runPy(c.code); });
    // A failed expectation does not stop the loop, so the remaining scripts still run.
    EXPECT_EQ(err, "") << c.what;
  }
}
}  // namespace async_test_file
