#include "fs/file_locks.h"

#include <map>
#include <memory>
#include <string>

namespace pel::file_locks {

std::mutex& document(const std::filesystem::path& path) {
  static std::mutex table_lock;
  // Never shrinks: a run touches a handful of documents, and a lock handed out stays valid.
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard guard(table_lock);
  auto& lock = locks[path.lexically_normal().native()];
  if (!lock) lock = std::make_unique<std::mutex>();
  return *lock;
}
std::mutex& known_hosts() {
  static std::mutex lock;
  return lock;
}
std::mutex& windows_terminal() {
  static std::mutex lock;
  return lock;
}

}  // namespace pel::file_locks
