// resolve_host_config: which blocks apply to an alias and what their options add up to. The
// first value read for a keyword wins; IdentityFile accumulates. resolve_all_hosts tries each
// alias only against the blocks that can apply to it (BlockIndex), so that a file of many
// thousands of hosts costs time in proportion to its size, not to its size squared.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <unordered_map>

#include "fs/name_rules.h"
#include "platform/name_resolution.h"
#include "ssh/config/config_text.h"
#include "ssh/config/ssh_config.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel {

namespace {

std::atomic<std::uint64_t> blocks_tried{0};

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

bool is_literal_pattern(std::string_view pattern) {
  return pattern.find_first_of("*?") == std::string_view::npos;
}

// The key a literal pattern and an alias share when host_pattern_matches takes one for the
// other: ASCII letters lower-cased, every other byte as it is (it compares code points, and
// letters are the only ones it folds).
std::string literal_key(std::string_view text) {
  std::string key(text);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return key;
}

// Which blocks can apply to an alias. A Host block applies only when one of its positive patterns
// matches; when every positive pattern is literal, that means the alias equals one of them, so
// the block is filed under each and only an alias with that key meets it. Every other block that
// can apply at all (Global, and a Host block with a positive wildcard) is tried for every alias.
// A block of negated patterns alone and a Match block never apply and are left out.
class BlockIndex {
 public:
  explicit BlockIndex(const std::vector<ConfigBlock>& blocks) {
    for (std::size_t position = 0; position < blocks.size(); ++position) {
      const auto& scope = blocks[position].scope;
      if (std::holds_alternative<GlobalScope>(scope)) {
        scanned_.push_back(position);
        continue;
      }
      if (!std::holds_alternative<HostScope>(scope)) continue;
      std::vector<std::string_view> literals;
      bool wildcard = false;
      for (const auto& pattern : std::get<HostScope>(scope).patterns) {
        if (!pattern.empty() && pattern.front() == '!') continue;
        if (is_literal_pattern(pattern)) {
          literals.push_back(pattern);
        } else {
          wildcard = true;
        }
      }
      if (wildcard) {
        scanned_.push_back(position);
        continue;
      }
      for (auto literal : literals) {
        auto& filed = by_literal_[literal_key(literal)];
        // "Host web WEB" files the block once.
        if (filed.empty() || filed.back() != position) filed.push_back(position);
      }
    }
  }

  // The positions of the blocks that can apply to `alias`, ascending: a superset of those that
  // do, which block_applies then picks from.
  void candidates(std::string_view alias, std::vector<std::size_t>& out) const {
    out.clear();
    auto filed = by_literal_.find(literal_key(alias));
    if (filed == by_literal_.end()) {
      out = scanned_;
      return;
    }
    std::merge(scanned_.begin(), scanned_.end(), filed->second.begin(), filed->second.end(),
               std::back_inserter(out));
  }

 private:
  std::vector<std::size_t> scanned_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_literal_;
};

std::string join_arguments(const std::vector<std::string>& arguments) {
  std::string value;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) value += ' ';
    value += arguments[i];
  }
  return value;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::optional<std::string> unless_none(std::optional<std::string> value) {
  if (value && equals_ignoring_ascii_case(*value, "none")) return std::nullopt;
  return value;
}

