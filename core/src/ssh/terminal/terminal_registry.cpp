#include "ssh/terminal/terminal_registry.h"

#include <string>

#include "ssh/terminal/terminal_writer.h"
#include "util/app_error.h"

namespace pel {

void TerminalRegistry::insert(std::uint32_t id, std::shared_ptr<TerminalWriter> writer) {
  std::shared_ptr<TerminalWriter> replaced;
  std::lock_guard guard(lock_);
  auto& slot = terminals_[id];
  replaced = std::exchange(slot, std::move(writer));
}

std::shared_ptr<TerminalWriter> TerminalRegistry::remove(std::uint32_t id) {
  std::lock_guard guard(lock_);
  auto found = terminals_.find(id);
  if (found == terminals_.end()) return nullptr;
  auto writer = std::move(found->second);
  terminals_.erase(found);
  return writer;
}

std::shared_ptr<TerminalWriter> TerminalRegistry::find(std::uint32_t id) const {
  std::lock_guard guard(lock_);
  auto found = terminals_.find(id);
  return found == terminals_.end() ? nullptr : found->second;
}

std::size_t TerminalRegistry::size() const {
  std::lock_guard guard(lock_);
  return terminals_.size();
}

std::shared_ptr<TerminalWriter> terminal_writer(const TerminalRegistry& registry,
                                                std::uint32_t id) {
  auto writer = registry.find(id);
  if (!writer) throw AppError::other("terminal " + std::to_string(id) + " is closed");
  return writer;
}

}  // namespace pel
