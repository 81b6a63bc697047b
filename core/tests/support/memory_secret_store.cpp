/*
 * Keeps secrets in a map under one mutex; get, set and remove check for a scripted failure first,
 * so a failing call leaves the map as it was.
 */
#include "support/memory_secret_store.h"

#include "util/app_error.h"

namespace pel::test {

// Callers must hold lock_ already; it is not taken here because std::mutex cannot be locked twice
// by one thread.
void MemorySecretStore::check_failure() const {
  if (failure_) throw AppError::keyring(*failure_);
}

std::optional<std::string> MemorySecretStore::get(const std::string& entry) {
  std::lock_guard guard(lock_);
  check_failure();
  auto found = entries_.find(entry);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void MemorySecretStore::set(const std::string& entry, const std::string& secret) {
  std::lock_guard guard(lock_);
  check_failure();
  entries_[entry] = secret;
}

void MemorySecretStore::remove(const std::string& entry) {
  std::lock_guard guard(lock_);
  check_failure();
  entries_.erase(entry);
}

void MemorySecretStore::fail_with(std::optional<std::string> description) {
  std::lock_guard guard(lock_);
  failure_ = std::move(description);
}

// Skips the failure check, so a test can inspect the entries while the store is failing.
std::map<std::string, std::string> MemorySecretStore::entries() const {
  std::lock_guard guard(lock_);
  return entries_;
}

}  // namespace pel::test
