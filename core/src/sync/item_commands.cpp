/*
 * Carries out what a user decides about single sync items: viewing a conflict, resolving it,
 * settling an item missing on one side, setting a policy and switching automatic sync. Each
 * command takes the engine's run lock first, so its reads and writes of state.json and the mirror
 * are not mixed with those of another holder. Commands that settle an item pull the vault's
 * changes, locate the item, edit its state and mirror in memory, save both and report a fresh
 * status; a throw on the way skips that last save. The two settings commands edit state.json alone
 * and work without an unlocked vault. Thin adapters at the end turn call arguments into typed
 * values and are registered under their command names.
 */
#include "sync/item_commands.h"

#include <set>
#include <variant>

#include "ssh/config/refused_lines.h"
#include "ssh/config_file.h"
#include "sync/api/items_api.h"
#include "sync/api/sync_device.h"
#include "sync/canonical_json.h"
#include "sync/crypto/sealing.h"
#include "sync/item_exchange.h"
#include "sync/local_sources.h"
#include "sync/local_writers.h"
#include "sync/plan.h"
#include "sync/sync_commands.h"
#include "sync/sync_cycle.h"
#include "sync/sync_items.h"
#include "util/ids.h"
#include "util/json_read.h"
#include "util/runtime.h"
#include "util/text_checks.h"

