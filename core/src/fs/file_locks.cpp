#include "fs/file_locks.h"

namespace pel::file_locks {

std::mutex& app_settings() {
  static std::mutex lock;
  return lock;
}
std::mutex& snippets() {
  static std::mutex lock;
  return lock;
}
std::mutex& hosts_meta() {
  static std::mutex lock;
  return lock;
}
std::mutex& terminal_settings() {
  static std::mutex lock;
  return lock;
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
