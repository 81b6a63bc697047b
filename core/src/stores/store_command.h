// The shape of every store command: the store's work runs on the blocking pool, and a change
// of a synced store that succeeded is reported once to the app's local changes (none on a
// failure).
#pragma once

#include <asio/awaitable.hpp>
#include <type_traits>
#include <utility>

#include "lib/dispatcher.h"
#include "util/runtime.h"

namespace pel {

enum class StoreWork {
  read,
  // A change the sync engine must hear about.
  synced_change,
  // A change of a file that stays on this computer.
  local_change,
};

template <class Job>
asio::awaitable<std::invoke_result_t<Job&>> run_store_work(Invocation& call, StoreWork work,
                                                           Job job) {
  if constexpr (std::is_void_v<std::invoke_result_t<Job&>>) {
    co_await run_blocking(std::move(job));
    if (work == StoreWork::synced_change) call.app().local_changes().changed();
  } else {
    auto result = co_await run_blocking(std::move(job));
    if (work == StoreWork::synced_change) call.app().local_changes().changed();
    co_return result;
  }
}

}  // namespace pel
