// SSH key pairs shared through an organisation's vault: reading and checking the vault's key
// items, the list shown to the user with where each key is installed, and the commands that
// list, add, remove and install them.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/dispatcher.h"
#include "sync/remote_items.h"
#include "sync/sync_engine.h"
#include "sync/sync_runtime.h"

namespace pel {

inline constexpr std::string_view kOrgKeyKind = "org_ssh_key";

// One item of an organisation vault: its revision (the base of the next write) and its
// plaintext, absent for a deleted item or one that failed the checks.
struct OrgKeyEntry {
  std::int64_t revision = 0;
  std::optional<Plaintext> plaintext;
};

// By item id text as the service wrote it.
using OrgKeyEntries = std::map<std::string, OrgKeyEntry>;

struct OrgKeyView {
  std::string item_id;
  std::string name;
  std::string algorithm;
  std::string fingerprint;
  std::string comment;
  std::string added_by;
  std::int64_t updated_at = 0;
  std::optional<std::string> installed_as;  // the install name's full path when something is there
};

// The whole change list of the vault, read into a mirror kept in memory only. An item that does
// not open, is no key item, is not under its own name's id or holds no acceptable key is logged
// ("Organization key {} failed verification") on every fetch and kept without a plaintext.
asio::awaitable<OrgKeyEntries> org_keys_fetch(std::shared_ptr<SyncEngine> engine,
                                              const VaultKeys& keys);

// ASCII lower case, the first 40 characters, every other character than a letter or digit "-",
// no "-" at the ends; "org" when nothing is left.
std::string key_file_slug(std::string_view text);

// The keys with a plaintext, sorted by their lower-cased name (stable, so in item id order
// among equal names), each with the ~/.ssh path of its install name when something exists there.
std::vector<OrgKeyView> installed_org_keys(const SyncEngine& engine, std::string_view org_slug,
                                           const OrgKeyEntries& entries);
ojson org_key_list_json(const std::vector<OrgKeyView>& keys);

asio::awaitable<std::vector<OrgKeyView>> org_keys(std::shared_ptr<SyncRuntime> runtime,
                                                  std::string org_id);
asio::awaitable<std::vector<OrgKeyView>> org_key_add(std::shared_ptr<SyncRuntime> runtime,
                                                     std::string org_id, std::string key_name);
asio::awaitable<std::vector<OrgKeyView>> org_key_remove(std::shared_ptr<SyncRuntime> runtime,
                                                        std::string org_id, std::string item_id);
// The path of the private key file written.
asio::awaitable<std::string> org_key_install(std::shared_ptr<SyncRuntime> runtime,
                                             std::string org_id, std::string item_id);

// org_keys, org_key_add, org_key_remove, org_key_install.
void register_org_key_commands(CommandRegistry& registry);

}  // namespace pel
