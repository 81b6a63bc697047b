// Making sure a folder exists before a document is written into it.
#pragma once

#include <filesystem>

namespace pel {

// Creates the folder and its missing parents; succeeds when it is already a folder.
void ensure_dir(const std::filesystem::path& folder);

}  // namespace pel
