/*
 * Gives the home folder, and the ssh config path under a given home.
 */
#include "ssh/config/ssh_config.h"
#include "util/app_error.h"

namespace pel {

std::filesystem::path home_folder(const Places& places) {
  // The dereference below needs a value, so an unset home throws first.
  if (!places.home)
    throw AppError::other("home folder: neither HOME nor the password database names one");
  return *places.home;
}

std::filesystem::path ssh_config_path(const std::filesystem::path& home) {
  // Only joins names; the file may not exist.
  return home / ".ssh" / "config";
}

}  // namespace pel
