// Frame-counted async items: tweens, waits, actions, late calls and queues,
// driven once per frame by a state that includes AsyncState. Time is counted
// in frames of 1/60 second by repeated double additions, never by a clock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engineassets/globjects/vector3.h"

namespace vantle::async {

struct AsyncValue;
class AsyncMap;
class AsyncState;
class AsyncCore;
class AsyncQueueItem;
class Tween;
class Wait;
class Action;
class LateCall;
class Queue;

using AsyncList = std::vector<AsyncValue>;

// Keyword values: text keys in insertion order.
class AsyncMap {
 public:
  using Entry = std::pair<std::string, AsyncValue>;
  AsyncMap() = default;
  AsyncMap(std::initializer_list<Entry> init);
  const AsyncValue* find(const std::string& key) const;
  AsyncValue* find(const std::string& key);
  void set(const std::string& key, AsyncValue v);
  bool erase(const std::string& key);
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  std::vector<Entry>::iterator begin() { return entries_.begin(); }
  std::vector<Entry>::iterator end() { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

// A C++ callable: positional and keyword values in, one value out.
struct Callable {
  std::function<AsyncValue(const AsyncList&, const AsyncMap&)> fn;
  std::string name = "function";
};

// A value from outside the engine (a script object). The binding layer
// implements it; the async core only asks these questions.
class Foreign {
 public:
  virtual ~Foreign() = default;
  virtual bool callable() const { return false; }
  virtual AsyncValue call(const AsyncList& args, const AsyncMap& kwargs);
  // The value in engine kinds (numbers, lists, maps, vectors, quaternions), if it has one.
  virtual std::optional<AsyncValue> unwrap() const;
  // a + (b - a) * p with the object's own arithmetic.
  virtual AsyncValue lerp(const AsyncValue& b, double p) const;
  virtual std::string text() const = 0;
  virtual std::string reprText() const { return text(); }
};

// Placed at the front of a queue by queuePause.
struct PauseMarker {};

using CallablePtr = std::shared_ptr<Callable>;
using ForeignPtr = std::shared_ptr<Foreign>;
using ItemPtr = std::shared_ptr<AsyncQueueItem>;
using LateCallPtr = std::shared_ptr<LateCall>;
using QueuePtr = std::shared_ptr<Queue>;

struct AsyncValue {
  using Variant = std::variant<std::monostate, bool, int64_t, double, std::string, Vector3, glm::dquat, AsyncList,
                               AsyncMap, CallablePtr, LateCallPtr, ItemPtr, QueuePtr, PauseMarker, ForeignPtr>;
  Variant v;

  AsyncValue() = default;
  AsyncValue(std::nullptr_t) {}
  AsyncValue(bool b) : v(b) {}
  AsyncValue(int i) : v(int64_t(i)) {}
  AsyncValue(int64_t i) : v(i) {}
  AsyncValue(long long i) : v(int64_t(i)) {}
  AsyncValue(double d) : v(d) {}
  AsyncValue(const char* s) : v(std::string(s)) {}
  AsyncValue(std::string s) : v(std::move(s)) {}
  AsyncValue(const Vector3& x) : v(x) {}
  AsyncValue(const glm::dquat& q) : v(q) {}
  AsyncValue(AsyncList l) : v(std::move(l)) {}
  AsyncValue(AsyncMap m) : v(std::move(m)) {}
  AsyncValue(CallablePtr c) : v(std::move(c)) {}
  AsyncValue(LateCallPtr c) : v(std::move(c)) {}
  AsyncValue(QueuePtr q) : v(std::move(q)) {}
  AsyncValue(PauseMarker p) : v(p) {}
  AsyncValue(ForeignPtr f) : v(std::move(f)) {}
  template <class T>
    requires std::is_base_of_v<AsyncQueueItem, T>
  AsyncValue(std::shared_ptr<T> item) : v(ItemPtr(std::move(item))) {}

  template <class T>
  bool is() const { return std::holds_alternative<T>(v); }
  template <class T>
  const T& get() const { return std::get<T>(v); }
  template <class T>
  T& get() { return std::get<T>(v); }
  bool isNone() const { return is<std::monostate>(); }
  bool isNumber() const { return is<int64_t>() || is<double>(); }
  double number() const;  // throws AsyncTypeError for other kinds
  // The item as Tween, Wait or Action, or null.
  template <class T>
  std::shared_ptr<T> item() const {
    return is<ItemPtr>() ? std::dynamic_pointer_cast<T>(get<ItemPtr>()) : nullptr;
  }
};

// Type errors: calling what cannot be called, interpolating what cannot be.
class AsyncTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Using an item whose state no longer exists.
class AsyncStateGone : public std::runtime_error {
 public:
  AsyncStateGone() : std::runtime_error("The state that owned this async item no longer exists") {}
};

namespace detail {
template <class R>
AsyncValue toResult(R&& r) {
  return AsyncValue(std::forward<R>(r));
}
template <class F, class... A>
AsyncValue invokeToValue(F& f, A&&... a) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&, A...>>) {
    f(std::forward<A>(a)...);
    return {};
  } else {
    return toResult(f(std::forward<A>(a)...));
  }
}
}  // namespace detail

// Wraps a C++ function as a callable value. Accepted shapes, tried in order:
// (const AsyncList&, const AsyncMap&), (const AsyncValue&) taking the first
// positional value, (double), and (). Void results give None.
template <class F>
AsyncValue fn(F f, std::string name = "function") {
  auto c = std::make_shared<Callable>();
  c->name = std::move(name);
  if constexpr (std::is_invocable_v<F&, const AsyncList&, const AsyncMap&>) {
    c->fn = [f](const AsyncList& a, const AsyncMap& k) mutable { return detail::invokeToValue(f, a, k); };
  } else if constexpr (std::is_invocable_v<F&, const AsyncValue&>) {
    c->fn = [f](const AsyncList& a, const AsyncMap&) mutable {
      return detail::invokeToValue(f, a.empty() ? AsyncValue() : a[0]);
    };
  } else if constexpr (std::is_invocable_v<F&, double>) {
    c->fn = [f](const AsyncList& a, const AsyncMap&) mutable {
      if (a.empty()) throw AsyncTypeError("a number was expected");
      return detail::invokeToValue(f, a[0].number());
    };
  } else {
    static_assert(std::is_invocable_v<F&>, "unsupported callable shape");
    c->fn = [f](const AsyncList&, const AsyncMap&) mutable { return detail::invokeToValue(f); };
  }
  return AsyncValue(CallablePtr(c));
}

bool isCallable(const AsyncValue& v);
// Calls a callable value; AsyncTypeError when it is not callable.
AsyncValue callValue(const AsyncValue& f, const AsyncList& args = {}, const AsyncMap& kwargs = {});
// Text as str() would show it, and as repr() would.
std::string describe(const AsyncValue& v);
std::string reprOf(const AsyncValue& v);

// Runs one follow-up or queue item: a tween or wait is started, an action
// enqueued, a late call called, any other callable called without
// arguments. Anything else writes "Uncallable thing!" and is skipped.
AsyncValue doAsyncAction(const AsyncValue& thing, const AsyncValue& caller = {});

// Cubic ease-in-out of a progress in [0, 1].
double cubicEasing(double x);

// The lists an AsyncState drives; items keep a weak reference to it.
class AsyncCore {
 public:
  struct PendingCall {
    AsyncList values;  // the callable first
    AsyncMap kwargs;
  };
  AsyncState* owner = nullptr;
  std::vector<PendingCall> update_queue;
  std::vector<ItemPtr> tweens;  // running tweens and waits, in start order
  std::vector<std::shared_ptr<Action>> action_queue;
};

// Base of tweens, waits and actions.
class AsyncQueueItem : public std::enable_shared_from_this<AsyncQueueItem> {
 public:
  explicit AsyncQueueItem(AsyncState& state);
  virtual ~AsyncQueueItem() = default;

