/*
 * Lists, adds, removes and installs the SSH keys kept in an organisation's shared vault, and
 * registers these operations as commands. Each one opens the vault and pulls its items anew
 * through org_keys_fetch, whose checked entries serve both the lookup of a key and the list shown.
 * Adding, removing and installing hold the engine's run lock from before the vault is opened until
 * they end, while plain listing does not take it. Adding and removing pull once more after the
 * write, so their answer shows the vault as it then stands. Whether a key is installed is not
 * recorded anywhere here but worked out from the files in ~/.ssh.
 */
#include "sync/orgs/org_ssh_keys.h"

#include <algorithm>

#include "ssh/keys/key_file_rules.h"
#include "sync/api/items_api.h"
#include "sync/item_commands.h"
#include "sync/item_exchange.h"
#include "sync/local_sources.h"
#include "sync/local_writers.h"
#include "sync/orgs/org_vault_keys.h"
#include "sync/sync_commands.h"
#include "util/runtime.h"
#include "util/text_checks.h"

namespace pel {

namespace {

// The plaintext of a mirrored key item when it opens and passes every check; nothing otherwise.
std::optional<Plaintext> checked_key_item(const VaultKeys& keys, const std::string& item_id,
                                          const RemoteBlob& blob) {
  try {
    const SecretBytes opened =
        open_item(keys, item_id, blob.revision, blob.key_version, blob.ciphertext);
    Plaintext plaintext = parse_plaintext(opened.span());
    if (plaintext.v != 1 || plaintext.kind != kOrgKeyKind) return std::nullopt;
    // The id is derived from the vault keys, the kind and the name, so it can be worked out again
    // from the opened text. An item that names "deploy" is accepted only under the id that
    // "deploy" gives, not under the id of another key.
    if (uuid_text(item_id_for(keys, kOrgKeyKind, plaintext.name)) != item_id) return std::nullopt;
    // The name is checked as a key file name before anything else, so a name that could leave
    // ~/.ssh never reaches a path.
    check_document(ItemKind::sshKey, plaintext.name, plaintext.data);
    return plaintext;
  } catch (const AppError&) {
    // One bad item gives nothing instead of ending the whole pull; errors of other types still
    // pass to the caller.
    return std::nullopt;
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

std::string data_text(const SyncDocument& data, std::string_view key) {
  if (!data.is_object()) return {};
  auto found = data.find(key);
  return found != data.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The slug of "Acme Corp" and the key "deploy" give "acme-corp_deploy". The key name is taken
// unchanged, and installed_org_keys must build the same name as org_key_install to find the file
// again.
std::string install_name(std::string_view org_slug, std::string_view key_name) {
  return key_file_slug(org_slug) + "_" + std::string(key_name);
}

struct OrgSession {
  std::shared_ptr<SyncEngine> engine;
  Uuid org_id{};
};

// An id that is no UUID throws here, before the callers take a lock or send a request.
OrgSession org_session(const std::shared_ptr<SyncRuntime>& runtime, std::string_view org_id) {
  auto engine = sync_engine_of(*runtime);
  return {std::move(engine), parse_org_id(org_id)};
}

// Pulls the vault again instead of reusing earlier entries. The vault is held by reference, so the
// caller has to keep it alive until the list has been awaited.
asio::awaitable<std::vector<OrgKeyView>> current_list(std::shared_ptr<SyncEngine> engine,
                                                      const OpenedOrgVault& vault) {
  auto fetching = org_keys_fetch(engine, vault.keys);
  const OrgKeyEntries entries = co_await std::move(fetching);
  co_return installed_org_keys(*engine, vault.organization.slug, entries);
}

void log_info(SyncEngine& engine, SyncLogCause cause, std::initializer_list<std::string> values) {
  sync_log_append(engine, SyncLogLevel::info, sync_log_line(cause, values));
}

// One live key of an organisation vault, found while the run lock is held; the lock goes with
// it and is released when it is dropped.
struct LockedOrgKey {
  // Declared before the guard on purpose of order: members are destroyed in reverse, so the lock
  // is released while this pointer still holds the engine that owns it.
  std::shared_ptr<SyncEngine> engine;
  AsyncMutex::Guard guard;
  OpenedOrgVault vault;
  OrgKeyEntry entry;
};

// Takes the run lock, opens the vault and reads its keys; other "no such organization key" when
// the item id names no live key.
asio::awaitable<LockedOrgKey> open_locked(std::shared_ptr<SyncRuntime> runtime, std::string org_id,
                                          std::string item_id) {
  const auto session = org_session(runtime, org_id);
  // Locked before the pull, so no other holder of the run lock can change the vault between
  // reading the key's revision and acting on it. Other devices still can, which shows later as a
  // write conflict.
  auto locking = session.engine->run_lock.lock();
  auto guard = co_await std::move(locking);
  auto opening = org_vault_open(session.engine, session.org_id);
  OpenedOrgVault vault = co_await std::move(opening);
  auto fetching = org_keys_fetch(session.engine, vault.keys);
  OrgKeyEntries entries = co_await std::move(fetching);
  auto found = entries.find(item_id);
  // Tombstones and items that failed their checks are in the entries without plaintext, and count
  // as missing here. Callers can therefore use the plaintext of the returned entry without testing
  // it.
  if (found == entries.end() || !found->second.plaintext)
    throw AppError::other("no such organization key");
  co_return LockedOrgKey{session.engine, std::move(guard), std::move(vault),
                         std::move(found->second)};
}

}  // namespace

asio::awaitable<OrgKeyEntries> org_keys_fetch(std::shared_ptr<SyncEngine> engine,
                                              const VaultKeys& keys) {
  // A mirror for this call alone: its cursor is 0, so the pull starts at the beginning of the
  // change list and does not depend on an earlier one.
  Mirror mirror;
  mirror.vault_id = uuid_text(keys.vault_id);
  auto pulling = pull_changes(*engine, keys, mirror);
  co_await std::move(pulling);
  OrgKeyEntries entries;
  for (const auto& [item_id, blob] : mirror.items) {
    // Tombstones and failed items are kept too, with their revision only, because org_key_add
    // needs that revision to write over them.
    OrgKeyEntry entry{blob.revision, std::nullopt};
    if (!blob.deleted) {
      entry.plaintext = checked_key_item(keys, item_id, blob);
      if (!entry.plaintext) {
        sync_log_append(*engine, SyncLogLevel::warn,
                        sync_log_line(SyncLogCause::orgKeyFailedCheck, {item_id}));
      }
    }
    entries.emplace(item_id, std::move(entry));
  }
  co_return entries;
}

// Turns free text into a file name prefix of lower-case ASCII letters, digits and dashes. "Acme
// Corp!" becomes "acme-corp-" and, once trimmed, "acme-corp"; "Zürich" becomes "z-rich", as the
// two bytes of the ü give one dash. Changing these rules would change the names under which
// installed keys are looked up.
std::string key_file_slug(std::string_view text) {
  std::string slug;
  std::size_t characters = 0;
  // The limit counts characters of the input, not bytes. Each adds exactly one ASCII character, so
  // the slug has at most 40 bytes.
  for (std::size_t at = 0; at < text.size() && characters < 40; ++characters) {
    const auto c = static_cast<unsigned char>(text[at]);
    // One "-" per character: skip the continuation bytes of a multi-byte character.
    std::size_t length = 1;
    if (c >= 0xF0)
      length = 4;
    else if (c >= 0xE0)
      length = 3;
    else if (c >= 0xC0)
      length = 2;
    const char lower = ascii_lower(text[at]);
    const bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9');
    slug += keep ? lower : '-';
    at += length;
  }
  // Trimming follows the cut at 40, so a dash left at the cut goes too. Empty text or text of
  // nothing but dashes falls back to "org", which keeps the prefix from being empty.
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "org";
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

std::vector<OrgKeyView> installed_org_keys(const SyncEngine& engine, std::string_view org_slug,
                                           const OrgKeyEntries& entries) {
  const auto folder = engine.home / ".ssh";
  std::vector<std::pair<std::string, OrgKeyView>> keyed;
  for (const auto& [item_id, entry] : entries) {
    if (!entry.plaintext) continue;
    const auto& plaintext = *entry.plaintext;
    const auto& data = plaintext.data;
    OrgKeyView view{item_id,
                    plaintext.name,
                    data_text(data, "algorithm"),
                    data_text(data, "fingerprint"),
                    data_text(data, "comment"),
                    data_text(data, "addedBy"),
                    plaintext.updated_at,
                    std::nullopt};
    const auto path = folder / install_name(org_slug, plaintext.name);
    std::error_code error;
    // The link itself is looked at, not its target, so a dangling link also counts as installed. A
    // failed lookup counts as not installed. The name alone decides; the contents are not compared
    // with the vault's key.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
      view.installed_as = path.string();
    // The lower-case name is stored beside the view, so it is made once per key and not at every
    // comparison.
    keyed.emplace_back(unicode_lower(plaintext.name), std::move(view));
  }
  // Names that differ only in letter case compare equal, and the stable sort leaves them in the
  // order of the entries.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<OrgKeyView> views;
  views.reserve(keyed.size());
  for (auto& [name, view] : keyed) views.push_back(std::move(view));
  return views;
}

ojson org_key_list_json(const std::vector<OrgKeyView>& keys) {
  ojson list = ojson::array();
  for (const auto& key : keys) {
    ojson out;
    out["itemId"] = key.item_id;
    out["name"] = key.name;
    out["algorithm"] = key.algorithm;
    out["fingerprint"] = key.fingerprint;
    out["comment"] = key.comment;
    out["addedBy"] = key.added_by;
    out["updatedAt"] = key.updated_at;
    // The member is written in both cases, with null for a key that is not installed.
    out["installedAs"] = key.installed_as ? ojson(*key.installed_as) : ojson(nullptr);
    list.push_back(std::move(out));
  }
  return list;
}

asio::awaitable<std::vector<OrgKeyView>> org_keys(std::shared_ptr<SyncRuntime> runtime,
                                                  std::string org_id) {
  const auto session = org_session(runtime, org_id);
  auto opening = org_vault_open(session.engine, session.org_id);
  const OpenedOrgVault vault = co_await std::move(opening);
  auto listing = current_list(session.engine, vault);
  co_return co_await std::move(listing);
}

asio::awaitable<std::vector<OrgKeyView>> org_key_add(std::shared_ptr<SyncRuntime> runtime,
                                                     std::string org_id, std::string key_name) {
  const auto session = org_session(runtime, org_id);
  const auto& engine = session.engine;
  // Checked before the lock is taken, so a bad name fails without waiting for a running sync.
  ssh::validate_key_name(key_name);
  auto locking = engine->run_lock.lock();
  auto guard = co_await std::move(locking);
  // The personal vault is opened only for the user id, which is recorded in the key as the one who
  // added it.
  auto unlocking = unlocked_vault(engine);
  const UnlockedVault personal = co_await std::move(unlocking);
  const std::string& user_id = personal.user_id;
  auto opening = org_vault_open(engine, session.org_id);
  const OpenedOrgVault vault = co_await std::move(opening);

  // The lambda owns copies of the places and the name, as it is handed to run_blocking and uses
  // nothing of this frame.
  auto reading = [places = sync_places(*engine), key_name] {
    return read_local_document(places, ItemKind::sshKey, key_name);
  };
  auto local = co_await run_blocking(std::move(reading));
  if (!local) throw AppError::invalid("no private key named " + key_name + " in ~/.ssh");
  SyncDocument document = std::move(local->document);
  if (document.is_object()) document["addedBy"] = user_id;

  auto fetching = org_keys_fetch(engine, vault.keys);
  const OrgKeyEntries entries = co_await std::move(fetching);
  // The id follows from the name, so two devices that add the same name aim at the same item and
  // meet as a conflict instead of making two keys.
  const auto item_id = uuid_text(item_id_for(vault.keys, kOrgKeyKind, key_name));
  // The revision the push builds on; 0 stands for an item not seen before. If the name was removed
  // earlier and its tombstone has revision 7, the push gives 7 as its base. An item that failed
  // its checks is written over in the same way, while a live key is refused.
  std::int64_t base = 0;
  if (auto found = entries.find(item_id); found != entries.end()) {
    if (found->second.plaintext) throw AppError::already_exists(key_name);
    base = found->second.revision;
  }
  // The push gets a mirror of its own, so the organisation's item does not mix with the items of
  // the personal vault.
  Mirror scratch;
  scratch.vault_id = uuid_text(vault.keys.vault_id);
  auto pushing = push_item(*engine, vault.keys, std::string(kOrgKeyKind), key_name,
                           std::move(document), base, scratch);
  const PushOutcome outcome = co_await std::move(pushing);
  // The item changed on the service after the pull above. Nothing is retried; the caller has to
  // start again.
  if (outcome.conflict) throw AppError::sync_conflict(key_name);
  log_info(*engine, SyncLogCause::orgKeyAdded, {key_name});
  auto listing = current_list(engine, vault);
  co_return co_await std::move(listing);
}

asio::awaitable<std::vector<OrgKeyView>> org_key_remove(std::shared_ptr<SyncRuntime> runtime,
                                                        std::string org_id, std::string item_id) {
  auto opening = open_locked(runtime, org_id, item_id);
  const LockedOrgKey locked = co_await std::move(opening);
  const auto& engine = locked.engine;
  const auto& vault = locked.vault;
  const OrgKeyEntry& entry = locked.entry;
  // Copied for the messages below; open_locked has made sure that the plaintext is there.
  const std::string name = entry.plaintext->name;

  // Captures by reference, which holds because the deletion is awaited in this same frame. The
  // revision is the one just pulled, so a key changed since then is not deleted but reported as a
  // conflict. A copy installed in ~/.ssh is left alone.
  auto deleting = write_as_sync_device(*engine, [&] {
    return delete_item(*engine->api, vault.keys.scope, item_id, entry.revision);
  });
  const ItemWriteOutcome outcome = co_await std::move(deleting);
  if (std::holds_alternative<WriteConflict>(outcome)) throw AppError::sync_conflict(name);
  log_info(*engine, SyncLogCause::orgKeyRemoved, {name});
  auto listing = current_list(engine, vault);
  co_return co_await std::move(listing);
}

asio::awaitable<std::string> org_key_install(std::shared_ptr<SyncRuntime> runtime,
                                             std::string org_id, std::string item_id) {
  auto opening = open_locked(runtime, org_id, item_id);
  const LockedOrgKey locked = co_await std::move(opening);
  const auto& engine = locked.engine;
  const Plaintext& plaintext = *locked.entry.plaintext;
  const std::string file_name = install_name(locked.vault.organization.slug, plaintext.name);
  // The key's own name was checked when its item was opened, but the prefix makes a new and longer
  // name that has to pass the rules itself.
  ssh::validate_key_name(file_name);
  // Weighed as sync weighs a key pair it writes: with what the personal vault and state.json
  // know of the config files, beside this PC's own.
  auto unlocking = unlocked_vault(engine);
  const UnlockedVault personal = co_await std::move(unlocking);
  auto knowing = saved_hold_context(engine, personal);
  HoldContext context = co_await std::move(knowing);
  WriteGate gate{std::move(context), std::nullopt, nullptr, nullptr};
  // Everything the write needs is copied or moved into the lambda, including the shared pointer
  // that keeps the engine alive while the files are written.
  auto writing = [engine, file_name, data = plaintext.data, gate = std::move(gate)] {
    return install_key_pair(sync_places(*engine), file_name, data, *engine->own_writes, gate);
  };
  const std::filesystem::path path = co_await run_blocking(std::move(writing));
  // Reached only when the write did not throw, so the log names no key that failed to install.
  log_info(*engine, SyncLogCause::orgKeyInstalled, {plaintext.name, file_name});
  co_return path.string();
}

namespace {

// The command functions only read the arguments, await the operation and turn its result into
// JSON; errors pass through them unchanged.
asio::awaitable<ojson> org_keys_command(Invocation& call) {
  auto listing = org_keys(sync_runtime_of(call), call.get<std::string>("orgId"));
  co_return org_key_list_json(co_await std::move(listing));
}

asio::awaitable<ojson> org_key_add_command(Invocation& call) {
  auto adding = org_key_add(sync_runtime_of(call), call.get<std::string>("orgId"),
                            call.get<std::string>("keyName"));
  co_return org_key_list_json(co_await std::move(adding));
}

asio::awaitable<ojson> org_key_remove_command(Invocation& call) {
  auto removing = org_key_remove(sync_runtime_of(call), call.get<std::string>("orgId"),
                                 call.get<std::string>("itemId"));
  co_return org_key_list_json(co_await std::move(removing));
}

asio::awaitable<ojson> org_key_install_command(Invocation& call) {
  auto installing = org_key_install(sync_runtime_of(call), call.get<std::string>("orgId"),
                                    call.get<std::string>("itemId"));
  ojson answer;
  // The answer is an object and not bare text, unlike the arrays of the other three commands.
  answer["path"] = co_await std::move(installing);
  co_return answer;
}

}  // namespace

// The argument names declared here have to stay the same as those the command functions read with
// call.get, since nothing at compile time ties the two together.
void register_org_key_commands(CommandRegistry& registry) {
  registry.add(task_command("org_keys", takes(arg<std::string>("orgId")).answers("OrgKeyView[]"),
                            org_keys_command));
  registry.add(task_command(
      "org_key_add",
      takes(arg<std::string>("orgId"), arg<std::string>("keyName")).answers("OrgKeyView[]"),
      org_key_add_command));
  registry.add(task_command(
      "org_key_remove",
      takes(arg<std::string>("orgId"), arg<std::string>("itemId")).answers("OrgKeyView[]"),
      org_key_remove_command));
  registry.add(task_command(
      "org_key_install",
      takes(arg<std::string>("orgId"), arg<std::string>("itemId")).answers("OrgKeyInstall"),
      org_key_install_command));
}

}  // namespace pel
