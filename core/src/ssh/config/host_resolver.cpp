// resolve_host_config: which blocks apply to an alias and what their options add up to. The
// first value read for a keyword wins; IdentityFile accumulates. resolve_all_hosts tries each
// alias only against the blocks that can apply to it (BlockIndex), whatever their patterns, so
// that a file of many thousands of hosts costs time in proportion to its size, not to its size
// squared.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "fs/name_rules.h"
#include "platform/name_resolution.h"
#include "ssh/config/config_text.h"
#include "ssh/config/ssh_config.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel {

namespace {

std::atomic<std::uint64_t> blocks_tried{0};

bool block_applies(const ConfigBlocks::Block& block, std::string_view alias) {
  if (block.global) return true;
  bool matched = false;
  for (const auto pattern : block.patterns) {
    if (!pattern.empty() && pattern.front() == '!') {
      if (host_pattern_matches(pattern.substr(1), alias)) return false;
    } else if (host_pattern_matches(pattern, alias)) {
      matched = true;
    }
  }
  return matched;
}

// Which blocks can apply to an alias, found without trying every block. A Host block applies
// only when one of its positive patterns matches, and a pattern matches only a text that holds
// its literal parts: the text is the pattern itself when it has no wildcard; otherwise the text
// starts with the part before the first wildcard, ends with the part after the last, and holds
// each part between. The matcher compares code points, folding ASCII letters alone, and takes
// a byte that is not UTF-8 for itself: so a text it matches holds those parts as bytes too,
// letters folded. Each positive pattern is filed under one of its parts (the longest, at most
// kKeyBytes of it), as a hash: an alias meets the blocks filed under what it is, starts with,
// ends with or holds, a superset of those that apply, which block_applies then picks from (a
// hash that two texts share only adds a block to try). A block with a pattern of no literal part
// (`*`, `?*`) is tried for every alias, as the global block is. The blocks are kept in file
// order, so the first value read still wins.
class BlockIndex {
 public:
  explicit BlockIndex(const ConfigBlocks& blocks) {
    // Most blocks file one pattern: room for them at once, not grown by copies.
    filed_.reserve(blocks.size());
    for (std::size_t position = 0; position < blocks.size(); ++position) {
      const auto block = blocks[position];
      if (block.global) {
        scanned_.push_back(position);
        continue;
      }
      std::vector<Key> keys;
      bool anywhere = false;
      for (const auto pattern : block.patterns) {
        if (!pattern.empty() && pattern.front() == '!') continue;
        auto key = key_of(pattern);
        if (!key) {
          anywhere = true;
          break;
        }
        keys.push_back(*key);
      }
      if (anywhere) {
        scanned_.push_back(position);
        continue;
      }
      for (const auto& key : keys) {
        if (key.anchor != Anchor::whole) lengths_[key.anchor] |= std::uint64_t{1} << (key.size - 1);
        filed_.push_back(
            Filed{static_cast<std::uint32_t>(key.hash), static_cast<std::uint32_t>(position)});
      }
    }
    std::sort(filed_.begin(), filed_.end());
    filed_.erase(std::unique(filed_.begin(), filed_.end()), filed_.end());
    filed_.shrink_to_fit();
  }

  // The positions of the blocks that can apply to `alias`, ascending.
  void candidates(std::string_view alias, std::vector<std::size_t>& out) const {
    found_.clear();
    const auto size = alias.size();
    file_hits(hash_step(seed(Anchor::whole), alias));
    if (lengths_[Anchor::start] != 0) {
      std::uint64_t hash = seed(Anchor::start);
      for (std::size_t i = 0; i < size && i < kKeyBytes; ++i) {
        hash = hash_step(hash, alias.substr(i, 1));
        if (lengths_[Anchor::start] >> i & 1) file_hits(hash);
      }
    }
    if (lengths_[Anchor::end] != 0) {
      std::uint64_t hash = seed(Anchor::end);
      for (std::size_t i = 0; i < size && i < kKeyBytes; ++i) {
        hash = hash_step(hash, alias.substr(size - 1 - i, 1));
        if (lengths_[Anchor::end] >> i & 1) file_hits(hash);
      }
    }
    if (const auto inside = lengths_[Anchor::inside]; inside != 0) {
      const auto longest = static_cast<std::size_t>(64 - __builtin_clzll(inside));
      for (std::size_t from = 0; from < size; ++from) {
        std::uint64_t hash = seed(Anchor::inside);
        for (std::size_t i = 0; from + i < size && i < longest; ++i) {
          hash = hash_step(hash, alias.substr(from + i, 1));
          if (inside >> i & 1) file_hits(hash);
        }
      }
    }
    std::sort(found_.begin(), found_.end());
    found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
    out.clear();
    std::merge(scanned_.begin(), scanned_.end(), found_.begin(), found_.end(),
               std::back_inserter(out));
  }

