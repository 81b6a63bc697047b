// A lock that several processes share through a lock file in the program's data folder. It is
// flock's lock on the file's open file description: two openings of the file exclude each other
// whether they are in one process or two, and a process that ends lets go with its descriptor.
#pragma once

#include <filesystem>

#include "util/unique_fd.h"

namespace pel {

class FileLock {
 public:
  // Opens the lock file, making it owner-only (0600) and its folder as ensure_dir does. A link
  // or anything but a regular file in its place fails with the io error of the path.
  explicit FileLock(const std::filesystem::path& path);

  // Takes the lock unless another opening of the file holds it; never waits.
  bool try_lock();
  bool locked() const { return locked_; }
  // Lets go; closing the file (the object going) lets go as well.
  void unlock();

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
  bool locked_ = false;
};

}  // namespace pel
