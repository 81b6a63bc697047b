#include "sync/write_hold.h"

#include <algorithm>
#include <set>
#include <utility>

#include "fs/capped_read.h"
#include "ssh/config/include_glob.h"
#include "ssh/config/include_paths.h"
#include "ssh/config/ssh_config.h"
#include "ssh/config_file.h"
#include "sync/config_chain.h"
#include "sync/plan.h"
#include "util/app_error.h"
#include "util/secret_bytes.h"

namespace pel {

namespace {

void add_reason(std::vector<std::string>& reasons, std::vector<std::string> more) {
  static const std::string kMore = "…";
  for (auto& reason : more) {
    if (!reasons.empty() && reasons.back() == kMore) return;
    if (std::find(reasons.begin(), reasons.end(), reason) != reasons.end()) continue;
    reasons.push_back(reasons.size() < kHoldReasons ? std::move(reason) : kMore);
  }
}

// An unread file, both lists kept in step and capped as add_reason caps them.
void add_unread_text(DocumentHold& hold, const std::string& text, const UnreadCause& cause) {
  static const std::string kMore = "…";
  auto& texts = hold.unread_config;
  if (!texts.empty() && texts.back() == kMore) return;
  if (std::find(texts.begin(), texts.end(), text) != texts.end()) return;
  if (texts.size() < kHoldReasons) {
    texts.push_back(text);
    hold.unread_causes.push_back(cause);
  } else {
    texts.push_back(kMore);
    hold.unread_causes.push_back({"", "more", {}});
  }
}

// The reach's unread files.
void add_unread(DocumentHold& hold, const ConfigReach& reach) {
  for (std::size_t i = 0; i < reach.unread.size() && i < reach.unread_causes.size(); ++i)
    add_unread_text(hold, reach.unread[i], reach.unread_causes[i]);
}

bool known_as_config(std::string_view name, const LocalItems& local, const HoldContext& context) {
  const std::string key(name);
  return local.items.contains({ItemKind::sshConfig, key}) || context.remote_configs.contains(key) ||
         context.recorded_configs.contains(key);
}

// What this PC already has of a config file: its text, else the base it was last synced at.
std::string_view config_reference(std::string_view name, const LocalItems& local,
                                  const HoldContext& context) {
  const std::string key(name);
  if (auto found = local.items.find({ItemKind::sshConfig, key}); found != local.items.end())
    return config_document_view(found->second.document);
  if (auto found = context.recorded_configs.find(key);
      found != context.recorded_configs.end() && found->second)
    return *found->second;
  return "";
}

// The lines of a text as ssh counts them (each ends at "\n"), trimmed of ssh's white space.
std::vector<std::string_view> refusal_text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    const auto first = line.find_first_not_of(" \t\r");
    line = first == std::string_view::npos
               ? std::string_view()
               : line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The lines ssh here would refuse once `incoming` is the file `name`, and does not refuse now:
// read as ssh reads this PC's chain, the version in the file's place. Lines the file here (or
// its last synced text) already holds refused hold nothing by themselves.
void weigh_refused_lines(DocumentHold& hold, std::string_view name, std::string_view reference,
                         std::string_view incoming, ReachReading& reading) {
  const auto reach = reading.get();
  if (reach->home.empty()) {
    hold.refused = refused_lines_added(reference, incoming, hold.refused_count);
    return;
  }
  const auto& chain = reach->chain;
  IncludePaths paths(path_text(reach->home));
  const auto expand = [&paths](const std::string& argument) {
    const auto met = paths.expand(argument);
    std::optional<std::vector<std::filesystem::path>> files;
    if (!met || met->expansion->unread || met->expansion->past_bounds) return files;
    files.emplace();
    for (const auto& path : met->expansion->files) files->push_back(reach_folder(path));
    return files;
  };
  auto version = chain_version(chain, incoming, expand);
  const auto before = chain_version(chain, reference, expand);
  version.id = chain.find(reach_folder(reach->ssh_folder / std::string(name)));
  const auto& read_before = reach->chain_reading;
  const auto with_version = read_chain_with(chain, read_before, version);
  std::set<ChainEntry> entries;
  std::vector<RefusedLine> incoming_refused;
  if (version.id) {
    if (const auto found = with_version.entries.find(*version.id);
        found != with_version.entries.end())
      entries = found->second;
    if (const auto found = with_version.refused.find(*version.id);
        found != with_version.refused.end())
      incoming_refused = found->second;
  }
  // A file ssh here does not read is weighed as a file of its own.
  if (entries.empty()) incoming_refused = refused_in_entries(version.file, {}, with_version);
  hold.refused =
      refused_lines_gained(reference, refused_in_entries(before.file, entries, read_before),
                           incoming, incoming_refused, hold.refused_count);
  auto gain = chain_gain(chain, read_before, with_version, version.id,
                         kHeldRefusedLines - hold.refused.size());
  hold.refused_count += gain.refused_count;
  for (auto& line : gain.refused) hold.refused.push_back(std::move(line));
  for (const auto index : gain.unknown) {
    if (index >= chain.unread().size()) continue;
    add_unread_text(hold, chain.unread()[index], chain.unread_causes()[index]);
  }
}

// Whether the place of the synced config file `name` here is that file or nothing: no link on
// the way to it (a link takes ssh to a file of this PC's own), and a file only when sync keeps
// it here or it holds a text sync knows for it (the vault's, or the one last synced).
bool holds_synced_file(const std::filesystem::path& ssh_folder, const std::string& name,
                       const LocalItems& local, const HoldContext& context) {
  if (ssh_folder.empty()) return true;
  auto path = ssh_folder;
  std::filesystem::file_status status;
  for (const auto& component : std::filesystem::path(name)) {
    path /= component;
    std::error_code error;
    status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return true;
    if (error || std::filesystem::is_symlink(status)) return false;
  }
  if (local.items.contains({ItemKind::sshConfig, name})) return true;
  if (!std::filesystem::is_regular_file(status)) return false;
  CappedRead read;
  try {
    read = read_file_capped(path, kMaxSshConfigBytes);
  } catch (const AppError&) {
    return false;
  }
  if (read.status != CappedRead::Status::read) return false;
  const auto vault = context.remote_configs.find(name);
  const auto recorded = context.recorded_configs.find(name);
  const bool known = (vault != context.remote_configs.end() && vault->second == read.bytes) ||
                     (recorded != context.recorded_configs.end() && recorded->second &&
                      *recorded->second == read.bytes);
  wipe_text(read.bytes);
  return known;
}

}  // namespace

std::vector<std::string> refused_line_numbers(const DocumentHold& hold, std::string_view word) {
  constexpr std::size_t kNamed = 5;
  std::vector<std::string> names;
  for (const auto& line : hold.refused) {
    if (names.size() == kNamed) break;
    // A line of another file names it: "~/.ssh/extra.conf:2 UseKeychain".
    const auto where = line.file.empty() ? std::string(word) : line.file + ":";
    names.push_back(where + std::to_string(line.line) + " " + line.keyword);
  }
  if (hold.refused_count > names.size()) names.push_back("…");
  return names;
}

std::vector<RefusedLine> refused_lines_added(std::string_view reference, std::string_view incoming,
                                             std::size_t& count, std::size_t kept) {
  return refused_lines_gained(reference, lines_ssh_refuses(reference), incoming,
                              lines_ssh_refuses(incoming), count, kept);
}

std::vector<RefusedLine> refused_lines_gained(std::string_view reference,
                                              const std::vector<RefusedLine>& reference_refused,
                                              std::string_view incoming,
                                              std::vector<RefusedLine> refused, std::size_t& count,
                                              std::size_t kept) {
  count = 0;
  if (refused.empty()) return {};
  // A line this PC's file already holds, refused for the same reason, is the user's own: it
  // holds nothing, wherever the version moves it. Each such line excuses one line only.
  std::multiset<std::pair<std::string_view, RefusalReason>> before;
  const auto reference_lines = refusal_text_lines(reference);
  for (const auto& line : reference_refused)
    if (line.line >= 1 && line.line <= reference_lines.size())
      before.emplace(reference_lines[line.line - 1], line.reason);
  const auto incoming_lines = refusal_text_lines(incoming);
  std::vector<RefusedLine> added;
  for (auto& line : refused) {
    const auto text = line.line >= 1 && line.line <= incoming_lines.size()
                          ? incoming_lines[line.line - 1]
                          : std::string_view();
    if (auto found = before.find({text, line.reason}); found != before.end()) {
      before.erase(found);
      continue;
    }
    ++count;
    if (added.size() < kept) added.push_back(std::move(line));
  }
  return added;
}

std::vector<std::string> held_write_reasons(const DocumentHold& hold) {
  std::vector<std::string> reasons;
  const auto add = [&](const char* why, const std::vector<std::string>& named) {
    if (!named.empty()) reasons.push_back(why + (" (" + listed_reasons(named) + ")"));
  };
  add("it makes ssh run programs on this PC", held_names(hold.lines));
  add("ssh on this PC reads this file as configuration", hold.read_as_config);
  add("ssh on this PC reads configuration files that could not be read here", hold.unread_config);
  add("ssh on this PC refuses lines of it", refused_line_numbers(hold, "line "));
  return reasons;
}

std::string listed_reasons(const std::vector<std::string>& reasons) {
  std::string listed;
  for (const auto& reason : reasons) listed += (listed.empty() ? "" : ", ") + reason;
  return listed;
}

HoldContext hold_context(const RemoteItems& remote, const StateFile& state) {
  HoldContext context;
  for (const auto& [id, item] : remote.items) {
    if (!item.is_live()) continue;
    const auto& name = item.plaintext->name;
    if (*item.kind == ItemKind::sshConfig)
      context.remote_configs[name] = config_document_text(item.plaintext->data);
    if (*item.kind == ItemKind::sshKey) context.remote_keys.insert(name);
  }
  const std::string config_kind(kind_wire_name(ItemKind::sshConfig));
  for (const auto& [id, record] : state.records) {
    if (record.kind != config_kind) continue;
    context.recorded_configs[record.name] =
        record.base ? std::optional(config_document_text(*record.base)) : std::nullopt;
  }
  const auto config_policy = policy_key(ItemKind::sshConfig, "");
  for (const auto& [key, policy] : state.policies) {
    if (policy == SyncPolicy::thisPcOnly && key.starts_with(config_policy))
      context.this_pc_only_configs.insert(key.substr(config_policy.size()));
  }
  return context;
}

ConfigSurroundings config_surroundings(const LocalItems& local, const HoldContext& context,
                                       std::string_view name) {
  ConfigSurroundings around;
  around.name = std::string(name);
  for (const auto& [key, item] : local.items) {
    if (key.first == ItemKind::sshKey) around.key_names.insert(key.second);
    if (key.first != ItemKind::sshConfig) continue;
    // The texts stay where the collection holds them, and each file's command lines are read
    // once for all the versions weighed against them.
    const auto text = config_document_view(item.document);
    around.config_names.insert(key.second);
    around.texts[key.second] = {text};
    if (key.second != name)
      around.other_commands.push_back(local.command_lines->get(key.second, text));
  }
  // A synced file that this PC's config does not include (yet) is not read here: the disk may
  // still hold the version it was last synced at, while the vault has moved on.
  const auto add_text = [&around, &local](const std::string& config, std::string_view text) {
    if (!local.items.contains({ItemKind::sshConfig, config})) around.texts[config].push_back(text);
  };
  for (const auto& [config, text] : context.remote_configs) {
    around.config_names.insert(config);
    add_text(config, text);
  }
  for (const auto& [config, base] : context.recorded_configs)
    if (base) add_text(config, *base);
  around.key_names.insert(context.remote_keys.begin(), context.remote_keys.end());
  // A file here is a key by what it holds, whatever the key list makes of it: a synced config
  // name does not make an Include of it harmless.
  around.key_names.insert(local.key_files.begin(), local.key_files.end());
  around.key_names.insert(local.unread_files.begin(), local.unread_files.end());
  around.holds_other_file = [ssh_folder = local.reach->ssh_folder(), &local,
                             &context](const std::string& config) {
    return context.this_pc_only_configs.contains(config) ||
           !holds_synced_file(ssh_folder, config, local, context);
  };
  return around;
}

std::vector<std::string> keys_included(std::string_view text, const LocalItems& local,
                                       const HoldContext& context) {
  std::set<std::string> keys(local.key_files.begin(), local.key_files.end());
  keys.insert(context.remote_keys.begin(), context.remote_keys.end());
  for (const auto& [key, item] : local.items)
    if (key.first == ItemKind::sshKey) keys.insert(key.second);
  const auto home = local.reach->home();
  const auto ssh_folder = local.reach->ssh_folder();
  std::vector<std::string> found;
  if (home.empty() || keys.empty()) return found;
  // Each key's place as the reach compares places: its folder canonical, its own name as it is.
  struct Place {
    const std::string* key;
    std::filesystem::path folder;
    std::string name;
    std::filesystem::path file;
  };
  std::vector<Place> places;
  for (const auto& key : keys) {
    const auto path = ssh_folder / key;
    places.push_back(
        {&key, reach_folder(path.parent_path()), path.filename().string(), reach_folder(path)});
  }
  IncludePaths paths(path_text(home), true);
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    const auto line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const auto tokens = ssh_tokenize_config_line(line);
    if (!tokens || tokens->first != "include") continue;
    for (const auto& argument : tokens->second) {
      const auto met = paths.expand(argument);
      if (!met || !met->first) continue;
      const auto& expansion = *met->expansion;
      if (expansion.unread || expansion.past_bounds) continue;
      std::set<std::filesystem::path> folders, files;
      for (const auto& folder : expansion.folders) folders.insert(reach_folder(folder));
      for (const auto& file : expansion.files) files.insert(reach_folder(file));
      for (const auto& place : places) {
        const bool named = files.contains(place.file) || (folders.contains(place.folder) &&
                                                          expansion.glob.last_matches(place.name));
        auto shown = "~/.ssh/" + *place.key;
        if (named && std::find(found.begin(), found.end(), shown) == found.end())
          found.push_back(std::move(shown));
      }
    }
  }
  return found;
}

