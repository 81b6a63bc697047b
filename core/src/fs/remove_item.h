// Deleting one local item for good: the delete command's step, also used by the transfers'
// local side.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "util/app_error.h"

namespace pel {

// Deletes one item: a folder with its whole tree (links inside are removed, not followed);
// anything else, a link to a folder included, as a file. Errors carry `path`.
inline void remove_local_path(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throw AppError::io_errno(path, errno);
  if (S_ISDIR(info.st_mode)) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) throw AppError::io(path, error);
    return;
  }
  // The file's own permission bits play no part in unlinking it: read-only files go too.
  if (::unlink(path.c_str()) != 0) throw AppError::io_errno(path, errno);
}

}  // namespace pel
