/*
 * Finds programs by probing a fixed place first and PATH second; every probe goes through
 * exists_at, and the first hit wins. Each call looks at the disk again.
 */
#include "wt/executables.h"

#include "platform/windows_places.h"
#include "util/app_error.h"

namespace pel::wt {

namespace {

// Only asks whether something is there. A relative candidate is never probed: it would be
// taken against the working folder.
bool exists_at(const std::filesystem::path& path) {
  std::error_code error;
  // The absolute check comes first, so a relative path is refused without touching the disk; a
  // probe that fails with an error counts as not there.
  return path.is_absolute() && std::filesystem::exists(path, error);
}

}  // namespace

std::optional<std::filesystem::path> search_path(std::string_view file_name) {
  auto folders = platform::program_search_folders();
  if (!folders) return std::nullopt;
  for (const auto& folder : *folders) {
    // An empty PATH entry joined with ssh.exe gives just ssh.exe, a relative path, which exists_at
    // turns down.
    auto candidate = folder / file_name;
    if (exists_at(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_wt_exe(const std::filesystem::path& local_app_data) {
  auto packaged = local_app_data / "Microsoft" / "WindowsApps" / "wt.exe";
  if (exists_at(packaged)) return packaged;
  return search_path("wt.exe");
}

std::filesystem::path require_wt_exe(const std::filesystem::path& local_app_data) {
  auto found = find_wt_exe(local_app_data);
  if (!found) {
    throw AppError::other(
        "wt.exe was not found: install Windows Terminal from the Microsoft Store");
  }
  return std::move(*found);
}

std::optional<std::filesystem::path> find_ssh_exe() {
  auto system = platform::system_root_dir() / "System32" / "OpenSSH" / "ssh.exe";
  if (exists_at(system)) return system;
  return search_path("ssh.exe");
}

}  // namespace pel::wt
