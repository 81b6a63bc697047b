/*
 * Looks up both names of an item kind in one table indexed by the enum's value, and decides which
 * item names are allowed. check_item_name is the common gate: it sends configuration names through
 * a test of the whole path and then of its components, leaves key names to the ssh key rules, and
 * compares the name of a single-item kind with the table. Nothing here touches a file or keeps
 * state.
 */
#include "sync/item_kind.h"

#include <algorithm>
#include <vector>

#include "ssh/keys/key_file_rules.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel {

namespace {

struct KindNames {
  std::string_view interface_name;
  std::string_view wire_name;
  // The one name an item of a single-item kind has; empty for the kinds with many items.
  std::string_view only_item;
};

// The rows stand in the order of ItemKind, because names_of indexes by the enum's value without a
// check. The wire names go into item ids and policy keys, so changing one would detach items
// already stored under it.
constexpr std::array<KindNames, 6> kKindNames = {{
    {"sshConfig", "ssh_config", ""},
    {"sshKey", "ssh_key", ""},
    {"knownHosts", "known_hosts", "known_hosts"},
    {"hostMeta", "host_meta", "hosts"},
    {"appSettings", "app_settings", "terminal"},
    {"snippets", "snippets", "snippets"},
}};

const KindNames& names_of(ItemKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

// The total is tighter than the other two limits together: four components of 100 bytes would pass
// them, but not the 200 bytes allowed for the whole path.
constexpr std::size_t kMaxConfigNameBytes = 200;
constexpr std::size_t kMaxConfigComponents = 4;
constexpr std::size_t kMaxComponentBytes = 100;

// Names the file system of the Windows build gives to devices, whatever the extension.
constexpr std::string_view kDeviceStems[] = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

// Files in ~/.ssh that OpenSSH gives a meaning of their own.
constexpr std::string_view kReservedTopNames[] = {
    "config",          "known_hosts",      "known_hosts2", "known_hosts.old",
    "authorized_keys", "authorized_keys2", "environment",  "rc"};

// The atomic writer's temporaries carry this infix; one must never be taken for a user's file.
constexpr std::string_view kTemporaryInfix = ".pel-tmp-";

template <std::size_t N>
bool is_one_of(std::string_view text, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

// ASCII only: a backslash, colon, blank or non-ASCII byte makes the component invalid.
bool is_component_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '_';
}

bool is_config_component(std::string_view component) {
  if (component.empty() || component.size() > kMaxComponentBytes) return false;
  // Refuses "." and ".." along with hidden files, so a name cannot climb out of ~/.ssh.
  if (component.front() == '.') return false;
  if (!std::all_of(component.begin(), component.end(), is_component_char)) return false;
  // Only the part before the first dot counts, in lower case: "NUL.txt" is tested as "nul" and
  // refused.
  if (is_one_of(ascii_lower(component.substr(0, component.find('.'))), kDeviceStems)) return false;
  return component.find(kTemporaryInfix) == std::string_view::npos;
}

// Empty parts are kept, so "a//b" gives "a", "" and "b", and the component test then refuses the
// name.
std::vector<std::string_view> split_at_slash(std::string_view name) {
  std::vector<std::string_view> components;
  while (true) {
    auto slash = name.find('/');
    components.push_back(name.substr(0, slash));
    if (slash == std::string_view::npos) return components;
    name.remove_prefix(slash + 1);
  }
}

}  // namespace

std::string_view kind_interface_name(ItemKind kind) {
  return names_of(kind).interface_name;
}

std::string_view kind_wire_name(ItemKind kind) {
  return names_of(kind).wire_name;
}

std::optional<ItemKind> kind_from_wire_name(std::string_view text) {
  for (auto kind : kItemKinds) {
    if (kind_wire_name(kind) == text) return kind;
  }
  return std::nullopt;
}

std::string policy_key(ItemKind kind, std::string_view name) {
  std::string key(kind_wire_name(kind));
  key += ':';
  key += name;
  return key;
}

bool check_config_file_name(std::string_view name) {
  if (name.empty()) return false;
  if (name == "config") return true;
  if (name.size() > kMaxConfigNameBytes) return false;
  auto components = split_at_slash(name);
  if (components.size() > kMaxConfigComponents) return false;
  if (!std::all_of(components.begin(), components.end(), is_config_component)) return false;
  // Lower case makes "id_work.PUB" count as a public key and "Known_Hosts" as reserved. The
  // reserved names matter at the top level alone: "conf.d/config" is accepted.
  auto last = ascii_lower(components.back());
  if (last.size() > 3 && last.ends_with(".pub")) return false;
  // "config" itself was accepted above: only its other spellings reach this test.
  return components.size() > 1 || !is_one_of(last, kReservedTopNames);
}

void check_item_name(ItemKind kind, std::string_view name) {
  bool valid = false;
  switch (kind) {
    case ItemKind::sshConfig:
      valid = check_config_file_name(name);
      break;
    case ItemKind::sshKey:
      try {
        ssh::validate_key_name(name);
        valid = true;
      } catch (const AppError&) {
        // Replaced by the kind's own text below.
      }
      break;
    // The remaining kinds have a single item each, whose name must match the table exactly, case
    // included.
    default:
      valid = name == names_of(kind).only_item;
      break;
  }
  if (!valid) {
    throw AppError::invalid(std::string(kind_wire_name(kind)) + ": " + std::string(name));
  }
}

}  // namespace pel
