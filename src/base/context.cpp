#include "base/context.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace agent {

const Error& ErrCanceled() {
  static const Error err("context canceled");
  return err;
}

const Error& ErrDeadlineExceeded() {
  static const Error err("context deadline exceeded");
  return err;
}

/// A callback registered with OnDone. Callbacks run with no lock held, so whatever they do (drop
/// the last reference to a context, whose destruction releases its own subscriptions; take a lock
/// that the cancelling thread holds) cannot deadlock against the cancellation that runs them.
struct Context::Subscription::State {
  std::mutex mu;
  std::condition_variable finished;
  std::function<void()> callback;  // emptied when taken to run or released
  bool running = false;
  std::thread::id runner;
  /// False once released or taken to run; read without `mu` to prune the list of a live context.
  std::atomic<bool> active = true;

  /// Runs the callback unless it was released first.
  void Run() {
    std::function<void()> taken;
    {
      std::lock_guard lock(mu);
      if (!callback) return;
      taken = std::exchange(callback, nullptr);
      active = false;
      running = true;
      runner = std::this_thread::get_id();
    }
    taken();
    taken = nullptr;  // the callback's captures go before the end is announced
    {
      std::lock_guard lock(mu);
      running = false;
    }
    finished.notify_all();
  }

  /// Makes sure the callback never runs after this returns: waits for a run in progress on
  /// another thread; a callback releasing its own subscription does not wait for itself.
  void Release() {
    std::function<void()> released;
    {
      std::unique_lock lock(mu);
      released = std::exchange(callback, nullptr);
      active = false;
      if (running && runner != std::this_thread::get_id()) {
        finished.wait(lock, [&] { return !running; });
      }
    }
  }
};

/// The cancellation part of a context, shared by the context and its value-only children. Outside
/// the anonymous namespace because Context::State, which has external linkage, holds it.
struct CancelState : std::enable_shared_from_this<CancelState> {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> done = false;
  std::optional<Error> err;  // written once, before `done` turns true; readable without `mu` after
  std::optional<Clock::time_point> deadline;
  std::list<std::shared_ptr<Context::Subscription::State>> subscriptions;
  Context::Subscription on_parent_done;

  void Cancel(const Error& cause) {
    std::list<std::shared_ptr<Context::Subscription::State>> to_run;
    {
      std::lock_guard lock(mu);
      if (done) return;
      err = cause;
      done = true;
      to_run.swap(subscriptions);
    }
    cv.notify_all();
    for (auto& sub : to_run) sub->Run();
  }

  bool PastDeadline() const { return deadline && Clock::now() >= *deadline; }
};

namespace {

/// Cancels contexts whose deadline has passed, for those who wait on them through callbacks.
class DeadlineTimer {
 public:
  static DeadlineTimer& Instance() {
    static DeadlineTimer timer;
    return timer;
  }

  void Schedule(Clock::time_point at, std::weak_ptr<CancelState> state) {
    bool earliest = false;
    {
      std::lock_guard lock(mu_);
      // Most contexts end long before their deadline (every repository call has one), and their
      // entries would wait here until then; sweep the ended ones out whenever the map has
      // doubled since the last sweep, which keeps it near the number of live deadlines.
      if (pending_.size() >= sweep_at_) {
        std::erase_if(pending_, [](const auto& entry) { return entry.second.expired(); });
        sweep_at_ = std::max(kFirstSweep, 2 * pending_.size());
      }
      const auto added = pending_.emplace(at, std::move(state));
      earliest = added == pending_.begin();
    }
    // The timer sleeps until the earliest deadline; only a new earliest one changes that.
    if (earliest) cv_.notify_one();
  }

 private:
  DeadlineTimer() : thread_([this](std::stop_token stop) { Run(std::move(stop)); }) {}
  ~DeadlineTimer() {
    {
      // Under the lock: the timer checks for a stop and starts to wait without releasing it, so
      // a stop requested in between cannot slip past and leave it asleep until its next deadline.
      std::lock_guard lock(mu_);
      thread_.request_stop();
    }
    cv_.notify_one();
  }

  void Run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (pending_.empty()) {
        cv_.wait(lock, stop, [&] { return !pending_.empty(); });
        continue;
      }
      auto first = pending_.begin();
      if (const auto due = first->first; Clock::now() < due) {
        cv_.wait_until(lock, stop, due,
                       [&] { return pending_.empty() || pending_.begin()->first < due; });
        continue;
      }
      std::weak_ptr<CancelState> due_state = std::move(first->second);
      pending_.erase(first);
      lock.unlock();
      // Cancelled, and the last reference to the context possibly dropped, without the timer's
      // lock: a callback or a destructor may well schedule another deadline.
      if (auto state = due_state.lock()) state->Cancel(ErrDeadlineExceeded());
      lock.lock();
    }
  }

  static constexpr std::size_t kFirstSweep = 256;

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::multimap<Clock::time_point, std::weak_ptr<CancelState>> pending_;
  std::size_t sweep_at_ = kFirstSweep;
  std::jthread thread_;
};

}  // namespace

