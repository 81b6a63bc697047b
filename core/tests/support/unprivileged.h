// Permission failures for tests that run as root: the process acts as an unprivileged user
// while the guard lives. Without root the guard does nothing; the folder modes the tests set
// (0555, 0700) then refuse the owner as well.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace pel::test {

inline constexpr uid_t kUnprivilegedId = 65534;  // nobody / nogroup

class ScopedUnprivileged {
 public:
  ScopedUnprivileged();
  ~ScopedUnprivileged();
  ScopedUnprivileged(const ScopedUnprivileged&) = delete;
  ScopedUnprivileged& operator=(const ScopedUnprivileged&) = delete;

 private:
  bool dropped_ = false;
};

// Whether the tests run as root (and ScopedUnprivileged really changes the user).
bool running_as_root();

// Mode 0755, so that the unprivileged user can reach what is inside (temporary folders are
// made 0700).
void open_to_everyone(const std::filesystem::path& folder);

}  // namespace pel::test
