// Remote path helpers and the mapping of SFTP failures to errors, kept here only until the
// shared SFTP command helpers are available to this module; then this file goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ssh/sftp/sftp_client.h"
#include "util/app_error.h"

namespace pel {

void sftp_require_absolute(std::string_view path);
std::optional<std::string> sftp_parent(std::string_view path);
std::string sftp_join(std::string_view folder, std::string_view name);
AppError sftp_error_to_io(std::string_view path, const sftp::SftpFailure& failure);

}  // namespace pel
