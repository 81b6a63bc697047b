/*
 * Trashes local items through GIO in two passes. The first makes every path absolute, so a path
 * that cannot be resolved ends the call before anything has moved; the second trashes the items
 * one by one and stops at the first failure, with GIO's reason in the exception.
 */
#include "platform/trash.h"

#include "platform/gobject_owner.h"
#include "util/app_error.h"

namespace pel::platform {

void move_to_trash(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::filesystem::path> absolute_paths;
  absolute_paths.reserve(paths.size());
  for (const auto& path : paths) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) throw AppError::other("trash: " + path_text(path) + ": " + error.message());
    absolute_paths.push_back(std::move(absolute));
  }
  for (const auto& path : absolute_paths) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GErrorSlot error;
    // GIO's trash renames within the file system or fails; it never deletes.
    if (!g_file_trash(file.get(), nullptr, error.out())) {
      throw AppError::other("trash: " + lossy_utf8(error.message()));
    }
  }
}

}  // namespace pel::platform
