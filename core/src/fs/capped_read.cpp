#include "fs/capped_read.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "util/app_error.h"
#include "util/unique_fd.h"

namespace pel {

namespace {

// Opens without blocking (a FIFO would otherwise wait for a writer) and refuses anything but a
// regular file. Invalid for a missing file.
UniqueFd open_regular_file(const std::filesystem::path& path, CappedRead& result,
                           struct stat& info) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return fd;
    throw AppError::io_errno(path, errno);
  }
  if (::fstat(fd.get(), &info) != 0) throw AppError::io_errno(path, errno);
  if (S_ISDIR(info.st_mode)) throw AppError::io_errno(path, EISDIR);
  if (!S_ISREG(info.st_mode)) {
    throw AppError::io_text(path, std::make_error_code(std::errc::invalid_argument),
                            "not a regular file")
        .because(ErrorCause::notAFile);
  }
  result.device = info.st_dev;
  result.inode = info.st_ino;
  return fd;
}

// Reads to the end in chunks, each handed to `chunk_read` after it is appended; false from it
// stops the read.
template <class ChunkRead>
void read_chunks_to_end(const std::filesystem::path& path, int fd, std::string& bytes,
                        ChunkRead&& chunk_read) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AppError::io_errno(path, errno);
    }
    if (n == 0) return;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (!chunk_read(std::string_view(buffer, static_cast<std::size_t>(n)))) return;
  }
}

}  // namespace

CappedRead read_file_capped(const std::filesystem::path& path, std::size_t max_bytes) {
  CappedRead result;
  struct stat info {};
  UniqueFd fd = open_regular_file(path, result, info);
  if (!fd.valid()) return result;
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    result.status = CappedRead::Status::tooLarge;
    return result;
  }
  // Room for the whole file at once: no partial copies of it are left behind in freed memory
  // (key files are read here).
  result.bytes.reserve(static_cast<std::size_t>(info.st_size));
  bool too_large = false;
  read_chunks_to_end(path, fd.get(), result.bytes, [&](std::string_view) {
    too_large = result.bytes.size() > max_bytes;
    return !too_large;
  });
  if (too_large) {
    result.bytes.clear();
    result.status = CappedRead::Status::tooLarge;
    return result;
  }
  result.status = CappedRead::Status::read;
  return result;
}

CappedRead read_file_checked(const std::filesystem::path& path,
                             const std::function<void(std::string_view)>& check) {
  CappedRead result;
  struct stat info {};
  UniqueFd fd = open_regular_file(path, result, info);
  if (!fd.valid()) return result;
  read_chunks_to_end(path, fd.get(), result.bytes, [&](std::string_view chunk) {
    check(chunk);
    return true;
  });
  result.status = CappedRead::Status::read;
  return result;
}

ChunkedFile::ChunkedFile(const std::filesystem::path& path) : path_(path) {
  struct stat info {};
  fd_ = open_regular_file(path, identity_, info);
}

std::string_view ChunkedFile::next() {
  if (!fd_.valid()) return {};
  buffer_.resize(65536);
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AppError::io_errno(path_, errno);
    }
    return std::string_view(buffer_.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace pel
