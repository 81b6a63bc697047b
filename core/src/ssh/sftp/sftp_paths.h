// Remote paths and SFTP failures as the file commands, remote deletion and transfers use them:
// the absolute-path check, parent and join in the server's "/" notation, the kind of a remote
// item, and the one mapping of an SFTP failure to an AppError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fs/listing.h"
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

// The kind the file-type bits of `permissions` give; other when there are none.
EntryKind remote_entry_kind(const std::optional<std::uint32_t>& permissions);

}  // namespace pel
