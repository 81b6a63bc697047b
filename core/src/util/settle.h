// Awaiting a task to its end whatever it gives. A catch block may not co_await, so a coroutine
// that must run an awaited clean-up after a failure (close a handle, remove what it made,
// answer a caller) settles the task first and then decides, in straight-line code.
#pragma once

#include <asio/awaitable.hpp>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace pel {

// The end of a task: its value (nothing for a void task) or the exception it ended with.
template <class T>
struct Settled {
  std::variant<std::monostate, std::conditional_t<std::is_void_v<T>, std::monostate, T>,
               std::exception_ptr>
      state;

  bool failed() const { return std::holds_alternative<std::exception_ptr>(state); }
  // The exception the task ended with; null when it gave a value.
  std::exception_ptr failure() const {
    const auto* error = std::get_if<std::exception_ptr>(&state);
    return error ? *error : nullptr;
  }
  // The value, or the failure thrown again.
  T take() {
    if (auto* error = std::get_if<std::exception_ptr>(&state)) std::rethrow_exception(*error);
    if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(state));
  }
};

// Awaits `task` and gives how it ended; it never throws. Name the task first (the runtime's
// co_await rule): `auto closing = file.close(); auto closed = co_await settle(std::move(closing));`
template <class T>
asio::awaitable<Settled<T>> settle(asio::awaitable<T> task) {
  Settled<T> settled;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      settled.state.template emplace<1>();
    } else {
      settled.state.template emplace<1>(co_await std::move(task));
    }
  } catch (...) {
    settled.state = std::current_exception();
  }
  co_return settled;
}

}  // namespace pel
