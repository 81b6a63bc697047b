/*
 * Creates the program's own data folders as owner-only, creates user folders with ordinary modes,
 * and strips group and other access from an existing data tree. Creation checks for a folder first
 * and again at the end, because a file may stand at the path. The narrowing walk looks each name
 * up in the folder it already has open. Creation failures throw, while narrowing passes over what
 * it cannot open or change.
 */
#include "fs/ensure_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "util/app_error.h"
#include "util/unique_fd.h"

namespace pel {

namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, CloseDir>;

// Deeper than the program ever nests its own folders; a deeper tree is not of its making.
constexpr int kMaxDepth = 32;

void narrow(int fd, const struct stat& info, mode_t widest) {
  // A mode of 02755 has 02055 outside 0700, so it becomes 0700. Bits are removed and none added,
  // so 0500 stays 0500.
  if ((info.st_mode & 07777 & ~widest) != 0) ::fchmod(fd, info.st_mode & widest);
}

void narrow_folder(UniqueFd folder, int depth) {
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  narrow(folder.get(), info, 0700);
  // The folder at depth 32 is narrowed itself, but its entries are left unread.
  if (depth >= kMaxDepth) return;
  // closedir closes the descriptor given to fdopendir, so the listing gets a duplicate and
  // `folder` keeps its own.
  const int listing_fd = ::dup(folder.get());
  if (listing_fd < 0) return;
  UniqueDir listing(::fdopendir(listing_fd));
  if (!listing) {
    ::close(listing_fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat child {};
    if (::fstatat(folder.get(), name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(child.st_mode)) {
      UniqueFd sub(
          ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.valid()) narrow_folder(std::move(sub), depth + 1);
    } else if (S_ISREG(child.st_mode) && (child.st_mode & 077) != 0) {
      // Opened without following a link, so a link swapped in meanwhile is left alone.
      UniqueFd file(::openat(folder.get(), name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      struct stat opened {};
      // The name may lead to another file since fstatat, so type and mode come from the descriptor
      // that is changed.
      if (file.valid() && ::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode))
        narrow(file.get(), opened, 0700);
    }
  }
}

}  // namespace

void ensure_dir(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return;
  // The missing folders, outermost last.
  std::vector<std::filesystem::path> missing;
  // For a/b/c with only a present, this collects a/b/c, then a/b. A relative path ends at the
  // empty parent, an absolute one at the root, which is its own parent.
  for (auto part = folder; !part.empty(); part = part.parent_path()) {
    struct stat info {};
    if (::stat(part.c_str(), &info) == 0) break;
    missing.push_back(part);
    if (part == part.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // mkdir's mode is narrowed by the umask, which never widens 0700.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) throw AppError::io_errno(folder, errno);
  }
  // EEXIST was let through for a folder made meanwhile, but a file gives it too.
  if (!std::filesystem::is_directory(folder, error)) {
    throw AppError::io(folder, std::make_error_code(std::errc::file_exists));
  }
}

void ensure_user_dir(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return;
  std::filesystem::create_directories(folder, error);
  if (error) throw AppError::io(folder, error);
  // create_directories reports success when a file stands at the path's end.
  if (!std::filesystem::is_directory(folder, error)) {
    throw AppError::io(folder, std::make_error_code(std::errc::file_exists));
  }
}

void make_app_data_private(const std::filesystem::path& folder) {
  UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.valid()) narrow_folder(std::move(root), 0);
}

}  // namespace pel
