// The checks every local file command runs on its path arguments before it touches anything:
// absolute paths only, resolved to the real folder or item they name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pel {

// The text as a local path; invalidPath "path must be absolute: {text}" when it is not.
std::filesystem::path require_absolute(std::string_view text);

// The path an absolute path text from the page stands for. A text that names an existing item,
// or holds no U+FFFD, is the path itself; otherwise each component with U+FFFD that does not
// exist as written is the one entry of its folder shown that way (shown_names.h), and stays as
// written when none is. invalidName when several entries are shown alike, and for the path of
// an entry a listing marks unreachable (refuse_unreachable_path); the I/O error of a folder
// that cannot be read.
std::string resolve_shown_path(std::string_view text);

// Every entry name of the folder ("." and ".." left out), in the order the system gives them.
std::vector<std::string> local_folder_names(const std::filesystem::path& folder);

// The checks below take the text through resolve_shown_path first.

// The canonical path of an existing folder (links and dot components resolved). A path that
// cannot be resolved gives the I/O error with the text as passed; anything but a folder gives
// notADirectory with the resolved path.
std::filesystem::path check_local_path(std::string_view text);

// The canonical parent joined with the last name, which is not followed: a link stands for
// itself, even a broken one. A path that ends in a root or in ".." is invalidPath "path does
// not end in a name: {text}".
std::filesystem::path check_existing_path(std::string_view text);

// check_existing_path for every text in order; the first failure is the answer.
std::vector<std::filesystem::path> check_local_paths(const std::vector<std::string>& texts);

// The canonical form of an existing path; the I/O error names `context` on failure, by its
// first characters (json_excerpt), as every error here quotes the caller's text.
std::filesystem::path canonical_path(std::string_view text, std::string_view context);

}  // namespace pel
