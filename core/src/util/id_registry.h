// The numbered things a run hands out to the page (sessions, terminals, transfers, watches,
// prompts, diagnostics runs): an id counter and the live entries under their ids, behind one lock
// of their own. Entries that leave the registry are destroyed after the lock is let go, so a
// destructor that waits (a connection letting go of its thread) never holds up other callers.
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
  // Moves the counter; tests reach a wrap-around through it.
  void set_next_id(std::uint32_t id) { next_id_ = id; }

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

  // Files the value `make(id)` gives under the next id no entry holds (after a wrap-around the
  // counter passes over ids still in use), unless `limit` entries are filed already: then nothing
  // is made, the counter does not move, and the answer is nothing. `make` runs under the lock.
  template <class Make>
  std::optional<std::uint32_t> insert_new(Make make, std::size_t limit) {
    std::lock_guard lock(lock_);
    if (entries_.size() >= limit) return std::nullopt;
    std::uint32_t id = next_id_.fetch_add(1);
    while (entries_.contains(id)) id = next_id_.fetch_add(1);
    entries_.emplace(id, make(id));
    return id;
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

  // Copies of every entry, by ascending id.
  std::vector<T> values() const {
    std::vector<T> out;
    std::lock_guard lock(lock_);
    out.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) out.push_back(entry);
    return out;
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
