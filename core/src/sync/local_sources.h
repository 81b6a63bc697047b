// The reading side of sync on this PC: the files behind each synced item (~/.ssh/config and
// the files it includes, key pairs, both known_hosts files, the three JSON stores) turned into
// documents with their digests. Nothing here writes. A file that cannot be read never stops a
// collection: it becomes a warning and an unreadable entry, so planning leaves the item alone
// instead of taking it for deleted. Blocking; callers run these on the blocking pool.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/keys/key_list.h"
#include "sync/digest.h"
#include "sync/item_kind.h"
#include "sync/local_items.h"
#include "sync/sync_events.h"

namespace pel {

// The two folders the synced files live in.
struct SyncPlaces {
  std::filesystem::path home;
  std::filesystem::path app_data;

  std::filesystem::path ssh_dir() const { return home / ".ssh"; }
};

inline constexpr std::size_t kMaxPrivateKeyBytes = 65536;
inline constexpr std::size_t kMaxPublicKeyBytes = 16384;

// The metadata of a file to sync, never following a final link: nothing when it does not
// exist; other "{} is a symlink and is not synced", unsupported for a folder, io otherwise.
std::optional<struct stat> stat_sync_file(const std::filesystem::path& path);

// The whole file as UTF-8 text, or nothing when it does not exist; other "{} is too large"
// above `limit` bytes.
std::optional<std::string> read_file_limited(const std::filesystem::path& path, std::size_t limit);

// How the home prefix of a configuration path is compared: exactly on Linux, where /home/Me
// and /home/me are two folders; ignoring ASCII case on Windows.
enum class PathCase { exact, ignoreAscii };

// The text with every path argument of the path keywords that lies under `home` rewritten as
// "~/…"; everything else, carriage returns included, stays as it was.
std::string portable_config_text(std::string_view text, std::string_view home,
                                 PathCase path_case = PathCase::exact);

// Whether a file's text holds private-key material (ssh::holds_private_key_material): such a file
// is a key here whatever Include reaches it, never a config item's version, never replaced or
// removed as one.
bool is_private_key_text(std::string_view text);

// What a config file's text here is to sync: privateKey when it holds key material,
// notConfig when ssh would not read every line of it as configuration (reads_as_ssh_config),
// none for a config text. Whatever Include reaches it, a held file is never a config item's
// version here and no config action replaces or removes it.
HeldConfigFile config_text_held(std::string_view text);

// ~/.ssh joined with each "/"-separated component of a checked item name.
std::filesystem::path config_item_path(const std::filesystem::path& home, std::string_view name);

// Nothing also when the file is held (config_text_held): it is no version of a config item.
std::optional<LocalItem> read_config_text(const std::filesystem::path& home, std::string_view name);
// What stands in the place of a config item's file here that no action on the item may replace
// or remove: a private key, a file that cannot be read whole within the config limit (too
// large, not text, unreadable), which may be one, or a file that is not configuration. The
// writers refuse each of them.
HeldConfigFile config_file_held(const std::filesystem::path& home, std::string_view name);
std::optional<LocalItem> read_key_pair(const std::filesystem::path& ssh_dir,
                                       const ssh::SshKeyInfo& entry);
// Both known_hosts files' entries in their sync form, the app's first, each line once; and the
// entries ssh reads here that stay on this PC, each once. Neither file: no item.
struct KnownHostsReading {
  std::optional<LocalItem> item;
  std::vector<KnownHostsLineForm> kept;
};
KnownHostsReading read_known_hosts(const SyncPlaces& places);
std::optional<LocalItem> read_known_hosts_lines(const SyncPlaces& places);
std::optional<LocalItem> read_store_documents(const std::filesystem::path& app_data, ItemKind kind);

// The lines of one known_hosts file as sync sees them, in file order: its entries in their sync
// form, and the entries that stay on this PC. A missing file has none.
struct KnownHostsFileLines {
  std::vector<std::string> entries;
  std::vector<KnownHostsLineForm> kept;
};
KnownHostsFileLines known_hosts_sync_lines(const std::filesystem::path& path);

// The store file of hostMeta, appSettings and snippets in the application data folder.
std::filesystem::path store_file_path(const std::filesystem::path& app_data, ItemKind kind);

// Every item this PC holds. Never fails as a whole. `reach`: the command's reading of where the
// config's Include lines reach; nothing: a reading of this collection's own.
LocalItems collect_local_items(const SyncPlaces& places,
                               std::shared_ptr<ReachReading> reach = nullptr);
// The config files and key pairs alone, and where the config's Include lines reach. `earlier`:
// a collection of the same command, whose readings of the texts that are still the same bytes
// are taken over rather than worked out again (files are read anew all the same).
LocalItems collect_ssh_items(const SyncPlaces& places,
                             std::shared_ptr<ReachReading> reach = nullptr,
                             const LocalItems* earlier = nullptr);
// A reading of the reach for one command.
std::shared_ptr<ReachReading> reach_reading(const SyncPlaces& places);
// How many times this process has collected the config files and key pairs (for tests, which
// count the reads a run makes).
std::uint64_t ssh_items_collections();
// How many times this process has weighed a config text as a key or as configuration
// (config_text_held), for the same tests.
std::uint64_t config_texts_weighed();

// One item by kind and name; nothing when it has no file here. A file under a key item's name
// that is no key pair this engine can sync is alreadyExists, so writers never replace it; a
// config item's file that is held (a key, not configuration, or not read whole) is no version
// of the item.
std::optional<LocalItem> read_local_document(const SyncPlaces& places, ItemKind kind,
                                             std::string_view name);

}  // namespace pel