DocumentHold document_hold(ItemKind kind, std::string_view name, const SyncDocument& document,
                           const HoldLocal& local, const HoldContext& context) {
  DocumentHold hold;
  switch (kind) {
    case ItemKind::sshConfig: {
      const auto reference = config_reference(name, local.items, context);
      const auto incoming = config_document_view(document);
      hold.lines =
          config_lines_held(reference, incoming, config_surroundings(local.items, context, name));
      weigh_refused_lines(hold, name, reference, incoming, local.reach);
      break;
    }
    case ItemKind::sshKey: {
      // Both files of the pair, whether or not the document has a public half: a name that ssh
      // reads as configuration is no place for either.
      const std::string file(name);
      const auto reach = local.reach.get();
      add_reason(hold.read_as_config, includes_reaching(*reach, reach->ssh_folder, file));
      add_reason(hold.read_as_config, includes_reaching(*reach, reach->ssh_folder, file + ".pub"));
      // A name this PC knows as a config file may still be named by an Include that passed
      // while it was one, in a version yet to come or in a file this PC does not sync.
      if (known_as_config(name, local.items, context))
        add_reason(hold.read_as_config, {"~/.ssh/" + file});
      add_unread(hold, *reach);
      break;
    }
    case ItemKind::knownHosts: {
      const auto reach = local.reach.get();
      add_reason(hold.read_as_config, includes_reaching(*reach, reach->app_folder, "known_hosts"));
      add_unread(hold, *reach);
      break;
    }
    default:
      break;
  }
  return hold;
}

}  // namespace pel
