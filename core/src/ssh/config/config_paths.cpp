#include <glib.h>

#include <cstdlib>

#include "platform/paths.h"
#include "ssh/config/ssh_config.h"
#include "util/app_error.h"

namespace pel {

std::filesystem::path home_folder() {
  auto home = platform::home_dir();
  if (!home) throw AppError::other("home folder: neither HOME nor the password database names one");
  return *home;
}

std::string user_name() {
  for (const char* name : {"USERNAME", "USER"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && g_utf8_validate(value, -1, nullptr)) return value;
  }
  return "root";
}

std::filesystem::path ssh_config_path(const std::filesystem::path& home) {
  return home / ".ssh" / "config";
}

}  // namespace pel