  // The owning state, or null once it is gone.
  AsyncState* state() const;
  std::shared_ptr<AsyncCore> core() const;  // throws AsyncStateGone

  std::vector<AsyncValue> thens;  // follow-ups, run in order when the item ends
  bool locks_queue = false;

  // Appends one follow-up or a list of them; None entries are dropped.
  AsyncQueueItem& then(const AsyncValue& followUps);
  // `time` in seconds, for items that have one.
  virtual std::optional<double> duration() const { return std::nullopt; }
  virtual std::string text() const = 0;

 protected:
  friend class Queue;
  friend AsyncValue doAsyncAction(const AsyncValue&, const AsyncValue&);
  void runThens();

 private:
  std::weak_ptr<AsyncCore> core_;
};

struct TweenOptions {
  AsyncValue then;           // one follow-up or a list
  bool use_easing = false;
  AsyncValue on_update;      // called with the new progress after each step
};

class Tween : public AsyncQueueItem {
 public:
  enum class ValueType { Unset, Number, Quaternion, Sequence, Map, Other };

  // Throws DivisionByZero for a duration of 0.
  Tween(AsyncState& state, AsyncValue target, AsyncValue start, AsyncValue end, double time,
        TweenOptions opts = {});

  AsyncValue thing_to_update;
  AsyncValue start_value, end_value;  // as given; resolved at each start
  ValueType value_type = ValueType::Unset;
  bool use_easing = false;
  double time;
  double frame_fraction;
  double so_far = 0.0;
  bool paused = false;
  bool ended = false;
  AsyncValue on_update;