 private:
  static constexpr std::size_t kKeyBytes = 64;
  enum Anchor : std::uint8_t { whole, start, end, inside };
  struct Key {
    Anchor anchor;
    std::size_t size;
    std::uint64_t hash;
  };

  static std::uint64_t seed(Anchor anchor) {
    return 14695981039346656037ull ^ (std::uint64_t{anchor} * 0x9E3779B97F4A7C15ull);
  }
  // FNV-1a over the bytes, ASCII letters folded as the matcher folds them.
  static std::uint64_t hash_step(std::uint64_t hash, std::string_view bytes) {
    for (char c : bytes) {
      hash ^= static_cast<unsigned char>(ascii_lower(c));
      hash *= 1099511628211ull;
    }
    return hash;
  }
  static std::uint64_t hash_backwards(std::uint64_t hash, std::string_view bytes) {
    for (auto c = bytes.rbegin(); c != bytes.rend(); ++c)
      hash = hash_step(hash, std::string_view(&*c, 1));
    return hash;
  }

  // The part a pattern is filed under; nothing for a pattern of wildcards alone.
  static std::optional<Key> key_of(std::string_view pattern) {
    const auto first = pattern.find_first_of("*?");
    if (first == std::string_view::npos)
      return Key{Anchor::whole, pattern.size(), hash_step(seed(Anchor::whole), pattern)};
    std::optional<Key> best;
    const auto consider = [&best](Anchor anchor, std::string_view part) {
      if (part.empty()) return;
      if (part.size() > kKeyBytes)
        part = anchor == Anchor::end ? part.substr(part.size() - kKeyBytes)
                                     : part.substr(0, kKeyBytes);
      if (best && best->size >= part.size()) return;
      const auto hash = anchor == Anchor::end ? hash_backwards(seed(anchor), part)
                                              : hash_step(seed(anchor), part);
      best = Key{anchor, part.size(), hash};
    };
    const auto last = pattern.find_last_of("*?");
    consider(Anchor::start, pattern.substr(0, first));
    consider(Anchor::end, pattern.substr(last + 1));
    for (std::size_t at = first; at < last;) {
      const auto part_end = pattern.find_first_of("*?", at + 1);
      consider(Anchor::inside, pattern.substr(at + 1, part_end - at - 1));
      at = part_end;
    }
    return best;
  }

  void file_hits(std::uint64_t hash) const {
    const Filed least{static_cast<std::uint32_t>(hash), 0};
    auto at = std::lower_bound(filed_.begin(), filed_.end(), least);
    for (; at != filed_.end() && at->hash == least.hash; ++at) found_.push_back(at->block);
  }

