/*
 * Renames in one system call that refuses a taken name, and turns to a route of separate steps
 * only when the system or file system does not support that flag. Failures of the system calls
 * travel back as error codes.
 */
#include "platform/rename_no_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pel::platform {

namespace {
std::error_code errno_code(int value) {
  return {value, std::generic_category()};
}
}  // namespace

std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int error = errno;
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    return rename_no_replace_fallback(from, to);
  }
  return errno_code(error);
}

std::error_code rename_no_replace_fallback(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return errno_code(errno);
  if (!S_ISDIR(info.st_mode)) {
    // link() never replaces and never follows a link, so this is atomic where it works.
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) == 0) return {};
      // errno is kept before the second unlink can overwrite it; that unlink takes the new name
      // back, so that the item keeps only its old one.
      int error = errno;
      ::unlink(to.c_str());
      return errno_code(error);
    }
    int error = errno;
    if (error == EEXIST) return errno_code(EEXIST);
    // These four mean that no hard link can be made here, so the item goes on to the check and
    // rename below, like a folder.
    if (error != EPERM && error != EOPNOTSUPP && error != EXDEV && error != EMLINK) {
      return errno_code(error);
    }
  }
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) return errno_code(EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_code(errno);
  return {};
}

}  // namespace pel::platform
