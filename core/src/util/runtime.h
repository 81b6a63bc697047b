// The async runtime shared by every long-lived task: one io_context run by worker threads,
// plus the blocking pool for file, credential-store and browser work.
//
// The GCC 12 coroutine rule, for every coroutine in the tree: GCC 12 may destroy twice a
// temporary that is not trivially destructible when it is made inside a co_await expression (a
// capturing lambda, a std::function, an aggregate that owns values), and it mishandles the
// storage of structured bindings in coroutines. Name such a value first and await the name:
//   auto job = [path] { return read(path); };
//   auto value = co_await run_blocking(std::move(job));
// A lambda that captures only by reference (`[&] {...}`) may stay inside the expression.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/app_error.h"
#include "util/erased_handler.h"
#include "util/settle.h"

namespace pel {

class Runtime {
 public:
  // Started on first use: N worker threads (N = cores, at least 2) and the blocking pool.
  static Runtime& instance();

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }
  std::size_t blocking_pool_threads() const { return blocking_threads_; }

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

 private:
  Runtime();
  asio::io_context io_;
  std::size_t blocking_threads_;
  asio::thread_pool blocking_;
  struct Workers;
  std::unique_ptr<Workers> workers_;
};

// Starts a coroutine on the shared runtime without waiting for it. An exception that escapes
// it only leaves a line in the log: detached tasks report through their own channels.
void spawn_detached(asio::awaitable<void> task);

// Runs `task` on the shared runtime and blocks the calling (non-runtime) thread until it ends.
// For tools and tests; never call it from a runtime worker.
template <class T>
T block_on(asio::awaitable<T> task);

namespace detail {

template <class F>
auto capture_outcome(F& job) {
  using T = std::invoke_result_t<F&>;
  Settled<T> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      job();
      outcome.state.template emplace<1>();
    } else {
      outcome.state.template emplace<1>(job());
    }
  } catch (...) {
    outcome.state = std::make_exception_ptr(to_app_error(std::current_exception()));
  }
  return outcome;
}

}  // namespace detail

// Runs a job on the blocking pool and awaits its result. An AppError thrown by the job passes
// through unchanged; anything else that escapes becomes other "background task failed: {}".
// A started job runs to its end even if the awaiting coroutine is gone.
template <class F>
auto run_blocking(F job) -> asio::awaitable<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  auto initiation = [&job](auto handler) {
    ErasedHandler<Settled<T>> done(std::move(handler));
    asio::post(Runtime::instance().blocking_pool(),
               [job = std::move(job), done]() mutable { done(detail::capture_outcome(job)); });
  };
  auto outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Settled<T>)>(
      initiation, asio::use_awaitable);
  co_return outcome.take();
}

template <class T>
T block_on(asio::awaitable<T> task) {
  std::promise<Settled<T>> promise;
  auto future = promise.get_future();
  asio::co_spawn(Runtime::instance().executor(), std::move(task),
                 [&promise](std::exception_ptr error, auto... value) {
                   Settled<T> outcome;
                   if (error) {
                     outcome.state = error;
                   } else if constexpr (sizeof...(value) == 0) {
                     outcome.state.template emplace<1>();
                   } else {
                     outcome.state.template emplace<1>(std::move(value)...);
                   }
                   promise.set_value(std::move(outcome));
                 });
  return future.get().take();
}

}  // namespace pel
