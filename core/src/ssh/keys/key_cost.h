// What a key file may ask of its passphrase's key derivation. The limits lie far beyond what
// ssh-keygen and puttygen make, so an honest file always passes, while a file from someone
// else cannot occupy the machine for hours per passphrase try: a file past them is refused
// before any derivation runs (and before a passphrase is asked for).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/app_error.h"

namespace pel::ssh {

inline constexpr std::uint64_t kMaxBcryptRounds = 1024;
inline constexpr std::uint64_t kMaxArgon2MemoryKiB = 1024 * 1024;  // 1 GiB
inline constexpr std::uint64_t kMaxArgon2Passes = 64;
inline constexpr std::uint64_t kMaxPbkdf2Iterations = 10'000'000;

// Refuses with other "key: too costly to open: {amount} {what} (at most {limit})" when the
// amount is past its limit.
inline void refuse_costly(std::uint64_t amount, std::string_view what, std::uint64_t limit) {
  if (amount <= limit) return;
  throw AppError::other("key: too costly to open: " + std::to_string(amount) + " " +
                        std::string(what) + " (at most " + std::to_string(limit) + ")");
}

}  // namespace pel::ssh
