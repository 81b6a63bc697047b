// The Windows system folder and the program search list that the Windows Terminal integration
// looks at, read from the process environment in this one place. (The local application data
// folder is one of the places of the application handle.)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pel::platform {

// Why the places hold no local application data folder.
inline constexpr std::string_view kLocalAppDataUnknown = "LOCALAPPDATA is not an absolute path";

// SystemRoot, or "C:\Windows" when it is not set or not valid UTF-8.
std::filesystem::path system_root_dir();

// The entries of PATH in order, empty and relative ones included; nothing when PATH is not set.
std::optional<std::vector<std::filesystem::path>> program_search_folders();

// PATH's two spellings. Windows: split at ";", a part in double quotes may hold ";", the quotes
// are dropped. POSIX: split at ":". Empty parts are kept.
std::vector<std::string> split_windows_path_list(std::string_view text);
std::vector<std::string> split_posix_path_list(std::string_view text);

}  // namespace pel::platform
