#include "util/runtime.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <cstdlib>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "util/failure_log.h"

namespace pel {

struct Runtime::Workers {
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::vector<std::thread> threads;
};

namespace {
unsigned worker_count() {
  return std::max(2u, std::thread::hardware_concurrency());
}

// Transfers hand buffers of a megabyte or so from thread to thread. glibc gives each thread an
// allocation arena of its own and keeps what is freed in it for the next use, so with one arena
// per worker the process would hold several times the buffers in use. A few arenas shared by
// all threads keep it close to what is in use, at no measurable cost in time. Left alone when
// the user set the limit.
void share_allocation_arenas() {
#ifdef __GLIBC__
  constexpr int kArenas = 4;
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kArenas);
#endif
}
}  // namespace

Runtime::Runtime() : blocking_threads_(std::max(4u, worker_count())), blocking_(blocking_threads_) {
  workers_ = std::make_unique<Workers>(Workers{asio::make_work_guard(io_), {}});
  for (unsigned i = 0; i < worker_count(); ++i) {
    workers_->threads.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() {
  workers_->guard.reset();
  io_.stop();
  for (auto& thread : workers_->threads) thread.join();
  blocking_.stop();
  blocking_.join();
}

Runtime& Runtime::instance() {
  // Before the runtime's threads exist, so that none of them takes an arena of its own.
  [[maybe_unused]] static const bool arenas_shared = (share_allocation_arenas(), true);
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
