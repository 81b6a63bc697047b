// Renaming an item without ever replacing what is already at the new name.
#pragma once

#include <filesystem>
#include <system_error>

namespace pel::platform {

// Renames `from` to `to` unless something exists at `to`. Gives no error on success, EEXIST
// when the name is taken, else the system's error. File systems that refuse the no-replace
// flag get rename_no_replace_fallback.
std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// For file systems without the no-replace flag: a file or link gets a second name and loses
// its first (a taken name makes the link fail); a folder, or a file system without hard
// links, is renamed after checking that the name is free.
std::error_code rename_no_replace_fallback(const std::filesystem::path& from,
                                           const std::filesystem::path& to);

}  // namespace pel::platform
