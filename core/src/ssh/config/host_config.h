// The parsed form of the user's OpenSSH client configuration and the effective settings of one
// host alias. Produced by the configuration reader; consumed by connecting, the host list, the
// key list and anything else that needs to know where an alias points.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/json_write.h"

namespace pel {

// One keyword line: keyword lower-cased (ASCII letters only), arguments as tokenised.
struct ConfigOption {
  std::string keyword;
  std::vector<std::string> arguments;
};

struct GlobalScope {};
// The arguments of the Host line exactly as written, negated and wildcard patterns included.
struct HostScope {
  std::vector<std::string> patterns;
};
// A Match line opens a block that never applies.
struct MatchScope {};
using BlockScope = std::variant<GlobalScope, HostScope, MatchScope>;

struct ConfigBlock {
  BlockScope scope;
  std::vector<ConfigOption> options;
};

struct ParsedSshConfig {
  // Always starts with one Global block; every file's blocks in reading order.
  std::vector<ConfigBlock> blocks;
  // Concrete aliases of the Host lines, first appearance first, no exact duplicates.
  std::vector<std::string> aliases;
  std::vector<std::string> warnings;
  // Every file read through an Include line, once each, in order of first reading.
  std::vector<std::filesystem::path> included_files;
};

struct HostConfig {
  std::string alias;
  std::string hostname;
  std::uint16_t port = 22;
  // The first Port value as written, for callers that must refuse one out of range.
  std::optional<std::string> port_text;
  std::optional<std::string> user;
  std::vector<std::string> identity_files;
  bool identities_only = false;
  std::optional<std::string> proxy_jump;
  std::optional<std::string> proxy_command;
  std::optional<std::uint64_t> server_alive_interval;
  std::optional<std::uint32_t> server_alive_count_max;

  // Keys alias, hostname, port, user, identityFiles, identitiesOnly, proxyJump, proxyCommand,
  // serverAliveInterval, serverAliveCountMax, in that order; absent values are null.
  ojson to_json() const;
};

}  // namespace pel
