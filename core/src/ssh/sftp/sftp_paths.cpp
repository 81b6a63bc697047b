/*
 * Works on remote path text alone and turns an SFTP failure into an AppError, without sending a
 * request.
 */
#include "ssh/sftp/sftp_paths.h"

#include <cerrno>

namespace pel {

void sftp_require_absolute(std::string_view path) {
  if (path.empty() || path.front() != '/') throw AppError::invalid_path(std::string(path));
}

std::optional<std::string> sftp_parent(std::string_view path) {
  // For "/a/b/" the last kept character is "b", the trimmed text is "/a/b", and its last slash at
  // 2 leaves "/a".
  const auto last_kept = path.find_last_not_of('/');
  if (last_kept == std::string_view::npos) return std::nullopt;
  const auto trimmed = path.substr(0, last_kept + 1);
  const auto slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // For "/a" the cut below would give an empty string, so the root is named outright.
  if (slash == 0) return std::string("/");
  return std::string(trimmed.substr(0, slash));
}

std::string sftp_join(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

AppError sftp_error_to_io(std::string_view path, const sftp::SftpFailure& failure) {
  // EIO stands unless one of the two status codes below replaces it.
  int error = EIO;
  if (failure.status_code() == sftp::kNoSuchFile) error = ENOENT;
  if (failure.status_code() == sftp::kPermissionDenied) error = EACCES;
  return AppError::io_text(std::filesystem::path(std::string(path)),
                           std::error_code(error, std::generic_category()), failure.description());
}

}  // namespace pel
