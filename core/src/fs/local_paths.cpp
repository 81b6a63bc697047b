/*
 * Turns path text from a caller into the real path it names, or throws. The text must be absolute,
 * then resolve_shown_path maps names shown with U+FFFD back to their real bytes, and only then can
 * realpath find them. check_local_path resolves the whole path and demands a folder, while
 * check_existing_path resolves the parent alone and keeps the last name unfollowed.
 */
#include "fs/local_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "fs/shown_names.h"
#include "util/app_error.h"
#include "util/json_read.h"

namespace pel {

namespace {

struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};

struct DirStreamCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A broken link exists here. Any failure of lstat, such as a folder that may not be searched,
// counts as absent.
bool exists_unfollowed(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The component must follow a "/": for ".", "/a/." matches, but "/a/b." and "/a/.." do not.
bool ends_with_component(std::string_view text, std::string_view component) {
  if (!text.ends_with(component)) return false;
  std::size_t before = text.size() - component.size();
  return before > 0 && text[before - 1] == '/';
}

// The text without trailing separators and trailing "." components; a root stays "/".
std::string_view trim_trailing_current(std::string_view text) {
  // "/a/b/./" shrinks to "/a/b/.", "/a/b/" and then "/a/b". An empty text stays empty.
  while (text.size() > 1) {
    if (text.back() == '/') {
      text.remove_suffix(1);
    } else if (ends_with_component(text, ".")) {
      text.remove_suffix(1);
    } else {
      break;
    }
  }
  return text;
}

}  // namespace

std::filesystem::path require_absolute(std::string_view text) {
  if (text.empty() || text.front() != '/') throw AppError::invalid_path(std::string(text));
  return std::filesystem::path(text);
}

std::string resolve_shown_path(std::string_view text) {
  refuse_unreachable_path(text);
  std::string path(text);
  if (!path.starts_with('/') || !has_replacement_mark(path) || exists_unfollowed(path)) return path;
  std::string resolved;
  for (const std::string& component : path_components(path)) {
    std::string candidate = resolved + "/" + component;
    // The part resolved so far already holds real bytes, so the right folder is read for the
    // match.
    if (has_replacement_mark(component) && !exists_unfollowed(candidate)) {
      const std::string folder = resolved.empty() ? "/" : resolved;
      if (auto name = match_shown_name(local_folder_names(folder), component, folder))
        candidate = resolved + "/" + *name;
    }
    resolved = std::move(candidate);
  }
  // The loop puts a separator only before a component, so a trailing one is restored here.
  if (path.back() == '/') resolved += '/';
  return resolved;
}

std::vector<std::string> local_folder_names(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, DirStreamCloser> dir(::opendir(folder.c_str()));
  if (!dir) throw AppError::io_errno(folder, errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // A partial list is refused, since a match against it could miss a second entry shown alike.
  if (errno != 0) throw AppError::io_errno(folder, errno);
  return names;
}

std::filesystem::path canonical_path(std::string_view text, std::string_view context) {
  // c_str() would end at a NUL, and realpath would resolve a shorter path than the one given.
  refuse_nul(text, context);
  std::string owned(text);
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(owned.c_str(), nullptr));
  if (!resolved) throw AppError::io_errno(std::filesystem::path(json_excerpt(context)), errno);
  return std::filesystem::path(resolved.get());
}

std::filesystem::path check_local_path(std::string_view text) {
  require_absolute(text);
  const std::string resolved = resolve_shown_path(text);
  std::filesystem::path canonical = canonical_path(resolved, resolved);
  struct stat info {};
  if (::stat(canonical.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw AppError::not_a_directory(canonical);
  }
  return canonical;
}

std::filesystem::path check_existing_path(std::string_view given) {
  require_absolute(given);
  const std::string resolved = resolve_shown_path(given);
  const std::string_view text = resolved;
  // For "/a/link/b/." the name is "b" and the parent "/a/link"; if that links to /x, the answer is
  // /x/b. For "/" the name comes out empty and is refused.
  std::string_view trimmed = trim_trailing_current(text);
  std::size_t slash = trimmed.rfind('/');
  std::string_view name = trimmed.substr(slash + 1);
  if (name.empty() || name == "..") throw AppError::path_without_name(std::string(text));
  std::string_view parent = trim_trailing_current(trimmed.substr(0, slash));
  // An item directly under the root, such as "/b", leaves an empty parent.
  if (parent.empty()) parent = "/";

  std::filesystem::path joined = canonical_path(parent, parent) / std::string(name);
  // The name did not pass through canonical_path, so its NUL check has to happen here, before
  // lstat.
  refuse_nul(name, joined.native());
  struct stat info {};
  if (::lstat(joined.c_str(), &info) != 0)
    throw AppError::io_errno(std::filesystem::path(json_excerpt(joined.native())), errno);
  return joined;
}

std::vector<std::filesystem::path> check_local_paths(const std::vector<std::string>& texts) {
  std::vector<std::filesystem::path> resolved;
  resolved.reserve(texts.size());
  for (const std::string& text : texts) resolved.push_back(check_existing_path(text));
  return resolved;
}

}  // namespace pel
