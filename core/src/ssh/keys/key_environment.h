// What the key commands need from the rest of the program: the home folder, the local user
// name, the configured hosts and the trash. Kept in one place so each can be pointed at its
// owning module.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ssh/keys/key_list.h"

namespace pel::ssh {

// Throws other "home folder: {}".
std::filesystem::path key_home_folder();
// USERNAME, else USER (each when set and valid UTF-8, empty included), else "root".
std::string key_user_name();
// Every alias of ~/.ssh/config with its identity files; no hosts when it cannot be read.
std::vector<KeyHost> key_hosts(const std::filesystem::path& home, const std::string& user);
// Moves the paths to the trash; throws other "trash: {}".
void key_move_to_trash(const std::vector<std::filesystem::path>& paths);

}  // namespace pel::ssh
