#include "fs/local_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "fs/local_paths.h"
#include "util/app_error.h"

namespace pel {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::optional<std::uint64_t> modified_ms(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000;
}

std::optional<std::string> read_link_at(int dir_fd, const char* name, std::size_t size_hint) {
  std::string target(size_hint > 0 ? size_hint + 1 : 256, '\0');
  for (;;) {
    ssize_t length = ::readlinkat(dir_fd, name, target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return lossy_utf8(target);
    }
    target.resize(target.size() * 2);
  }
}

// Names that are not valid UTF-8 are shown with U+FFFD in place of the bad bytes.
std::string text_of(std::string_view bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
    return std::string(bytes);
  }
  return lossy_utf8(bytes);
}

}  // namespace

DirListing fs_list_job(std::string_view path) {
  std::filesystem::path folder = check_local_path(path);
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) throw AppError::io_errno(folder, errno);
  const int dir_fd = ::dirfd(dir.get());

  std::optional<std::string> parent;
  if (folder.has_relative_path()) parent = text_of(folder.parent_path().native());
  // The prefix ends in "/", which no broken UTF-8 sequence runs across, so its text and a
  // name's text joined are the text of the joined bytes.
  const std::string prefix = folder.native() == "/" ? "/" : folder.native() + "/";
  DirListing listing(text_of(folder.native()), std::move(parent), text_of(prefix));

  for (;;) {
    errno = 0;
    dirent* item = ::readdir(dir.get());
    if (item == nullptr) break;  // the end, or an unreadable rest: what was read stands
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;

    struct stat info {};
    if (::fstatat(dir_fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;

    ListedEntry entry;
    entry.kind = entry_kind_of_mode(info.st_mode);
    std::optional<std::string> link_target;
    if (entry.kind == EntryKind::symlink) {
      link_target = read_link_at(dir_fd, item->d_name, static_cast<std::size_t>(info.st_size));
      entry.link_target = link_target;
      struct stat target {};
      if (::fstatat(dir_fd, item->d_name, &target, 0) == 0)
        entry.target_kind = entry_kind_of_mode(target.st_mode);
    }
    entry.size = entry.kind == EntryKind::file ? static_cast<std::uint64_t>(info.st_size) : 0;
    entry.modified = modified_ms(info);
    entry.hidden = name.front() == '.';
    entry.readonly = (info.st_mode & S_IWUSR) == 0;
    entry.name = name;  // the listing shows it as text
    listing.add(entry);
  }

  listing.sort_by_lower_name();
  return listing;
}

}  // namespace pel
