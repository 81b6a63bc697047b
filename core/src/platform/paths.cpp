/*
 * Collects the user's folders, name and agent sockets into one Places value. Each variable is
 * checked before it counts: the folder variables must begin with a slash, the agent sockets must
 * not be empty. The home folder is found first, because the default data folder is derived from it
 * and stays unset without it.
 */
#include "platform/paths.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace pel::platform {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  // sysconf gives -1 when there is no fixed limit; 16384 bytes are used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // The call gives 0 with found null when the user has no entry, so both are tested. pw_dir points
  // into buffer, so the path is built before the buffer goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::string user_name() {
  for (const char* name : {"USERNAME", "USER"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && g_utf8_validate(value, -1, nullptr)) return value;
  }
  return "root";
}

}  // namespace

Places places_from_environment() {
  Places places;
  places.home = home_dir();
  places.data_home = absolute_env("XDG_DATA_HOME");
  if (!places.data_home && places.home) places.data_home = *places.home / ".local" / "share";
  places.local_app_data = absolute_env("LOCALAPPDATA");
  places.local_user = user_name();
  places.agents = {non_empty_env("SSH_AUTH_SOCK"), non_empty_env("PELLMORA_PAGEANT_SOCK")};
  return places;
}

}  // namespace pel::platform
