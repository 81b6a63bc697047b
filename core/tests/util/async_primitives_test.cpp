// The small waiting primitives. Most cases run their coroutines on an io_context that the test
// thread polls, so the order in which waiters queue up and wake is fixed by the test.
#include <gtest/gtest.h>

#include <asio/bind_executor.hpp>
#include <asio/execution.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "util/async_mutex.h"
#include "util/cancel_flag.h"
#include "util/once_cell.h"
#include "util/one_shot.h"
#include "util/runtime.h"
#include "util/task_clock.h"
#include "util/unbounded_channel.h"
#include "util/wakeup.h"

namespace pel {
namespace {

using namespace std::chrono_literals;

// Runs a coroutine on `context` and remembers how it ended.
template <class T>
struct Started {
  // Both stay empty while the coroutine is still suspended, and one of them is set when it ends.
  std::optional<T> value;
  std::optional<std::string> error;
  bool done() const { return value.has_value() || error.has_value(); }
};

// Spawns the coroutine without running it, so nothing happens until the context is polled. The
// callable itself is handed to co_spawn, which keeps it alive as long as the coroutine runs, so a
// lambda with captures may be passed as a temporary.
template <class T, class MakeTask>
std::shared_ptr<Started<T>> start(asio::io_context& context, MakeTask make_task) {
  // Shared between the caller and the completion handler, so a test may ignore the returned
  // pointer, as the lock tests do.
  auto started = std::make_shared<Started<T>>();
  asio::co_spawn(context, std::move(make_task), [started](std::exception_ptr error, T value) {
    if (!error) {
      started->value = std::move(value);
      return;
    }
    // Rethrown only to read the text of the exception, which the tests compare.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      started->error = e.what();
    }
  });
  return started;
}

// Goes to the back of the executor's queue and resumes from there, so whatever is already queued
// runs first.
asio::awaitable<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Runs whatever is ready and returns once nothing more can proceed, without waiting. A context
// that ran out of work counts as stopped and would ignore a further poll, so it is restarted each
// time.
void settle(asio::io_context& context) {
  context.restart();
  context.poll();
}

TEST(AsyncMutex, WaitersTakeTheLockInArrivalOrderWithoutBargers) {
  asio::io_context context;
  AsyncMutex mutex;
  // The test itself holds the lock first, so that the three coroutines have to queue in the order
  // in which they are started.
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  std::vector<std::string> order;
  auto holder = [&](std::string name) {
    return [&, name]() -> asio::awaitable<int> {
      auto guard = co_await mutex.lock();
      order.push_back(name);
      // By now "second" and "third" are already waiting, so the latecomer has to end up behind
      // both.
      if (name == "first") {
        // A latecomer while the lock is held queues behind those already waiting.
        start<int>(context, [&]() -> asio::awaitable<int> {
          auto late = co_await mutex.lock();
          order.push_back("late");
          co_return 0;
        });
      }
      // Lets other coroutines run while this one still holds its guard. If the lock let two in at
      // once, the recorded order would show it. The guard is released when the coroutine ends.
      co_await yield();
      co_return 0;
    };
  };
  start<int>(context, holder("first"));
  start<int>(context, holder("second"));
  start<int>(context, holder("third"));
  // Runs all three up to their lock call, where they suspend.
  settle(context);
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(mutex.try_lock()) << "refused while held";

  held->release();
  // Ownership went straight to the first waiter: a try_lock in between is still refused.
  EXPECT_FALSE(mutex.try_lock());
  EXPECT_TRUE(mutex.is_locked());
  // From here each holder passes the lock on as it ends, so a single settle works through the
  // whole queue.
  settle(context);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third", "late"}));
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutex, ExcludesAcrossRuntimeThreads) {
  AsyncMutex mutex;
  // A plain int, so a lost update would show in the final count.
  int counter = 0;  // deliberately unsynchronised apart from the mutex
  constexpr int kTasks = 8, kRounds = 200;
  std::vector<std::future<void>> ends;
  for (int task = 0; task < kTasks; ++task) {
    auto end = std::make_shared<std::promise<void>>();
    ends.push_back(end->get_future());
    asio::co_spawn(
        Runtime::instance().executor(),
        [&]() -> asio::awaitable<void> {
          for (int round = 0; round < kRounds; ++round) {
            auto guard = co_await mutex.lock();
            // The value is read before the yield and written after it. Without the lock, two tasks
            // could both read 5 and both write 6, losing one round. With it, the total is 8 times
            // 200, which is 1600.
            int seen = counter;
            co_await yield();
            counter = seen + 1;
          }
        },
        [end](std::exception_ptr) { end->set_value(); });
  }
  // The limit turns a lost wakeup into a failure instead of a test that never ends.
  for (auto& end : ends) ASSERT_EQ(end.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(counter, kTasks * kRounds);
}

TEST(AsyncMutex, AGuardReleasesOnceWhenMovedAround) {
  AsyncMutex mutex;
  {
    auto guard = *mutex.try_lock();
    AsyncMutex::Guard moved = std::move(guard);
    guard.release();  // the moved-from guard owns nothing
    EXPECT_TRUE(mutex.is_locked());
    AsyncMutex::Guard assigned;
    // Assigning to an empty guard takes over ownership without unlocking in between. The lock is
    // released once, when "assigned" goes out of scope at the closing brace.
    assigned = std::move(moved);
    EXPECT_TRUE(mutex.is_locked());
  }
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncOnceCell, ConcurrentFirstCallersShareOneFill) {
  asio::io_context context;
  AsyncOnceCell<std::string> cell;
  // The gate keeps the first fill unfinished until the test opens it, so that all three callers
  // arrive while it is in progress.
  auto [open_gate, gate] = make_one_shot<bool>();
  int fills = 0;
  auto caller = [&]() -> asio::awaitable<std::shared_ptr<std::string>> {
    // The fill is a temporary that lives until the whole co_await expression is finished, so it
    // outlasts the suspension inside it.
    co_return co_await cell.get_or_fill([&]() -> asio::awaitable<std::shared_ptr<std::string>> {
      ++fills;
      co_await gate.receive();
      co_return std::make_shared<std::string>("session");
    });
  };
  auto a = start<std::shared_ptr<std::string>>(context, caller);
  auto b = start<std::shared_ptr<std::string>>(context, caller);
  auto c = start<std::shared_ptr<std::string>>(context, caller);
  settle(context);
  EXPECT_EQ(fills, 1);
  EXPECT_FALSE(a->done() || b->done() || c->done());
  // A fill in progress is not visible from outside: get() stays null until the value is there.
  EXPECT_EQ(cell.get(), nullptr);

  open_gate.send(true);
  settle(context);
  ASSERT_TRUE(a->value && b->value && c->value);
  EXPECT_EQ(**a->value, "session");
  // These compare the shared pointers and not the strings, so all callers must hold the very same
  // object.
  EXPECT_EQ(*a->value, *b->value);
  EXPECT_EQ(*a->value, *c->value);
  EXPECT_EQ(cell.get(), *a->value);
  EXPECT_EQ(fills, 1);
}

TEST(AsyncOnceCell, AFailedFillLetsExactlyOneWaiterRetry) {
  asio::io_context context;
  AsyncOnceCell<std::string> cell;
  auto [open_gate, gate] = make_one_shot<bool>();
  std::vector<std::string> fills;
  // The first caller starts the fill and waits at the gate. The two others are queued behind it by
  // the time it throws.
  auto failing = [&]() -> asio::awaitable<std::shared_ptr<std::string>> {
    co_return co_await cell.get_or_fill([&]() -> asio::awaitable<std::shared_ptr<std::string>> {
      fills.push_back("failing");
      co_await gate.receive();
      throw AppError::network("reset");
    });
  };
  auto retrying = [&](std::string name) {
    return [&, name]() -> asio::awaitable<std::shared_ptr<std::string>> {
      co_return co_await cell.get_or_fill([&]() -> asio::awaitable<std::shared_ptr<std::string>> {
        fills.push_back(name);
        co_return std::make_shared<std::string>(name);
      });
    };
  };
  auto first = start<std::shared_ptr<std::string>>(context, failing);
  auto second = start<std::shared_ptr<std::string>>(context, retrying("second"));
  auto third = start<std::shared_ptr<std::string>>(context, retrying("third"));
  settle(context);
  open_gate.send(true);
  settle(context);

  ASSERT_TRUE(first->error);
  EXPECT_EQ(*first->error, "network error: reset");
  // The error reaches the caller whose fill threw and nobody else. "second" is woken to run its
  // own fill, and "third" takes that result, so its name is missing from the list.
  EXPECT_EQ(fills, (std::vector<std::string>{"failing", "second"}));
  ASSERT_TRUE(second->value && third->value);
  EXPECT_EQ(**second->value, "second");
  EXPECT_EQ(*third->value, *second->value);
}

TEST(AsyncOnceCell, ResetOnlyForgetsTheStaleValue) {
  AsyncOnceCell<int> cell;
  auto fill_with = [](int n) {
    return [n]() -> asio::awaitable<std::shared_ptr<int>> { co_return std::make_shared<int>(n); };
  };  // an int capture needs no destroying, so the fill may be a temporary
  auto first = block_on(cell.get_or_fill(fill_with(1)));
  // The cell still holds this very value, so it is emptied and the next call fills it afresh with
  // 2.
  cell.reset_if(first);
  auto second = block_on(cell.get_or_fill(fill_with(2)));
  EXPECT_EQ(*second, 2);
  cell.reset_if(first);  // an old holder's reset must not drop the newer value
  EXPECT_EQ(cell.get(), second);
}

TEST(OneShot, AValueArrivesAtAnAwaitingReceiver) {
  asio::io_context context;
  auto [sender, receiver] = make_one_shot<std::string>();
  auto got = start<std::optional<std::string>>(context, [&]() { return receiver.receive(); });
  settle(context);
  EXPECT_FALSE(got->done());
  // Joining the thread before settling makes sure that the value has been sent when the context is
  // polled again.
  std::thread([&] { EXPECT_TRUE(sender.send("yes")); }).join();
  settle(context);
  ASSERT_TRUE(got->value);
  EXPECT_EQ(*got->value, std::optional<std::string>("yes"));
}

TEST(OneShot, ADroppedSenderMeansNoAnswer) {
  struct Case {
    const char* label;
    // Each case ends the original sender without a value: one moves it away and lets it die, the
    // other overwrites it by assignment.
    std::function<void(OneShotSender<int>&)> finish;  // leaves the sender dropped or replaced
  };
  const Case cases[] = {
      {"dropped", [](OneShotSender<int>& sender) { auto gone = std::move(sender); }},
      {"replaced by another sender",
       [](OneShotSender<int>& sender) {
         auto [other_sender, other_receiver] = make_one_shot<int>();
         sender = std::move(other_sender);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    asio::io_context context;
    auto [sender, receiver] = make_one_shot<int>();
    auto got = start<std::optional<int>>(context, [&]() { return receiver.receive(); });
    settle(context);
    c.finish(sender);
    settle(context);
    // The receiver must have finished and not be waiting still. Its answer is then an empty
    // optional, not an error.
    ASSERT_TRUE(got->value);
    EXPECT_EQ(*got->value, std::nullopt);
  }
  auto [sender, receiver] = make_one_shot<int>();
  { auto gone = std::move(sender); }
  // The sender is already gone, so the blocking form returns at once with the same empty answer.
  EXPECT_EQ(receiver.receive_blocking(), std::nullopt);
}

TEST(OneShot, ReceiveBlockingWaitsOnAPlainThread) {
  auto [sender, receiver] = make_one_shot<int>();
  auto received = std::async(std::launch::async,
                             [&receiver = receiver] { return receiver.receive_blocking(); });
  // A timeout here shows that the receiver is really waiting and has not returned early with an
  // empty answer.
  EXPECT_EQ(received.wait_for(50ms), std::future_status::timeout);
  EXPECT_TRUE(sender.send(7));
  EXPECT_EQ(received.get(), std::optional<int>(7));

  // A value sent before anyone waits is kept for the receiver.
  auto [early_sender, early_receiver] = make_one_shot<int>();
  early_sender.send(3);
  EXPECT_EQ(early_receiver.receive_blocking(), std::optional<int>(3));
  EXPECT_EQ(block_on(early_receiver.receive()), std::nullopt) << "a slot holds one value";
}

TEST(OneShot, SendingToAGoneReceiverFails) {
  auto [sender, receiver] = make_one_shot<int>();
  EXPECT_FALSE(sender.receiver_gone());
  { auto gone = std::move(receiver); }
  EXPECT_TRUE(sender.receiver_gone());
  EXPECT_FALSE(sender.send(1));
  EXPECT_FALSE(sender.send(2)) << "a slot is used up by its first send";
}

TEST(UnboundedChannel, DeliversInOrderAndClosesAfterTheLastSenderOnceDrained) {
  asio::io_context context;
  auto [sender, receiver] = make_unbounded_channel<int>();
  // Kept in an optional so that the test can end this last sender at a moment of its choosing with
  // reset().
  std::optional<ChannelSender<int>> copy = sender;
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(sender.send(i));
  { auto gone = std::move(sender); }  // one copy left

  std::vector<int> received;
  bool closed = false;
  // The loop ends when receive() gives an empty optional, which means that the last sender is gone
  // and the queue is empty.
  auto drain = start<int>(context, [&]() -> asio::awaitable<int> {
    while (auto value = co_await receiver.receive()) received.push_back(*value);
    closed = true;
    co_return 0;
  });
  settle(context);
  EXPECT_EQ(received, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(closed) << "a sender is still alive";

  copy->send(6);
  settle(context);
  // The value 6 has been taken by now, so dropping the last sender leaves nothing to deliver and
  // wakes the waiting receiver with the end of the channel.
  copy.reset();
  settle(context);
  EXPECT_EQ(received, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(closed);
  EXPECT_TRUE(drain->done());
}

TEST(UnboundedChannel, SendersOnManyThreadsKeepTheirOwnOrder) {
  auto [sender, receiver] = make_unbounded_channel<std::pair<int, int>>();
  constexpr int kThreads = 4, kEach = 500;
  {
    // The threads join at the end of this block, so all 2000 values are queued before the
    // receiving starts.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, copy = sender] {
        for (int i = 0; i < kEach; ++i) copy.send({t, i});
      });
    }
  }
  { auto gone = std::move(sender); }
  // The original sender has to be dropped before this, or the receive loop would wait for more
  // values forever. The lambda is a temporary, but it lasts until block_on returns.
  auto next_of = block_on([&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> next(kThreads, 0);
    while (auto value = co_await receiver.receive()) {
      // Values from different threads may mix freely. For each thread the next number must be one
      // higher than its last, so a loss, a repeat or a swap shows at once.
      EXPECT_EQ(value->second, next[value->first]) << "thread " << value->first;
      next[value->first] = value->second + 1;
    }
    co_return next;
  }());
  EXPECT_EQ(next_of, std::vector<int>(kThreads, kEach));
}

TEST(UnboundedChannel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_unbounded_channel<int>();
  EXPECT_TRUE(sender.send(1));
  EXPECT_EQ(receiver.try_receive(), std::optional<int>(1));
  // An empty queue gives an empty optional without waiting, although the sender is still alive.
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(2));
}

TEST(UnboundedChannel, DroppingTheReceiverMayEndTheLastSender) {
  // A queue of tasks where a task holds the sender to re-queue itself: dropping the receiver
  // destroys the queued task and with it the channel's last sender.
  auto [sender, receiver] = make_unbounded_channel<std::function<void()>>();
  {
    // This builds a ring on purpose: the queue holds the task, the task holds the sender and the
    // sender belongs to the same channel.
    auto self = std::make_shared<ChannelSender<std::function<void()>>>(std::move(sender));
    ASSERT_TRUE(self->send([self] { self->send({}); }));
  }
  // Runs on another thread so that a drop which waits for itself is noticed by the time limit. The
  // danger is the sender's destructor taking the channel's lock while the receiver, still holding
  // it, clears the queue.
  auto dropped = std::async(std::launch::async, [receiver = std::move(receiver)]() mutable {
    auto gone = std::move(receiver);
  });
  EXPECT_EQ(dropped.wait_for(10s), std::future_status::ready) << "dropping the receiver hung";
}

TEST(CancelFlag, CopiesShareOneFlag) {
  CancelFlag flag;
  CancelFlag copy = flag;
  CancelFlag unrelated;
  EXPECT_FALSE(copy.is_cancelled());
  // The thread cancels through its own copy of the flag, and both copies held by the test must see
  // it.
  std::thread([flag] { flag.cancel(); }).join();
  EXPECT_TRUE(copy.is_cancelled());
  EXPECT_TRUE(flag.is_cancelled());
  EXPECT_FALSE(unrelated.is_cancelled());
}

TEST(Wakeup, ANotificationIsNeverLostBetweenWaits) {
  asio::io_context context;
  Wakeup wakeup;
  // Both notifications come before anyone waits. They merge into one pending wakeup, which the
  // first wait uses up, so the second wait has to suspend.
  wakeup.notify();
  wakeup.notify();
  auto first = start<int>(context, [&]() -> asio::awaitable<int> {
    co_await wakeup.wait();
    co_return 1;
  });
  settle(context);
  EXPECT_TRUE(first->done()) << "a notification before the wait completes it at once";

  auto second = start<int>(context, [&]() -> asio::awaitable<int> {
    co_await wakeup.wait();
    co_return 2;
  });
  settle(context);
  EXPECT_FALSE(second->done()) << "notifications before one wait count once";
  // Comes from another thread, and the waiting coroutine still resumes on the context that the
  // test polls.
  std::thread([&] { wakeup.notify(); }).join();
  settle(context);
  EXPECT_TRUE(second->done());
}

TEST(WakeTimer, NotifiesAtItsLatestSettingOnly) {
  auto wakeup = std::make_shared<Wakeup>();
  auto waited = block_on([wakeup]() -> asio::awaitable<std::chrono::steady_clock::duration> {
    auto executor = co_await asio::this_coro::executor;
    WakeTimer timer(executor, wakeup);
    EXPECT_FALSE(timer.due()) << "a timer never set is never due";
    const auto began = std::chrono::steady_clock::now();
    // The hour is replaced by the 50 ms set right after it. If the first setting stayed in force,
    // the wait would not end in reasonable time.
    timer.set(began + 1h);
    // The loop below asks due() again after every wakeup, because a wakeup alone does not prove
    // that the time has come.
    timer.set(began + 50ms);
    while (!timer.due()) co_await wakeup->wait();
    co_return std::chrono::steady_clock::now() - began;
  }());
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 1h);
}

// Runs what is posted to it at once, on the poster's stack: the waiter of a wait resumes before
// the completing call returns, as it may on another runtime thread.
struct AtOnceExecutor {
  template <class F>
  void execute(F&& f) const {
    // Moves or copies the function into a temporary and calls it before execute() returns.
    std::decay_t<F>(std::forward<F>(f))();
  }
  // Accepts the request never to block and returns itself unchanged, which lets asio use this
  // executor where it insists on a posting one. The function still runs inline, and the tests
  // below depend on that.
  AtOnceExecutor require(asio::execution::blocking_t::never_t) const { return *this; }
  // The executor has no state, so any two are equal.
  friend bool operator==(const AtOnceExecutor&, const AtOnceExecutor&) noexcept { return true; }
  friend bool operator!=(const AtOnceExecutor&, const AtOnceExecutor&) noexcept { return false; }
};

TEST(FirstOutcome, TheWaiterMayFreeItAsSoonAsItHears) {
  // The waiter's task owns the outcome (it lives in the waiting frame) and may drop it as soon as
  // it hears the news, while the call that handed the news on has not returned yet: that call
  // must no longer hold the outcome's lock then. Another thread's late completion shows it.
  struct Case {
    const char* label;
    bool complete_first;
  };
  for (const auto& c :
       {Case{"completed, then attached", true}, Case{"attached, then completed", false}}) {
    SCOPED_TRACE(c.label);
    auto owned = std::make_shared<FirstOutcome<bool>>();
    // A plain pointer, so that the late thread does not keep the outcome alive. The join below
    // must therefore come before the outcome is freed.
    auto* outcome = owned.get();
    std::optional<bool> heard;
    bool lock_free = false;
    std::thread late;
    auto waiter = asio::bind_executor(AtOnceExecutor{}, [&](bool value) {
      heard = value;
      std::promise<void> completed;
      auto done = completed.get_future();
      // The late completion needs the outcome's lock. If the waiter were called with the lock
      // held, this thread would be stuck until the waiter returns, the wait below would run out
      // and lock_free would stay false.
      late = std::thread([outcome, completed = std::move(completed)]() mutable {
        outcome->complete(false);
        completed.set_value();
      });
      lock_free = done.wait_for(5s) == std::future_status::ready;
    });
    if (c.complete_first) {
      outcome->complete(true);
      outcome->attach(ErasedHandler<bool>(std::move(waiter)));
    } else {
      outcome->attach(ErasedHandler<bool>(std::move(waiter)));
      outcome->complete(true);
    }
    // The waiter has already run inside attach() or complete(), so the thread is certain to have
    // been started here.
    late.join();
    owned.reset();
    // Still true, although the late thread completed with false: a completion after the first
    // changes nothing.
    EXPECT_EQ(heard, std::optional<bool>(true));
    EXPECT_TRUE(lock_free) << "the waiter ran inside the outcome's lock";
  }
}

TEST(FirstOutcome, OnlyTheFirstCompletionCounts) {
  FirstOutcome<int> outcome;
  std::vector<int> heard;
  outcome.complete(1);
  outcome.complete(2);
  // The stored 1 is delivered during this call because the executor runs the handler inline. The 2
  // before it and the 3 after it are both dropped.
  outcome.attach(ErasedHandler<int>(
      asio::bind_executor(AtOnceExecutor{}, [&](int value) { heard.push_back(value); })));
  outcome.complete(3);
  EXPECT_EQ(heard, std::vector<int>{1});
}

}  // namespace
}  // namespace pel
