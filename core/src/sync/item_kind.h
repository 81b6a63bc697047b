// The six kinds of synced items, their two names (the interface's and the vault's), and the
// naming rule each kind's items follow. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pel {

// The value is the order of every table indexed by kind.
enum class ItemKind : std::uint8_t {
  sshConfig,
  sshKey,
  knownHosts,
  hostMeta,
  appSettings,
  snippets
};

inline constexpr std::array<ItemKind, 6> kItemKinds = {ItemKind::sshConfig,   ItemKind::sshKey,
                                                       ItemKind::knownHosts,  ItemKind::hostMeta,
                                                       ItemKind::appSettings, ItemKind::snippets};

// "sshConfig" …: status records and command arguments.
std::string_view kind_interface_name(ItemKind kind);
// "ssh_config" …: item plaintexts, item ids, state.json and remote.json.
std::string_view kind_wire_name(ItemKind kind);
// Exactly a wire name, case and blanks included; the interface names are not wire names.
std::optional<ItemKind> kind_from_wire_name(std::string_view text);

// The key of an item's policy: "{wire name}:{name}".
std::string policy_key(ItemKind kind, std::string_view name);

// Whether a configuration file of this path relative to ~/.ssh ("/" separators) can be synced.
bool check_config_file_name(std::string_view name);
// Throws invalidName "{wire name}: {name}" when the name breaks the kind's rule.
void check_item_name(ItemKind kind, std::string_view name);

}  // namespace pel
