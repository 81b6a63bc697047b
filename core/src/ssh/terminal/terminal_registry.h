// The open terminals under their numeric ids. An entry holds the terminal's writer; it leaves
// when the terminal ends or is closed, after which its id names no terminal.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace pel {

class TerminalWriter;

class TerminalRegistry {
 public:
  // Ids count from 0 and wrap around after the largest 32-bit value.
  std::uint32_t next_id() { return next_id_.fetch_add(1); }

  // An entry that held the id already is replaced.
  void insert(std::uint32_t id, std::shared_ptr<TerminalWriter> writer);
  // The removed writer, or nothing when the id is not registered.
  std::shared_ptr<TerminalWriter> remove(std::uint32_t id);
  std::shared_ptr<TerminalWriter> find(std::uint32_t id) const;
  std::size_t size() const;

 private:
  mutable std::mutex lock_;
  std::map<std::uint32_t, std::shared_ptr<TerminalWriter>> terminals_;
  std::atomic<std::uint32_t> next_id_{0};
};

// A new reference to the writer of `id`; other "terminal {} is closed" when none is registered.
std::shared_ptr<TerminalWriter> terminal_writer(const TerminalRegistry& registry, std::uint32_t id);

}  // namespace pel
