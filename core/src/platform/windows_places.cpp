/*
 * Reads the system folder and the search path from the environment at each call, and splits the
 * path list by the platform's rule. Both splitters are built on either platform and depend on
 * their text alone.
 */
#include "platform/windows_places.h"

#include <cstdlib>

#include "util/text_checks.h"

namespace pel::platform {

std::filesystem::path system_root_dir() {
  const char* value = std::getenv("SystemRoot");
  if (value == nullptr || !is_valid_utf8(value)) return std::filesystem::path("C:\\Windows");
  return std::filesystem::path(value);
}

std::optional<std::vector<std::filesystem::path>> program_search_folders() {
  const char* value = std::getenv("PATH");
  if (value == nullptr) return std::nullopt;
#ifdef _WIN32
  auto parts = split_windows_path_list(value);
#else
  auto parts = split_posix_path_list(value);
#endif
  return std::vector<std::filesystem::path>(parts.begin(), parts.end());
}

std::vector<std::string> split_windows_path_list(std::string_view text) {
  // Starting with one part gives one part more than there are separators: empty text is one empty
  // part, and C:\a;"D:\b;c"; gives C:\a, D:\b;c and an empty part.
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// Quotes are ordinary characters here, so a colon always splits: /bin::/usr/bin has an empty
// middle part.
std::vector<std::string> split_posix_path_list(std::string_view text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == ':') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

}  // namespace pel::platform
