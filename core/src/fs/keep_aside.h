// Moving a damaged document out of the way so that the next write does not destroy what it
// still holds.
#pragma once

#include <filesystem>

namespace pel {

// Renames `path` to "{path}.bad-{ms}" and answers the new path; io naming `path` when it
// cannot be renamed (the file then stays where it is).
std::filesystem::path keep_aside(const std::filesystem::path& path);

}  // namespace pel
