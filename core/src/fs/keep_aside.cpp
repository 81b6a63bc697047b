/*
 * Sets a file aside in its own folder by suffixing the whole name, so data.json becomes
 * data.json.bad-1700000000000 with its content untouched.
 */
#include "fs/keep_aside.h"

#include <string>

#include "util/app_error.h"
#include "util/time.h"

namespace pel {

std::filesystem::path keep_aside(const std::filesystem::path& path) {
  std::filesystem::path aside = path;
  aside += ".bad-" + std::to_string(now_ms());
  std::error_code error;
  std::filesystem::rename(path, aside, error);
  if (error) throw AppError::io(path, error);
  return aside;
}

}  // namespace pel
