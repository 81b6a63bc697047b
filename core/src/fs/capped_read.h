// Reading a file: opened without blocking (a FIFO never hangs the reader), refused unless it is a
// regular file, and either read whole but never past its size limit, or chunk by chunk for a
// reader that keeps only what it needs of a file of any size.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "util/unique_fd.h"

namespace pel {

struct CappedRead {
  enum class Status { read, missing, tooLarge };
  Status status = Status::missing;
  std::string bytes;
  // Which file was read (set once it was opened), so that a reader can tell the same file met
  // again under another name.
  dev_t device = 0;
  ino_t inode = 0;
};

// Missing and too-large files are reported in the status; any other failure (including a
// path that is not a regular file) throws an io AppError naming the path.
CappedRead read_file_capped(const std::filesystem::path& path, std::size_t max_bytes);

// A regular file read chunk by chunk, opened as read_file_capped opens it, for a reader that
// keeps only what it needs of a file of any size.
class ChunkedFile {
 public:
  // What the path named: only a regular file is read.
  enum class Found { missing, file, folder, other };

  // Throws as read_file_capped does; missing() when there is no file.
  explicit ChunkedFile(const std::filesystem::path& path);
  // Never throws: a failure to open is left in `error` (and nothing is found), and found() says
  // what was there.
  ChunkedFile(const std::filesystem::path& path, std::error_code& error);
  Found found() const { return found_; }
  bool missing() const { return found_ == Found::missing; }
  dev_t device() const { return identity_.device; }
  ino_t inode() const { return identity_.inode; }
  // The next chunk, empty at the end or when nothing was opened (valid until the next call).
  // Throws io errors naming the path; the other form leaves them in `error`.
  std::string_view next();
  std::string_view next(std::error_code& error);

 private:
  std::filesystem::path path_;
  CappedRead identity_;
  UniqueFd fd_;
  Found found_ = Found::missing;
  std::string buffer_;
};

}  // namespace pel
