#include "support/unprivileged.h"

#include <unistd.h>

#include <stdexcept>

namespace pel::test {

bool running_as_root() {
  return ::geteuid() == 0;
}

// glibc applies seteuid/setegid to every thread of the process, so runtime workers and the
// blocking pool act as the unprivileged user too; the saved id lets the guard switch back.
ScopedUnprivileged::ScopedUnprivileged() {
  if (!running_as_root()) return;
  if (::setegid(kUnprivilegedId) != 0 || ::seteuid(kUnprivilegedId) != 0) {
    throw std::runtime_error("cannot drop privileges");
  }
  dropped_ = true;
}

ScopedUnprivileged::~ScopedUnprivileged() {
  if (!dropped_) return;
  if (::seteuid(0) != 0 || ::setegid(0) != 0) std::terminate();
}

void open_to_everyone(const std::filesystem::path& folder) {
  using std::filesystem::perms;
  std::filesystem::permissions(folder, perms::owner_all | perms::group_read | perms::group_exec |
                                           perms::others_read | perms::others_exec);
}

}  // namespace pel::test
