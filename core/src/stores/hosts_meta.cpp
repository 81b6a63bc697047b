/*
 * Reads, checks and rewrites the document of host annotations and groups. A command copies its
 * arguments into a job, the job runs one read or one update on the store, and the resulting
 * document is the answer. Changes are validated into fresh cleaned copies before they touch the
 * document, while documents loaded from disk are only parsed. Two rules tie hosts to groups: a
 * changed host may name only a stored group, and replacing the groups clears references to those
 * that are gone. Entries left with no content are removed, not stored.
 */
#include "stores/hosts_meta.h"

#include <algorithm>
#include <array>

#include "stores/line_breaks.h"
#include "stores/store_command.h"
#include "util/app_error.h"
#include "util/ids.h"
#include "util/json_optional.h"
#include "util/text_checks.h"
#include "util/time.h"

namespace pel {

namespace {

// The error messages below spell these numbers out, so a changed limit needs its message changed
// too.
constexpr std::size_t kMaxTags = 32;
constexpr std::size_t kMaxTagChars = 32;
constexpr std::size_t kMaxNotesChars = 4000;
constexpr std::size_t kMaxGroups = 200;
constexpr std::size_t kMaxGroupNameChars = 64;

// Compared exactly, so an id has to be given in this spelling. The array's size is part of its
// type and has to grow with the list.
constexpr std::array<std::string_view, 16> kOperatingSystems = {
    "linux", "ubuntu",  "debian",    "centos",  "fedora", "redhat", "arch", "alpine",
    "suse",  "freebsd", "raspberry", "windows", "macos",  "docker", "aws",  "generic"};

// Member names in declaration order: a record may also be given as the array of its values.
constexpr std::string_view kHostMetaFields[] = {"group", "tags",          "os",
                                                "color", "terminalTheme", "notes"};
// In the array form the position stands for the key, so reordering these names changes what
// existing arrays mean. An array of two texts here gives the id and the name, and leaves the
// colour absent.
constexpr std::string_view kHostGroupFields[] = {"id", "name", "color"};
constexpr std::string_view kHostsMetaFields[] = {"hosts", "groups", "updatedAt"};

// An optional colour: trimmed (blank means absent), ASCII letters lowered, then "#rrggbb".
std::optional<std::string> checked_color(const std::optional<std::string>& given,
                                         const char* message) {
  auto color = color_text(given);
  if (!color) return std::nullopt;
  // Lowered before it is checked and kept, so "#A1B2C3" and "#a1b2c3" are saved as the same text
  // and compare equal in host_meta_eq.
  color = ascii_lower(*color);
  if (!is_hex_color(*color)) throw AppError::invalid(message);
  return color;
}

}  // namespace

HostMeta HostMeta::from_json(const JsonValue& given) {
  // Gives the array form its member names, so the reads below work by key for both forms.
  const auto value = given.as_record("struct HostMeta", kHostMetaFields);
  HostMeta meta;
  meta.group = read_member_or<std::optional<std::string>>(value, "group", std::nullopt);
  meta.tags = read_member_or<std::vector<std::string>>(value, "tags", {});
  meta.os = read_member_or<std::optional<std::string>>(value, "os", std::nullopt);
  meta.color = read_member_or<std::optional<std::string>>(value, "color", std::nullopt);
  meta.terminal_theme =
      read_member_or<std::optional<std::string>>(value, "terminalTheme", std::nullopt);
  // A plain text, not an optional one: a missing key gives "", but null is refused, unlike in the
  // fields above.
  meta.notes = read_member_or<std::string>(value, "notes", "");
  return meta;
}

ojson HostMeta::to_json() const {
  ojson out;
  out["group"] = optional_json(group);
  out["tags"] = tags;
  out["os"] = optional_json(os);
  out["color"] = optional_json(color);
  out["terminalTheme"] = optional_json(terminal_theme);
  out["notes"] = notes;
  return out;
}

// Empty means equal to a default-constructed entry. hosts_meta_change_host and
// hosts_meta_replace_groups drop entries for which this holds.
bool HostMeta::is_empty() const {
  return host_meta_eq(*this, HostMeta{});
}

HostGroup HostGroup::from_json(const JsonValue& given) {
  const auto value = given.as_record("struct HostGroup", kHostGroupFields);
  HostGroup group;
  group.id = read_member_or<std::string>(value, "id", "");
  group.name = read_member_or<std::string>(value, "name", "");
  group.color = read_member_or<std::optional<std::string>>(value, "color", std::nullopt);
  return group;
}

ojson HostGroup::to_json() const {
  ojson out;
  out["id"] = id;
  out["name"] = name;
  out["color"] = optional_json(color);
  return out;
}

std::optional<HostsMetaField> hosts_meta_fields(std::string_view key) {
  if (key == "hosts") return HostsMetaField::hosts;
  if (key == "groups") return HostsMetaField::groups;
  if (key == "updatedAt") return HostsMetaField::updatedAt;
  return std::nullopt;
}

HostsMeta HostsMeta::from_json(const JsonValue& given) {
  const auto value = given.as_record("struct HostsMeta", kHostsMetaFields);
  HostsMeta document;
  // Walks the keys that are present, so a field left out keeps the default from the struct.
  for (const auto& [key, unchecked] : value.members()) {
    auto field = hosts_meta_fields(key);
    if (!field) continue;
    // Taken again through member() so that a repeated field is refused.
    auto member = *value.member(key);
    switch (*field) {
      case HostsMetaField::hosts:
        document.hosts = read_json<std::map<std::string, HostMeta>>(member);
        break;
      case HostsMetaField::groups:
        document.groups = read_json<std::vector<HostGroup>>(member);
        break;
      case HostsMetaField::updatedAt:
        document.updated_at = read_json<std::int64_t>(member);
        break;
    }
  }
  return document;
}

ojson HostsMeta::to_json() const {
  ojson hosts_json = ojson::object();
  // The aliases are unique and already in order: appending skips the ordered map's linear
  // search for an existing key, which made a large document quadratic to build.
  auto& entries = hosts_json.get_ref<ojson::object_t&>();
  entries.reserve(hosts.size());
  for (const auto& [alias, meta] : hosts) entries.emplace_back(alias, meta.to_json());
  ojson groups_json = ojson::array();
  for (const auto& group : groups) groups_json.push_back(group.to_json());
  ojson out;
  out["hosts"] = std::move(hosts_json);
  out["groups"] = std::move(groups_json);
  out["updatedAt"] = updated_at;
  return out;
}

Store<HostsMeta> hosts_meta_store(const std::filesystem::path& app_data) {
  static constexpr StoreFormat<HostsMeta> format{
      "hosts-meta.json", [] { return HostsMeta{}; },
      [](const JsonValue& root) { return HostsMeta::from_json(root); },
      [](const HostsMeta& document) { return version_one_document(document.to_json()); }};
  return Store<HostsMeta>(app_data, format);
}

// A new member of HostMeta has to be compared here as well. Otherwise is_empty() overlooks it, and
// a host annotated with that member alone is erased as empty.
bool host_meta_eq(const HostMeta& a, const HostMeta& b) {
  return a.group == b.group && a.tags == b.tags && a.os == b.os && a.color == b.color &&
         a.terminal_theme == b.terminal_theme && a.notes == b.notes;
}

// Builds the result from scratch and throws at the first broken rule, leaving `entry` as it was.
// The checks run in the order group, tags, os, color, theme, notes, which decides the message when
// several are broken.
HostMeta host_meta_validate(const HostMeta& entry, const std::vector<HostGroup>& groups) {
  HostMeta out;

  // The same helper cleans group, os and theme id: a blank text counts as absent and so skips the
  // check that follows.
  out.group = color_text(entry.group);
  if (out.group && std::none_of(groups.begin(), groups.end(),
                                [&](const HostGroup& group) { return group.id == *out.group; })) {
    throw AppError::invalid("group: no such group");
  }

  for (const auto& given : entry.tags) {
    auto tag = trim_white_space(given);
    // A blank tag is dropped silently, not reported.
    if (tag.empty()) continue;
    if (char_count(tag) > kMaxTagChars || has_any_control_char(tag)) {
      throw AppError::invalid("tag: up to 32 characters, no control characters");
    }
    // Keeps the first of equal tags and the order given. Tags are compared after trimming and with
    // case, so "web", " web " and "Web" leave "web" and "Web".
    if (std::find(out.tags.begin(), out.tags.end(), tag) == out.tags.end()) {
      out.tags.push_back(std::move(tag));
    }
  }
  // Counted after blanks and repeats are gone: 40 given tags with 30 distinct ones pass, 33
  // distinct ones do not.
  if (out.tags.size() > kMaxTags) throw AppError::invalid("tags: at most 32 per host");

  out.os = color_text(entry.os);
  if (out.os && std::find(kOperatingSystems.begin(), kOperatingSystems.end(), *out.os) ==
                    kOperatingSystems.end()) {
    throw AppError::invalid("os: unknown operating system");
  }

  out.color = checked_color(entry.color, "color: #RRGGBB");

  out.terminal_theme = color_text(entry.terminal_theme);
  if (out.terminal_theme && !is_valid_theme_id(*out.terminal_theme)) {
    throw AppError::invalid("terminal theme id");
  }

  // Converted before counting, so a Windows line break costs one character: "a\r\nb" counts as
  // three. Notes are not trimmed.
  out.notes = windows_breaks_to_line_feeds(entry.notes);
  if (char_count(out.notes) > kMaxNotesChars || has_control_chars(out.notes)) {
    throw AppError::invalid("notes: up to 4000 characters");
  }
  return out;
}

std::vector<HostGroup> host_groups_validate(const std::vector<HostGroup>& groups) {
  if (groups.size() > kMaxGroups) throw AppError::invalid("groups: at most 200");
  std::vector<HostGroup> out;
  out.reserve(groups.size());
  for (const auto& given : groups) {
    HostGroup group;
    // Trimmed before the duplicate check, so two ids that differ only in surrounding spaces clash.
    group.id = trim_white_space(given.id);
    if (group.id.empty()) {
      group.id = new_uuid_v4();
    } else if (!is_valid_id(group.id)) {
      throw AppError::invalid("group id");
    }
    // Searches only the groups accepted so far. The scan is quadratic, which the limit of 200
    // groups keeps below 20,000 comparisons.
    if (std::any_of(out.begin(), out.end(),
                    [&](const HostGroup& accepted) { return accepted.id == group.id; })) {
      throw AppError::invalid("group id: duplicate");
    }
    // Names need not be unique; only the id tells two groups apart.
    group.name = trim_white_space(given.name);
    if (group.name.empty() || char_count(group.name) > kMaxGroupNameChars ||
        has_any_control_char(group.name)) {
      throw AppError::invalid("group name: 1–64 characters, no control characters");
    }
    group.color = checked_color(given.color, "group color: #RRGGBB");
    out.push_back(std::move(group));
  }
  return out;
}

HostsMeta hosts_meta_change_host(const Store<HostsMeta>& store, std::string_view alias,
                                 const std::optional<HostMeta>& meta) {
  // The trimmed alias is the map key, so " web " and "web" address the same entry. It is checked
  // before the store is touched.
  auto key = trim_white_space(alias);
  if (key.empty() || !is_valid_host_alias(key)) throw AppError::invalid("host alias");

  return store.update([&](HostsMeta& document) {
    std::optional<HostMeta> entry;
    // Validated inside the update because the group has to exist in the document being changed,
    // not in one read earlier.
    if (meta) entry = host_meta_validate(*meta, document.groups);
    // No `meta` and a `meta` that cleans down to nothing both remove the entry; removing an alias
    // that has none is no error.
    if (!entry || entry->is_empty()) {
      document.hosts.erase(key);
    } else {
      auto found = document.hosts.find(key);
      // The limit applies to new aliases only: with 5000 stored, an existing one can still be
      // edited.
      if (found == document.hosts.end() && document.hosts.size() >= kMaxHostEntries) {
        throw AppError::invalid("hosts: too many entries");
      }
      document.hosts.insert_or_assign(std::move(key), std::move(*entry));
    }
    // Stamped and written even when nothing changed: every successful call counts as a change.
    document.updated_at = now_ms();
  });
}

HostsMeta hosts_meta_replace_groups(const Store<HostsMeta>& store,
                                    const std::vector<HostGroup>& groups) {
  // Needs nothing from the stored document, so a bad list is refused before the update begins.
  auto validated = host_groups_validate(groups);

  return store.update([&](HostsMeta& document) {
    // A host that refers to a group missing from the new list loses the reference but keeps its
    // other annotations.
    for (auto& [alias, meta] : document.hosts) {
      if (meta.group &&
          std::none_of(validated.begin(), validated.end(),
                       [&id = *meta.group](const HostGroup& group) { return group.id == id; })) {
        meta.group.reset();
      }
    }
    // Has to follow the loop above: a host whose only content was a removed group has just become
    // empty.
    std::erase_if(document.hosts, [](const auto& entry) { return entry.second.is_empty(); });
    // Moved only now, since the loop above still searches `validated`.
    document.groups = std::move(validated);
    document.updated_at = now_ms();
  });
}

namespace {

asio::awaitable<ojson> hosts_meta_get(Invocation& call) {
  auto job = [store = hosts_meta_store(call.app().places().app_data())] { return store.read(); };
  auto document = co_await run_store_work(call, StoreWork::read, std::move(job));
  co_return document.to_json();
}

asio::awaitable<ojson> hosts_meta_set_host(Invocation& call) {
  // Arguments are taken out of the call while the job is built. The job owns its copies and does
  // not refer to `call` when it runs.
  auto job = [alias = call.get<std::string>("alias"),
              meta = call.get<std::optional<HostMeta>>("meta"),
              store = hosts_meta_store(call.app().places().app_data())] {
    return hosts_meta_change_host(store, alias, meta);
  };
  auto document = co_await run_store_work(call, StoreWork::synced_change, std::move(job));
  co_return document.to_json();
}

asio::awaitable<ojson> hosts_meta_set_groups(Invocation& call) {
  auto job = [groups = call.get<std::vector<HostGroup>>("groups"),
              store = hosts_meta_store(call.app().places().app_data())] {
    return hosts_meta_replace_groups(store, groups);
  };
  auto document = co_await run_store_work(call, StoreWork::synced_change, std::move(job));
  co_return document.to_json();
}

}  // namespace

void register_hosts_meta_commands(CommandRegistry& registry) {
  // Each change rewrites the whole document: the page's changes land in the order it sent them.
  registry.add(task_command("hosts_meta_get", answers("HostsMeta"), hosts_meta_get));
  // `meta` may be left out, which removes the entry. This command and the next name the same
  // state, as both rewrite one document.
  registry.add(
      task_command("hosts_meta_set_host",
                   takes(arg<std::string>("alias"), arg<HostMeta>("meta", "HostMeta").maybe())
                       .answers("HostsMeta")
                       .changing(CallState::hostMetadata),
                   hosts_meta_set_host));
  registry.add(task_command("hosts_meta_set_groups",
                            takes(arg<std::vector<HostGroup>>("groups", "HostGroup"))
                                .answers("HostsMeta")
                                .changing(CallState::hostMetadata),
                            hosts_meta_set_groups));
}

}  // namespace pel
