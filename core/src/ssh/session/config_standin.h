// Temporary: the alias settings a connection needs, until the OpenSSH configuration reader
// lands. Only `settings_for_alias` is used by the connection code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pel {

struct HostConfig {
  std::string alias;
  std::string hostname;
  std::uint16_t port = 22;
  std::optional<std::string> user;
  std::vector<std::string> identity_files;
  bool identities_only = false;
  std::optional<std::string> proxy_jump;
  std::optional<std::string> proxy_command;
  std::optional<std::uint64_t> server_alive_interval;
  std::optional<std::uint32_t> server_alive_count_max;
};

std::filesystem::path home_folder();
std::string user_name();

}  // namespace pel
