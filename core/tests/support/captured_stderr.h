// Standard error redirected into a temporary file for the life of the object, so a test can
// read the lines the core logged.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace pel::test {

class CapturedStderr {
 public:
  CapturedStderr();
  ~CapturedStderr();
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // Everything written to standard error so far.
  std::string text() const;

 private:
  TempDir dir_;
  int saved_ = -1;
};

}  // namespace pel::test