  // A part's hash cut to 32 bits, so that an index of millions of blocks stays small: two parts
  // share one at a rate of one block in millions tried.
  struct Filed {
    std::uint32_t hash;
    std::uint32_t block;
    auto operator<=>(const Filed&) const = default;
  };
  std::vector<std::size_t> scanned_;
  // Sorted.
  std::vector<Filed> filed_;
  // For each anchor but whole: which part lengths are filed, a bit each from 1 byte.
  std::uint64_t lengths_[4] = {};
  mutable std::vector<std::size_t> found_;
};

std::string join_arguments(const ConfigArguments& arguments) {
  std::string value;
  bool first = true;
  for (const auto argument : arguments) {
    if (!first) value += ' ';
    value += argument;
    first = false;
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
  return BadPort{std::string(option.file), option.line, std::move(value)};
}

std::string MissingValue::text() const {
  const char* what = open_quote ? ": a quote left open"
                     : empty    ? ": an empty argument"
                                : ": no argument";
  return file + ":" + std::to_string(line) + what + " after keyword " + debug_name(keyword);
}

AppError MissingValue::refusal() const {
  return AppError::refused(text())
      .because(ErrorCause::missingValue)
      .about(file)
      .at_line(line)
      .quoting("keyword", keyword);
}

std::optional<MissingValue> missing_value_of(const ConfigOption& option) {
  const auto missing = [&option](bool empty) {
    return MissingValue{std::string(option.file), option.line, std::string(option.keyword), empty,
                        option.open_quote};
  };
  if (option.arguments.empty()) return missing(false);
  // Taken as written, an empty HostName would be dialled as ":22", an empty User sent to the
  // server as a name, an empty IdentityFile read as a key; ssh stops at any of these (a Port is
  // refused as naming no port, and a ProxyCommand may be empty).
  const auto keyword = option.keyword;
  const bool needs_text = keyword == "hostname" || keyword == "user" || keyword == "identityfile" ||
                          keyword == "identitiesonly" || keyword == "proxyjump" ||
                          keyword == "serveraliveinterval" || keyword == "serveralivecountmax";
  if (needs_text && option.arguments.front().empty()) return missing(true);
  return std::nullopt;
}

void refuse_config_faults(const HostConfig& settings) {
  if (settings.missing_value) throw settings.missing_value->refusal();
  if (settings.bad_port) throw settings.bad_port->refusal();
}

namespace {

// The settings the applying blocks add up to, `applying` holding them in file order.
HostConfig settings_of(const std::vector<ConfigBlocks::Block>& applying, std::string_view alias,
                       const std::filesystem::path& home, std::string_view local_user) {
  std::map<std::string, std::string, std::less<>> first_values;
  std::vector<std::string> raw_identity_files;
  std::optional<ConfigOption> port_option;
  std::optional<MissingValue> missing;
  for (const auto& block : applying) {
    for (const auto& option : block.options) {
      if (!missing) missing = missing_value_of(option);
      if (option.arguments.empty()) {
        // An empty Port stops ssh: no later Port, and not 22, stands in for it.
        if (option.keyword == "port" && !port_option) port_option = option;
        continue;
      }
      if (option.keyword == "identityfile") {
        raw_identity_files.emplace_back(option.arguments.front());
      } else {
        if (option.keyword == "port" && !port_option) port_option = option;
        if (first_values.find(option.keyword) == first_values.end())
          first_values.emplace(option.keyword, join_arguments(option.arguments));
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
  if (port_option && port_option->arguments.empty()) {
    config.port = 0;
  } else if (port_option) {
    // Never port 22 in place of a value that names no port: that would reach, and record a
    // host key for, a server the user did not name.
    std::string value = join_arguments(port_option->arguments);
    if (auto port = read_port_value(value)) {
      config.port = *port;
    } else {
      config.port = 0;
      config.bad_port =
          BadPort{std::string(port_option->file), port_option->line, std::move(value)};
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

HostConfig resolve_host_config(const ConfigBlocks& blocks, std::string_view alias,
                               const std::filesystem::path& home, std::string_view local_user) {
  std::vector<ConfigBlocks::Block> applying;
  for (std::size_t position = 0; position < blocks.size(); ++position) {
    auto block = blocks[position];
    if (block_applies(block, alias)) applying.push_back(block);
  }
  return settings_of(applying, alias, home, local_user);
}

std::vector<HostConfig> resolve_all_hosts(const ParsedSshConfig& config,
                                          const std::filesystem::path& home,
                                          std::string_view local_user) {
  std::vector<HostConfig> hosts;
  if (config.aliases.empty()) return hosts;
  const BlockIndex index(config.blocks);
  hosts.reserve(config.aliases.size());
  std::vector<std::size_t> candidates;
  std::vector<ConfigBlocks::Block> applying;
  for (const auto& alias : config.aliases) {
    index.candidates(alias, candidates);
    blocks_tried += candidates.size();
    applying.clear();
    for (auto position : candidates) {
      auto block = config.blocks[position];
      if (block_applies(block, alias)) applying.push_back(block);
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
