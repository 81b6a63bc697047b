#include "fs/local_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "util/app_error.h"

namespace pel {

namespace {

struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};

bool ends_with_component(std::string_view text, std::string_view component) {
  if (!text.ends_with(component)) return false;
  std::size_t before = text.size() - component.size();
  return before > 0 && text[before - 1] == '/';
}

// The text without trailing separators and trailing "." components; a root stays "/".
std::string_view trim_trailing_current(std::string_view text) {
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

// The system calls take NUL-terminated texts: a NUL inside would silently cut the path short.
void refuse_nul(std::string_view text, std::string_view context) {
  if (text.find('\0') != std::string_view::npos) {
    throw AppError::io_text(std::filesystem::path(context),
                            std::make_error_code(std::errc::invalid_argument),
                            "file name contained an unexpected NUL byte");
  }
}

}  // namespace

std::filesystem::path require_absolute(std::string_view text) {
  if (text.empty() || text.front() != '/') throw AppError::invalid_path(std::string(text));
  return std::filesystem::path(text);
}

std::filesystem::path canonical_path(std::string_view text, std::string_view context) {
  refuse_nul(text, context);
  std::string owned(text);
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(owned.c_str(), nullptr));
  if (!resolved) throw AppError::io_errno(std::filesystem::path(context), errno);
  return std::filesystem::path(resolved.get());
}

std::filesystem::path check_local_path(std::string_view text) {
  require_absolute(text);
  std::filesystem::path canonical = canonical_path(text, text);
  struct stat info {};
  if (::stat(canonical.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw AppError::not_a_directory(canonical);
  }
  return canonical;
}

std::filesystem::path check_existing_path(std::string_view text) {
  require_absolute(text);
  std::string_view trimmed = trim_trailing_current(text);
  std::size_t slash = trimmed.rfind('/');
  std::string_view name = trimmed.substr(slash + 1);
  if (name.empty() || name == "..") throw AppError::invalid_path(std::string(text));
  std::string_view parent = trim_trailing_current(trimmed.substr(0, slash));
  if (parent.empty()) parent = "/";

  std::filesystem::path joined = canonical_path(parent, parent) / std::string(name);
  refuse_nul(name, joined.native());
  struct stat info {};
  if (::lstat(joined.c_str(), &info) != 0) throw AppError::io_errno(joined, errno);
  return joined;
}

std::vector<std::filesystem::path> check_local_paths(const std::vector<std::string>& texts) {
  std::vector<std::filesystem::path> resolved;
  resolved.reserve(texts.size());
  for (const std::string& text : texts) resolved.push_back(check_existing_path(text));
  return resolved;
}

}  // namespace pel