bool is_ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// OpenSSH's strtonum over 1..65535: blanks, one sign, then decimal digits to the end.
std::optional<std::uint16_t> decimal_port(std::string_view text) {
  while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative || value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string BadPort::text() const {
  return file + ":" + std::to_string(line) + ": Port " + debug_name(value) +
         " is not a port number from 1 to 65535 or a TCP service name";
}

AppError BadPort::refusal() const {
  return AppError::refused(text())
      .because(ErrorCause::badPort)
      .about(file)
      .at_line(line)
      .quoting("value", value);
}

std::optional<std::uint16_t> read_port_value(std::string_view value) {
  if (auto number = decimal_port(value)) return number;
  auto service = platform::tcp_service_port(std::string(value));
  if (service && *service != 0) return service;
  return std::nullopt;
}

std::optional<BadPort> bad_port_of(const ConfigOption& option) {
  if (option.keyword != "port" || option.arguments.empty()) return std::nullopt;
  std::string value = join_arguments(option.arguments);
  if (read_port_value(value)) return std::nullopt;
  return BadPort{option.file, option.line, std::move(value)};
}

std::string MissingValue::text() const {
  return file + ":" + std::to_string(line) + (empty ? ": an empty argument" : ": no argument") +
         " after keyword " + debug_name(keyword);
}

AppError MissingValue::refusal() const {
  return AppError::refused(text())
      .because(ErrorCause::missingValue)
      .about(file)
      .at_line(line)
      .quoting("keyword", keyword);
}

std::optional<MissingValue> missing_value_of(const ConfigOption& option) {
  if (option.arguments.empty()) return MissingValue{option.file, option.line, option.keyword};
  // Taken as written, an empty HostName would be dialled as ":22" and an empty User sent to
  // the server as a name; ssh stops at either, however the emptiness is spelt.
  const bool needs_text = option.keyword == "hostname" || option.keyword == "user";
  if (!needs_text) return std::nullopt;
  const auto& theirs = option.ssh_arguments;
  if (theirs && theirs->empty()) return MissingValue{option.file, option.line, option.keyword};
  if (option.arguments.front().empty() || (theirs && theirs->front().empty()))
    return MissingValue{option.file, option.line, option.keyword, true};
  return std::nullopt;
}

void refuse_config_faults(const HostConfig& settings) {
  if (settings.missing_value) throw settings.missing_value->refusal();
  if (settings.bad_port) throw settings.bad_port->refusal();
}

namespace {

// The settings the applying blocks add up to, `applying` holding them in file order.
HostConfig settings_of(const std::vector<const ConfigBlock*>& applying, std::string_view alias,
                       const std::filesystem::path& home, std::string_view local_user) {
  std::map<std::string, std::string, std::less<>> first_values;
  std::vector<std::string> raw_identity_files;
  const ConfigOption* port_option = nullptr;
  std::optional<MissingValue> missing;
  for (const ConfigBlock* block : applying) {
    for (const auto& option : block->options) {
      if (!missing) missing = missing_value_of(option);
      if (option.arguments.empty()) {
        // An empty Port stops ssh: no later Port, and not 22, stands in for it.
        if (option.keyword == "port" && port_option == nullptr) port_option = &option;
        continue;
      }
      if (option.keyword == "identityfile") {
        raw_identity_files.push_back(option.arguments.front());
      } else {
        if (option.keyword == "port" && port_option == nullptr) port_option = &option;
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
  config.missing_value = std::move(missing);
  if (port_option != nullptr && port_option->arguments.empty()) {
    config.port = 0;
  } else if (port_option != nullptr) {
    // Never port 22 in place of a value that names no port: that would reach, and record a
    // host key for, a server the user did not name.
    std::string value = join_arguments(port_option->arguments);
    if (auto port = read_port_value(value)) {
      config.port = *port;
    } else {
      config.port = 0;
      config.bad_port = BadPort{port_option->file, port_option->line, std::move(value)};
    }
  }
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

}  // namespace

HostConfig resolve_host_config(const std::vector<ConfigBlock>& blocks, std::string_view alias,
                               const std::filesystem::path& home, std::string_view local_user) {
  std::vector<const ConfigBlock*> applying;
  for (const auto& block : blocks) {
    if (block_applies(block.scope, alias)) applying.push_back(&block);
  }
  return settings_of(applying, alias, home, local_user);
}

std::vector<HostConfig> resolve_all_hosts(const ParsedSshConfig& config,
                                          const std::filesystem::path& home,
                                          std::string_view local_user) {
  const BlockIndex index(config.blocks);
  std::vector<HostConfig> hosts;
  hosts.reserve(config.aliases.size());
  std::vector<std::size_t> candidates;
  std::vector<const ConfigBlock*> applying;
  for (const auto& alias : config.aliases) {
    index.candidates(alias, candidates);
    blocks_tried += candidates.size();
    applying.clear();
    for (auto position : candidates) {
      const auto& block = config.blocks[position];
      if (block_applies(block.scope, alias)) applying.push_back(&block);
    }
    hosts.push_back(settings_of(applying, alias, home, local_user));
  }
  return hosts;
}

std::uint64_t config_blocks_tried() {
  return blocks_tried.load();
}

ojson HostConfig::to_json() const {
  auto optional_value = [](const auto& value) { return value ? ojson(*value) : ojson(nullptr); };
  ojson out = ojson::object();
  // Room for every member at once: growing would copy the members made so far (their names are
  // const), once per host of a long list.
  out.get_ref<ojson::object_t&>().reserve(10);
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
