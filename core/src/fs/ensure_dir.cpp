#include "fs/ensure_dir.h"

#include "util/app_error.h"

namespace pel {

void ensure_dir(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return;
  std::filesystem::create_directories(folder, error);
  if (error) throw AppError::io(folder, error);
  // create_directories reports success when a file stands at the path's end.
  if (!std::filesystem::is_directory(folder, error)) {
    throw AppError::io(folder, std::make_error_code(std::errc::file_exists));
  }
}

}  // namespace pel
