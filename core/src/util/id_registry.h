// The numbered things a run hands out to the page (sessions, terminals, transfers, watches,
// prompts): an id counter and the live entries under their ids, behind one lock of their own.
// Entries that leave the registry are destroyed after the lock is let go, so a destructor that
// waits (a connection letting go of its thread) never holds up other callers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace pel {

template <class T>
class IdRegistry {
 public:
  // Ids count up from `first_id` and wrap around after the largest 32-bit value.
  explicit IdRegistry(std::uint32_t first_id = 0) : next_id_(first_id) {}
  IdRegistry(const IdRegistry&) = delete;
  IdRegistry& operator=(const IdRegistry&) = delete;

  std::uint32_t next_id() { return next_id_.fetch_add(1); }

  // Files `value` under `id`. An entry that held the id already (only possible after a
  // wrap-around) is replaced.
  void insert(std::uint32_t id, T value) {
    std::optional<T> replaced;
    std::lock_guard lock(lock_);
    auto [found, inserted] = entries_.try_emplace(id, std::move(value));
    if (!inserted) {
      replaced.emplace(std::move(found->second));
      found->second = std::move(value);
    }
    // `replaced` is declared before the guard, so it is destroyed after the unlock.
  }

  // A copy of the entry; nothing when the id names none.
  std::optional<T> find(std::uint32_t id) const {
    std::lock_guard lock(lock_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }

  // Removes the entry and gives it to the caller; nothing when the id names none.
  std::optional<T> take(std::uint32_t id) {
    std::lock_guard lock(lock_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return std::nullopt;
    std::optional<T> taken(std::move(found->second));
    entries_.erase(found);
    return taken;
  }

  // Removes every entry for which `condition(entry)` holds and gives them to the caller.
  template <class Condition>
  std::vector<T> take_if(Condition condition) {
    std::vector<T> taken;
    std::lock_guard lock(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (condition(std::as_const(it->second))) {
        taken.push_back(std::move(it->second));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  }

  // The lowest id whose entry satisfies `condition(entry)`.
  template <class Condition>
  std::optional<std::uint32_t> find_id_if(Condition condition) const {
    std::lock_guard lock(lock_);
    for (const auto& [id, entry] : entries_) {
      if (condition(entry)) return id;
    }
    return std::nullopt;
  }

  std::size_t size() const {
    std::lock_guard lock(lock_);
    return entries_.size();
  }

 private:
  mutable std::mutex lock_;
  std::map<std::uint32_t, T> entries_;
  std::atomic<std::uint32_t> next_id_;
};

}  // namespace pel
