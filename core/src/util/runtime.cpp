/*
 * Starts the shared threads on the first instance() call, possibly from spawn_detached, and joins
 * them when the static is destroyed.
 */
#include "util/runtime.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <thread>
#include <vector>

#include "util/failure_log.h"

namespace pel {

struct Runtime::Workers {
  // Keeps io_.run() from returning while no work is queued.
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::vector<std::thread> threads;
};

namespace {
// hardware_concurrency() may return 0 when the count is unknown.
unsigned worker_count() {
  return std::max(2u, std::thread::hardware_concurrency());
}
}  // namespace

// 2 cores give 2 workers and 4 blocking threads; 8 cores give 8 of each.
Runtime::Runtime() : blocking_threads_(std::max(4u, worker_count())), blocking_(blocking_threads_) {
  workers_ = std::make_unique<Workers>(Workers{asio::make_work_guard(io_), {}});
  for (unsigned i = 0; i < worker_count(); ++i) {
    workers_->threads.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() {
  workers_->guard.reset();
  // Makes run() return without draining queued handlers, so the joins wait only for those already
  // running.
  io_.stop();
  for (auto& thread : workers_->threads) thread.join();
  blocking_.stop();
  blocking_.join();
}

Runtime& Runtime::instance() {
  static Runtime runtime;
  return runtime;
}

void spawn_detached(asio::awaitable<void> task) {
  asio::co_spawn(Runtime::instance().executor(), std::move(task), [](std::exception_ptr escaped) {
    if (!escaped) return;
    try {
      std::rethrow_exception(escaped);
    } catch (...) {
      log_passed_failure("a background task ended with a failure");
    }
  });
}

}  // namespace pel
