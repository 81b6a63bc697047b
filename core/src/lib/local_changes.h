// Local changes that the sync engine must hear about: each successful change of a synced store
// and of the app's own known_hosts file reports itself here, once. Start-up connects the
// receiver (the sync engine's wake channel); until it does, reports go nowhere. The stores never
// see the sync engine, so the include arrows keep pointing down.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "util/failure_log.h"

namespace pel {

class LocalChanges {
 public:
  using Receiver = std::function<void()>;

  // Replaces the receiver; an empty one disconnects.
  void connect(Receiver receiver) {
    std::lock_guard lock(lock_);
    receiver_ = std::move(receiver);
  }

  // Reports one change and returns at once. Never fails.
  void changed() noexcept {
    Receiver receiver;
    {
      std::lock_guard lock(lock_);
      receiver = receiver_;
    }
    if (!receiver) return;
    try {
      receiver();
    } catch (...) {
      // A closed wake channel means no engine is listening any more.
      log_passed_failure("a local change was not reported");
    }
  }

 private:
  std::mutex lock_;
  Receiver receiver_;
};

}  // namespace pel
