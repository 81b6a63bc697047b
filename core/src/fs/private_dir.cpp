/*
 * Makes sure a folder exists, creating a missing one for its owner alone after its parents, and
 * accepts one that appears while this runs.
 */
#include "fs/private_dir.h"

#include <sys/stat.h>

#include <cerrno>

#include "fs/ensure_dir.h"
#include "util/app_error.h"

namespace pel {

void ensure_private_dir(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return;
  if (folder.has_parent_path()) ensure_user_dir(folder.parent_path());
  // mkdir's mode is narrowed by the umask, which never widens 0700.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw AppError::io_errno(folder, errno);
  // EEXIST passed above, so this tells a folder made meanwhile from a file of that name.
  if (!std::filesystem::is_directory(folder, error)) {
    throw AppError::io(folder, std::make_error_code(std::errc::file_exists));
  }
}

}  // namespace pel
