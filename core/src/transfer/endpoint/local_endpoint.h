// The local file system as one side of a transfer: checks, scanning, reading and creating
// files and folders, links and renames, each system call run on the blocking pool.
#pragma once

#include <filesystem>
#include <vector>

#include "transfer/endpoint/endpoint.h"

namespace pel {

EndpointPtr make_local_endpoint();

// The scan list of a local source (blocking). A FIFO, socket or device is unsupported.
std::vector<ScanItem> scan_local(const std::filesystem::path& path, const ScanCheck& check = {});

// Recreates the link at `link` as a new link at `target` with the same target text (a relative
// target stays relative to the new place). False when it could not.
bool make_local_symlink(const std::filesystem::path& link, const std::filesystem::path& target);

}  // namespace pel
