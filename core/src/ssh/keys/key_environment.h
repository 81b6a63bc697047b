// The trash as the key commands use it, kept behind one function so it can be pointed at the
// platform layer's trash operation.
#pragma once

#include <filesystem>
#include <vector>

namespace pel::ssh {

// Moves the paths to the trash, never deleting for good; throws other "trash: {}".
void key_move_to_trash(const std::vector<std::filesystem::path>& paths);

}  // namespace pel::ssh
