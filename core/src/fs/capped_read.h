// Reading a whole file that must stay small: opened without blocking (a FIFO never hangs the
// reader), refused unless it is a regular file, and never read past its size limit.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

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

}  // namespace pel
