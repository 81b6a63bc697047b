/*
 * Works on remote paths as plain text, without asking the server, and turns SFTP failures into I/O
 * errors.
 */
#include "transfer/endpoint/sftp_helpers_interim.h"

#include <cerrno>

namespace pel {

void sftp_require_absolute(std::string_view path) {
  if (path.empty() || path.front() != '/') throw AppError::invalid_path(std::string(path));
}

// Trailing slashes are dropped first: "/a/b/" gives "/a" and "/a" gives "/", while "/", an empty
// path and a bare "a" have no parent.
std::optional<std::string> sftp_parent(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return std::string(path.substr(0, slash));
}

std::string sftp_join(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  // A folder of "/" gives "/name", not "//name".
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

AppError sftp_error_to_io(std::string_view path, const sftp::SftpFailure& failure) {
  // Any status but the two below stays EIO; the failure's description is passed on in every case.
  int code = EIO;
  if (failure.status_code() == sftp::kNoSuchFile) code = ENOENT;
  if (failure.status_code() == sftp::kPermissionDenied) code = EACCES;
  return AppError::io_text(std::string(path), std::error_code(code, std::generic_category()),
                           failure.description());
}

}  // namespace pel
