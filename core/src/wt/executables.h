// Where wt.exe and ssh.exe are: the places Windows puts them, else the folders of PATH.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace pel::wt {

// WindowsApps\wt.exe of the local application data folder, else wt.exe on PATH.
std::optional<std::filesystem::path> find_wt_exe(const std::filesystem::path& local_app_data);
// find_wt_exe, or other "wt.exe was not found: install Windows Terminal from the Microsoft Store".
std::filesystem::path require_wt_exe(const std::filesystem::path& local_app_data);
// System32\OpenSSH\ssh.exe of the system folder, else ssh.exe on PATH.
std::optional<std::filesystem::path> find_ssh_exe();
// The first PATH folder holding `file_name`. Only absolute folders are searched: an empty or
// relative entry would name whatever folder the program happens to run in, and a program
// planted there must never be reported or started.
std::optional<std::filesystem::path> search_path(std::string_view file_name);

}  // namespace pel::wt
