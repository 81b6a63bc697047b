/*
 * Finds the local home folder, or throws, and the local user name, taking USERNAME before USER and
 * "root" when neither is set.
 */
#include "ssh/session/config_standin.h"

#include <cstdlib>

#include "platform/paths.h"
#include "util/app_error.h"

namespace pel {

std::filesystem::path home_folder() {
  auto home = platform::home_dir();
  if (!home) throw AppError::other("home folder: unknown");
  return *home;
}

std::string user_name() {
  for (const char* name : {"USERNAME", "USER"}) {
    if (const char* value = std::getenv(name)) return value;
  }
  return "root";
}

}  // namespace pel
