// Rotating backup copies of files the program is about to replace (~/.ssh/config, private
// keys): kept in ".pel-backup" beside the file, named by a prefix and the copy's time, the
// newest 20 of each prefix kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace pel {

inline constexpr std::size_t kBackupsKeptPerPrefix = 20;

// Copies `file` to folder/.pel-backup/{prefix}{milliseconds, 15 digits} and prunes that
// prefix's older copies. The backup folder is created 0700; the copy keeps the source's mode
// and replaces a copy of the same name. Returns the copy's path; io errors name the path.
std::filesystem::path backup_file(const std::filesystem::path& file,
                                  const std::filesystem::path& folder, std::string_view prefix);

// The copy's file name for a time: the prefix and the milliseconds zero-padded to 15 digits.
std::string backup_name(std::string_view prefix, std::int64_t milliseconds);

// True for exactly the prefix followed by 15 ASCII digits.
bool is_backup_name(std::string_view name, std::string_view prefix);

}  // namespace pel
