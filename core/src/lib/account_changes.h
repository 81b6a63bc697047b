// Account changes that other modules follow: a sign-in, a sign-out or a new service address
// announces itself here once it has taken effect. Start-up registers the announcer as a managed
// state and connects the listeners (the sync engine, the service's web panel); the account code
// never names them, so the include arrows keep pointing down.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "lib/state_registry.h"
#include "util/failure_log.h"

namespace pel {

enum class AccountChange {
  // Someone signed in or out.
  session,
  // The service address changed (only possible while signed out).
  server,
};

class AccountChanges {
 public:
  using Listener = std::function<void(AccountChange)>;

  // Listeners hear every announcement in the order they were added.
  void listen(Listener listener) {
    std::lock_guard lock(lock_);
    listeners_.push_back(std::move(listener));
  }

  // Tells every listener and returns when they have all been told. Never fails: a listener that
  // throws leaves a line and the others are still told.
  void announce(AccountChange change) noexcept {
    std::vector<Listener> listeners;
    {
      std::lock_guard lock(lock_);
      listeners = listeners_;
    }
    for (const auto& listener : listeners) {
      try {
        listener(change);
      } catch (...) {
        log_passed_failure("an account change was not announced");
      }
    }
  }

 private:
  std::mutex lock_;
  std::vector<Listener> listeners_;
};

// Announces the change through the registered announcer; nothing happens without one.
inline void announce_account_change(const StateRegistry& states, AccountChange change) {
  if (auto changes = states.try_get<AccountChanges>()) changes->announce(change);
}

}  // namespace pel
