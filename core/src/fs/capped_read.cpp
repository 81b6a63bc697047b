#include "fs/capped_read.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "util/app_error.h"
#include "util/unique_fd.h"

namespace pel {

namespace {

// What opening a file found, without a word yet: the open file, or why there is none.
struct OpenedFile {
  UniqueFd fd;
  ChunkedFile::Found found = ChunkedFile::Found::missing;
  // Set when the open or its stat failed.
  int error = 0;
};

// Opens without blocking (a FIFO would otherwise wait for a writer); only a regular file stays
// open.
OpenedFile open_file(const std::filesystem::path& path, CappedRead& result, struct stat& info) {
  OpenedFile opened;
  opened.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!opened.fd.valid()) {
    if (errno != ENOENT) opened.error = errno;
    return opened;
  }
  if (::fstat(opened.fd.get(), &info) != 0) {
    opened.error = errno;
    opened.fd = UniqueFd();
    return opened;
  }
  if (S_ISDIR(info.st_mode) || !S_ISREG(info.st_mode)) {
    opened.found = S_ISDIR(info.st_mode) ? ChunkedFile::Found::folder : ChunkedFile::Found::other;
    opened.fd = UniqueFd();
    return opened;
  }
  opened.found = ChunkedFile::Found::file;
  result.device = info.st_dev;
  result.inode = info.st_ino;
  return opened;
}

// The same, refusing anything but a regular file. Invalid for a missing file.
UniqueFd open_regular_file(const std::filesystem::path& path, CappedRead& result,
                           struct stat& info) {
  auto opened = open_file(path, result, info);
  if (opened.error != 0) throw AppError::io_errno(path, opened.error);
  if (opened.found == ChunkedFile::Found::folder) throw AppError::io_errno(path, EISDIR);
  if (opened.found == ChunkedFile::Found::other) {
    throw AppError::io_text(path, std::make_error_code(std::errc::invalid_argument),
                            "not a regular file")
        .because(ErrorCause::notAFile);
  }
  return std::move(opened.fd);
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

ChunkedFile::ChunkedFile(const std::filesystem::path& path) : path_(path) {
  struct stat info {};
  fd_ = open_regular_file(path, identity_, info);
  if (fd_.valid()) found_ = Found::file;
}

ChunkedFile::ChunkedFile(const std::filesystem::path& path, std::error_code& error) : path_(path) {
  struct stat info {};
  auto opened = open_file(path, identity_, info);
  error = std::error_code(opened.error, std::generic_category());
  fd_ = std::move(opened.fd);
  found_ = opened.found;
}

std::string_view ChunkedFile::next(std::error_code& error) {
  error.clear();
  if (!fd_.valid()) return {};
  buffer_.resize(65536);
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::error_code(errno, std::generic_category());
      return {};
    }
    return std::string_view(buffer_.data(), static_cast<std::size_t>(n));
  }
}

std::string_view ChunkedFile::next() {
  std::error_code error;
  const auto chunk = next(error);
  if (error) throw AppError::io(path_, error);
  return chunk;
}

}  // namespace pel
