#include "ssh/session/host_settings.h"

#include <fstream>
#include <sstream>

namespace pel {

// Temporary reader of the few keywords the connection tests use; exact Host names only.
HostConfig settings_for_alias(const std::string& alias, const std::filesystem::path& home,
                              const std::string& local_user) {
  (void)local_user;
  HostConfig settings;
  settings.alias = alias;
  settings.hostname = alias;
  std::ifstream file(home / ".ssh" / "config");
  std::string line;
  bool applies = true;
  bool have_hostname = false, have_port = false, have_user = false, have_interval = false,
       have_count = false;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string keyword, value;
    if (!(words >> keyword)) continue;
    std::getline(words >> std::ws, value);
    for (auto& c : keyword) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (keyword == "host") {
      applies = false;
      std::istringstream names(value);
      std::string name;
      while (names >> name) applies = applies || name == alias || name == "*";
      continue;
    }
    if (!applies) continue;
    if (keyword == "hostname" && !have_hostname) {
      settings.hostname = value, have_hostname = true;
    } else if (keyword == "port" && !have_port) {
      settings.port = static_cast<std::uint16_t>(std::stoul(value)), have_port = true;
    } else if (keyword == "user" && !have_user) {
      settings.user = value, have_user = true;
    } else if (keyword == "identityfile") {
      settings.identity_files.push_back(value);
    } else if (keyword == "proxyjump" && !settings.proxy_jump && value != "none") {
      settings.proxy_jump = value;
    } else if (keyword == "proxycommand" && !settings.proxy_command && value != "none") {
      settings.proxy_command = value;
    } else if (keyword == "serveraliveinterval" && !have_interval) {
      settings.server_alive_interval = std::stoull(value), have_interval = true;
    } else if (keyword == "serveralivecountmax" && !have_count) {
      settings.server_alive_count_max = static_cast<std::uint32_t>(std::stoul(value)), have_count = true;
    }
  }
  return settings;
}

}  // namespace pel
