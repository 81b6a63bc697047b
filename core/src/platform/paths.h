// Where the user's folders are on Linux: the home folder and the per-user data folder.
#pragma once

#include <filesystem>
#include <optional>

namespace pel::platform {

// $HOME when set and absolute, else the password database's entry of the current user.
std::optional<std::filesystem::path> home_dir();
// $XDG_DATA_HOME when set and absolute, else ~/.local/share.
std::optional<std::filesystem::path> data_home_dir();

}  // namespace pel::platform
