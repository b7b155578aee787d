// Tweens, waits, actions, late calls and the follow-up runner.
#include <algorithm>

#include "engineassets/async/async.h"
#include "engineassets/globjects/quaternion.h"
#include "engineassets/data/helper.h"
#include "engineassets/data/value.h"

namespace vantle::async {

namespace {

// A callable or late call start/end value is replaced by its result.
AsyncValue resolve(const AsyncValue& v) {
  // A late call runs with its own stored arguments; a null one falls through to the checks below.
  // Resolution is one level deep: if the result is itself callable, it is returned as it is.
  if (v.is<LateCallPtr>() && v.get<LateCallPtr>()) return v.get<LateCallPtr>()->call();
  if (isCallable(v)) return callValue(v);
  return v;
}

// Script values in engine kinds where they have them (lists, maps, numbers...).
AsyncValue unwrapped(const AsyncValue& v) {
  // An object with no engine form stays a Foreign. As a list element or map value it is then
  // interpolated by its own lerp().
  if (v.is<ForeignPtr>() && v.get<ForeignPtr>()) {
    if (auto u = v.get<ForeignPtr>()->unwrap()) return *u;
  }
  return v;
}

// start() applies this to the resolved start value alone, so the end value has no say in the kind
// and a mismatch shows up in valueAt(). A bool is not a number here and gives Other.
Tween::ValueType kindOf(const AsyncValue& v) {
  if (v.isNumber()) return Tween::ValueType::Number;
  if (v.is<glm::dquat>()) return Tween::ValueType::Quaternion;
  if (v.is<AsyncList>() || v.is<Vector3>()) return Tween::ValueType::Sequence;
  if (v.is<AsyncMap>()) return Tween::ValueType::Map;
  return Tween::ValueType::Other;
}

// A Vector3 becomes three doubles, so vectors and lists share one element-by-element path. `which`
// only names the side in the error text.
AsyncList elementsOf(const AsyncValue& v, const char* which) {
  if (v.is<AsyncList>()) return v.get<AsyncList>();
  if (v.is<Vector3>()) {
    const Vector3& x = v.get<Vector3>();
    return {x.x, x.y, x.z};
  }
  throw AsyncTypeError(std::string("tween ") + which + " value is not a sequence: " + reprOf(v));
}

const glm::dquat& quatOf(const AsyncValue& v) {
  if (!v.is<glm::dquat>()) throw AsyncTypeError("a quaternion tween needs a quaternion end value, got " + reprOf(v));
  return v.get<glm::dquat>();
}

// a + (b - a) * p for one element or map value.
AsyncValue lerpValue(const AsyncValue& a, const AsyncValue& b, double p) {
  // Integers are converted to double first, so the result is a double: 10 towards 20 at p 0.25
  // gives 12.5.
  if (a.isNumber() && b.isNumber()) {
    double x = a.number(), y = b.number();
    return x + (y - x) * p;
  }
  if (a.is<glm::dquat>()) return quatSlerp(a.get<glm::dquat>(), quatOf(b), p);
  // The end may be a plain list, but it must hold exactly three numbers. The result stays a
  // Vector3.
  if (a.is<Vector3>() && (b.is<Vector3>() || b.is<AsyncList>())) {
    AsyncList be = elementsOf(b, "end");
    if (be.size() != 3) throw AsyncTypeError("cannot interpolate a Vector3 towards " + reprOf(b));
    Vector3 y(be[0].number(), be[1].number(), be[2].number());
    return a.get<Vector3>() + (y - a.get<Vector3>()) * p;
  }
  if (a.is<ForeignPtr>() && a.get<ForeignPtr>()) return a.get<ForeignPtr>()->lerp(b, p);
  throw AsyncTypeError("cannot interpolate from " + reprOf(a) + " to " + reprOf(b));
}

// Removes None from one level only: a list nested inside the list is kept as a single follow-up.
void dropNone(const AsyncValue& followUps, std::vector<AsyncValue>& out) {
  if (followUps.is<AsyncList>()) {
    for (const auto& f : followUps.get<AsyncList>())
      if (!f.isNone()) out.push_back(f);
  } else if (!followUps.isNone()) {
    out.push_back(followUps);
  }
}

bool isQueueAdvance(const AsyncValue& v);

}  // namespace

// ---- base ----

AsyncQueueItem::AsyncQueueItem(AsyncState& state) : core_(state.asyncCore()) {}

// Gives null where core() throws, for callers that can go on without a state.
AsyncState* AsyncQueueItem::state() const {
  auto c = core_.lock();
  return c ? c->owner : nullptr;
}

// Both checks are needed: the state's destructor clears owner, yet updateAsync() may still hold
// the core, so the weak pointer can lock after the state has gone.
std::shared_ptr<AsyncCore> AsyncQueueItem::core() const {
  auto c = core_.lock();
  if (!c || !c->owner) throw AsyncStateGone();
  return c;
}

AsyncQueueItem& AsyncQueueItem::then(const AsyncValue& followUps) {
  dropNone(followUps, thens);
  return *this;
}

// Works from a copy because a follow-up may change thens. The queue advance is erased before the
// loop, so if a queue starts this same item again from within the loop, the advance it attaches
// then is kept.
void AsyncQueueItem::runThens() {
  auto self = shared_from_this();  // a follow-up may drop the last other reference
  std::vector<AsyncValue> run = thens;
  // A queue's advance is attached once per run of the item and leaves as it fires.
  std::erase_if(thens, isQueueAdvance);
  for (const auto& t : run) doAsyncAction(t, AsyncValue(self));
}

// ---- tween ----

Tween::Tween(AsyncState& state, AsyncValue target, AsyncValue start, AsyncValue end, double time_,
             TweenOptions opts)
    : AsyncQueueItem(state),
      thing_to_update(std::move(target)),
      start_value(std::move(start)),
      end_value(std::move(end)),
      use_easing(opts.use_easing),
      time(time_),
      on_update(std::move(opts.on_update)) {
  // Checked before the division below, which would otherwise give an infinite step.
  if (time == 0.0) throw DivisionByZero("float division by zero: a tween needs a duration");
  // Progress added per frame. A time of 2 seconds gives 1 / 2 / 60, about 0.00833, so about 120
  // updates reach 1.
  frame_fraction = 1.0 / time / 60.0;
  then(opts.then);
}

void Tween::start() {
  // Fetched first so that a missing state throws before any start or end callable has run.
  auto c = core();
  // start_value and end_value are left untouched, so a callable there is asked again each time the
  // tween is started.
  AsyncValue s = unwrapped(resolve(start_value));
  AsyncValue e = unwrapped(resolve(end_value));
  value_type = kindOf(s);
  // Quaternions that would interpolate the long way round start from their inverse.
  auto fixPair = [](AsyncValue& a, const AsyncValue& b) {
    if (a.is<glm::dquat>() && b.is<glm::dquat>())
      a = Helper::slerpable(a.get<glm::dquat>(), b.get<glm::dquat>()).first;
  };
  if (value_type == ValueType::Quaternion) {
    fixPair(s, e);
  } else if (value_type == ValueType::Sequence && s.is<AsyncList>()) {
    auto& sl = s.get<AsyncList>();
    // An end that is not a sequence gives an empty list here, which skips the pairing; valueAt()
    // reports the mismatch later.
    AsyncList el = e.is<AsyncList>() || e.is<Vector3>() ? elementsOf(e, "end") : AsyncList{};
    for (size_t i = 0; i < sl.size() && i < el.size(); ++i) fixPair(sl[i], el[i]);
    // List elements may themselves be callables or script values, so each is resolved as the whole
    // value was. A Vector3 start holds plain numbers and needs none of this.
    for (auto& x : sl) x = unwrapped(resolve(x));
    if (e.is<AsyncList>())
      for (auto& x : e.get<AsyncList>()) x = unwrapped(resolve(x));
  } else if (value_type == ValueType::Map) {
    // Maps are paired by key, not by position. A start key that the end map lacks is passed over
    // here and makes valueAt() throw.
    auto& sm = s.get<AsyncMap>();
    for (auto& [k, x] : sm)
      if (e.is<AsyncMap>())
        if (const AsyncValue* y = e.get<AsyncMap>().find(k)) fixPair(x, *y);
    for (auto& [k, x] : sm) x = unwrapped(resolve(x));
    if (e.is<AsyncMap>())
      for (auto& [k, x] : e.get<AsyncMap>()) x = unwrapped(resolve(x));
  }
  start_ = std::move(s);
  end_ = std::move(e);
  // Clearing the progress and the ended flag lets a finished tween be started again from the
  // beginning.
  so_far = 0.0;
  ended = false;
  // The list holds a strong reference, so a running tween lives on without any other owner. One
  // started from a follow-up inside the tween loop of updateAsync() gets its first update in that
  // same pass.
  c->tweens.push_back(shared_from_this());
}

AsyncValue Tween::valueAt(double p) const {
  // Repeated additions may stop just short of 1, so 0.9999999999 counts as the end and gives the
  // exact end value. This comes before the kind checks, so a tween of kind Other, which gives None
  // until then, delivers its end value here too.
  if (p >= 0.99999999) return end_;
  switch (value_type) {
    case ValueType::Quaternion:
      return quatSlerp(start_.get<glm::dquat>(), quatOf(end_), p);
    case ValueType::Sequence: {
      AsyncList a = elementsOf(start_, "start"), b = elementsOf(end_, "end");
      // The end may be longer: a start of 2 items and an end of 3 interpolate to 2 items, and the
      // third is left out until the end value itself is returned.
      if (b.size() < a.size())
        throw AsyncTypeError("tween end value has fewer items than its start: " + reprOf(end_));
      AsyncList out;
      out.reserve(a.size());
      for (size_t i = 0; i < a.size(); ++i) out.push_back(lerpValue(a[i], b[i], p));
      // The result is a list even when the start was a Vector3.
      return out;
    }
    case ValueType::Number: {
      if (!end_.isNumber()) throw AsyncTypeError("a number tween needs a number end value, got " + reprOf(end_));
      double a = start_.number(), b = end_.number();
      return a + (b - a) * p;
    }
    case ValueType::Map: {
      if (!end_.is<AsyncMap>()) throw AsyncTypeError("a map tween needs a map end value, got " + reprOf(end_));
      AsyncMap out;
      // The start map decides the keys and their order; keys found only in the end map are ignored
      // while interpolating.
      for (const auto& [k, a] : start_.get<AsyncMap>()) {
        const AsyncValue* b = end_.get<AsyncMap>().find(k);
        if (!b) throw AsyncTypeError("tween end map has no key " + quoteRepr(k));
        out.set(k, lerpValue(a, *b, p));
      }
      return out;
    }
    case ValueType::Unset:
    case ValueType::Other:
      break;
  }
  return {};
}

void Tween::update() {
  // A cancelled or finished tween delivers nothing more.
  if (paused || ended) return;
  // The value uses the progress from before this frame's step, so the first update after a start
  // works from so_far 0. Easing shapes this local copy, while so_far itself stays linear.
  double p = use_easing ? cubicEasing(so_far) : so_far;
  AsyncValue value = valueAt(p);
  // A target that cannot be called is passed over, but the tween still advances and runs its
  // follow-ups, so it can serve as a timer.
  if (isCallable(thing_to_update)) {
    // A map is spread into keyword values; other kinds go in as one positional value.
    if (value.is<AsyncMap>()) callValue(thing_to_update, {}, value.get<AsyncMap>());
    else callValue(thing_to_update, {value});
  }
  so_far += frame_fraction;
  // Receives the linear progress after the step, not the eased one, and the last call may get
  // slightly more than 1.
  if (!on_update.isNone()) callValue(on_update, {so_far});
  // If a callback above has already cancelled the tween, end() returns at once and the follow-ups
  // do not run twice.
  if (so_far >= 1.0) end();
}

void Tween::end() {
  // The flag is set before the follow-ups run, so one that cancels this tween again has no effect.
  if (ended) return;
  ended = true;
  runThens();
}

void Tween::pause(std::optional<double> duration, const AsyncValue& then_) {
  paused = true;
  // Without a duration the tween stays in the state's list, skipped by update(), until resume() is
  // called.
  if (!duration) return;
  AsyncState* st = state();
  if (!st) throw AsyncStateGone();
  auto w = st->createWait(*duration, then_);
  auto self = std::static_pointer_cast<Tween>(shared_from_this());
  // Added after then_, so those follow-ups are run or enqueued before the tween resumes. The
  // lambda's strong reference keeps the tween alive for as long as the wait holds it.
  w->then(fn([self] { self->resume(); }, "resume"));
  w->start();
}

std::string Tween::text() const {
  return "Tween(" + reprOf(start_value) + " -> " + reprOf(end_value) + ", time=" + floatRepr(time) + ")";
}

// ---- wait ----

Wait::Wait(AsyncState& state, double time_, const AsyncValue& then_) : AsyncQueueItem(state), time(time_) {
  if (time == 0.0) throw DivisionByZero("float division by zero: a wait needs a duration");
  frame_fraction = 1.0 / time / 60.0;
  then(then_);
}

void Wait::start() {
  auto c = core();
  so_far = 0.0;
  ended = false;
  c->tweens.push_back(shared_from_this());
}

// A wait has no pause flag. It counts the current frame before testing, so a wait of 0.5 seconds
// steps by about 0.0333 and ends after about 30 updates.
void Wait::update() {
  if (ended) return;
  so_far += frame_fraction;
  if (so_far >= 1.0) end();
}

void Wait::end() {
  if (ended) return;
  ended = true;
  runThens();
}

std::string Wait::text() const { return "Wait(time=" + floatRepr(time) + ")"; }

// ---- action ----

Action::Action(AsyncState& state, AsyncValue callable, AsyncList values_, AsyncMap kwargs_)
    : AsyncQueueItem(state), thing_to_call(std::move(callable)), values(std::move(values_)), kwargs(std::move(kwargs_)) {}

// The list shares ownership, so an action may be created, enqueued and then forgotten by its
// creator.
void Action::enqueue() { core()->action_queue.push_back(std::static_pointer_cast<Action>(shared_from_this())); }

AsyncValue Action::call() {
  // Keeps the action alive if the called function drops the last other reference to it.
  auto self = shared_from_this();
  // Replaced in place: a second call sees the first call's results.
  for (auto& v : values) v = resolve(v);
  for (auto& [k, v] : kwargs) v = resolve(v);
  // The follow-ups run after the call has returned; if it throws, they do not run.
  AsyncValue result = callValue(thing_to_call, values, kwargs);
  runThens();
  return result;
}

std::string Action::text() const { return "Action(" + describe(thing_to_call) + ")"; }

// ---- late call ----

LateCall::LateCall(AsyncValue callable, AsyncList values_, AsyncMap kwargs_)
    : thing_to_call(std::move(callable)), values(std::move(values_)), kwargs(std::move(kwargs_)) {}

std::string LateCall::text() const { return "LateCall(" + describe(thing_to_call) + ")"; }

// ---- runner ----

namespace {
// Relies on the advance flag, which Queue::next() sets, so ordinary actions that a user adds as
// follow-ups are left in place.
bool isQueueAdvance(const AsyncValue& v) {
  auto a = v.item<Action>();
  return a && a->advancesQueue();
}
}  // namespace

// Starting or enqueuing returns None at once, and the item's own follow-ups run later, when it
// ends. A result comes back only from what is called on the spot: a queue's advance, a late call
// or a plain callable.
AsyncValue doAsyncAction(const AsyncValue& thing, const AsyncValue& caller) {
  if (auto t = thing.item<Tween>()) {
    t->start();
    return {};
  }
  if (auto w = thing.item<Wait>()) {
    w->start();
    return {};
  }
  if (auto a = thing.item<Action>()) {
    // A queue's advance runs at once, so the next item starts in this pass.
    if (a->advancesQueue()) return a->call();
    a->enqueue();
    return {};
  }
  if (thing.is<LateCallPtr>() && thing.get<LateCallPtr>()) return thing.get<LateCallPtr>()->call();
  if (isCallable(thing)) return callValue(thing);
  G().error("Uncallable thing!", describe(thing), "called from", describe(caller));
  return {};
}

}  // namespace vantle::async