  void start();
  // With a duration: a wait of that length, whose follow-ups are `then` and resume.
  void pause(std::optional<double> duration = std::nullopt, const AsyncValue& then = {});
  void resume() { paused = false; }
  // Ends at once: follow-ups run, the end value is not delivered.
  void cancel() { end(); }
  void update();
  void end();
  // The value the tween delivers at eased progress p (after start).
  AsyncValue valueAt(double p) const;
  const AsyncValue& currentStart() const { return start_; }
  const AsyncValue& currentEnd() const { return end_; }

  std::optional<double> duration() const override { return time; }
  std::string text() const override;

 private:
  AsyncValue start_, end_;  // resolved at start
};

class Wait : public AsyncQueueItem {
 public:
  Wait(AsyncState& state, double time, const AsyncValue& then = {});
  double time;
  double frame_fraction;
  double so_far = 0.0;
  bool ended = false;

  void start();
  void update();
  void end();
  std::optional<double> duration() const override { return time; }
  std::string text() const override;
};

class Action : public AsyncQueueItem {
 public:
  Action(AsyncState& state, AsyncValue callable, AsyncList values = {}, AsyncMap kwargs = {});
  AsyncValue thing_to_call;
  AsyncList values;
  AsyncMap kwargs;

  // Appends to the state's action queue; one action runs per frame.
  void enqueue();
  // Resolves callable values in place, calls, runs the follow-ups; returns the result.
  AsyncValue call();
  std::string text() const override;
  // True for the follow-up a queue attaches to its locking items.
  bool advancesQueue() const { return advances_queue_; }

 private:
  friend class Queue;
  bool advances_queue_ = false;  // the follow-up a queue attaches to its locking items
};

class LateCall {
 public:
  LateCall(AsyncValue callable, AsyncList values = {}, AsyncMap kwargs = {});
  AsyncValue thing_to_call;
  AsyncList values;
  AsyncMap kwargs;
  AsyncValue call() const { return callValue(thing_to_call, values, kwargs); }
  std::string text() const;
};

class Queue : public std::enable_shared_from_this<Queue> {
 public:
  // Items are appended with locking on.
  static QueuePtr create(AsyncState& state, const AsyncValue& items = {});

  AsyncState* state() const;
  bool paused = true;
  struct Entry {
    AsyncValue item;
    bool locking;
  };
  std::vector<Entry> items;

  // One item or a list of them; returns the queue.
  Queue& append(const AsyncValue& items, bool locking = true);
  // Stops the queue after the current item.
  void queuePause();
  void start();
  void clear();
  QueuePtr copy() const;
  void next();
  size_t size() const { return items.size(); }
  // "Async.Queue of <state> len=N duration=D", then each item after a tab, then "--".
  std::string text(const std::string& stateText) const;

 private:
  explicit Queue(std::weak_ptr<AsyncCore> core) : core_(std::move(core)) {}
  std::shared_ptr<AsyncCore> core() const;
  std::weak_ptr<AsyncCore> core_;
};

// The mixin that gives a state its async lists and per-frame pass.
class AsyncState {
 public:
  AsyncState();
  virtual ~AsyncState();
  AsyncState(const AsyncState&) = delete;
  AsyncState& operator=(const AsyncState&) = delete;

  // Empties the three lists (the constructor already made them).
  void initAsync();
  // The per-frame pass: pending calls, at most one action, then every tween and wait.
  void updateAsync();

  void addToUpdateQueue(const AsyncValue& callable, AsyncList values = {}, AsyncMap kwargs = {});
  std::shared_ptr<Tween> createTween(AsyncValue target, AsyncValue start, AsyncValue end, double time,
                                     TweenOptions opts = {});
  std::shared_ptr<Tween> createEasingTween(AsyncValue target, AsyncValue start, AsyncValue end, double time,
                                           AsyncValue then = {}, AsyncValue on_update = {});
  std::shared_ptr<Wait> createWait(double time, AsyncValue then = {});
  // A keyword value named "then" becomes the action's follow-up.
  std::shared_ptr<Action> createAction(AsyncValue callable, AsyncList values = {}, AsyncMap kwargs = {});
  std::shared_ptr<LateCall> lateCall(AsyncValue callable, AsyncList values = {}, AsyncMap kwargs = {});
  QueuePtr createQueue(const AsyncValue& items = {}) { return Queue::create(*this, items); }

  const std::vector<AsyncCore::PendingCall>& update_queue() const { return core_->update_queue; }
  const std::vector<ItemPtr>& tweens() const { return core_->tweens; }
  const std::vector<std::shared_ptr<Action>>& action_queue() const { return core_->action_queue; }
  const std::shared_ptr<AsyncCore>& asyncCore() const { return core_; }

  // The state's name in queue descriptions.
  virtual std::string asyncText() const { return "AsyncState"; }

 private:
  std::shared_ptr<AsyncCore> core_;
};

}  // namespace vantle::async

namespace vantle {
using async::AsyncState;
}
