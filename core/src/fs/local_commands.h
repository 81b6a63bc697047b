// The local file commands: home folder, listing, new folder, rename, trash, permanent delete,
// open, reveal, volumes and folder watches. Each job checks its arguments before it touches
// anything; the commands run the jobs on the blocking pool.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/places.h"

namespace pel {

class CommandRegistry;

// The user's home folder; other "home folder: {}" when the places name none.
std::string fs_home(const Places& places);

// Creates one folder in an existing parent and answers its path; an existing item of that
// name gives the I/O error of kind alreadyExists.
std::filesystem::path fs_create_dir_job(std::string_view parent, std::string_view name);

// Gives the item a new name in the same folder and answers its new path. Never replaces an
// existing item: only a change of letter case of the same file may meet an existing name.
std::filesystem::path fs_rename_job(std::string_view path, std::string_view new_name);

// Moves the items to the trash once every path has been found.
void fs_trash_job(const std::vector<std::string>& paths);

// Deletes the items for good, in order, once every path has been found.
void fs_delete_job(const std::vector<std::string>& paths);

// other "open: {}" / "reveal: {}" when the desktop cannot do it.
void fs_open_job(std::string_view path);
void fs_reveal_job(std::string_view path);

void register_fs_commands(CommandRegistry& registry);

}  // namespace pel
