#include "sync/sync_cycle.h"

#include <algorithm>

#include "api/tokens.h"
#include "platform/memory.h"
#include "sync/api/vault_api.h"
#include "sync/item_exchange.h"
#include "sync/local_writers.h"
#include "sync/mirror.h"
#include "sync/plan.h"
#include "sync/sync_items.h"
#include "util/ids.h"
#include "util/runtime.h"
#include "util/time.h"

namespace pel {

namespace {

constexpr int kAttempts = 2;

// Failures after which no further upload of the pass can succeed.
bool stops_uploads(const AppError& error) {
  switch (error.variant()) {
    case ErrorVariant::notSignedIn:
    case ErrorVariant::unauthorized:
    case ErrorVariant::network:
    case ErrorVariant::serviceUnavailable:
    case ErrorVariant::crypto:
    case ErrorVariant::revoked:
      return true;
    default:
      return false;
  }
}

bool is_unavailable(const AppError& error) {
  return error.variant() == ErrorVariant::network ||
         error.variant() == ErrorVariant::serviceUnavailable;
}

// Why a write failed for the version itself rather than for the moment: such a version waits as
// the item's conflict, and the run goes on. Anything else (a full disk, a permission) stays the
// run's error.
UnwritableVersion unwritable_version(const AppError& error) {
  if (const auto cause = error.cause()) {
    if (*cause == ErrorCause::fileTooLarge) return UnwritableVersion::tooLarge;
    if (*cause == ErrorCause::textHasNul || *cause == ErrorCause::textNotUtf8)
      return UnwritableVersion::notText;
  }
  return error.variant() == ErrorVariant::invalidName ? UnwritableVersion::refused
                                                      : UnwritableVersion::none;
}

void warn_unwritable(SyncEngine& engine, std::string_view name, UnwritableVersion reason) {
  auto cause = SyncLogCause::unwritableRefused;
  if (reason == UnwritableVersion::tooLarge)
    cause = SyncLogCause::unwritableTooLarge;
  else if (reason == UnwritableVersion::notText)
    cause = SyncLogCause::unwritableNotText;
  sync_warn_once(engine, sync_log_line(cause, {std::string(name)}));
}

// The path an alreadyExists error names.
std::string existing_path(const AppError& error) {
  constexpr std::string_view prefix = "already exists: ";
  const auto& message = error.message();
  if (message.starts_with(prefix)) return message.substr(prefix.size());
  return message;
}

void log_line(SyncEngine& engine, SyncLogLevel level, SyncLogCause cause,
              std::initializer_list<std::string> values = {}) {
  sync_log_append(engine, level, sync_log_line(cause, values));
}

struct Queued {
  PlanEntry entry;
  std::int64_t base_revision = 0;
  SyncDocument document;
};

// What one run carries across its attempts.
struct RunState {
  std::shared_ptr<SyncEngine> engine;
  UnlockedVault unlocked;
  std::filesystem::path dir;
  StateFile state;
  Mirror mirror;
  // The mirror's sealed items were let go of once decoded: remote.json holds them.
  bool sealed_dropped = false;
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
  std::vector<AppError> errors;
  std::set<std::string> conflicts;
  std::map<std::string, UnwritableVersion> unwritable;
  // The run's one reading of where the config's Include lines reach (read again only after the
  // run wrote a config file).
  std::shared_ptr<ReachReading> reach;
  // The latest attempt's reading of the vault's items and of this PC's, which the item list
  // after the run is planned from; each is dropped once the attempt changed what it was read
  // from (an upload, a file written here).
  std::shared_ptr<RemoteItems> remote;
  std::shared_ptr<const LocalItems> local;
  // The state in memory differs from state.json.
  bool state_changed = false;
};

struct AttemptOutcome {
  bool retry = false;  // some upload met a revision conflict
  std::vector<std::string> retry_ids;
};

asio::awaitable<std::optional<AppError>> failure_of(asio::awaitable<void> task) {
  try {
    co_await std::move(task);
  } catch (const AppError& error) {
    co_return error;
  }
  co_return std::nullopt;
}

// Logs the items the decoder could not use. One that did not open is reported once per
// revision while the program runs; the others once per loaded state.
void log_unusable_items(SyncEngine& engine, const RemoteItems& remote) {
  auto id = remote.unusable.begin();
  for (const auto& warning : remote.warnings) {
    const auto unopened =
        id != remote.unusable.end() ? remote.unopened.find(*id) : remote.unopened.end();
    if (id != remote.unusable.end()) ++id;
    if (unopened == remote.unopened.end()) {
      sync_warn_once(engine, warning);
      continue;
    }
    const auto key = unopened->first + ":" + std::to_string(unopened->second);
    bool first = false;
    {
      std::lock_guard lock(engine.unopened_lock);
      first = engine.unopened_logged.insert(key).second;
    }
    if (first) sync_log_append(engine, SyncLogLevel::warn, warning);
  }
}

// Names the lines a received known_hosts version held besides its entries: they were left out
// when it was read. Once per loaded state for each version.
void log_dropped_known_hosts_lines(SyncEngine& engine, const RemoteItems& remote) {
  constexpr std::size_t kNamedLines = 5;
  for (const auto& [id, dropped] : remote.dropped_lines) {
    std::string named;
    for (std::size_t i = 0; i < dropped.lines.size() && i < kNamedLines; ++i)
      named += (i > 0 ? ", \"" : "\"") + dropped.lines[i] + "\"";
    if (dropped.lines.size() > kNamedLines)
      named += ", … (+" + std::to_string(dropped.lines.size() - kNamedLines) + ")";
    sync_warn_once(engine,
                   sync_log_line(SyncLogCause::knownHostsLinesDropped,
                                 {dropped.name, std::to_string(dropped.lines.size()), named}));
  }
}

// The items of the mirror too large to read, by id and revision.
std::set<std::pair<std::string, std::int64_t>> too_large_items(const Mirror& mirror) {
  std::set<std::pair<std::string, std::int64_t>> items;
  for (const auto& [id, blob] : mirror.items)
    if (blob.too_large) items.emplace(id, blob.revision);
  return items;
}

asio::awaitable<void> save_state(RunState& run) {
  auto job = [&run] { save_state_file(*run.engine, run.dir, run.state); };
  co_await run_blocking(std::move(job));
}

// Lets go of the sealed items of a mirror that was decoded: a run holds what they open to, and
// needs them again only to write remote.json or to decode anew.
void drop_sealed_items(RunState& run) {
  for (auto& [id, blob] : run.mirror.items) Bytes().swap(blob.ciphertext);
  run.sealed_dropped = true;
}

// The mirror whole again: its sealed items read back from remote.json, except those the run
// changed since it was written (its uploads), which carry their own. Blocking.
void restore_sealed_items(RunState& run) {
  if (!run.sealed_dropped) return;
  Mirror stored = read_mirror(run.dir, uuid_text(run.unlocked.keys.vault_id));
  for (auto& [id, blob] : run.mirror.items) {
    if (!blob.ciphertext.empty() || blob.deleted || blob.too_large) continue;
    auto found = stored.items.find(id);
    if (found == stored.items.end()) continue;
    if (found->second.revision == blob.revision) {
      blob.ciphertext = std::move(found->second.ciphertext);
    } else {
      // Not what the run read: the file's whole item rather than one without its content.
      blob = std::move(found->second);
    }
  }
  run.sealed_dropped = false;
}

// Past an attempt's writes, the item list is all that plans from its reading of the vault, and
// it reads no document of an item this PC holds the same version of (the same digest): those
// are let go of, not held beside this PC's own.
void drop_documents_held_here(RemoteItems& remote, const LocalItems& local) {
  for (auto& [id, item] : remote.items) {
    if (!item.is_live()) continue;
    const auto here = local.items.find({*item.kind, item.plaintext->name});
    if (here != local.items.end() && here->second.digest == item.digest)
      item.plaintext->data = nullptr;
  }
}

asio::awaitable<void> save_mirror(RunState& run) {
  auto job = [&run] {
    restore_sealed_items(run);
    write_mirror(run.mirror, run.dir);
  };
  co_await run_blocking(std::move(job));
}

// Step through the service's header: go on, or end the run with the error thrown.
asio::awaitable<void> check_vault_header(RunState& run) {
  SyncEngine& engine = *run.engine;
  auto fetch = fetch_vault_header(*engine.api);
  const auto fetched = co_await std::move(fetch);
  if (!fetched) {
    set_vault_header(run.state, std::nullopt);
    auto save = save_state(run);
    co_await std::move(save);
    forget_unlocked_vault(engine);
    log_line(engine, SyncLogLevel::warn, SyncLogCause::vaultDeletedElsewhere);
    throw AppError::no_vault();
  }
  if (fetched->vault_id != uuid_text(run.unlocked.keys.vault_id)) {
    set_vault_header(run.state, *fetched);
    auto save = save_state(run);
    co_await std::move(save);
    forget_unlocked_vault(engine);
    log_line(engine, SyncLogLevel::warn, SyncLogCause::vaultRecreated);
    throw AppError::vault_locked();
  }
  if (run.state.header == fetched) co_return;
  if (!vault_header_opens(run.unlocked, *fetched)) {
    log_line(engine, SyncLogLevel::error, SyncLogCause::vaultHeaderChanged);
    throw AppError::crypto();
  }
  set_vault_header(run.state, *fetched);
  auto save = save_state(run);
  co_await std::move(save);
}

}  // namespace

void warn_held(SyncEngine& engine, std::string_view name, const DocumentHold& hold) {
  if (hold.empty()) return;
  std::vector<std::string> unread_files;
  for (const auto& unread : hold.unread_causes)
    unread_files.push_back(unread.cause == "more" ? "…" : unread.file);
  sync_warn_once(
      engine,
      sync_log_line(SyncLogCause::heldForDecision,
                    {std::string(name), listed_reasons(held_write_reasons(hold)),
                     listed_reasons(held_names(hold.lines)), listed_reasons(hold.read_as_config),
                     listed_reasons(unread_files), listed_reasons(refused_line_numbers(hold))}));
}

namespace {

// `local` is what the plan was made from: the writes weigh their documents against it, and
// against a fresh collection once a config file was written, since that may change what ssh
// reads as configuration.
asio::awaitable<void> apply_pass(RunState& run, const std::vector<PlanEntry>& plan,
                                 const RemoteItems& remote, std::shared_ptr<const LocalItems> local,
                                 std::vector<Queued>& push_queue, std::vector<AppError>& errors,
                                 std::set<std::string>& untracked,
                                 std::map<std::string, UnwritableVersion>& unwritable,
                                 std::uint64_t& received) {
  SyncEngine& engine = *run.engine;
  const auto places = sync_places(engine);
  // Made for the first write: its context holds the vault's config texts.
  std::optional<WriteGate> gate;
  const auto applies = static_cast<std::uint64_t>(
      std::count_if(plan.begin(), plan.end(), [](const PlanEntry& entry) {
        return entry.action.action == PlanAction::applyRemote ||
               entry.action.action == PlanAction::applyMerged;
      }));
  std::uint64_t applied = 0;
  for (const auto& entry : plan) {
    const auto& action = entry.action;
    const std::string wire(kind_wire_name(entry.kind));
    switch (action.action) {
      case PlanAction::none:
        if (!entry.hold.empty()) warn_held(engine, entry.name, entry.hold);
        continue;
      case PlanAction::recordBase:
        run.state.records.insert_or_assign(
            entry.item_id,
            make_state_record(entry.kind, entry.name, action.revision, action.document));
        run.state_changed = true;
        continue;
      case PlanAction::forgetRecord:
        run.state.records.erase(entry.item_id);
        run.state_changed = true;
        continue;
      case PlanAction::pushLocal:
        push_queue.push_back(Queued{entry, action.revision, action.document});
        continue;
      case PlanAction::applyRemote:
      case PlanAction::applyMerged:
        break;
    }
    if (!gate) gate = WriteGate{hold_context(remote, run.state), std::nullopt, local, run.reach};
    // The files here change from this write on.
    run.local = nullptr;
    DocumentHold hold;
    auto job = [&] {
      // The files may have changed since the plan weighed the version: the writer weighs it
      // again against them, and what it holds waits as the plan's holds do.
      hold = apply_document(places, *engine.own_writes, entry.kind, entry.name, action.document,
                            entry.local_digest, false, *gate);
      if (!hold.empty()) return;
      // Only what the write changed is worked out again: the files are all read anew, since
      // an Include line it wrote may change which of them count, but a text that is still the
      // same bytes keeps its item, its verdicts and its command lines.
      if (entry.kind == ItemKind::sshConfig)
        gate->here = std::make_shared<const LocalItems>(
            collect_ssh_items(places, run.reach, gate->here.get()));
      if (action.action == PlanAction::applyRemote) {
        run.state.records.insert_or_assign(
            entry.item_id,
            record_after_apply(places, entry.kind, entry.name, action.revision, action.document));
        run.state_changed = true;
      }
    };
    auto write = failure_of(run_blocking(std::move(job)));
    const auto failure = co_await std::move(write);
    const SyncEvent progress = SyncProgress{SyncStage::apply, ++applied, applies};
    emit_sync_event(engine, progress);
    if (!failure && !hold.empty()) {
      warn_held(engine, entry.name, hold);
      untracked.insert(entry.item_id);
    } else if (!failure) {
      ++received;
      if (action.action == PlanAction::applyRemote) {
        const auto& device = entry.remote_device_name;
        if (device && !device->empty()) {
          log_line(engine, SyncLogLevel::info, SyncLogCause::receivedFrom, {entry.name, *device});
        } else {
          log_line(engine, SyncLogLevel::info, SyncLogCause::received, {entry.name});
        }
      } else {
        push_queue.push_back(Queued{entry, action.revision, action.document});
        log_line(engine, SyncLogLevel::info, SyncLogCause::merged, {entry.name});
      }
    } else if (failure->variant() == ErrorVariant::conflict) {
      log_line(engine, SyncLogLevel::warn, SyncLogCause::changedDuringSync, {entry.name});
    } else if (failure->kind() == "alreadyExists") {
      sync_warn_once(engine, sync_log_line(SyncLogCause::existsNotOverwritten,
                                           {entry.name, existing_path(*failure)}));
      untracked.insert(entry.item_id);
    } else if (const auto reason = unwritable_version(*failure);
               reason != UnwritableVersion::none) {
      warn_unwritable(engine, entry.name, reason);
      untracked.insert(entry.item_id);
      unwritable[entry.item_id] = reason;
    } else {
      sync_log_append(engine, SyncLogLevel::error,
                      sync_log_line(SyncLogCause::writeFailed, {entry.name}, *failure));
      errors.push_back(*failure);
    }
  }
}

// Uploads the queue in order; answers the error that stopped the pass, if one did.
asio::awaitable<std::optional<AppError>> upload_pass(RunState& run, std::vector<Queued>& queue,
                                                     std::vector<AppError>& errors,
                                                     std::vector<std::string>& retry_ids,
                                                     std::uint64_t& sent) {
  SyncEngine& engine = *run.engine;
  std::uint64_t done = 0;
  for (auto& queued : queue) {
    const auto& entry = queued.entry;
    std::optional<PushOutcome> outcome;
    std::optional<AppError> failure;
    try {
      auto push = push_item(engine, run.unlocked.keys, std::string(kind_wire_name(entry.kind)),
                            entry.name, queued.document, queued.base_revision, run.mirror);
      outcome = co_await std::move(push);
    } catch (const AppError& error) {
      failure = error;
    }
    const SyncEvent progress = SyncProgress{SyncStage::push, ++done, queue.size()};
    emit_sync_event(engine, progress);
    if (outcome && outcome->conflict) {
      retry_ids.push_back(entry.item_id);
    } else if (outcome) {
      ++sent;
      // The mirror holds the upload: its decoding is out of date.
      run.remote = nullptr;
      run.state.records.insert_or_assign(
          entry.item_id,
          make_state_record(entry.kind, entry.name, outcome->revision, queued.document));
      run.state_changed = true;
    } else if (stops_uploads(*failure)) {
      co_return failure;
    } else {
      sync_log_append(engine, SyncLogLevel::error,
                      sync_log_line(SyncLogCause::uploadFailed, {entry.name}, *failure));
      errors.push_back(*failure);
    }
  }
  co_return std::nullopt;
}

// One attempt; throws the error that ends the run. Answers the ids whose upload met a
// revision conflict.
asio::awaitable<std::vector<std::string>> run_attempt(RunState& run) {
  SyncEngine& engine = *run.engine;
  const auto& keys = run.unlocked.keys;
  if (run.sealed_dropped) {
    auto restore = [&run] { restore_sealed_items(run); };
    co_await run_blocking(std::move(restore));
  }
  const auto too_large_before = too_large_items(run.mirror);
  auto pull = pull_changes(engine, keys, run.mirror);
  if (co_await std::move(pull) > 0) {
    auto save = save_mirror(run);
    co_await std::move(save);
  }
  std::vector<AppError> errors;
  // The run that meets an item too large to read fails naming it, after doing all else.
  for (const auto& item : too_large_items(run.mirror)) {
    if (too_large_before.contains(item)) continue;
    errors.push_back(AppError::other("item " + item.first +
                                     " is too large to read on this PC: the service's answer "
                                     "for it passes the limit, so it was left out")
                         .because(ErrorCause::answerTooLarge, engine.change_page_answer_limit));
  }
  // A second attempt reads both again; the first's readings go before.
  run.remote = nullptr;
  run.local = nullptr;
  auto decode_job = [&run] {
    auto decoded =
        std::make_shared<RemoteItems>(decode_remote_items(run.unlocked.keys, run.mirror));
    drop_sealed_items(run);
    platform::release_free_memory();
    return decoded;
  };
  const std::shared_ptr<RemoteItems> remote_items = co_await run_blocking(std::move(decode_job));
  run.remote = remote_items;
  const RemoteItems& remote = *remote_items;
  log_unusable_items(engine, remote);
  log_dropped_known_hosts_lines(engine, remote);
  auto collect = collect_engine_items(engine, run.reach);
  const auto local = std::make_shared<const LocalItems>(co_await std::move(collect));
  run.local = local;
  for (const auto& warning : local->warnings) sync_warn_once(engine, warning);
  const auto plan = plan_sync(keys, *local, remote, run.state);

  std::vector<Queued> push_queue;
  std::set<std::string> untracked;
  std::map<std::string, UnwritableVersion> unwritable;
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
  auto apply =
      apply_pass(run, plan, remote, local, push_queue, errors, untracked, unwritable, received);
  co_await std::move(apply);
  std::vector<std::string> retry_ids;
  auto upload = upload_pass(run, push_queue, errors, retry_ids, sent);
  std::optional<AppError> stopping = co_await std::move(upload);

  if (run.remote && run.local) drop_documents_held_here(*run.remote, *run.local);

  // Saved whatever happened above, so that the records of the uploads that went through are
  // kept even when the pass stopped; a file nothing changed is not written again.
  if (run.state_changed) {
    auto save = save_state(run);
    co_await std::move(save);
    run.state_changed = false;
  }
  if (sent > 0) {
    auto save_remote = save_mirror(run);
    co_await std::move(save_remote);
  }
  if (stopping) throw *stopping;

  run.received += received;
  run.sent += sent;
  std::move(errors.begin(), errors.end(), std::back_inserter(run.errors));
  run.conflicts.insert(untracked.begin(), untracked.end());
  run.unwritable.merge(unwritable);
  co_return retry_ids;
}

// The item list after a run, planned from what the run holds: its state as saved, and its
// readings of the vault and of this PC, read again only where the run changed them.
asio::awaitable<void> run_items(RunState& run) {
  auto job = [&run] {
    SyncEngine& engine = *run.engine;
    try {
      if (!run.remote) {
        restore_sealed_items(run);
        run.remote =
            std::make_shared<RemoteItems>(decode_remote_items(run.unlocked.keys, run.mirror));
      }
      if (!run.local)
        run.local =
            std::make_shared<const LocalItems>(collect_local_items(sync_places(engine), run.reach));
      set_sync_items(engine, run.unlocked.keys, run.state, *run.remote, *run.local);
    } catch (const AppError& error) {
      sync_warn_once(engine, sync_log_line(SyncLogCause::stateUnreadable, {}, error));
      engine.with_state([](SyncEngineState& current) { current.items.emplace(); });
    }
  };
  co_await run_blocking(std::move(job));
}

asio::awaitable<void> run_steps(RunState& run) {
  SyncEngine& engine = *run.engine;
  run.dir = sync_user_dir(engine.app_data, run.unlocked.user_id);
  // The mirror first: reading remote.json costs a few times its size for a moment, which is
  // better paid before the state's documents are held.
  auto mirror_job = [&run] {
    run.mirror = read_mirror(run.dir, uuid_text(run.unlocked.keys.vault_id));
    // What reading it took for a moment goes back: the next reading may fall to another pool.
    platform::release_free_memory();
  };
  co_await run_blocking(std::move(mirror_job));
  auto read_job = [&run] {
    run.state = read_state_file(run.dir);
    platform::release_free_memory();
  };
  co_await run_blocking(std::move(read_job));
  auto header = check_vault_header(run);
  co_await std::move(header);
  auto ensure = ensure_sync_device(*engine.api, engine.registered_session);
  co_await std::move(ensure);

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto one = run_attempt(run);
    const auto retry_ids = co_await std::move(one);
    if (retry_ids.empty()) break;
    if (attempt == 0) {
      log_line(engine, SyncLogLevel::info, SyncLogCause::fetchingAgain);
    } else {
      run.conflicts.insert(retry_ids.begin(), retry_ids.end());
    }
  }

