/*
 * Points the stderr descriptor at a file with dup2 and keeps a duplicate of the old one to restore
 * at the end.
 */
#include "support/captured_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace pel::test {

CapturedStderr::CapturedStderr() {
  std::fflush(stderr);
  const int file =
      ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) throw std::runtime_error("cannot open the capture file");
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
}

CapturedStderr::~CapturedStderr() {
  // Flushed before the switch, so buffered text still lands in the capture file.
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

std::string CapturedStderr::text() const {
  std::fflush(stderr);
  return read_text(dir_ / "stderr");
}

}  // namespace pel::test
