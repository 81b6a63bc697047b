// The host metadata store: the user's annotations of SSH host aliases and the list of host
// groups, in hosts-meta.json of the application data folder, plus the interface's commands.
// The sync engine reads and writes the same file through the same store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/json_store.h"
#include "util/json_read.h"
#include "util/json_write.h"

namespace pel {

struct HostMeta {
  std::optional<std::string> group;
  std::vector<std::string> tags;
  std::optional<std::string> os;
  std::optional<std::string> color;
  std::optional<std::string> terminal_theme;
  std::string notes;

  // Missing keys take their defaults, null only where a field is optional, unknown keys are
  // ignored, a repeated field is refused. Like every record here, it may also be given as the
  // array of its member values in declaration order (missing ones at the end take defaults).
  static HostMeta from_json(const JsonValue& value);
  // {group, tags, os, color, terminalTheme, notes}; an absent text is written as null.
  ojson to_json() const;
  bool is_empty() const;
};

struct HostGroup {
  std::string id;
  std::string name;
  std::optional<std::string> color;

  static HostGroup from_json(const JsonValue& value);
  // {id, name, color}
  ojson to_json() const;
};

struct HostsMeta {
  // Ordered by alias in ascending byte order.
  std::map<std::string, HostMeta> hosts;
  std::vector<HostGroup> groups;
  std::int64_t updated_at = 0;

  // A repeated alias keeps its later entry; a repeated field makes the document unreadable.
  static HostsMeta from_json(const JsonValue& value);
  // {hosts, groups, updatedAt}: the commands' answer.
  ojson to_json() const;
};

inline constexpr std::size_t kMaxHostEntries = 5000;

// The top-level keys of the document; every other key is ignored.
enum class HostsMetaField { hosts, groups, updatedAt };
std::optional<HostsMetaField> hosts_meta_fields(std::string_view key);

// hosts-meta.json in the app data folder; a missing file holds the empty document. Stored
// documents are not checked against the rules.
Store<HostsMeta> hosts_meta_store(const std::filesystem::path& app_data);
// The cleaned entry, or invalidName naming the first rule broken; its group must be one of
// `groups`.
HostMeta host_meta_validate(const HostMeta& entry, const std::vector<HostGroup>& groups);
bool host_meta_eq(const HostMeta& a, const HostMeta& b);
// The cleaned list (a group without an id gets a new one), or invalidName.
std::vector<HostGroup> host_groups_validate(const std::vector<HostGroup>& groups);

// The commands' work, each one read-modify-write of the store that stamps the document and
// writes it on every successful path; a damaged file fails them and is left as it is. Both
// give the document as written.
HostsMeta hosts_meta_change_host(const Store<HostsMeta>& store, std::string_view alias,
                                 const std::optional<HostMeta>& meta);
HostsMeta hosts_meta_replace_groups(const Store<HostsMeta>& store,
                                    const std::vector<HostGroup>& groups);

}  // namespace pel
