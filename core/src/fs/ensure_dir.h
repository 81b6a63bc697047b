// Making sure a folder exists before a document is written into it, and keeping the program's
// own data folder private.
#pragma once

#include <filesystem>

namespace pel {

// A folder of the program's own data: created with its missing parents, each owner-only (0700)
// whatever the umask; succeeds when it is already a folder, which keeps its mode.
void ensure_dir(const std::filesystem::path& folder);

// A folder of the user's own (the home folder above ~/.ssh): missing parts are made with the
// modes the umask gives, as any other program would make them.
void ensure_user_dir(const std::filesystem::path& folder);

// Narrows what an older run (or an older version of the program) left open to others in the data
// folder: its folders and files lose every group and other permission (a 0644 file becomes
// 0600). Links are never followed, the folder itself included, and nothing but modes changes.
// Failures leave that entry as it is.
void make_app_data_private(const std::filesystem::path& folder);

}  // namespace pel
