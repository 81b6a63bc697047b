// Folders that hold secrets (~/.ssh, backup folders): created owner-only. An existing folder
// keeps the mode it has.
#pragma once

#include <filesystem>

namespace pel {

// Creates missing parents as ensure_dir does, then the folder itself with mode 0700.
void ensure_private_dir(const std::filesystem::path& folder);

}  // namespace pel
