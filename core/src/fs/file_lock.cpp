/*
 * Opens a lock file, checks it through its descriptor, and takes or releases an exclusive flock on
 * it. The constructor throws unless it has a descriptor to a regular file, which try_lock and
 * unlock rely on.
 */
#include "fs/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "fs/ensure_dir.h"
#include "util/app_error.h"

namespace pel {

FileLock::FileLock(const std::filesystem::path& path) : path_(path) {
  if (path.has_parent_path()) ensure_dir(path.parent_path());
  fd_ = UniqueFd(::open(path.c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (!fd_.valid()) throw AppError::io_errno(path, errno);
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) throw AppError::io_errno(path, errno);
  if (!S_ISREG(info.st_mode)) {
    throw AppError::io_text(path, std::make_error_code(std::errc::invalid_argument),
                            "not a regular file");
  }
  // The program's own data: owner-only, whatever an older run left.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd_.get(), info.st_mode & 0700) != 0)
    throw AppError::io_errno(path, errno);
}

bool FileLock::try_lock() {
  // Repeated calls are not counted: after two successful ones a single unlock lets go.
  if (locked_) return true;
  int result = 0;
  do {
    result = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    locked_ = true;
    return true;
  }
  // Another opening holds the lock, which is an ordinary answer; other errors throw.
  if (errno == EWOULDBLOCK) return false;
  throw AppError::io_errno(path_, errno);
}

void FileLock::unlock() {
  if (!locked_) return;
  ::flock(fd_.get(), LOCK_UN);
  locked_ = false;
}

}  // namespace pel
