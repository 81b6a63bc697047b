#include "fs/app_data_dir.h"

#include <mutex>

#include "platform/paths.h"
#include "util/app_error.h"

namespace pel {

namespace {
std::mutex resolver_lock;
AppDataResolver& current_resolver() {
  static AppDataResolver resolver;
  return resolver;
}
}  // namespace

std::filesystem::path app_data_dir() {
  AppDataResolver resolver;
  {
    std::lock_guard lock(resolver_lock);
    resolver = current_resolver();
  }
  if (resolver) {
    try {
      return resolver();
    } catch (const std::exception& e) {
      throw AppError::other(std::string("app data folder: ") + e.what());
    }
  }
  auto data_home = platform::data_home_dir();
  if (!data_home) throw AppError::other("app data folder: unknown home folder");
  return *data_home / kAppIdentifier;
}

ScopedAppDataResolver::ScopedAppDataResolver(AppDataResolver resolver) {
  std::lock_guard lock(resolver_lock);
  previous_ = std::exchange(current_resolver(), std::move(resolver));
}

ScopedAppDataResolver::~ScopedAppDataResolver() {
  std::lock_guard lock(resolver_lock);
  current_resolver() = std::move(previous_);
}

void ensure_dir(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return;
  std::filesystem::create_directories(folder, error);
  if (error) throw AppError::io(folder, error);
  // create_directories reports success when a file stands at the path's end.
  if (!std::filesystem::is_directory(folder, error)) {
    throw AppError::io(folder, std::make_error_code(std::errc::file_exists));
  }
}

}  // namespace pel
