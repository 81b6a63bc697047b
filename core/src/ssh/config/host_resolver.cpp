// resolve_host_config: which blocks apply to an alias and what their options add up to. The
// first value read for a keyword wins; IdentityFile accumulates.
#include <algorithm>
#include <map>

#include "ssh/config/config_text.h"
#include "ssh/config/ssh_config.h"
#include "util/app_error.h"

namespace pel {

namespace {

bool block_applies(const BlockScope& scope, std::string_view alias) {
  if (std::holds_alternative<GlobalScope>(scope)) return true;
  if (std::holds_alternative<MatchScope>(scope)) return false;
  const auto& patterns = std::get<HostScope>(scope).patterns;
  bool matched = false;
  for (const auto& pattern : patterns) {
    if (!pattern.empty() && pattern.front() == '!') {
      if (host_pattern_matches(std::string_view(pattern).substr(1), alias)) return false;
    } else if (host_pattern_matches(pattern, alias)) {
      matched = true;
    }
  }
  return matched;
}

std::string join_arguments(const std::vector<std::string>& arguments) {
  std::string value;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) value += ' ';
    value += arguments[i];
  }
  return value;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::optional<std::string> unless_none(std::optional<std::string> value) {
  if (value && equals_ignoring_ascii_case(*value, "none")) return std::nullopt;
  return value;
}

}  // namespace

HostConfig resolve_host_config(const std::vector<ConfigBlock>& blocks, std::string_view alias,
                               const std::filesystem::path& home, std::string_view local_user) {
  std::map<std::string, std::string, std::less<>> first_values;
  std::vector<std::string> raw_identity_files;
  for (const auto& block : blocks) {
    if (!block_applies(block.scope, alias)) continue;
    for (const auto& option : block.options) {
      if (option.arguments.empty()) continue;
      if (option.keyword == "identityfile") {
        raw_identity_files.push_back(option.arguments.front());
      } else {
        first_values.try_emplace(option.keyword, join_arguments(option.arguments));
      }
    }
  }
  auto value_of = [&](std::string_view keyword) -> std::optional<std::string> {
    auto found = first_values.find(keyword);
    if (found == first_values.end()) return std::nullopt;
    return found->second;
  };

  HostConfig config;
  config.alias = std::string(alias);
  if (auto hostname = value_of("hostname")) {
    config.hostname = config_text::replace_all(*hostname, "%h", alias);
  } else {
    config.hostname = std::string(alias);
  }
  config.user = value_of("user");
  config.port_text = value_of("port");
  if (config.port_text)
    config.port = config_text::parse_plus_decimal<std::uint16_t>(*config.port_text).value_or(22);
  if (auto only = value_of("identitiesonly"))
    config.identities_only = equals_ignoring_ascii_case(*only, "yes");
  config.proxy_jump = unless_none(value_of("proxyjump"));
  config.proxy_command = unless_none(value_of("proxycommand"));
  if (auto interval = value_of("serveraliveinterval")) {
    config.server_alive_interval = config_text::parse_plus_decimal<std::uint64_t>(*interval);
  }
  if (auto count = value_of("serveralivecountmax")) {
    config.server_alive_count_max = config_text::parse_plus_decimal<std::uint32_t>(*count);
  }

  const std::string home_text = path_text(home);
  const std::string token_user = config.user ? *config.user : std::string(local_user);
  for (const auto& raw : raw_identity_files) {
    std::string path = config_text::replace_all(raw, "%d", home_text);
    path = config_text::replace_all(std::move(path), "%h", config.hostname);
    path = config_text::replace_all(std::move(path), "%r", token_user);
    path = config_text::replace_all(std::move(path), "%u", local_user);
    path = config_text::replace_all(std::move(path), "%%", "%");
    path = expand_tilde(path, home_text);
    auto& kept = config.identity_files;
    if (std::find(kept.begin(), kept.end(), path) == kept.end()) kept.push_back(std::move(path));
  }
  return config;
}

std::vector<HostConfig> resolve_all_hosts(const ParsedSshConfig& config,
                                          const std::filesystem::path& home,
                                          std::string_view local_user) {
  std::vector<HostConfig> hosts;
  hosts.reserve(config.aliases.size());
  for (const auto& alias : config.aliases) {
    hosts.push_back(resolve_host_config(config.blocks, alias, home, local_user));
  }
  return hosts;
}

ojson HostConfig::to_json() const {
  auto optional_value = [](const auto& value) { return value ? ojson(*value) : ojson(nullptr); };
  ojson out;
  out["alias"] = alias;
  out["hostname"] = hostname;
  out["port"] = port;
  out["user"] = optional_value(user);
  out["identityFiles"] = identity_files;
  out["identitiesOnly"] = identities_only;
  out["proxyJump"] = optional_value(proxy_jump);
  out["proxyCommand"] = optional_value(proxy_command);
  out["serverAliveInterval"] = optional_value(server_alive_interval);
  out["serverAliveCountMax"] = optional_value(server_alive_count_max);
  return out;
}

}  // namespace pel
