// Remote paths and SFTP failures as the file commands, remote deletion and transfers use them:
// the absolute-path check, parent and join in the server's "/" notation, and the one mapping of
// an SFTP failure to an AppError.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "ssh/sftp/sftp_client.h"
#include "util/app_error.h"

namespace pel {

// invalidPath "path must be absolute: {path}" unless the path begins with "/".
void sftp_require_absolute(std::string_view path);

// The folder above `path`, trailing "/" ignored: "/" for "/a", "/a" for "/a/b/", nothing for
// "/" itself (or only slashes) and for a bare name.
std::optional<std::string> sftp_parent(std::string_view path);

// `folder` and `name` with one "/" between them ("/" and "etc" give "/etc").
std::string sftp_join(std::string_view folder, std::string_view name);

// The io error "{path}: {description}". Kind notFound for the status "No such file",
// permissionDenied for "Permission denied", io for everything else.
AppError sftp_error_to_io(std::string_view path, const sftp::SftpFailure& failure);

// Awaits the request `request` makes; its SFTP failure becomes the io error of `path`, anything
// else passes. `request` only captures by reference (it is made inside a co_await expression):
//   auto attrs = co_await sftp_call(path, [&] { return client.lstat(path); });
template <class Request>
auto sftp_call(std::string_view path, Request request) -> std::invoke_result_t<Request&> {
  try {
    co_return co_await request();
  } catch (const sftp::SftpFailure& failure) {
    throw sftp_error_to_io(path, failure);
  }
}

}  // namespace pel
