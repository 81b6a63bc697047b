// Reading a whole file: opened without blocking (a FIFO never hangs the reader), refused unless
// it is a regular file, and never read past its size limit, or, where the size has none, refused
// at the first chunk its reader's check refuses.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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

// The same reading of a file whose size has no limit: every chunk goes to `check` as it is read,
// which throws to refuse the file, so that a file refused for what it holds is refused at its
// first bad chunk however large it is. The status is never tooLarge.
CappedRead read_file_checked(const std::filesystem::path& path,
                             const std::function<void(std::string_view)>& check);

// A regular file read chunk by chunk, opened as read_file_capped opens it, for a reader that
// keeps only what it needs of a file of any size.
class ChunkedFile {
 public:
  // Throws as read_file_capped does; missing() when there is no file.
  explicit ChunkedFile(const std::filesystem::path& path);
  bool missing() const { return !fd_.valid(); }
  dev_t device() const { return identity_.device; }
  ino_t inode() const { return identity_.inode; }
  // The next chunk, empty at the end (valid until the next call). Throws io errors naming the
  // path.
  std::string_view next();

 private:
  std::filesystem::path path_;
  CappedRead identity_;
  UniqueFd fd_;
  std::string buffer_;
};

}  // namespace pel