  for (const auto& id : run.conflicts) {
    const auto record = run.state.records.find(id);
    if (record == run.state.records.end()) continue;
    log_line(engine, SyncLogLevel::warn, SyncLogCause::versionConflict, {record->second.name});
  }
  engine.with_state([&](SyncEngineState& state) {
    state.conflict_ids = run.conflicts;
    state.unwritable = run.unwritable;
  });
  if (run.errors.empty()) {
    run.state.last_sync_at = now_ms();
    auto save = save_state(run);
    co_await std::move(save);
  }
}

}  // namespace

void forget_unlocked_vault(SyncEngine& engine) {
  std::optional<UnlockedVault> dropped;
  engine.with_state([&](SyncEngineState& state) {
    dropped = std::exchange(state.unlocked, std::nullopt);
    state.items.reset();
  });
  // The keys are wiped as `dropped` goes, outside the lock.
}

bool vault_header_opens(const UnlockedVault& unlocked, const VaultHeader& header) {
  if (header.key_version != unlocked.keys.key_version) return false;
  try {
    SecretBytes key = unlocked.keys.key;
    const auto opened = unlock_vault_keys(unlocked.user_id, header, key);
    return opened.identity_public == unlocked.identity_public;
  } catch (const AppError&) {
    return false;
  }
}

