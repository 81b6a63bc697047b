// A copyable, type-erased holder for an Asio completion handler. Invoking it posts the handler
// to its associated executor, so a waiter never resumes on the caller's stack. It may resume on
// another thread before the call returns, though: an object that lives only as long as the
// waiting task must not be touched after the call (nor may its lock still be held).
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/post.hpp>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>

namespace pel {

template <class... Args>
class ErasedHandler {
 public:
  ErasedHandler() = default;

  // Never chosen for another ErasedHandler: copying one must copy it, not wrap it (wrapping
  // a non-const lvalue would recurse without end).
  template <class Handler,
            class = std::enable_if_t<!std::is_same_v<std::decay_t<Handler>, ErasedHandler>>>
  explicit ErasedHandler(Handler&& handler) {
    auto box = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
    call_ = [box](Args... args) {
      auto executor = asio::get_associated_executor(*box);
      asio::post(executor, [box, values = std::make_tuple(std::move(args)...)]() mutable {
        std::apply([&](auto&&... unpacked) { std::move (*box)(std::move(unpacked)...); },
                   std::move(values));
      });
    };
  }

  explicit operator bool() const { return static_cast<bool>(call_); }

  // Completes the wait. Call at most once.
  void operator()(Args... args) const { call_(std::move(args)...); }

 private:
  std::function<void(Args...)> call_;
};

}  // namespace pel
