#include "sync/local_writers.h"

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <system_error>

#include "fs/atomic_write.h"
#include "fs/ensure_dir.h"
#include "fs/file_locks.h"
#include "fs/private_dir.h"
#include "ssh/backup_file.h"
#include "ssh/config_file.h"
#include "ssh/keys/key_file_rules.h"
#include "ssh/known_hosts/known_hosts_file.h"
#include "ssh/known_hosts/known_hosts_form.h"
#include "stores/hosts_meta.h"
#include "stores/snippets.h"
#include "stores/terminal_settings.h"
#include "sync/crypto/fingerprint.h"
#include "sync/digest.h"
#include "sync/merge/merge_documents.h"
#include "util/app_error.h"
#include "util/json_read.h"
#include "util/runtime.h"
#include "util/text_checks.h"

namespace pel {

namespace {

std::string text_of(const SyncDocument& document, const char* key) {
  if (!document.is_object()) return {};
  auto found = document.find(key);
  return found != document.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string config_backup_prefix(std::string_view name) {
  if (name == "config") return "config-";
  std::string flat(name);
  for (auto& c : flat)
    if (c == '/') c = '_';
  return "include-" + flat + "-";
}

std::string key_backup_prefix(std::string_view name) {
  return "key-" + std::string(name) + "-";
}
std::string public_backup_prefix(std::string_view name) {
  return "key-" + std::string(name) + ".pub-";
}

bool path_exists_no_follow(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw AppError::io_errno(path, errno);
}

// Each folder from ~/.ssh down to the file's own, never following a link: a link or a file in
// a folder's place refuses the write; a missing folder is made owner-only.
void ensure_config_folders(const std::filesystem::path& ssh_dir,
                           const std::filesystem::path& file) {
  auto folder = ssh_dir;
  for (const auto& component : file.parent_path().lexically_relative(ssh_dir)) {
    if (component == ".") continue;
    folder /= component;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) throw AppError::not_a_directory(folder);
      continue;
    }
    if (errno != ENOENT) throw AppError::io_errno(folder, errno);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      throw AppError::io_errno(folder, errno);
  }
}

std::vector<std::string> synced_lines(const SyncDocument& document) {
  std::vector<std::string> lines;
  if (!document.is_object()) return lines;
  auto found = document.find("lines");
  if (found == document.end() || !found->is_array()) return lines;
  for (const auto& line : *found)
    if (line.is_string()) lines.push_back(line.get<std::string>());
  return lines;
}

void apply_hosts_meta(const std::filesystem::path& app_data, const SyncDocument& document) {
  HostsMeta meta;
  try {
    meta = hosts_meta_from_document(document);
  } catch (const JsonError&) {
    throw AppError::refused("host_meta: bad document");
  }
  auto groups = host_groups_validate(meta.groups);
  if (meta.hosts.size() > kMaxHostEntries) throw AppError::refused("hosts: too many entries");
  std::map<std::string, HostMeta> hosts;
  for (const auto& [alias, entry] : meta.hosts) {
    if (!is_valid_host_alias(alias)) throw AppError::refused("host alias");
    auto checked = host_meta_validate(entry, groups);
    if (checked.is_empty()) continue;
    hosts.emplace(alias, std::move(checked));
  }
  // A damaged file fails the load inside update, so it is never replaced.
  hosts_meta_store(app_data).update([&](HostsMeta& stored) {
    stored.hosts = std::move(hosts);
    stored.groups = std::move(groups);
    stored.updated_at = meta.updated_at;
  });
}

void apply_snippets(const std::filesystem::path& app_data, const SyncDocument& document) {
  auto snippets = snippets_from_document(document);
  if (snippets.size() > kMaxSnippets) throw AppError::refused("snippets: at most 1000");
  std::set<std::string> ids;
  SnippetList checked;
  checked.reserve(snippets.size());
  for (const auto& snippet : snippets) {
    auto id = trim_white_space(snippet.id);
    if (id.empty() || !is_valid_id(id) || !ids.insert(id).second)
      throw AppError::refused("snippet id");
    auto valid = snippet_validate(snippet, id);
    // The validator stamps the time of the check; a synced snippet keeps its own, or every
    // device would see the other's apply as a new edit.
    valid.updated_at = snippet.updated_at;
    checked.push_back(std::move(valid));
  }
  snippets_store(app_data).update([&](SnippetList& stored) { stored = std::move(checked); });
}

void apply_terminal_settings(const std::filesystem::path& app_data, const SyncDocument& document) {
  const auto store = terminal_settings_store(app_data);
  const auto merged = json_overlay(terminal_settings_document(store.read()), document);
  TerminalSettings settings;
  try {
    settings = terminal_settings_from_document(merged);
  } catch (const JsonError&) {
    throw AppError::refused("app_settings: bad document");
  }
  auto checked = terminal_settings_validate(settings);
  checked.updated_at = settings.updated_at;
  store.replace(checked);
}

// The merge of merge_known_hosts_file; `check` runs first under the known_hosts lock, so a
// host key accepted after it cannot be lost by the write.
template <class Check>
void merge_known_hosts_checked(const SyncPlaces& places, const SyncDocument& document,
                               OwnWrites& own_writes, Check check) {
  const auto synced = synced_lines(document);
  const std::set<std::string> in_synced(synced.begin(), synced.end());
  const auto app_file = places.app_data / "known_hosts";
  std::string text;
  {
    std::lock_guard lock(file_locks::known_hosts());
    check();
    const auto app_bytes = read_known_hosts_file(app_file);
    const auto user_lines = known_hosts_sync_lines(places.ssh_dir() / "known_hosts").entries;
    const std::set<std::string> in_user(user_lines.begin(), user_lines.end());
    std::set<std::string> written;
    // The app file's entries stay as they are written there while the document holds them.
    // Its other lines (comments, entries that stay on this PC, lines ssh takes no key from)
    // were never sent, so the document cannot have dropped them: they stay too.
    for (const auto& line : split_known_hosts_lines(app_bytes)) {
      const auto form = known_hosts_line_form(line.text);
      if (form.use == KnownHostsLineUse::entry &&
          (!in_synced.contains(form.text) || !written.insert(form.text).second))
        continue;
      text.append(line.text);
      text += '\n';
    }
    for (const auto& line : synced)
      if (!in_user.contains(line) && written.insert(line).second) text += line + "\n";
    ensure_dir(places.app_data);
    atomic_write(app_file, text);
  }
  remember_own_write(own_writes, app_file, text);
}

bool matches_expected(const std::optional<LocalItem>& current,
                      const std::optional<std::string>& expected) {
  return current ? expected && *expected == current->digest : !expected;
}

// `changing` runs before anything here may change. A file already in the item's place may be
// refused as it is, which changes nothing: the caller's reading of what ssh reads stays good.
void write_ssh_config_file(const std::filesystem::path& home, std::string_view name,
                           const SyncDocument& document, OwnWrites& own_writes,
                           const std::function<void()>& changing) {
  const auto path = config_item_path(home, name);
  const auto ssh_dir = home / ".ssh";
  // Without the file, its folders may be made before any check.
  const bool there = path_exists_no_follow(path);
  if (!there) changing();
  ensure_private_dir(ssh_dir);
  ensure_config_folders(ssh_dir, path);
  SshConfigFile current;
  try {
    current = read_ssh_config_text(path);
  } catch (const AppError&) {
    // A file that cannot be read whole within the config limit may be a key: it stays as a key
    // would, and the item list says why (config_file_held).
    throw AppError::already_exists(path);
  }
  // A key that took the file's name stays a key, and a file that is not configuration stays
  // what it is: no config version replaces either.
  if (current.exists && config_text_held(current.text) != HeldConfigFile::none)
    throw AppError::already_exists(path);
  auto text = crlf_to_lf(text_of(document, "text"));
  const bool crlf = current.exists && current.crlf;
  if (crlf) text = with_crlf(text);
  // Never leave a file the reader would refuse. What is refused is the version to write, not
  // the file as it is: the refusal names both, and the size that made it.
  check_ssh_config_bytes(text, "the version of " + path_text(path) + " to write (" +
                                   std::to_string(text.size()) + " bytes" +
                                   (crlf ? " with this PC's CR LF line ends" : "") + ")");
  if (there) changing();
  if (current.exists) backup_file(path, ssh_dir, config_backup_prefix(name));
  atomic_write(path, text, {.kind = WrittenFile::user_file, .new_file_mode = 0600});
  remember_own_write(own_writes, path, text);
}

std::filesystem::path write_key_pair(const std::filesystem::path& ssh_dir, std::string_view name,
                                     const SyncDocument& document, OwnWrites& own_writes) {
  ssh::validate_key_name(name);
  const auto private_path = ssh_dir / std::string(name);
  const auto public_path = ssh_dir / (std::string(name) + ".pub");
  const auto private_text = text_of(document, "private");
  const auto public_text = public_key_text(document);
  if (path_exists_no_follow(private_path)) throw AppError::already_exists(private_path);
  bool write_public = public_text.has_value();
  if (public_text && path_exists_no_follow(public_path)) {
    std::optional<std::string> existing;
    try {
      existing = read_file_limited(public_path, kMaxPublicKeyBytes);
    } catch (const AppError&) {
      throw AppError::already_exists(public_path);
    }
    if (!existing || trim_white_space(*existing) != trim_white_space(*public_text))
      throw AppError::already_exists(public_path);
    write_public = false;
  }
  ensure_private_dir(ssh_dir);
  ssh::write_new_file(private_path, private_text, ssh::kPrivateKeyMode);
  restrict_key_acl(private_path);
  remember_own_write(own_writes, private_path, private_text);
  if (write_public) {
    try {
      ssh::write_new_file(public_path, *public_text, ssh::kPublicKeyMode);
    } catch (const AppError&) {
      std::error_code ignored;
      std::filesystem::remove(private_path, ignored);
      throw;
    }
    remember_own_write(own_writes, public_path, *public_text);
  }
  return private_path;
}

void overwrite_key_pair(const std::filesystem::path& home, std::string_view name,
                        const SyncDocument& document, OwnWrites& own_writes) {
  const auto ssh_dir = home / ".ssh";
  const auto private_path = ssh_dir / std::string(name);
  const auto public_path = ssh_dir / (std::string(name) + ".pub");
  backup_file(private_path, ssh_dir, key_backup_prefix(name));
  if (stat_sync_file(public_path)) backup_file(public_path, ssh_dir, public_backup_prefix(name));
  const auto private_text = text_of(document, "private");
  atomic_write(
      private_path, private_text,
      {.kind = WrittenFile::user_file, .new_file_mode = ssh::kPrivateKeyMode, .secret = true});
  restrict_key_acl(private_path);
  remember_own_write(own_writes, private_path, private_text);
  if (auto public_text = public_key_text(document)) {
    atomic_write(public_path, *public_text,
                 {.kind = WrittenFile::user_file, .new_file_mode = ssh::kPublicKeyMode});
    remember_own_write(own_writes, public_path, *public_text);
  }
}

// What keeps the document back here, weighed against this PC's files as they are now; nothing
// for the kinds ssh never reads and for the very document the user chose.
DocumentHold weigh_document(const SyncPlaces& places, const WriteGate& gate, ItemKind kind,
                            std::string_view name, const SyncDocument& document) {
  if (kind != ItemKind::sshConfig && kind != ItemKind::sshKey && kind != ItemKind::knownHosts)
    return {};
  if (gate.approved && *gate.approved == document_digest(kind, document)) return {};
  std::optional<LocalItems> collected;
  const LocalItems& local =
      gate.here ? *gate.here : collected.emplace(collect_ssh_items(places, gate.reach));
  return document_hold(kind, name, document, HoldLocal{local, *local.reach}, gate.context);
}

}  // namespace

