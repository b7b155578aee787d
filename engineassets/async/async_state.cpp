// The per-frame pass of AsyncState, item creation, and queues.
#include <algorithm>

#include "engineassets/async/async.h"
#include "engineassets/data/helper.h"
#include "engineassets/data/value.h"

namespace vantle::async {

namespace {

// For the shared pointers used here, equality means the same object. A missing item is no error,
// which matters when a callback has emptied the list through initAsync().
template <class T>
void eraseFirst(std::vector<T>& list, const T& item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

// One value gets a trailing comma, as in Python: "(5,)", while none gives "()".
std::string tupleRepr(const AsyncList& values) {
  std::string out = "(";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + reprOf(values[i]);
  return out + (values.size() == 1 ? ",)" : ")");
}

}  // namespace

// ---- state ----

AsyncState::AsyncState() : core_(std::make_shared<AsyncCore>()) { core_->owner = this; }

// Items hold the core weakly, but a running updateAsync() may keep it alive; the null owner tells
// them that the state has gone.
AsyncState::~AsyncState() { core_->owner = nullptr; }

// Items are dropped without being ended, so their follow-ups do not run.
void AsyncState::initAsync() {
  core_->update_queue.clear();
  core_->tweens.clear();
  core_->action_queue.clear();
}

void AsyncState::updateAsync() {
  auto core = core_;  // the lists outlive this pass even if a call drops the state
  // Pending calls, including ones added while the list runs.
  for (size_t i = 0; i < core->update_queue.size(); ++i) {
    // Copied because the call may append to the list and move its storage. The callable comes
    // first in values, as addToUpdateQueue() puts it there, so the arguments start at the second
    // element.
    AsyncCore::PendingCall call = core->update_queue[i];
    AsyncList args(call.values.begin() + 1, call.values.end());
    callValue(call.values.front(), args, call.kwargs);
  }
  core->update_queue.clear();

  // At most one action per frame.
  if (!core->action_queue.empty()) {
    auto action = core->action_queue.front();
    action->call();
    // Removed by identity after the call, not by position, since the call may have emptied the
    // list. Actions enqueued by the call stay for later frames.
    eraseFirst(core->action_queue, action);
  }

  // Tweens and waits, including those started during this loop.
  std::vector<ItemPtr> finished;
  // The index and the fresh size() on each turn let callbacks append while the loop runs; an
  // iterator could be invalidated. Ended items are collected and removed afterwards, so no
  // position shifts and none is skipped.
  for (size_t i = 0; i < core->tweens.size(); ++i) {
    ItemPtr item = core->tweens[i];
    if (auto t = std::dynamic_pointer_cast<Tween>(item)) {
      t->update();
      // Also catches a tween cancelled between frames: its update() does nothing, and it leaves
      // the list here.
      if (t->ended) finished.push_back(item);
    } else if (auto w = std::dynamic_pointer_cast<Wait>(item)) {
      w->update();
      if (w->ended) finished.push_back(item);
    }
  }
  for (const auto& item : finished) eraseFirst(core->tweens, item);
}

void AsyncState::addToUpdateQueue(const AsyncValue& callable, AsyncList values, AsyncMap kwargs) {
  G().debug("addToUpdateQueue");
  G().debug("args", tupleRepr(values));
  G().debug("kwargs", reprOf(AsyncValue(kwargs)));
  AsyncCore::PendingCall call;
  // One extra place for the callable, which leads the list.
  call.values.reserve(values.size() + 1);
  call.values.push_back(callable);
  for (auto& v : values) call.values.push_back(std::move(v));
  call.kwargs = std::move(kwargs);
  // Added from another pending call, it runs in the same pass; added from an action or a tween, it
  // waits for the next frame.
  core_->update_queue.push_back(std::move(call));
}

// Creates the tween without starting it; start(), a queue or a follow-up list does that.
std::shared_ptr<Tween> AsyncState::createTween(AsyncValue target, AsyncValue start, AsyncValue end, double time,
                                               TweenOptions opts) {
  return std::make_shared<Tween>(*this, std::move(target), std::move(start), std::move(end), time, std::move(opts));
}

std::shared_ptr<Tween> AsyncState::createEasingTween(AsyncValue target, AsyncValue start, AsyncValue end, double time,
                                                     AsyncValue then, AsyncValue on_update) {
  return createTween(std::move(target), std::move(start), std::move(end), time,
                     TweenOptions{.then = std::move(then), .use_easing = true, .on_update = std::move(on_update)});
}

std::shared_ptr<Wait> AsyncState::createWait(double time, AsyncValue then) {
  return std::make_shared<Wait>(*this, time, then);
}

std::shared_ptr<Action> AsyncState::createAction(AsyncValue callable, AsyncList values, AsyncMap kwargs) {
  AsyncValue then;
  if (const AsyncValue* t = kwargs.find("then")) {
    // Copied before the erase, which would leave t dangling. The key is removed so that the
    // callable does not receive it as an argument.
    then = *t;
    kwargs.erase("then");
  }
  auto a = std::make_shared<Action>(*this, std::move(callable), std::move(values), std::move(kwargs));
  a->then(then);
  return a;
}

std::shared_ptr<LateCall> AsyncState::lateCall(AsyncValue callable, AsyncList values, AsyncMap kwargs) {
  // A late call keeps no link to the state, so it can still be called after the state has gone.
  return std::make_shared<LateCall>(std::move(callable), std::move(values), std::move(kwargs));
}

// ---- queue ----

QueuePtr Queue::create(AsyncState& state, const AsyncValue& items) {
  // The constructor is private, so make_shared cannot reach it. The queue must be owned by a
  // shared pointer because next() calls shared_from_this().
  QueuePtr q(new Queue(state.asyncCore()));
  q->append(items, true);
  return q;
}

AsyncState* Queue::state() const {
  auto c = core_.lock();
  return c ? c->owner : nullptr;
}

std::shared_ptr<AsyncCore> Queue::core() const {
  auto c = core_.lock();
  if (!c || !c->owner) throw AsyncStateGone();
  return c;
}

Queue& Queue::append(const AsyncValue& added, bool locking) {
  auto add = [&](const AsyncValue& item) {
    // The flag on the item mirrors the latest append, while next() goes by the entry's own locking
    // value.
    if (auto i = item.item<AsyncQueueItem>()) i->locks_queue = locking;
    items.push_back({item, locking});
  };
  if (added.is<AsyncList>()) {
    for (const auto& item : added.get<AsyncList>()) add(item);
  } else if (!added.isNone()) {
    add(added);
  }
  return *this;
}

// The running item has already left the list, so the marker is what next() meets once that item
// ends.
void Queue::queuePause() { items.insert(items.begin(), Entry{PauseMarker{}, false}); }

void Queue::start() {
  paused = false;
  next();
}

void Queue::clear() {
  // A running item is not stopped. When it ends, its advance finds the queue paused and does
  // nothing.
  items.clear();
  paused = true;
}

QueuePtr Queue::copy() const {
  QueuePtr q(new Queue(core_));
  AsyncList all;
  for (const auto& e : items) all.push_back(e.item);
  // The items are shared with this queue, not cloned, and are appended with locking on whatever
  // their flag was here. The copy starts paused.
  q->append(all, true);
  return q;
}

void Queue::next() {
  QueuePtr self = shared_from_this();
  while (true) {
    // Tested on every turn, because a callable run further down may pause or clear the queue.
    if (paused) return;
    if (items.empty()) {
      paused = true;
      return;
    }
    Entry e = items.front();
    // Taken out before it runs, since running it may change the list or enter next() again.
    items.erase(items.begin());
    // The marker is used up here, so a later start() goes on with the item behind it.
    if (e.item.is<PauseMarker>()) {
      paused = true;
      return;
    }
    auto advance = [self] { self->next(); };
    if (!e.locking) {
      // Runs alongside the next item, which starts when this action runs.
      core()->owner->createAction(fn(advance, "Queue.next"))->enqueue();
      // The advance is already enqueued by now. If this item is an action, it lands behind the
      // advance, so the queue moves on before the action is called.
      doAsyncAction(e.item, AsyncValue(self));
      return;
    }
    if (auto item = e.item.item<AsyncQueueItem>()) {
      // Holds the queue until it ends; its last follow-up advances at once.
      AsyncState* st = item->state();
      if (!st) throw AsyncStateGone();
      // An advance left from an earlier start that did not finish would move the queue on twice,
      // so it is removed first.
      std::erase_if(item->thens, [](const AsyncValue& v) {
        auto a = v.item<Action>();
        return a && a->advancesQueue();
      });
      auto adv = st->createAction(fn(advance, "Queue.next"));
      adv->advances_queue_ = true;
      // Placed last so that the item's own follow-ups are handled before the next item starts. The
      // flag makes doAsyncAction() call it directly instead of enqueuing it.
      item->thens.push_back(adv);
      doAsyncAction(e.item, AsyncValue(self));
      return;
    }
    // Late calls and plain callables finish as they run: go on at once.
    doAsyncAction(e.item, AsyncValue(self));
  }
}

std::string Queue::text(const std::string& stateText) const {
  double total = 0.0;
  for (const auto& e : items) {
    auto i = e.item.item<AsyncQueueItem>();
    std::optional<double> d = i ? i->duration() : std::nullopt;
    // Items without a duration count as one frame: a 2 second tween and one action give about
    // 2.0167. Locking makes no difference to the sum.
    total += d ? *d : 1.0 / 60.0;
  }
  std::string out = "Async.Queue of <" + stateText + "> len=" + std::to_string(items.size()) +
                    " duration=" + floatRepr(total);
  for (const auto& e : items) out += "\n\t" + describe(e.item);
  return out + "\n--";
}

}  // namespace vantle::async