namespace pel {

namespace {

// Returned rather than thrown, so that the `throw` stands at the call and ends the path there for
// reader and compiler alike.
AppError no_sync_item(std::string_view item_id) {
  return AppError::other("no sync item " + std::string(item_id));
}

void log_info(SyncEngine& engine, SyncLogCause cause, const std::string& name) {
  sync_log_append(engine, SyncLogLevel::info, sync_log_line(cause, {name}));
}

// What writing `document` as the item here would meet, weighed as the writer would weigh it
// now: its hold, and for a config version the keys here or in the vault it makes ssh read as
// configuration.
struct HeldHere {
  DocumentHold hold;
  // Filled for sshConfig alone; for the other kinds hold_here leaves it empty.
  std::vector<std::string> keys_read_as_config;
};

// Collects this PC's items anew on each call, so the answer holds for the files as they are now
// and not for an earlier reading.
asio::awaitable<HeldHere> hold_here(SyncEngine& engine, HoldContext context, ItemKind kind,
                                    std::string name, SyncDocument document) {
  auto collect = collect_engine_items(engine);
  const LocalItems local = co_await std::move(collect);
  HeldHere here{document_hold(kind, name, document, HoldLocal{local, *local.reach}, context), {}};
  if (kind == ItemKind::sshConfig)
    here.keys_read_as_config = keys_included(config_document_text(document), local, context);
  co_return here;
}

// What one blocking job reads from the signed-in user's sync directory. The mirror is the saved
// copy of the vault's items, the state holds records and policies.
struct ItemFiles {
  std::filesystem::path dir;
  StateFile state;
  Mirror mirror;
};

// The job borrows `engine` and `unlocked` by reference, so it has to be awaited here, while the
// caller's objects are alive. The same goes for the other small wrappers around run_blocking
// below.
asio::awaitable<ItemFiles> read_item_files(SyncEngine& engine, const UnlockedVault& unlocked) {
  auto job = [&engine, &unlocked] {
    ItemFiles files;
    files.dir = sync_user_dir(engine.app_data, unlocked.user_id);
    files.state = read_state_file(files.dir);
    files.mirror = read_mirror(files.dir, uuid_text(unlocked.keys.vault_id));
    return files;
  };
  co_return co_await run_blocking(std::move(job));
}

// Decodes the whole mirror, not one item, so the work grows with the vault and is done in a
// blocking job. The result can hold items that are no longer live; callers test for that before
// they use kind or plaintext.
asio::awaitable<RemoteItems> decode_items(const UnlockedVault& unlocked, const Mirror& mirror) {
  auto job = [&unlocked, &mirror] { return decode_remote_items(unlocked.keys, mirror); };
  co_return co_await run_blocking(std::move(job));
}

// An empty result means that the item does not exist on this PC, which callers treat as a case of
// its own and not as a failure.
asio::awaitable<std::optional<LocalItem>> read_local(SyncEngine& engine, ItemKind kind,
                                                     const std::string& name) {
  auto job = [&engine, kind, &name] {
    return read_local_document(sync_places(engine), kind, name);
  };
  co_return co_await run_blocking(std::move(job));
}

// Writes the mirror alone, for the places where the state has not changed or is written
// separately.
asio::awaitable<void> write_item_mirror(LocatedItem& item) {
  auto job = [&item] { write_mirror(item.mirror, item.dir); };
  co_await run_blocking(std::move(job));
}

// The record of a document just written to this PC at the service's revision.
asio::awaitable<Record> record_of_applied(SyncEngine& engine, const LocatedItem& item,
                                          std::int64_t revision, const SyncDocument& document) {
  // The places are passed besides the document, so this belongs after the write: callers come here
  // once the writer has reported no hold.
  auto job = [&engine, &item, revision, &document] {
    return record_after_apply(sync_places(engine), item.kind, item.name, revision, document);
  };
  co_return co_await run_blocking(std::move(job));
}

// `base_revision` is the vault revision the upload builds on; if the service has moved past it,
// the outcome says `conflict` instead of throwing. The mirror is handed over to be changed, so the
// caller has to save it afterwards, after a conflict too.
asio::awaitable<PushOutcome> upload(SyncEngine& engine, const UnlockedVault& unlocked,
                                    LocatedItem& item, const SyncDocument& document,
                                    std::int64_t base_revision) {
  auto push = push_item(engine, unlocked.keys, std::string(kind_wire_name(item.kind)), item.name,
                        document, base_revision, item.mirror);
  co_return co_await std::move(push);
}

// Writes remote.json, then saves state.json.
asio::awaitable<void> save_item_files(SyncEngine& engine, LocatedItem& item) {
  // The mirror goes first: a stop between the two writes then leaves records older than the
  // mirror, not records naming a revision the mirror on disk lacks.
  auto write = write_item_mirror(item);
  co_await std::move(write);
  auto job = [&engine, &item] { save_state_file(engine, item.dir, item.state); };
  co_await run_blocking(std::move(job));
}

// Recomputes the item list and answers the status, which subscribers also get as a state event.
asio::awaitable<SyncStatus> refresh_and_report(std::shared_ptr<SyncEngine> engine,
                                               std::shared_ptr<ReachReading> reach = nullptr) {
  // The list is refreshed before the status is computed, so that the answer and the event both
  // show the item as the command left it. Passing the command's reach spares a second reading.
  auto refresh = refresh_engine_items(engine, std::move(reach));
  co_await std::move(refresh);
  auto compute = sync_status(engine);
  SyncStatus status = co_await std::move(compute);
  const SyncEvent event = status;
  emit_sync_event(*engine, event);
  co_return status;
}

// A member that is not found reads as empty, so that an incomplete document can still be shown.
std::string member_text(const SyncDocument& document, std::string_view key) {
  const std::string* text = string_member(document, key);
  return text ? *text : std::string();
}

}  // namespace

// Pulls first, then finds kind and name for the id in three places, in this order: the live
// version in the vault, the record in state.json, the items on this PC. Throws if none knows the
// id. It rewrites the mirror file, so the run lock should be held, as hold_item does.
asio::awaitable<LocatedItem> locate_sync_item(std::shared_ptr<SyncEngine> engine,
                                              const UnlockedVault& unlocked, std::string item_id,
                                              std::shared_ptr<ReachReading> reach) {
  auto read = read_item_files(*engine, unlocked);
  ItemFiles files = co_await std::move(read);
  LocatedItem item;
  item.dir = std::move(files.dir);
  item.state = std::move(files.state);
  item.mirror = std::move(files.mirror);
  // Changes only the mirror in memory. If the pull throws, the file on disk stays as it was read.
  auto pull = pull_changes(*engine, unlocked.keys, item.mirror);
  co_await std::move(pull);
  // Written even when nothing came, so that the cursor the pull checked is the one on disk.
  auto write = write_item_mirror(item);
  co_await std::move(write);
  auto decode = decode_items(unlocked, item.mirror);
  RemoteItems remote = co_await std::move(decode);
  // Taken over even if it is a tombstone: restore_item needs the tombstone's revision as the base
  // of its upload. Moving out of the map is fine, as the map is dropped at the end of this call.
  if (auto found = remote.items.find(item_id); found != remote.items.end())
    item.remote = std::move(found->second);

  const auto record = item.state.records.find(item_id);
  // A live version names itself, so kind and plaintext may be dereferenced. For a tombstone or an
  // item not in the vault the record is asked next.
  if (item.has_live_remote()) {
    item.kind = *item.remote->kind;
    item.name = item.remote->plaintext->name;
  } else if (record != item.state.records.end()) {
    const auto kind = kind_from_wire_name(record->second.kind);
    // A record whose kind is not known here makes the item unknown, rather than being read as some
    // other kind.
    if (!kind) throw no_sync_item(item_id);
    item.kind = *kind;
    item.name = record->second.name;
  } else {
    // The last resort, for an item that is neither live in the vault nor recorded, such as one
    // made here and not yet uploaded. An id is computed from the vault's keys, the kind and the
    // name, so the name is found by computing the id of one local item after another until one
    // matches.
    auto collect = collect_engine_items(*engine, std::move(reach));
    const LocalItems local = co_await std::move(collect);
    bool found = false;
    for (const auto& [key, local_item] : local.items) {
      const auto id = item_id_for(unlocked.keys, kind_wire_name(key.first), key.second);
      if (uuid_text(id) != item_id) continue;
      item.kind = key.first;
      item.name = key.second;
      found = true;
      break;
    }
    if (!found) throw no_sync_item(item_id);
  }
  // Read after the pull, once kind and name are settled. sync_resolve later hands the digest of
  // this reading to the writer as the version it expects to replace.
  auto local = read_local(*engine, item.kind, item.name);
  item.local = co_await std::move(local);
  co_return item;
}

// Unlike locate_sync_item this does not pull: the context comes from the mirror and state as last
// saved.
asio::awaitable<HoldContext> saved_hold_context(std::shared_ptr<SyncEngine> engine,
                                                const UnlockedVault& unlocked) {
  auto read = read_item_files(*engine, unlocked);
  const ItemFiles files = co_await std::move(read);
  auto decode = decode_items(unlocked, files.mirror);
  const RemoteItems remote = co_await std::move(decode);
  co_return hold_context(remote, files.state);
}

// The text the page shows for a version. check_resolution goes the other way for the kinds that
// can be merged as text.
std::string document_text(ItemKind kind, const SyncDocument& document) {
  switch (kind) {
    case ItemKind::sshConfig:
      return member_text(document, "text");
    case ItemKind::sshKey:
      // Only the describing members and the public key go into the text, so a private key is not
      // shown. The first line reads algorithm, fingerprint and comment with a blank between them;
      // the public key starts the second.
      return member_text(document, "algorithm") + " " + member_text(document, "fingerprint") + " " +
             member_text(document, "comment") + "\n" + member_text(document, "public");
    case ItemKind::knownHosts: {
      std::string text;
      if (document.is_object()) {
        const auto lines = document.find("lines");
        if (lines != document.end() && lines->is_array()) {
          for (const auto& line : *lines) {
            // An entry that is not a string is passed over, as get<std::string>() would throw on
            // it.
            if (!line.is_string()) continue;
            text += line.get<std::string>();
            text += '\n';
          }
        }
      }
      // A known-hosts item without lines gives one newline, while sync_conflict gives an empty
      // text for an item that is not on this PC. So the two cases stay distinct in the view.
      return text.empty() ? "\n" : text;
    }
    // These kinds share the JSON form after the switch. They are listed instead of caught by a
    // `default`, so that the compiler can point out a kind added later.
    case ItemKind::hostMeta:
    case ItemKind::appSettings:
    case ItemKind::snippets:
      break;
  }
  return canonical_json(document, JsonLayout::pretty);
}

// Turns the merged text into a document of the kind, or throws with a reason the user can act on.
// Nothing is written here, so a refused text leaves both versions as they were.
SyncDocument check_resolution(ItemKind kind, std::string_view name, std::string_view text) {
  // Has to outlive the loop below: `rest` and `line` are views into this string.
  const std::string normalised = normalize_newlines(text);
  SyncDocument document = SyncDocument::object();
  switch (kind) {
    // document_text shows a key without its private part, so no whole key could be built from an
    // edited text.
    case ItemKind::sshKey:
      throw AppError::invalid("a key can only be resolved with one of its versions");
    case ItemKind::sshConfig:
      document["text"] = normalised;
      break;
    case ItemKind::knownHosts: {
      // Entries are taken in their sync form; comments and empty lines are left out, and any
      // other line refuses the text, named by its own line number.
      SyncDocument lines = SyncDocument::array();
      std::set<std::string> kept;
      std::string_view rest = normalised;
      for (std::size_t number = 1;; ++number) {
        const auto end = rest.find('\n');
        // On a last line without a newline `end` is npos, and substr then takes all that is left.
        const auto line = rest.substr(0, end);
        auto form = known_hosts_line_form(line);
        if (form.use == KnownHostsLineUse::entry) {
          // Keeps the first of several equal entries and the order of the rest. The set gets its
          // own copy of the text before the original is moved into the array.
          if (kept.insert(form.text).second) lines.push_back(std::move(form.text));
        } else if (const auto trimmed = trim_white_space(line);
                   !trimmed.empty() && trimmed.front() != '#') {
          throw AppError::refused(std::string(name) + ": line " + std::to_string(number) + " " +
                                  known_hosts_line_fault(line).value_or("is no known_hosts entry") +
                                  ": " + json_excerpt(line));
        }
        // Has to come before the step forward: npos + 1 wraps to 0, so nothing would be removed
        // and the last line would be read again without end.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
      document["lines"] = std::move(lines);
      break;
    }
    case ItemKind::hostMeta:
    case ItemKind::appSettings:
    case ItemKind::snippets:
      try {
        document = document_from_text(normalised);
      } catch (const JsonError&) {
        throw AppError::invalid("the merged text is not valid JSON");
      }
      // Texts such as `[]` or `3` parse as JSON but hold no members, so they are turned away here.
      if (!document.is_object()) throw AppError::invalid("the merged text must be a JSON object");
      break;
  }
  // The check shared by all kinds that get this far: a text that parsed well can still be refused
  // for what it contains.
  check_document(kind, name, document);
  return document;
}

// Builds the view from the mirror as last saved, without a pull. A version that reached the
// service since then shows up in sync_resolve, which pulls and compares revisions. The lock is
// held until the view is complete, so that its parts belong to the same state.
asio::awaitable<ojson> sync_conflict(std::shared_ptr<SyncRuntime> runtime, std::string item_id) {
  auto engine = sync_engine_of(*runtime);
  auto locking = engine->run_lock.lock();
  auto guard = co_await std::move(locking);
  auto require = require_unlocked_vault(engine);
  const UnlockedVault unlocked = co_await std::move(require);
  auto read = read_item_files(*engine, unlocked);
  const ItemFiles files = co_await std::move(read);
  auto decode = decode_items(unlocked, files.mirror);
  const RemoteItems remote = co_await std::move(decode);
  const auto found = remote.items.find(item_id);
  // An unknown id and a deleted item end alike: without a live version in the vault there is
  // nothing to compare with.
  if (found == remote.items.end() || !found->second.is_live()) throw no_sync_item(item_id);
  // `entry` and `name` refer into `remote`, which therefore has to stay alive and unchanged until
  // the view is built.
  const RemoteItem& entry = found->second;
  const ItemKind kind = *entry.kind;
  const std::string& name = entry.plaintext->name;
  auto read_local_version = read_local(*engine, kind, name);
  const auto local = co_await std::move(read_local_version);

  // Stays null if there is no record or the record has no base, which the page can tell from a
  // base whose text is empty.
  ojson base = nullptr;
  const auto record = files.state.records.find(item_id);
  if (record != files.state.records.end() && record->second.base)
    base = document_text(kind, *record->second.base);
  ojson view = ojson::object();
  view["itemId"] = item_id;
  view["kind"] = kind_interface_name(kind);
  view["name"] = name;
  view["local"] = local ? document_text(kind, local->document) : "";
  view["remote"] = document_text(kind, entry.plaintext->data);
  view["base"] = std::move(base);
  // The version the view shows: taking it is the user's call, made with what holds it in view,
  // and only that version is written by it.
  view["revision"] = entry.revision;
  // Weighs the vault's version, not the one here, because the view is to show what taking that
  // version would meet.
  auto weigh =
      hold_here(*engine, hold_context(remote, files.state), kind, name, entry.plaintext->data);
  const HeldHere here = co_await std::move(weigh);
  const DocumentHold& hold = here.hold;
  ojson commands = ojson::array();
  for (const auto& line : hold.lines) commands.push_back(line.line);
  view["commands"] = std::move(commands);
  ojson read_as_config = ojson::array();
  for (const auto& reason : hold.read_as_config) read_as_config.push_back(reason);
  view["readAsConfig"] = std::move(read_as_config);
  ojson unread_config = ojson::array();
  for (const auto& reason : hold.unread_config) unread_config.push_back(reason);
  view["unreadConfig"] = std::move(unread_config);
  // The same files with the causes the page words them by.
  ojson unread_causes = ojson::array();
  for (const auto& unread : hold.unread_causes) {
    ojson values = ojson::object();
    for (const auto& [name, value] : unread.values) values[name] = value;
    unread_causes.push_back(
        ojson{{"file", unread.file}, {"cause", unread.cause}, {"values", std::move(values)}});
  }
  view["unreadConfigCauses"] = std::move(unread_causes);
  ojson keys = ojson::array();
  for (const auto& key : here.keys_read_as_config) keys.push_back(key);
  view["keysReadAsConfig"] = std::move(keys);
  // Named as the editor's refusal names them, for the page to word in the user's language.
  ojson refused = ojson::array();
  for (const auto& line : hold.refused) {
    ojson named = {{"line", line.line},
                   {"keyword", line.keyword},
                   {"reason", std::string(refusal_reason_code(line.reason))}};
    // A line of another file of the chain, which the version makes ssh refuse.
    if (!line.file.empty()) named["file"] = line.file;
    refused.push_back(std::move(named));
  }
  view["refusedLines"] = std::move(refused);
  // The hold's own count, not the length of the array above.
  view["refusedLineCount"] = hold.refused_count;
  guard.release();
  co_return view;
}

namespace {

// The run lock held, the unlocked vault and the item located under it: what the commands that
// settle one item start from, with the command's one reading of the reach.
struct HeldItem {
  // Declared first and therefore destroyed last: the lock is still held while the other members
  // are taken down.
  AsyncMutex::Guard guard;
  UnlockedVault unlocked;
  // Edits to its state and mirror stay in memory until a command saves them.
  LocatedItem item;
  std::shared_ptr<ReachReading> reach;
};

// The gate of a write of the item: what the vault and state.json say beside this PC's files,
// and the document the user chose, if any.
asio::awaitable<WriteGate> item_gate(SyncEngine& engine, const UnlockedVault& unlocked,
                                     const LocatedItem& item, std::optional<std::string> approved,
                                     std::shared_ptr<ReachReading> reach) {
  // The whole mirror is decoded once more, because locate_sync_item keeps one item of its decoding
  // and the hold context is worked out from all of them.
  auto decode = decode_items(unlocked, item.mirror);
  const RemoteItems remote = co_await std::move(decode);
  // `approved` is the digest of the chosen document, so the approval is tied to that content and
  // not to the item as such. It is empty when the user chose no particular version, as in a
  // restore.
  WriteGate gate{hold_context(remote, item.state), std::move(approved), nullptr, std::move(reach)};
  if (engine.command_gate_hook) engine.command_gate_hook(gate);
  co_return gate;
}

// The version the user chose, held by the writer all the same: nothing was written.
AppError held_choice(std::string_view name, const DocumentHold& hold) {
  return AppError::refused(std::string(name) + ": the version was not written: " +
                           listed_reasons(held_write_reasons(hold)));
}

// The order matters: lock, vault, reach, item. Nothing is read from the sync directory before the
// lock is held. If a step throws, `held` goes away with what it had gathered so far.
asio::awaitable<HeldItem> hold_item(std::shared_ptr<SyncEngine> engine, std::string item_id) {
  HeldItem held;
  auto locking = engine->run_lock.lock();
  held.guard = co_await std::move(locking);
  auto require = require_unlocked_vault(engine);
  held.unlocked = co_await std::move(require);
  // One shared reading, passed on to the locating, the write gate and the final refresh, so that a
  // command does not start a new one for each.
  held.reach = reach_reading(sync_places(*engine));
  auto locate = locate_sync_item(engine, held.unlocked, std::move(item_id), held.reach);
  held.item = co_await std::move(locate);
  co_return held;
}

}  // namespace

// Settles a conflict by the user's choice. `merged` writes here and uploads, `remote` writes here
// only, `local` uploads only. The record is made after these steps have succeeded and saved last,
// so a failure leaves the item without a record of something that did not happen.
asio::awaitable<SyncStatus> sync_resolve(std::shared_ptr<SyncRuntime> runtime, std::string item_id,
                                         ResolveChoice choice, std::optional<std::string> text,
                                         std::uint64_t shown_revision) {
  auto engine = sync_engine_of(*runtime);
  auto holding = hold_item(engine, item_id);
  HeldItem held = co_await std::move(holding);
  const UnlockedVault& unlocked = held.unlocked;
  LocatedItem& item = held.item;
  // An item deleted in the vault is no conflict between two versions; that case belongs to
  // sync_missing.
  if (!item.has_live_remote()) throw AppError::other(item.name + " has no version on the server");
  // Signed here, unsigned from the page. The test for a negative value comes first, as a cast
  // would turn -1 into a huge number. If the view showed 7 and the pull brought 8, the command
  // ends with a conflict before any version is written.
  const std::int64_t remote_revision = item.remote->revision;
  // The choice was made against the version the view showed: a newer one is another conflict,
  // which the user sees before anything is written or sent.
  if (remote_revision < 0 || static_cast<std::uint64_t>(remote_revision) != shown_revision)
    throw AppError::sync_conflict(item.name);
  const SyncDocument& remote_document = item.remote->plaintext->data;
  // Digest of the local version as located, for the writer to compare with what it finds. Empty if
  // there was no item here.
  std::optional<std::string> expected;
  if (item.local) expected = item.local->digest;

  // Set for `merged` and `local`. It stays empty for `remote`, as the vault already has that
  // version.
  std::optional<SyncDocument> to_upload;
  // Empty means that the writer held nothing back. `local` leaves it so, because it writes nothing
  // on this PC.
  DocumentHold kept_back;
  switch (choice) {
    case ResolveChoice::merged: {
      // The user's own text: written as the user wrote it.
      SyncDocument merged = check_resolution(item.kind, item.name, text.value_or(""));
      // The digest is taken from the merged document, so the gate approves exactly the text the
      // user submitted and not the version in the vault.
      auto gating =
          item_gate(*engine, unlocked, item, document_digest(item.kind, merged), held.reach);
      auto apply = apply_engine_document(*engine, item.kind, item.name, merged, expected, true,
                                         co_await std::move(gating));
      kept_back = co_await std::move(apply);
      to_upload = std::move(merged);
      break;
    }
    case ResolveChoice::remote: {
      auto gating = item_gate(*engine, unlocked, item, item.remote->digest, held.reach);
      auto apply = apply_engine_document(*engine, item.kind, item.name, remote_document, expected,
                                         true, co_await std::move(gating));
      kept_back = co_await std::move(apply);
      // Leaves the switch before a record is made; the common test below turns the hold into an
      // error.
      if (!kept_back.empty()) break;
      // Nothing is uploaded, so the record carries the revision the vault's version already has.
      auto make = record_of_applied(*engine, item, remote_revision, remote_document);
      Record record = co_await std::move(make);
      item.state.records.insert_or_assign(item_id, std::move(record));
      break;
    }
    case ResolveChoice::local:
      // Without this test `local` would have no document to send.
      if (!item.local) throw AppError::other(item.name + " does not exist on this PC");
      to_upload = item.local->document;
      break;
  }

  if (!kept_back.empty()) {
    // Nothing is recorded or sent for a version that is not here: the conflict stays open.
    engine->with_state([&](SyncEngineState& state) { state.conflict_ids.insert(item_id); });
    // Thrown ahead of the save, so state.json keeps the item's old record.
    throw held_choice(item.name, kept_back);
  }
  if (to_upload) {
    // The revision just compared is the base, so an upload by another device since the pull is
    // reported as a conflict and not overwritten. After `merged` the text is already written here
    // by then and counts as the local version at the next attempt.
    auto push = upload(*engine, unlocked, item, *to_upload, remote_revision);
    const PushOutcome outcome = co_await std::move(push);
    if (outcome.conflict) {
      // What the pull brought is kept, so that the next attempt starts from it.
      auto write = write_item_mirror(item);
      co_await std::move(write);
      // No record was changed on this path: the state goes back as it was read.
      auto job = [&item] { write_state_file(item.state, item.dir); };
      co_await run_blocking(std::move(job));
      throw AppError::sync_conflict(item.name);
    }
    // Uses the revision the service answered with, not one counted up from the old.
    item.state.records.insert_or_assign(
        item_id, make_state_record(item.kind, item.name, outcome.revision, *to_upload));
  }

  // Settling a key also fixes its policy as `sync`; the other kinds keep the policy they had.
  if (item.kind == ItemKind::sshKey)
    item.state.policies.insert_or_assign(policy_key(item.kind, item.name), SyncPolicy::sync);
  auto save = save_item_files(*engine, item);
  co_await std::move(save);
  // Cleared after the save: if saving throws, the item is still listed as a conflict.
  engine->with_state([&](SyncEngineState& state) {
    state.conflict_ids.erase(item_id);
    state.unwritable.erase(item_id);
  });
  log_info(*engine, SyncLogCause::conflictResolved, item.name);
  auto report = refresh_and_report(engine, held.reach);
  SyncStatus status = co_await std::move(report);
  // Let go after the event is sent, so that the next holder's events cannot be overtaken by this
  // status.
  held.guard.release();
  co_return status;
}

namespace {

// Brings an item back on the side where it is missing. Live in the vault but not here: it is
// written here. Here but not live in the vault: it is uploaded. Present on both sides or on
// neither: an error. It changes the item's state in memory; sync_missing saves it.
asio::awaitable<void> restore_item(SyncEngine& engine, const UnlockedVault& unlocked,
                                   LocatedItem& item, const std::string& item_id,
                                   std::shared_ptr<ReachReading> reach) {
  const bool live = item.has_live_remote();
  if (live && !item.local) {
    const std::int64_t revision = item.remote->revision;
    const SyncDocument& document = item.remote->plaintext->data;
    // Restoring writes the vault's version as a pull would: held the same way, as a conflict.
    auto gating = item_gate(engine, unlocked, item, std::nullopt, reach);
    // The empty expected digest stands for no item here, which is what led into this branch.
    auto apply = apply_engine_document(engine, item.kind, item.name, document, std::nullopt, true,
                                       co_await std::move(gating));
    const DocumentHold hold = co_await std::move(apply);
    // A hold is no error here, unlike in sync_resolve: the item is marked as a conflict and a
    // warning is given, and the caller still saves and reports, so the status that comes back
    // reflects it.
    if (!hold.empty()) {
      engine.with_state([&](SyncEngineState& state) { state.conflict_ids.insert(item_id); });
      warn_held(engine, item.name, hold);
      co_return;
    }
    auto make = record_of_applied(engine, item, revision, document);
    Record record = co_await std::move(make);
    item.state.records.insert_or_assign(item_id, std::move(record));
    log_info(engine, SyncLogCause::restored, item.name);
    co_return;
  }
  if (live || !item.local) throw AppError::other(item.name + " is not missing anywhere");
  // A tombstone's revision is the base the service expects; an item it never saw starts at 0.
  const std::int64_t base = item.remote ? item.remote->revision : 0;
  auto push = upload(engine, unlocked, item, item.local->document, base);
  const PushOutcome outcome = co_await std::move(push);
  // Thrown before anything is recorded; the next attempt pulls again and starts from what it
  // finds.
  if (outcome.conflict) throw AppError::sync_conflict(item.name);
  item.state.records.insert_or_assign(
      item_id, make_state_record(item.kind, item.name, outcome.revision, item.local->document));
  log_info(engine, SyncLogCause::syncingAgain, item.name);
}

// The vault goes first. If the service refuses the deletion, the copy on this PC and its record
// are still there.
asio::awaitable<void> delete_everywhere(SyncEngine& engine, const UnlockedVault& unlocked,
                                        LocatedItem& item, const std::string& item_id) {
  if (item.has_live_remote()) {
    // Deletes the revision the pull brought. A newer version in the vault comes back as a
    // WriteConflict, so a change the user has not seen is not deleted.
    auto deletion = write_as_sync_device(engine, [&] {
      return delete_item(*engine.api, unlocked.keys.scope, item_id, item.remote->revision);
    });
    const ItemWriteOutcome outcome = co_await std::move(deletion);
    if (std::holds_alternative<WriteConflict>(outcome)) throw AppError::sync_conflict(item.name);
    // Stores the item the service answered with, so that the saved mirror knows of the deletion
    // without another pull.
    mirror_store_item(item.mirror, std::get<WireItem>(outcome));
  }
  // Either side may be missing already; its step is then left out and the other still runs.
  if (item.local) {
    auto job = [&engine, &item] { delete_local_item(engine.home, item.kind, item.name); };
    co_await run_blocking(std::move(job));
  }
  // Erasing an id that has no record does nothing, so this needs no test.
  item.state.records.erase(item_id);
  log_info(engine, SyncLogCause::deletedEverywhere, item.name);
}

}  // namespace

// Runs one of three actions on the located item, then saves and reports in the same way for each.
// An action that throws skips the save, so its changes to the state are dropped.
asio::awaitable<SyncStatus> sync_missing(std::shared_ptr<SyncRuntime> runtime, std::string item_id,
                                         MissingAction action) {
  auto engine = sync_engine_of(*runtime);
  auto holding = hold_item(engine, item_id);
  HeldItem held = co_await std::move(holding);
  const UnlockedVault& unlocked = held.unlocked;
  LocatedItem& item = held.item;
  switch (action) {
    case MissingAction::restore: {
      auto restore = restore_item(*engine, unlocked, item, item_id, held.reach);
      co_await std::move(restore);
      break;
    }
    case MissingAction::deleteEverywhere: {
      auto deletion = delete_everywhere(*engine, unlocked, item, item_id);
      co_await std::move(deletion);
      break;
    }
    // Touches neither the vault nor the file here: only the policy and the record change. Policies
    // are kept by kind and name, records by item id, hence the two different keys.
    case MissingAction::stopSyncing:
      item.state.policies.insert_or_assign(policy_key(item.kind, item.name),
                                           SyncPolicy::thisPcOnly);
      item.state.records.erase(item_id);
      log_info(*engine, SyncLogCause::noLongerSynced, item.name);
      break;
  }
  auto save = save_item_files(*engine, item);
  co_await std::move(save);
  auto report = refresh_and_report(engine, held.reach);
  SyncStatus status = co_await std::move(report);
  held.guard.release();
  co_return status;
}

namespace {

// Reads the signed-in user's state.json, lets `change` edit it and saves it, all under the run
// lock; answers the status as it stands then. `refresh_items` recomputes the item list first.
template <class Change>
asio::awaitable<SyncStatus> change_settings(std::shared_ptr<SyncEngine> engine, Change change,
                                            bool refresh_items) {
  auto locking = engine->run_lock.lock();
  auto guard = co_await std::move(locking);
  // Asks for a signed-in user only, so policies and automatic sync can be changed while the vault
  // is locked.
  auto require = require_signed_in(engine);
  const std::string user_id = co_await std::move(require);
  auto job = [&engine, &user_id, &change] {
    const auto dir = sync_user_dir(engine->app_data, user_id);
    // Read afresh under the lock, so that the edit is made to the latest saved state and does not
    // undo what an earlier run wrote.
    StateFile state = read_state_file(dir);
    // Runs inside the blocking job: whatever `change` borrows has to live until the job has been
    // awaited.
    change(state);
    save_state_file(*engine, dir, state);
  };
  co_await run_blocking(std::move(job));
  // Comes after the save, so the list is worked out with the new setting in place.
  if (refresh_items) {
    auto refresh = refresh_engine_items(engine);
    co_await std::move(refresh);
  }
  auto compute = sync_status(engine);
  SyncStatus status = co_await std::move(compute);
  co_return status;
}

}  // namespace

// Stores the policy, tells subscribers, then wakes the sync, whichever policy was chosen.
asio::awaitable<SyncStatus> sync_set_policy(std::shared_ptr<SyncRuntime> runtime, ItemKind kind,
                                            std::string name, SyncPolicy policy) {
  auto engine = sync_engine_of(*runtime);
  // Checked before the lock is taken, so a bad name neither waits for a run nor reaches
  // state.json.
  check_item_name(kind, name);
  const auto key = policy_key(kind, name);
  // The lambda refers to `key` in this frame, which stays alive because the change is awaited
  // below. The `true` has the item list recomputed, as a policy bears on it.
  auto change = change_settings(
      engine, [&key, policy](StateFile& state) { state.policies.insert_or_assign(key, policy); },
      true);
  SyncStatus status = co_await std::move(change);
  // Told before the wake, so a run it starts cannot be followed by this older state.
  emit_sync_event(*engine, status);
  runtime->wake_sender.send(WakeReason::localChange);
  co_return status;
}

// The item list is left as it is. Only switching on wakes the sync; switching off just saves the
// setting and reports it.
asio::awaitable<SyncStatus> sync_set_auto(std::shared_ptr<SyncRuntime> runtime, bool enabled) {
  auto engine = sync_engine_of(*runtime);
  auto change = change_settings(
      engine, [enabled](StateFile& state) { state.auto_sync = enabled; }, false);
  SyncStatus status = co_await std::move(change);
  emit_sync_event(*engine, status);
  if (enabled) runtime->wake_sender.send(WakeReason::localChange);
  co_return status;
}

namespace {

// Wraps the enum so that a command argument can be read through from_json, as the three structs
// below do. The names are those of the interface, not the wire names used for uploads.
struct KindArg {
  ItemKind value;
  static KindArg from_json(const JsonValue& json) {
    const auto text =
        json.as_enum({"sshConfig", "sshKey", "knownHosts", "hostMeta", "appSettings", "snippets"});
    for (const auto kind : kItemKinds)
      if (kind_interface_name(kind) == text) return {kind};
    // Reached only if the list of texts above and kind_interface_name disagree, so a new kind has
    // to be added to both.
    json.fail("unknown kind");
  }
};

struct PolicyArg {
  SyncPolicy value;
  static PolicyArg from_json(const JsonValue& json) {
    const auto text = json.as_enum({"sync", "thisPcOnly", "ask"});
    // The position of the text becomes the enum value, so kSyncPolicyTexts must keep the order of
    // the SyncPolicy enumerators. Reordering one without the other would store the wrong policy
    // without any error.
    for (std::size_t i = 0; i < kSyncPolicyTexts.size(); ++i)
      if (kSyncPolicyTexts[i] == text) return {static_cast<SyncPolicy>(i)};
    json.fail("unknown policy");
  }
};

struct ChoiceArg {
  ResolveChoice value;
  static ChoiceArg from_json(const JsonValue& json) {
    const auto text = json.as_enum({"local", "remote", "merged"});
    if (text == "local") return {ResolveChoice::local};
    if (text == "remote") return {ResolveChoice::remote};
    // What is left after the two tests is `merged`. A fourth text added to the list without a
    // branch of its own would be taken for it.
    return {ResolveChoice::merged};
  }
};

struct ActionArg {
  MissingAction value;
  static ActionArg from_json(const JsonValue& json) {
    const auto text = json.as_enum({"restore", "deleteEverywhere", "stopSyncing"});
    if (text == "restore") return {MissingAction::restore};
    if (text == "deleteEverywhere") return {MissingAction::deleteEverywhere};
    // Here too the last action has no test of its own, so a new text in the list needs a branch
    // above this line.
    return {MissingAction::stopSyncing};
  }
};

// Answers the view as it is, while the commands below answer a status through status_response.
asio::awaitable<ojson> sync_conflict_command(Invocation& call) {
  auto runtime = sync_runtime_of(call);
  auto item_id = call.get<std::string>("itemId");
  auto view = sync_conflict(std::move(runtime), std::move(item_id));
  co_return co_await std::move(view);
}

asio::awaitable<ojson> sync_resolve_command(Invocation& call) {
  auto runtime = sync_runtime_of(call);
  auto item_id = call.get<std::string>("itemId");
  const auto choice = call.get<ChoiceArg>("choice").value;
  // Only `merged` uses the text. If it is left out there, sync_resolve goes on with an empty text.
  auto text = call.get<std::optional<std::string>>("text");
  // The `revision` of the view the user decided on, sent back so that sync_resolve can tell
  // whether it is still the current one.
  const auto revision = call.get<std::uint64_t>("revision");
  auto resolve =
      sync_resolve(std::move(runtime), std::move(item_id), choice, std::move(text), revision);
  co_return status_response(co_await std::move(resolve));
}

asio::awaitable<ojson> sync_missing_command(Invocation& call) {
  auto runtime = sync_runtime_of(call);
  auto item_id = call.get<std::string>("itemId");
  const auto action = call.get<ActionArg>("action").value;
  auto settle = sync_missing(std::move(runtime), std::move(item_id), action);
  co_return status_response(co_await std::move(settle));
}

asio::awaitable<ojson> sync_set_policy_command(Invocation& call) {
  auto runtime = sync_runtime_of(call);
  const auto kind = call.get<KindArg>("kind").value;
  auto name = call.get<std::string>("name");
  const auto policy = call.get<PolicyArg>("policy").value;
  auto set = sync_set_policy(std::move(runtime), kind, std::move(name), policy);
  co_return status_response(co_await std::move(set));
}

asio::awaitable<ojson> sync_set_auto_command(Invocation& call) {
  auto runtime = sync_runtime_of(call);
  const bool enabled = call.get<bool>("enabled");
  auto set = sync_set_auto(std::move(runtime), enabled);
  co_return status_response(co_await std::move(set));
}

}  // namespace

// The argument names and types given here have to match what the handlers read with call.get. The
// second text of an argument names its type for the interface.
void register_sync_item_commands(CommandRegistry& registry) {
  // Declared without a `changing` clause, unlike the four below: it builds a view and saves
  // nothing.
  registry.add(task_command("sync_conflict",
                            takes(arg<std::string>("itemId")).answers("ConflictView"),
                            sync_conflict_command));
  // `text` is marked as optional to match the std::optional its handler reads.
  registry.add(
      task_command("sync_resolve",
                   takes(arg<std::string>("itemId"), arg<ChoiceArg>("choice", "ResolveChoice"),
                         arg<std::string>("text").maybe(), arg<std::uint64_t>("revision"))
                       .answers("SyncStatus")
                       .changing(CallState::syncEngine),
                   sync_resolve_command));
  registry.add(
      task_command("sync_missing",
                   takes(arg<std::string>("itemId"), arg<ActionArg>("action", "MissingAction"))
                       .answers("SyncStatus")
                       .changing(CallState::syncEngine),
                   sync_missing_command));
  registry.add(task_command("sync_set_policy",
                            takes(arg<KindArg>("kind", "SyncItemKind"), arg<std::string>("name"),
                                  arg<PolicyArg>("policy", "SyncPolicy"))
                                .answers("SyncStatus")
                                .changing(CallState::syncEngine),
                            sync_set_policy_command));
  registry.add(task_command(
      "sync_set_auto",
      takes(arg<bool>("enabled")).answers("SyncStatus").changing(CallState::syncEngine),
      sync_set_auto_command));
}

}  // namespace pel