SyncPlaces sync_places(const SyncEngine& engine) {
  return {engine.home, engine.app_data};
}

std::filesystem::path watch_path_key(const std::filesystem::path& path) {
  if (!path.has_filename()) return path;
  std::error_code error;
  auto folder =
      std::filesystem::canonical(path.parent_path().empty() ? "." : path.parent_path(), error);
  if (error) return path;
  return folder / path.filename();
}

void remember_own_write(OwnWrites& own_writes, const std::filesystem::path& path,
                        std::string_view bytes) {
  auto key = watch_path_key(path);
  auto hash =
      sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  std::lock_guard lock(own_writes.lock);
  own_writes.hashes[std::move(key)] = std::move(hash);
}

std::optional<std::string> own_write_hash(OwnWrites& own_writes,
                                          const std::filesystem::path& path) {
  auto key = watch_path_key(path);
  std::lock_guard lock(own_writes.lock);
  auto found = own_writes.hashes.find(key);
  if (found == own_writes.hashes.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> public_key_text(const SyncDocument& document) {
  auto key = trim_white_space(text_of(document, "public"));
  if (key.empty()) return std::nullopt;
  return key + "\n";
}

void apply_store_document(const std::filesystem::path& app_data, ItemKind kind,
                          const SyncDocument& document) {
  switch (kind) {
    case ItemKind::hostMeta:
      return apply_hosts_meta(app_data, document);
    case ItemKind::snippets:
      return apply_snippets(app_data, document);
    case ItemKind::appSettings:
      return apply_terminal_settings(app_data, document);
    default:
      throw AppError::other("not a store kind: " + std::string(kind_wire_name(kind)));
  }
}

DocumentHold apply_document(const SyncPlaces& places, OwnWrites& own_writes, ItemKind kind,
                            std::string_view name, const SyncDocument& document,
                            const std::optional<std::string>& expected, bool overwrite_keys,
                            const WriteGate& gate) {
  check_document(kind, name, document);
  if (auto hold = weigh_document(places, gate, kind, name, document); !hold.empty()) return hold;
  if (kind == ItemKind::knownHosts) {
    // Checked under the lock only: a host key accepted between a check and the write would
    // otherwise be dropped as a line the synced document no longer holds.
    merge_known_hosts_checked(places, document, own_writes, [&] {
      if (!matches_expected(read_known_hosts_lines(places), expected))
        throw AppError::conflict(std::string(name));
    });
    return {};
  }
  const auto current = read_local_document(places, kind, name);
  if (!matches_expected(current, expected)) throw AppError::conflict(std::string(name));
  switch (kind) {
    case ItemKind::sshConfig:
      // Forgotten before the first change: a write that fails halfway may still have changed
      // what ssh reads.
      write_ssh_config_file(places.home, name, document, own_writes, [&gate] {
        if (gate.reach) gate.reach->forget();
        if (gate.here) gate.here->reach->forget();
      });
      break;
    case ItemKind::sshKey:
      if (!current) {
        write_key_pair(places.ssh_dir(), name, document, own_writes);
      } else if (overwrite_keys) {
        overwrite_key_pair(places.home, name, document, own_writes);
      } else {
        throw AppError::conflict(std::string(name));
      }
      break;
    default:
      apply_store_document(places.app_data, kind, document);
      break;
  }
  return {};
}

std::filesystem::path install_key_pair(const SyncPlaces& places, std::string_view name,
                                       const SyncDocument& document, OwnWrites& own_writes,
                                       const WriteGate& gate) {
  check_document(ItemKind::sshKey, name, document);
  const auto hold = weigh_document(places, gate, ItemKind::sshKey, name, document);
  if (!hold.empty())
    throw AppError::refused(std::string(name) + ": " + listed_reasons(held_write_reasons(hold)));
  return write_key_pair(places.ssh_dir(), name, document, own_writes);
}

Record make_state_record(ItemKind kind, std::string_view name, std::int64_t revision,
                         const SyncDocument& document) {
  Record record;
  record.kind = std::string(kind_wire_name(kind));
  record.name = std::string(name);
  record.revision = revision;
  record.base_hash = document_digest(kind, document);
  if (kind != ItemKind::sshKey) record.base = document;
  return record;
}

Record record_after_apply(const SyncPlaces& places, ItemKind kind, std::string_view name,
                          std::int64_t revision, const SyncDocument& document) {
  if (kind != ItemKind::appSettings) return make_state_record(kind, name, revision, document);
  std::optional<LocalItem> read_back;
  try {
    read_back = read_local_document(places, kind, name);
  } catch (const AppError&) {
    // Unreadable now: the applied document is what was meant to be there.
  }
  if (!read_back || read_back->digest == document_digest(kind, document) ||
      !app_settings_equivalent(kind, read_back->document, document))
    return make_state_record(kind, name, revision, document);
  return make_state_record(kind, name, revision, read_back->document);
}

void delete_local_item(const std::filesystem::path& home, ItemKind kind, std::string_view name) {
  std::vector<std::pair<std::filesystem::path, std::string>> files;
  if (kind == ItemKind::sshConfig && name != "config") {
    const auto path = config_item_path(home, name);
    // Only the item's own file goes: a key or another file that took its name is no version of it.
    if (stat_sync_file(path) && !read_config_text(home, name)) throw AppError::already_exists(path);
    files.emplace_back(path, config_backup_prefix(name));
  } else if (kind == ItemKind::sshKey) {
    ssh::validate_key_name(name);
    files.emplace_back(home / ".ssh" / std::string(name), key_backup_prefix(name));
    files.emplace_back(home / ".ssh" / (std::string(name) + ".pub"), public_backup_prefix(name));
  } else {
    throw AppError::not_supported("deleting " + std::string(kind_wire_name(kind)) +
                                  " from this PC");
  }
  const auto ssh_dir = home / ".ssh";
  for (const auto& [path, prefix] : files) {
    if (!stat_sync_file(path)) continue;
    backup_file(path, ssh_dir, prefix);
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) throw AppError::io(path, error);
  }
}

asio::awaitable<LocalItems> collect_engine_items(SyncEngine& engine,
                                                 std::shared_ptr<ReachReading> reach) {
  auto job = [engine = engine.shared_from_this(), reach = std::move(reach)] {
    return collect_local_items(sync_places(*engine), reach);
  };
  co_return co_await run_blocking(std::move(job));
}

asio::awaitable<DocumentHold> apply_engine_document(SyncEngine& engine, ItemKind kind,
                                                    std::string name, SyncDocument document,
                                                    std::optional<std::string> expected,
                                                    bool overwrite_keys, WriteGate gate) {
  auto job = [engine = engine.shared_from_this(), kind, name = std::move(name),
              document = std::move(document), expected = std::move(expected), overwrite_keys,
              gate = std::move(gate)] {
    return apply_document(sync_places(*engine), *engine->own_writes, kind, name, document, expected,
                          overwrite_keys, gate);
  };
  co_return co_await run_blocking(std::move(job));
}

void restrict_key_acl(const std::filesystem::path&) {}

std::optional<std::vector<std::string>> key_acl_arguments(
    const std::string& path, const std::optional<std::string>& user_name,
    const std::optional<std::string>& user_domain) {
  if (!user_name) return std::nullopt;
  auto account =
      user_domain && !user_domain->empty() ? *user_domain + "\\" + *user_name : *user_name;
  return std::vector<std::string>{path, "/inheritance:r", "/grant:r", account + ":F"};
}

}  // namespace pel
