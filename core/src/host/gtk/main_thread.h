// Work handed to the GTK main thread. The main thread itself never waits for other threads; a
// worker may wait for the main thread, bounded so a stopped loop cannot hang it.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace pel::gtk {

bool on_main_thread();

// Runs `work` on the main thread at its next pass (never within the call, even when called
// there).
void post_to_main(std::function<void()> work);

// Runs `work` on the main thread and gives its result: at once when already there, else waits
// for it; nothing when the main loop did not run it in time.
template <class T>
std::optional<T> call_on_main(std::function<T()> work,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  if (on_main_thread()) return work();
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  post_to_main([promise, work = std::move(work)] { promise->set_value(work()); });
  if (answer.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace pel::gtk