struct Context::State {
  std::shared_ptr<State> parent;
  std::shared_ptr<CancelState> cancel;  // nullptr: can never end
  std::type_index key = typeid(void);
  std::shared_ptr<const void> value;
};

struct ContextFactory {
  static Context Make(std::shared_ptr<Context::State> state) { return Context(std::move(state)); }
  static const std::shared_ptr<Context::State>& StateOf(const Context& ctx) { return ctx.state_; }
};

Context::Context() : state_(std::make_shared<State>()) {}

bool Context::Done() const {
  const auto& cs = state_->cancel;
  if (!cs) return false;
  if (cs->done) return true;
  if (cs->PastDeadline()) {
    cs->Cancel(ErrDeadlineExceeded());
    return true;
  }
  return false;
}

std::optional<Error> Context::Err() const {
  if (!Done()) return std::nullopt;
  std::lock_guard lock(state_->cancel->mu);
  return state_->cancel->err;
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!state_->cancel) return std::nullopt;
  return state_->cancel->deadline;
}

bool Context::WaitUntil(Clock::time_point until) const {
  const auto& cs = state_->cancel;
  if (!cs) {
    std::this_thread::sleep_until(until);
    return false;
  }
  auto wake = cs->deadline ? std::min(until, *cs->deadline) : until;
  {
    std::unique_lock lock(cs->mu);
    cs->cv.wait_until(lock, wake, [&] { return cs->done.load(); });
  }
  return Done();
}

void Context::Wait() const {
  const auto& cs = state_->cancel;
  if (!cs) {
    // Never ends: block for good, as a background context promises.
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    cv.wait(lock, [] { return false; });
  }
  while (!WaitUntil(Clock::time_point::max())) {
  }
}

Context::Subscription& Context::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    Subscription old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Context::Subscription::~Subscription() {
  if (state_) state_->Release();
}

Context::Subscription Context::OnDone(std::function<void()> callback) const {
  Subscription sub;
  const auto& cs = state_->cancel;
  if (!cs) return sub;
  if (!Done()) {
    sub.state_ = std::make_shared<Subscription::State>();
    sub.state_->callback = std::move(callback);
    std::lock_guard lock(cs->mu);
    if (!cs->done) {
      // Drop registrations that were released, so long-lived contexts do not accumulate them.
      cs->subscriptions.remove_if([](const auto& s) { return !s->active; });
      cs->subscriptions.push_back(sub.state_);
      return sub;
    }
    callback = std::move(sub.state_->callback);
    sub.state_.reset();
  }
  callback();
  return sub;
}

Context Context::WithValueImpl(std::type_index key, std::shared_ptr<const void> value) const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  child->cancel = state_->cancel;
  child->key = key;
  child->value = std::move(value);
  return Context(std::move(child));
}

std::shared_ptr<const void> Context::ValueImpl(std::type_index key) const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->value && s->key == key) return s->value;
  }
  return nullptr;
}

namespace {

std::pair<Context, CancelFunc> NewChild(const Context& parent,
                                        std::optional<Clock::time_point> deadline) {
  const auto& parent_state = ContextFactory::StateOf(parent);
  auto cs = std::make_shared<CancelState>();
  auto parent_deadline = parent.Deadline();
  if (parent_deadline && (!deadline || *parent_deadline < *deadline)) deadline = parent_deadline;
  cs->deadline = deadline;

  auto child = std::make_shared<Context::State>();
  child->parent = parent_state;
  child->cancel = cs;

  std::weak_ptr<CancelState> weak = cs;
  std::weak_ptr<CancelState> weak_parent = parent_state->cancel;
  cs->on_parent_done = parent.OnDone([weak, weak_parent] {
    auto self = weak.lock();
    auto up = weak_parent.lock();
    if (!self || !up) return;
    // The parent is done, so its error is set for good and needs no lock.
    self->Cancel(up->done ? up->err.value_or(ErrCanceled()) : ErrCanceled());
  });
  if (deadline) DeadlineTimer::Instance().Schedule(*deadline, weak);

  CancelFunc cancel = [weak] {
    if (auto self = weak.lock()) self->Cancel(ErrCanceled());
  };
  return {ContextFactory::Make(std::move(child)), std::move(cancel)};
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return NewChild(parent, std::nullopt);
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  return NewChild(parent, deadline);
}

}  // namespace agent
