/*
 * Keeps the sync state of the signed-in account and serves keys, status, log and events from it.
 * refresh_sync_context_now compares the account with the state and, when they differ or nothing is
 * loaded yet, builds a new state from state.json, the log and the credential store, then swaps it
 * in whole. The awaitable getters refresh first and then copy what they need under the state lock.
 * Saving writes the file before the state shows it, while a log line enters the state before its
 * file.
 */
#include "sync/sync_engine.h"

#include <sodium.h>

#include <algorithm>
#include <tuple>

#include "fs/json_store.h"
#include "fs/keep_aside.h"
#include "sync/crypto/fingerprint.h"
#include "util/app_error.h"
#include "util/failure_log.h"
#include "util/runtime.h"

namespace pel {

namespace {

bool is_user_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

std::optional<std::string> signed_in_user_id(const ApiClient& api) {
  auto user = account_user(api);
  if (!user || user->id.empty()) return std::nullopt;
  return user->id;
}

// The stored key: exactly 32 bytes of standard base64, else nothing.
std::optional<SecretBytes> decode_vault_key(const std::string& text) {
  // The buffer is sized from the text and rounded up: 32 key bytes take 44 characters, which gives
  // 44 / 4 * 3 + 3 = 36 bytes. The spare 3 cover a length that is not a multiple of 4.
  SecretBytes key(Bytes(text.size() / 4 * 3 + 3));
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character that is not base64 and still
  // reports success, so the comparison of `end` is what refuses trailing characters, a newline
  // after the key included.
  if (sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != kKeySize) {
    return std::nullopt;
  }
  key.bytes().resize(length);
  return key;
}

// The keys the stored entry opens. An entry that cannot be read or decoded is kept (the store
// may only be unavailable now); one that decodes but does not open the header is deleted.
std::optional<UnlockedVault> open_stored_key(SyncEngine& engine, const std::string& user_id,
                                             const VaultHeader& header) {
  if (!engine.secrets) return std::nullopt;
  const auto entry = vault_key_entry(user_id, header.vault_id);
  std::optional<std::string> text;
  try {
    text = engine.secrets->get(entry);
  } catch (const AppError&) {
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  auto key = decode_vault_key(*text);
  // Wiped before the result is checked, so that this readable copy of the key goes whether or not
  // it decoded.
  wipe_text(*text);
  if (!key) return std::nullopt;
  try {
    return unlock_vault_keys(user_id, header, *key);
  } catch (const AppError&) {
    try {
      engine.secrets->remove(entry);
    } catch (const AppError&) {
      log_passed_failure("sync: a vault key that no longer opens the vault was not deleted");
    }
    return std::nullopt;
  }
}

}  // namespace

SyncEngine::SyncEngine(std::filesystem::path home_folder, std::filesystem::path app_data_folder,
                       std::string name, std::shared_ptr<SecretStore> store,
                       std::shared_ptr<ApiClient> client)
    : home(std::move(home_folder)),
      app_data(std::move(app_data_folder)),
      computer_name(std::move(name)),
      secrets(std::move(store)),
      api(std::move(client)) {}

void SyncEngine::install_sink(std::shared_ptr<SyncEventSink> sink) {
  std::lock_guard lock(sink_lock_);
  sink_ = std::move(sink);
}

// Returns a copy of the pointer, so the caller can run the sink after the lock is released, and
// the sink stays alive even if install_sink replaces it meanwhile.
std::shared_ptr<SyncEventSink> SyncEngine::sink() const {
  std::lock_guard lock(sink_lock_);
  return sink_;
}

std::filesystem::path sync_user_dir(const std::filesystem::path& app_data,
                                    std::string_view user_id) {
  // The allowed characters leave out dots and slashes, so an id is one folder name and cannot lead
  // out of "sync": "a_1" passes, ".." and "a/b" throw.
  if (user_id.empty() || user_id.size() > 64 ||
      !std::all_of(user_id.begin(), user_id.end(), is_user_id_char)) {
    throw AppError::invalid("user id");
  }
  return app_data / "sync" / std::string(user_id);
}

std::string vault_key_entry(std::string_view user_id, std::string_view vault_id) {
  return "sync-vk:" + std::string(user_id) + ":" + std::string(vault_id);
}

bool refresh_sync_context_now(SyncEngine& engine) {
  if (engine.reload_hook) engine.reload_hook(SyncEngine::ReloadStep::started);
  std::lock_guard loading(engine.load_lock);
  // Read after the load lock is taken: a second caller that waited for a reload of the same
  // account then finds the state current and returns false instead of loading again.
  const auto user_id = signed_in_user_id(*engine.api);
  // Both ids are optional, so a signed-out state also counts as current once loaded; `loaded`
  // tells it from the initial state, whose id is empty too.
  const bool current = engine.with_state(
      [&](SyncEngineState& state) { return state.loaded && state.user_id == user_id; });
  if (current) return false;

  // Built apart from the shared state, so readers see the old one until the swap. Fields not set
  // here start over: no error, no remembered warnings, and no items, which makes sync_status
  // collect them.
  SyncEngineState fresh;
  fresh.loaded = true;
  fresh.user_id = user_id;
  std::optional<std::filesystem::path> dir;
  if (user_id) {
    try {
      dir = sync_user_dir(engine.app_data, *user_id);
    } catch (const AppError&) {
      dir.reset();  // a state without files
    }
  }
  if (dir) {
    StateFile file;
    try {
      file = read_state_file(*dir);
    } catch (const AppError&) {
      fresh.state_file_damaged = true;
    }
    const auto view = state_view(file);
    fresh.last_sync_at = view.last_sync_at;
    fresh.vault = view.vault;
    fresh.has_header = view.has_header;
    fresh.auto_sync = view.auto_sync;
    auto log = load_sync_log(*dir);
    fresh.log = std::move(log.entries);
    fresh.log_file_damaged = log.damaged;
    if (file.header) fresh.unlocked = open_stored_key(engine, *user_id, *file.header);
  }

  if (engine.reload_hook) engine.reload_hook(SyncEngine::ReloadStep::read);
  engine.with_state([&](SyncEngineState& state) { std::swap(state, fresh); });
  // The confirmed registration belonged to the state just replaced, so it must not hold for the
  // new account.
  engine.registered_session.set(std::nullopt);
  return true;  // the old state (now in `fresh`) is dropped here, its keys wiped
}

asio::awaitable<bool> refresh_sync_context(std::shared_ptr<SyncEngine> engine) {
  auto job = [engine] { return refresh_sync_context_now(*engine); };
  co_return co_await run_blocking(std::move(job));
}

std::optional<std::string> current_user_id(SyncEngine& engine) {
  return engine.with_state([](SyncEngineState& state) { return state.user_id; });
}

asio::awaitable<std::string> require_signed_in(std::shared_ptr<SyncEngine> engine) {
  auto refresh = refresh_sync_context(engine);
  co_await std::move(refresh);
  auto user = current_user_id(*engine);
  if (!user) throw AppError::not_signed_in();
  co_return *user;
}

std::optional<UnlockedVault> unlocked_vault_opt(SyncEngine& engine) {
  return engine.with_state([](SyncEngineState& state) { return state.unlocked; });
}

asio::awaitable<UnlockedVault> unlocked_vault(std::shared_ptr<SyncEngine> engine) {
  auto refresh = refresh_sync_context(engine);
  co_await std::move(refresh);
  auto keys = unlocked_vault_opt(*engine);
  if (!keys) throw AppError::vault_locked();
  co_return std::move(*keys);
}

asio::awaitable<UnlockedVault> require_unlocked_vault(std::shared_ptr<SyncEngine> engine) {
  auto refresh = refresh_sync_context(engine);
  co_await std::move(refresh);
  struct Seen {
    bool signed_in = false;
    std::optional<UnlockedVault> keys;
    bool has_header = false;
  };
  // All three are copied under one lock, so they describe the same state; separate reads could
  // pair the user of one account with the keys of the next after a reload.
  auto seen = engine->with_state([](SyncEngineState& state) {
    return Seen{state.user_id.has_value(), state.unlocked, state.has_header};
  });
  if (!seen.signed_in) throw AppError::not_signed_in();
  if (seen.keys) co_return std::move(*seen.keys);
  if (seen.has_header) throw AppError::vault_locked();
  throw AppError::no_vault();
}

StateFile read_state_file_or_default(SyncEngine& engine, const std::filesystem::path& sync_dir) {
  try {
    return read_state_file(sync_dir);
  } catch (const AppError&) {
    engine.with_state([](SyncEngineState& state) { state.state_file_damaged = true; });
    return StateFile{};
  }
}

namespace {

// Before the first write over a state.json that did not read: keeps it aside, carries over
// the settings that still read, and tells the user where the old file went.
void keep_damaged_state_file(SyncEngine& engine, const std::filesystem::path& path,
                             StateFile& state) {
  std::optional<std::string> text;
  try {
    text = read_file_if_exists(path);
  } catch (const AppError&) {
    // Unreadable as a whole: still moved aside below, nothing carried over.
    text = std::string();
  }
  if (!text) return;
  try {
    state_file_from_text(*text);
    return;  // it reads again: nothing to keep aside
  } catch (const JsonError&) {
  }
  const auto salvaged = salvage_state_settings(*text);
  // When the move fails, the exception ends save_state_file before it writes, and the damage flag
  // stays set, so the next save tries again.
  const auto aside = keep_aside(path);
  // try_emplace adds only missing keys: a policy the caller has already put in `state` wins over
  // the salvaged one for the same key.
  if (salvaged.policies) {
    for (const auto& [key, policy] : *salvaged.policies) state.policies.try_emplace(key, policy);
  }
  if (salvaged.auto_sync) state.auto_sync = *salvaged.auto_sync;
  sync_log_append(engine, SyncLogLevel::error,
                  sync_log_line(SyncLogCause::stateKeptAside, {path_text(aside)}));
  if (!salvaged.policies) {
    sync_log_append(engine, SyncLogLevel::error, sync_log_line(SyncLogCause::stateSettingsLost));
  }
}

}  // namespace

void save_state_file(SyncEngine& engine, const std::filesystem::path& sync_dir, StateFile& state) {
  const bool damaged =
      engine.with_state([](SyncEngineState& current) { return current.state_file_damaged; });
  if (damaged) {
    keep_damaged_state_file(engine, sync_dir / "state.json", state);
    engine.with_state([](SyncEngineState& current) { current.state_file_damaged = false; });
  }
  write_state_file(state, sync_dir);
  const auto view = state_view(state);
  engine.with_state([&](SyncEngineState& current) {
    current.last_sync_at = view.last_sync_at;
    current.vault = view.vault;
    current.has_header = view.has_header;
    current.auto_sync = view.auto_sync;
  });
}

void sync_log_append(SyncEngine& engine, SyncLogLevel level, SyncLogLine line) {
  // Plain variables, not a structured binding: the lambda below takes `entries` by reference.
  std::vector<SyncLogEntry> entries;
  std::optional<std::string> user_id;
  bool damaged = false;
  // The push and the copies share one lock, so the entries and the user id that picks their folder
  // come from the same state. The file is written later, without the lock.
  std::tie(entries, user_id, damaged) = engine.with_state([&](SyncEngineState& state) {
    log_ring_push(state.log, level, std::move(line));
    return std::tuple(state.log, state.user_id, state.log_file_damaged);
  });
  if (!user_id) return;
  std::filesystem::path dir;
  try {
    dir = sync_user_dir(engine.app_data, *user_id);
  } catch (const AppError&) {
    return;
  }
  if (damaged) {
    std::filesystem::path aside;
    try {
      aside = keep_aside(sync_log_path(dir));
    } catch (const AppError&) {
      // Gone already is fine; any other failure keeps the file, and the log in memory only.
      if (std::filesystem::exists(sync_log_path(dir))) return;
    }
    // The log is copied again after the notice is pushed, so that one write holds both the
    // caller's line and the notice. With no file moved, `aside` is empty and no notice is added.
    engine.with_state([&](SyncEngineState& state) {
      state.log_file_damaged = false;
      if (!aside.empty()) {
        log_ring_push(state.log, SyncLogLevel::error,
                      sync_log_line(SyncLogCause::logKeptAside, {path_text(aside)}));
      }
      entries = state.log;
    });
  }
  try {
    write_sync_log(dir, entries);
  } catch (const AppError&) {
    // The entry stays in memory; the next append writes the log whole.
  }
}

void sync_warn_once(SyncEngine& engine, SyncLogLine line) {
  // The test and the insertion share one lock, so of two threads with the same warning one logs
  // it. A reload empties the set, and the warning can then appear again.
  const bool fresh = engine.with_state(
      [&](SyncEngineState& state) { return state.warned.insert(line.message).second; });
  if (fresh) sync_log_append(engine, SyncLogLevel::warn, std::move(line));
}

void emit_sync_event(SyncEngine& engine, const SyncEvent& event) {
  if (auto sink = engine.sink()) (*sink)(event);
}

// The first case that applies wins. An unlocked state with a "network" error shows syncing while a
// run is on, and offline once `syncing` is false; last_error is passed on in both cases.
SyncStatus status_of_state(const SyncEngineState& state) {
  SyncStatus status;
  if (!state.user_id) {
    status.status = SyncStatusKind::signedOut;
  } else if (!state.unlocked) {
    status.status = state.has_header ? SyncStatusKind::locked : SyncStatusKind::noVault;
  } else if (state.syncing) {
    status.status = SyncStatusKind::syncing;
  } else if (!state.last_error) {
    status.status = SyncStatusKind::idle;
  } else if (state.last_error->kind == "network" ||
             state.last_error->kind == "serviceUnavailable") {
    status.status = SyncStatusKind::offline;
  } else {
    status.status = SyncStatusKind::error;
  }
  status.last_sync_at = state.last_sync_at;
  status.last_error = state.last_error;
  status.vault = state.vault;
  status.auto_sync = state.auto_sync;
  // A state without keys shows no items and no fingerprint. Items not collected yet also come out
  // as an empty list, so sync_status collects them first.
  if (state.unlocked) {
    if (state.items) status.items = *state.items;
    status.identity_fingerprint = key_fingerprint(state.unlocked->identity_public);
  }
  return status;
}

}  // namespace pel
