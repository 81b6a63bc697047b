// Moving local items to the desktop's trash, never deleting them instead.
#pragma once

#include <filesystem>
#include <vector>

namespace pel::platform {

// Moves each item in order to the trash of the file system it is on (the freedesktop trash).
// A relative path is taken against the working folder. The first item that cannot be trashed
// ends the call with other "trash: {reason}"; items moved before it stay in the trash.
void move_to_trash(const std::vector<std::filesystem::path>& paths);

}  // namespace pel::platform
