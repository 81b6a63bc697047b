/*
 * Implements the vault's life cycle around one random vault key: the service keeps a header with
 * that key wrapped under a password key and a recovery key, while this PC keeps the header in its
 * state file and the raw key in the credential store. Commands that open the vault take the run
 * lock, check the sign-in, settle the header with the service, prove that the key opens it, and
 * only then write to disk and to the engine's state. Lock and reset run the other way and drop the
 * keys. Disk, credential store and password derivation work goes to the blocking pool.
 */
#include "sync/vault_commands.h"

#include <utility>
#include <variant>

#include "api/tokens.h"
#include "sync/api/items_api.h"
#include "sync/api/vault_api.h"
#include "sync/crypto/password_rules.h"
#include "sync/crypto/recovery_phrase.h"
#include "sync/mirror.h"
#include "sync/sync_commands.h"
#include "sync/sync_items.h"
#include "sync/sync_watchers.h"
#include "util/base64.h"
#include "util/ids.h"
#include "util/runtime.h"
#include "util/text_checks.h"

namespace pel {

namespace {

// Goes into the header at setup and into both wraps of the vault key and the wrap of the identity
// secret. Unwrapping passes the header's copy, so header and wraps must carry the same number.
constexpr std::uint32_t kFirstKeyVersion = 1;

// Writes on the calling thread, so it belongs inside a job already on the blocking pool, as in
// sync_lock. Coroutines use log_blocking instead.
void log_line(SyncEngine& engine, SyncLogLevel level, SyncLogCause cause) {
  sync_log_append(engine, level, sync_log_line(cause));
}

// The id is an input to wrapping and unwrapping, so a header whose id does not parse cannot be
// opened at all and is reported as a crypto error before any key is derived.
Uuid header_vault_id(const VaultHeader& header) {
  auto id = parse_uuid(header.vault_id);
  if (!id) throw AppError::crypto();
  return *id;
}

// A key that does not open its wrap means the secret was wrong.
SecretBytes unwrap_with_secret(ByteView kek, const Uuid& vault_id, std::uint32_t key_version,
                               ByteView wrapped) {
  try {
    return unwrap_vault_key(kek, vault_id, key_version, wrapped);
  } catch (const AppError& error) {
    // Only the crypto variant is translated. Any other error passes through unchanged, so an
    // unrelated failure is not shown to the user as a mistyped password.
    if (error.variant() == ErrorVariant::crypto) throw AppError::wrong_password();
    throw;
  }
}

// Returns nothing, so a refusal reaches the caller only as an exception. Both callers run it
// before they fetch the header or derive a key, which means a refused password costs no request
// for the header and changes nothing.
void check_new_password(SyncEngine& engine, const SecretText& password) {
  check_password_strength(password.str(), password_user_inputs(*engine.api));
}

// The revision is the one the caller believes the service holds: 0 at setup, the fetched header's
// own at a password change. A mismatch comes back as the WriteConflict alternative, not as an
// exception, so each caller must test for it before taking the header out.
asio::awaitable<VaultPutOutcome> upload_header(SyncEngine& engine, const VaultHeader& header,
                                               std::int64_t expected_revision) {
  VaultUpload upload{header, expected_revision};
  auto put = put_vault(*engine.api, std::move(upload));
  co_return co_await std::move(put);
}

asio::awaitable<StateFile> read_user_state(std::shared_ptr<SyncEngine> engine,
                                           std::filesystem::path dir) {
  // The job owns a reference to the engine and its own copy of the path, so neither depends on the
  // coroutine's frame while it runs on another thread.
  auto job = [engine, dir] { return read_state_file_or_default(*engine, dir); };
  co_return co_await run_blocking(std::move(job));
}

// Saves state.json with this header (or none), keeping everything else of what was read; a
// damaged file is kept aside first.
asio::awaitable<void> store_header(std::shared_ptr<SyncEngine> engine, std::filesystem::path dir,
                                   std::optional<VaultHeader> header) {
  // The file is read again inside the job instead of passing in an earlier read, so the other
  // fields written back are those on disk now. An empty header clears the saved one.
  auto job = [engine, dir, header = std::move(header)] {
    auto state = read_state_file_or_default(*engine, dir);
    set_vault_header(state, header);
    save_state_file(*engine, dir, state);
  };
  co_await run_blocking(std::move(job));
}

asio::awaitable<void> log_blocking(std::shared_ptr<SyncEngine> engine, SyncLogLevel level,
                                   SyncLogLine line) {
  // Mutable because the line is moved out of the closure; the job can therefore run only once.
  auto job = [engine, level, line = std::move(line)]() mutable {
    sync_log_append(*engine, level, std::move(line));
  };
  co_await run_blocking(std::move(job));
}

// Puts freshly opened keys in place: the item list is recomputed and the last error forgotten.
void hold_unlocked(SyncEngine& engine, UnlockedVault unlocked) {
  // The keys and the fields that depend on them change in one step under the state lock, so no
  // reader sees new keys beside an item list computed without them.
  engine.with_state([&](SyncEngineState& state) {
    state.unlocked = std::move(unlocked);
    state.items.reset();
    state.last_error.reset();
    state.probed = true;
  });
}

// After the run lock is released, so that the forced run can take it at once.
void wake_after_opening(SyncRuntime& runtime) {
  runtime.wake_sender.send(WakeReason::forced);
  // Repeating this at each opening is harmless: only empty watcher slots are filled. It also picks
  // up a folder that did not exist at an earlier attempt.
  start_sync_watchers(runtime);
}

// Both ids must match. If the engine still holds vault A while the service now has vault B, the
// answer is false even for the same user.
bool holds_keys_of(SyncEngine& engine, std::string_view user_id, const Uuid& vault_id) {
  return engine.with_state([&](SyncEngineState& state) {
    return state.unlocked && state.unlocked->user_id == user_id &&
           state.unlocked->keys.vault_id == vault_id;
  });
}

void forget_vault_key(SyncEngine& engine, const std::string& user_id, const std::string& vault_id) {
  // Without a credential store there is no entry to remove. Failures of the store are swallowed
  // too, so that lock and reset still finish.
  if (!engine.secrets) return;
  try {
    // Must build the entry name from the same two ids as vault_key_remember, or the remembered key
    // would stay behind.
    engine.secrets->remove(vault_key_entry(user_id, vault_id));
  } catch (const AppError&) {
    // The entry is checked against the header at the next start and dropped if it is stale.
  }
}

SecretText take_text(Invocation& call, std::string_view key) {
  return call.get<SecretText>(key);
}

std::optional<SecretText> take_optional_text(Invocation& call, std::string_view key) {
  return call.get<std::optional<SecretText>>(key);
}

}  // namespace

// The header holds only a salt and a wrap made from the phrase, never the phrase itself, so this
// answer is where the user gets to see it.
ojson setup_result_json(const SyncSetupResult& result) {
  ojson answer = ojson::object();
  answer["recoveryPhrase"] = result.recovery_phrase.str();
  answer["state"] = status_response(result.state);
  return answer;
}

// The password is taken by reference and an asio awaitable does not start until it is awaited. The
// caller must keep the text alive and unwiped until the co_await returns; the callers here wipe it
// only afterwards.
asio::awaitable<SecretBytes> derive_password_kek(const SecretText& password, Bytes salt,
                                                 KdfParams params) {
  auto job = kdf_job(password.str(), std::move(salt), std::move(params));
  co_return co_await std::move(job);
}

SecretBytes parse_recovery_phrase(std::string_view typed) {
  // The word list is lower case and words are taken as written: the decoder folds case, so a
  // phrase that folding would change is refused before it is decoded.
  std::string lowered = unicode_lower(typed);
  // For example, "Apple" is lowered to "apple", the two differ, and the phrase is refused although
  // the decoder would have accepted it.
  const bool as_listed = lowered == typed;
  // Wiped before the check below, so the copy is gone on the refusing path as well.
  wipe_text(lowered);
  if (!as_listed) throw AppError::wrong_password();
  return recovery_phrase_entropy(typed);
}

asio::awaitable<void> vault_key_remember(std::shared_ptr<SyncEngine> engine, std::string user_id,
                                         std::string vault_id, const SecretBytes& vault_key) {
  // Entry name and encoded key are built before the job is handed over, so the job keeps no
  // reference to the caller's vault key.
  auto job = [engine, entry = vault_key_entry(user_id, vault_id),
              value = SecretText(base64_encode(vault_key.span()))]() -> std::optional<AppError> {
    // Store errors are returned as a value because the warning is written with co_await, which C++
    // does not allow inside a catch handler.
    if (!engine->secrets) return AppError::keyring("no credential store");
    try {
      engine->secrets->set(entry, value.str());
      return std::nullopt;
    } catch (const AppError& error) {
      return error;
    }
  };
  auto failure = co_await run_blocking(std::move(job));
  if (!failure) co_return;
  auto warn = log_blocking(engine, SyncLogLevel::warn,
                           sync_log_line(SyncLogCause::keyNotSaved, {}, *failure));
  co_await std::move(warn);
}

// Nothing is stored on this PC until the service has accepted the header, so a failure up to the
// upload leaves the local state as it was.
asio::awaitable<SyncSetupResult> sync_setup(std::shared_ptr<SyncRuntime> runtime,
                                            SecretText password) {
  auto engine = sync_engine_of(*runtime);
  SyncSetupResult result;
  {
    auto locking = engine->run_lock.lock();
    // The guard lives to the end of this block, past the status read, and is released before
    // wake_after_opening.
    auto guard = co_await std::move(locking);
    auto signing = require_signed_in(engine);
    const std::string user = co_await std::move(signing);
    check_new_password(*engine, password);
    auto asking = fetch_vault_header(*engine->api);
    const auto existing = co_await std::move(asking);
    // An early way out that spares the key derivation. It cannot rule out another device creating
    // a vault in the meantime; the upload's conflict check covers that.
    if (existing) throw AppError::vault_exists();

    VaultHeader header;
    header.vault_id = new_uuid_v4();
    header.key_version = kFirstKeyVersion;
    header.header_revision = 0;
    header.kdf_params = engine->new_wrap_kdf_params;
    header.kdf_salt = new_salt16();
    const Uuid vault_id = header_vault_id(header);
    SecretBytes vault_key{Bytes(kKeySize)};
    // The vault key is random and not derived from the password. That is why a password change
    // only has to wrap it again and need not touch anything encrypted under it.
    secure_random_bytes(vault_key.bytes());

    auto deriving = derive_password_kek(password, header.kdf_salt, header.kdf_params);
    const SecretBytes password_kek = co_await std::move(deriving);
    password.wipe();
    header.wrapped_vault_key =
        wrap_vault_key(password_kek.span(), vault_id, header.key_version, vault_key.span());

    // A second, independent wrap of the same vault key with its own salt: either the password or
    // the phrase opens the vault without the other.
    auto recovery = new_recovery_phrase();
    header.recovery_salt = new_salt16();
    const SecretBytes recovery_key = recovery_kek(recovery.entropy.span(), header.recovery_salt);
    header.wrapped_vault_key_recovery =
        wrap_vault_key(recovery_key.span(), vault_id, header.key_version, vault_key.span());

    const auto identity = new_identity_keys();
    header.identity_public_key = identity.public_key;
    // Wrapped under the vault key, not the password key, so it stays valid when the password
    // changes.
    header.wrapped_identity_secret = wrap_identity_secret(
        vault_key.span(), vault_id, header.key_version, identity.secret.span());

    auto uploading = upload_header(*engine, header, 0);
    auto outcome = co_await std::move(uploading);
    if (std::holds_alternative<WriteConflict>(outcome)) throw AppError::vault_exists();
    // From here on the service's copy is used, not the one built above, because its revision is
    // what a later password change must send.
    const VaultHeader stored = std::get<VaultHeader>(std::move(outcome));

    // Opening the returned header comes before any local write: if it fails, neither the
    // credential store nor the state file is touched.
    auto unlocked = unlock_vault_keys(user, stored, vault_key);
    auto remembering = vault_key_remember(engine, user, stored.vault_id, vault_key);
    co_await std::move(remembering);
    const auto dir = sync_user_dir(engine->app_data, user);
    auto saving = store_header(engine, dir, stored);
    co_await std::move(saving);
    // Comes after the save, so an engine holding keys always has the matching header on disk for
    // the next start.
    hold_unlocked(*engine, std::move(unlocked));
    auto logging =
        log_blocking(engine, SyncLogLevel::info, sync_log_line(SyncLogCause::vaultCreated));
    co_await std::move(logging);
    auto status = sync_status(engine);
    result.state = co_await std::move(status);
    result.recovery_phrase = SecretText(std::string(recovery.phrase.view()));
  }
  wake_after_opening(*runtime);
  co_return result;
}

asio::awaitable<SyncStatus> sync_unlock(std::shared_ptr<SyncRuntime> runtime,
                                        std::optional<SecretText> password,
                                        std::optional<SecretText> recovery_phrase) {
  auto engine = sync_engine_of(*runtime);
  SyncStatus answer;
  {
    auto locking = engine->run_lock.lock();
    auto guard = co_await std::move(locking);
    auto signing = require_signed_in(engine);
    const std::string user = co_await std::move(signing);
    const auto dir = sync_user_dir(engine->app_data, user);
    auto reading = read_user_state(engine, dir);
    // Read before asking the service, since it is the fallback when the service cannot be reached.
    const std::optional<VaultHeader> stored = (co_await std::move(reading)).header;

    std::optional<VaultHeader> fetched;
    bool no_vault = false;
    try {
      auto asking = fetch_vault_header(*engine->api);
      fetched = co_await std::move(asking);
      // Only noted here and handled after the try block, so that a failure to clear the saved
      // header is not taken for a failed fetch.
      no_vault = !fetched;
    } catch (const AppError& error) {
      // Only these two variants count as offline. Any other error, or being offline with no saved
      // header, ends the command.
      const bool unreachable = error.variant() == ErrorVariant::network ||
                               error.variant() == ErrorVariant::serviceUnavailable;
      if (!unreachable || !stored) throw;
      fetched = stored;  // offline, with the header this PC knows
    }
    if (no_vault) {
      // Without this, a later offline unlock would fall back to the header of a vault that no
      // longer exists.
      auto clearing = store_header(engine, dir, std::nullopt);
      co_await std::move(clearing);
      throw AppError::no_vault();
    }
    const VaultHeader header = *fetched;
    const Uuid vault_id = header_vault_id(header);

    SecretBytes vault_key;
    // An empty password counts as none: "" with a phrase takes the phrase branch, "" with a blank
    // phrase is invalid. A wrong password fails at once and the phrase is not tried in its place.
    if (password && !password->empty()) {
      auto deriving = derive_password_kek(*password, header.kdf_salt, header.kdf_params);
      const SecretBytes password_kek = co_await std::move(deriving);
      vault_key = unwrap_with_secret(password_kek.span(), vault_id, header.key_version,
                                     header.wrapped_vault_key);
    } else if (!recovery_phrase || trim_white_space(recovery_phrase->str()).empty()) {
      throw AppError::invalid("a password or a recovery phrase is required");
    } else {
      const SecretBytes entropy = parse_recovery_phrase(recovery_phrase->str());
      // A header with no recovery wrap cannot be opened by any phrase, so it gets the same answer
      // as a wrong one.
      if (header.wrapped_vault_key_recovery.empty()) throw AppError::wrong_password();
      const SecretBytes recovery_key = recovery_kek(entropy.span(), header.recovery_salt);
      vault_key = unwrap_with_secret(recovery_key.span(), vault_id, header.key_version,
                                     header.wrapped_vault_key_recovery);
    }
    if (password) password->wipe();
    if (recovery_phrase) recovery_phrase->wipe();

    // Checks that the unwrapped key really opens this header before the key is remembered and the
    // header saved.
    auto unlocked = unlock_vault_keys(user, header, vault_key);
    auto remembering = vault_key_remember(engine, user, header.vault_id, vault_key);
    co_await std::move(remembering);
    auto saving = store_header(engine, dir, header);
    co_await std::move(saving);
    hold_unlocked(*engine, std::move(unlocked));
    auto logging =
        log_blocking(engine, SyncLogLevel::info, sync_log_line(SyncLogCause::vaultUnlocked));
    co_await std::move(logging);
    auto status = sync_status(engine);
    answer = co_await std::move(status);
  }
  wake_after_opening(*runtime);
  co_return answer;
}

asio::awaitable<SyncStatus> sync_lock(std::shared_ptr<SyncRuntime> runtime) {
  auto engine = sync_engine_of(*runtime);
  SyncStatus answer;
  {
    auto locking = engine->run_lock.lock();
    auto guard = co_await std::move(locking);
    auto refresh = refresh_sync_context(engine);
    co_await std::move(refresh);
    // Takes the keys out and clears what was computed from them in one step under the state lock;
    // the slow removal from the credential store follows once that lock is free. If the vault was
    // already locked, nothing is taken and the removal and log line are skipped.
    auto taken = engine->with_state([](SyncEngineState& state) {
      state.items.reset();
      state.conflict_ids.clear();
      state.unwritable.clear();
      return std::exchange(state.unlocked, std::nullopt);
    });
    if (taken) {
      // Copies just the two ids, so the keys themselves do not travel into the pool job.
      auto forget = [engine, user = taken->user_id, vault = uuid_text(taken->keys.vault_id)] {
        forget_vault_key(*engine, user, vault);
        log_line(*engine, SyncLogLevel::info, SyncLogCause::vaultLocked);
      };
      co_await run_blocking(std::move(forget));
      taken.reset();  // the keys are wiped as they go
    }
    auto status = sync_status(engine);
    answer = co_await std::move(status);
  }
  // Sent after the run lock is released, with the answer already fixed.
  auto emit = emit_sync_state(engine);
  co_await std::move(emit);
  co_return answer;
}

asio::awaitable<void> sync_change_password(std::shared_ptr<SyncRuntime> runtime, SecretText current,
                                           SecretText next) {
  auto engine = sync_engine_of(*runtime);
  auto locking = engine->run_lock.lock();
  auto guard = co_await std::move(locking);
  auto signing = require_signed_in(engine);
  const std::string user = co_await std::move(signing);
  check_new_password(*engine, next);
  auto asking = fetch_vault_header(*engine->api);
  auto fetched = co_await std::move(asking);
  if (!fetched) throw AppError::no_vault();
  VaultHeader header = std::move(*fetched);
  const Uuid vault_id = header_vault_id(header);

  auto deriving_old = derive_password_kek(current, header.kdf_salt, header.kdf_params);
  const SecretBytes old_kek = co_await std::move(deriving_old);
  current.wipe();
  // This unwrap is the check of the current password: a wrong one ends here, before anything is
  // uploaded.
  SecretBytes vault_key =
      unwrap_with_secret(old_kek.span(), vault_id, header.key_version, header.wrapped_vault_key);
  // The key must open the header's identity before a wrap of it replaces the service's: a wrap
  // that opens under the password but holds another key would otherwise lock every device out.
  { auto proof = unlock_vault_keys(user, header, vault_key); }

  // Whatever the old parameters were, the new wrap uses today's.
  header.kdf_salt = new_salt16();
  header.kdf_params = engine->new_wrap_kdf_params;
  auto deriving_new = derive_password_kek(next, header.kdf_salt, header.kdf_params);
  const SecretBytes new_kek = co_await std::move(deriving_new);
  next.wipe();
  // The same vault key under the same id and version. Only the salt, the parameters and this wrap
  // change, so the recovery phrase and the identity wrap keep working.
  header.wrapped_vault_key =
      wrap_vault_key(new_kek.span(), vault_id, header.key_version, vault_key.span());

  // If the header was fetched at revision 7, then 7 is sent as the expected one. Should another
  // device have changed it since, the outcome is a conflict and nothing local has been altered.
  auto uploading = upload_header(*engine, header, header.header_revision);
  auto outcome = co_await std::move(uploading);
  if (std::holds_alternative<WriteConflict>(outcome))
    throw AppError::sync_conflict("the sync vault header");
  const VaultHeader stored = std::get<VaultHeader>(std::move(outcome));

  // Proves the uploaded header opens; the engine's own keys are left as they are.
  { auto proof = unlock_vault_keys(user, stored, vault_key); }
  // Only a PC that holds this vault open keeps its key: writing it on a locked PC would undo
  // the lock at the next start.
  if (holds_keys_of(*engine, user, vault_id)) {
    auto remembering = vault_key_remember(engine, user, stored.vault_id, vault_key);
    co_await std::move(remembering);
  }
  const auto dir = sync_user_dir(engine->app_data, user);
  // Saved even when this PC is locked: an offline unlock uses this copy, and with the old one it
  // would still ask for the old password.
  auto saving = store_header(engine, dir, stored);
  co_await std::move(saving);
  auto logging =
      log_blocking(engine, SyncLogLevel::info, sync_log_line(SyncLogCause::passwordChanged));
  co_await std::move(logging);
}

asio::awaitable<SyncStatus> sync_reset_vault(std::shared_ptr<SyncRuntime> runtime) {
  auto engine = sync_engine_of(*runtime);
  SyncStatus answer;
  {
    auto locking = engine->run_lock.lock();
    auto guard = co_await std::move(locking);
    auto signing = require_signed_in(engine);
    const std::string user = co_await std::move(signing);
    // The service goes first: if the deletion fails, the exception leaves the saved header, the
    // mirror and the held keys as they were.
    auto deleting = api_call(*engine->api, "DELETE", std::string(kVaultPath));
    ApiResponse deleted = co_await std::move(deleting);
    api_check_status(std::move(deleted));

    const auto dir = sync_user_dir(engine->app_data, user);
    auto forget = [engine, dir, user] {
      auto state = read_state_file_or_default(*engine, dir);
      // The entry's name needs the vault id, which is taken from the saved header, so this must
      // run before the header is cleared below.
      if (state.header) forget_vault_key(*engine, user, state.header->vault_id);
      set_vault_header(state, std::nullopt);
      save_state_file(*engine, dir, state);
      remove_mirror(dir);
    };
    co_await run_blocking(std::move(forget));
    auto dropped = engine->with_state([](SyncEngineState& state) {
      auto keys = std::exchange(state.unlocked, std::nullopt);
      state.items.reset();
      state.last_error.reset();
      state.conflict_ids.clear();
      state.unwritable.clear();
      state.probed = true;
      return keys;
    });
    dropped.reset();  // wiped outside the state lock
    auto logging =
        log_blocking(engine, SyncLogLevel::warn, sync_log_line(SyncLogCause::vaultDeletedOnServer));
    co_await std::move(logging);
    auto status = sync_status(engine);
    answer = co_await std::move(status);
  }
  auto emit = emit_sync_state(engine);
  co_await std::move(emit);
  co_return answer;
}

asio::awaitable<std::vector<DeviceView>> sync_devices(std::shared_ptr<SyncRuntime> runtime) {
  auto engine = sync_engine_of(*runtime);
  auto signing = require_signed_in(engine);
  co_await std::move(signing);
  auto fetching = fetch_devices(*engine->api);
  co_return co_await std::move(fetching);
}

asio::awaitable<std::vector<DeviceView>> sync_device_revoke(std::shared_ptr<SyncRuntime> runtime,
                                                            std::string device_id) {
  auto engine = sync_engine_of(*runtime);
  auto signing = require_signed_in(engine);
  co_await std::move(signing);
  // Parsed and written out again, so the request path is built from a UUID's own text form and not
  // from whatever the caller typed.
  const std::string id = uuid_text(item_id_text(device_id, "device id"));
  auto revoking = api_call(*engine->api, "DELETE", std::string(kDevicesPath) + "/" + id);
  ApiResponse revoked = co_await std::move(revoking);
  api_check_status(std::move(revoked));
  auto logging =
      log_blocking(engine, SyncLogLevel::info, sync_log_line(SyncLogCause::deviceDisconnected));
  co_await std::move(logging);
  // If this fetch fails, the command reports an error although the revocation has already been
  // carried out and logged.
  auto fetching = fetch_devices(*engine->api);
  co_return co_await std::move(fetching);
}

ojson device_views_json(const std::vector<DeviceView>& devices) {
  // A device with no recorded time gets an explicit null, so both time keys are present in every
  // view.
  const auto millis = [](const std::optional<std::int64_t>& at) {
    return at ? ojson(*at) : ojson(nullptr);
  };
  ojson list = ojson::array();
  for (const auto& device : devices) {
    ojson view = ojson::object();
    view["deviceId"] = device.device_id;
    view["name"] = device.name;
    view["platform"] = device.platform;
    view["appVersion"] = device.app_version;
    view["lastSeenAt"] = millis(device.last_seen_at);
    view["lastSyncAt"] = millis(device.last_sync_at);
    view["current"] = device.current;
    view["revoked"] = device.revoked;
    list.push_back(std::move(view));
  }
  return list;
}

namespace {

asio::awaitable<ojson> setup_command(Invocation& call) {
  auto runtime = sync_runtime_of(call);
  auto setting_up = sync_setup(std::move(runtime), take_text(call, "password"));
  SyncSetupResult result = co_await std::move(setting_up);
  ojson answer = setup_result_json(result);
  // The phrase has been copied into the answer by now, so this copy is no longer needed.
  result.recovery_phrase.wipe();
  co_return answer;
}

asio::awaitable<ojson> unlock_command(Invocation& call) {
  auto runtime = sync_runtime_of(call);
  auto unlocking = sync_unlock(std::move(runtime), take_optional_text(call, "password"),
                               take_optional_text(call, "recoveryPhrase"));
  co_return status_response(co_await std::move(unlocking));
}

asio::awaitable<ojson> lock_command(Invocation& call) {
  auto locking = sync_lock(sync_runtime_of(call));
  co_return status_response(co_await std::move(locking));
}

asio::awaitable<ojson> change_password_command(Invocation& call) {
  auto runtime = sync_runtime_of(call);
  auto changing =
      sync_change_password(std::move(runtime), take_text(call, "current"), take_text(call, "next"));
  co_await std::move(changing);
  co_return ojson(nullptr);
}

asio::awaitable<ojson> reset_command(Invocation& call) {
  auto resetting = sync_reset_vault(sync_runtime_of(call));
  co_return status_response(co_await std::move(resetting));
}

asio::awaitable<ojson> devices_command(Invocation& call) {
  auto listing = sync_devices(sync_runtime_of(call));
  co_return device_views_json(co_await std::move(listing));
}

asio::awaitable<ojson> revoke_command(Invocation& call) {
  auto runtime = sync_runtime_of(call);
  auto revoking = sync_device_revoke(std::move(runtime), call.get<std::string>("deviceId"));
  co_return device_views_json(co_await std::move(revoking));
}

}  // namespace

// The argument names here must match the keys the handlers read, and maybe() goes with the
// handlers that read an optional. The five vault commands are marked as changing the engine's
// state; the two device commands are not.
void register_sync_vault_commands(CommandRegistry& registry) {
  registry.add(task_command(
      "sync_setup",
      takes(arg<SecretText>("password")).answers("SyncSetup").changing(CallState::syncEngine),
      setup_command));
  registry.add(task_command(
      "sync_unlock",
      takes(arg<SecretText>("password").maybe(), arg<SecretText>("recoveryPhrase").maybe())
          .answers("SyncStatus")
          .changing(CallState::syncEngine),
      unlock_command));
  registry.add(task_command("sync_lock", answers("SyncStatus").changing(CallState::syncEngine),
                            lock_command));
  registry.add(task_command(
      "sync_change_password",
      takes(arg<SecretText>("current"), arg<SecretText>("next")).changing(CallState::syncEngine),
      change_password_command));
  registry.add(task_command("sync_reset_vault",
                            answers("SyncStatus").changing(CallState::syncEngine), reset_command));
  registry.add(task_command("sync_devices", answers("SyncDevice[]"), devices_command));
  registry.add(task_command("sync_device_revoke",
                            takes(arg<std::string>("deviceId")).answers("SyncDevice[]"),
                            revoke_command));
}

}  // namespace pel
