#include "fs/capped_read.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "util/app_error.h"
#include "util/unique_fd.h"

namespace pel {

CappedRead read_file_capped(const std::filesystem::path& path, std::size_t max_bytes) {
  CappedRead result;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return result;
    throw AppError::io_errno(path, errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw AppError::io_errno(path, errno);
  if (S_ISDIR(info.st_mode)) throw AppError::io_errno(path, EISDIR);
  if (!S_ISREG(info.st_mode)) {
    throw AppError::io_text(path, std::make_error_code(std::errc::invalid_argument),
                            "not a regular file")
        .because(ErrorCause::notAFile);
  }
  result.device = info.st_dev;
  result.inode = info.st_ino;
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    result.status = CappedRead::Status::tooLarge;
    return result;
  }
  // Room for the whole file at once: no partial copies of it are left behind in freed memory
  // (key files are read here).
  result.bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AppError::io_errno(path, errno);
    }
    if (n == 0) break;
    result.bytes.append(buffer, static_cast<std::size_t>(n));
    if (result.bytes.size() > max_bytes) {
      result.bytes.clear();
      result.status = CappedRead::Status::tooLarge;
      return result;
    }
  }
  result.status = CappedRead::Status::read;
  return result;
}

}  // namespace pel