asio::awaitable<void> sync_run(std::shared_ptr<SyncEngine> engine) {
  auto require = require_unlocked_vault(engine);
  UnlockedVault unlocked = co_await std::move(require);
  RunState run;
  run.engine = engine;
  run.unlocked = std::move(unlocked);
  run.reach = reach_reading(sync_places(*engine));
  engine->with_state([](SyncEngineState& state) { state.syncing = true; });
  auto started = emit_sync_state(engine, run.reach);
  co_await std::move(started);

  auto steps = failure_of(run_steps(run));
  std::optional<AppError> run_error = co_await std::move(steps);
  // A run that stopped may have changed more than it read: the item list reads the files again.
  const bool ran_through = !run_error;
  if (!run_error && !run.errors.empty()) run_error = run.errors.front();
  if (!run_error && run.received + run.sent > 0) {
    log_line(*engine, SyncLogLevel::info, SyncLogCause::syncFinished,
             {std::to_string(run.received), std::to_string(run.sent)});
  }
  engine->with_state([&](SyncEngineState& state) {
    state.syncing = false;
    state.last_error.reset();
    if (run_error)
      state.last_error = ErrorInfo{std::string(run_error->kind()), run_error->message()};
  });
  if (run_error && is_unavailable(*run_error)) {
    log_line(*engine, SyncLogLevel::warn, SyncLogCause::serviceUnavailable);
  } else if (run_error) {
    sync_log_append(*engine, SyncLogLevel::error,
                    sync_log_line(SyncLogCause::syncFailed, {}, *run_error));
  }
  if (ran_through) {
    auto items = run_items(run);
    co_await std::move(items);
  } else {
    auto items = refresh_engine_items(engine, run.reach);
    co_await std::move(items);
  }
  auto finished = emit_sync_state(engine, run.reach);
  co_await std::move(finished);
  if (run_error) throw *run_error;
}

}  // namespace pel
