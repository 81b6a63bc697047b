// The rules every writer of key files in ~/.ssh shares (the key commands, and sync when it
// writes a key it received): which names a key file may take, and how a file that must not
// exist yet is written.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>

#include "ssh/keys/key_list.h"
#include "util/app_error.h"
#include "util/json_read.h"
#include "util/text_checks.h"
#include "util/unique_fd.h"

namespace pel::ssh {

inline constexpr mode_t kPrivateKeyMode = 0600;
inline constexpr mode_t kPublicKeyMode = 0644;
inline constexpr std::size_t kMaxKeyNameBytes = 100;

inline bool allowed_key_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '@' || c == '_';
}

// Throws invalidName "invalid name: {name}".
inline void validate_key_name(std::string_view name) {
  auto refuse = [&name]() { throw AppError::invalid(json_excerpt(name)); };
  if (name.empty() || name.size() > kMaxKeyNameBytes || name.front() == '.') refuse();
  if (!std::all_of(name.begin(), name.end(), allowed_key_name_char)) refuse();
  std::string lowered = ascii_lower(name);
  if (lowered.ends_with(".pub")) refuse();
  if (std::find(std::begin(kReservedKeyNames), std::end(kReservedKeyNames), lowered) !=
      std::end(kReservedKeyNames)) {
    refuse();
  }
}

// Creates the file (it must not exist: alreadyExists otherwise) with `mode` at open time,
// writes the bytes and flushes them to the disk. When the write or the flush fails the new
// file is removed again, so a retry does not meet a partial file; the error is io.
inline void write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) {
    if (errno == EEXIST) throw AppError::already_exists(path);
    throw AppError::io_errno(path, errno);
  }
  auto fail = [&](int error_number) {
    fd.reset();
    ::unlink(path.c_str());
    throw AppError::io_errno(path, error_number);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    written += static_cast<std::size_t>(count);
  }
  if (::fsync(fd.get()) != 0) fail(errno);
  if (int error_number = fd.close_now(); error_number != 0) {
    ::unlink(path.c_str());
    throw AppError::io_errno(path, error_number);
  }
}

}  // namespace pel::ssh
