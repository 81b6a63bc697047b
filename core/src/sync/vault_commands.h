// The commands that make, open and close the personal vault on this PC (setup, unlock, lock)
// and administer it (password change, reset, the device list and revocation), with the key
// steps they share. The vault commands hold the engine's run lock for their whole body, across
// requests and key derivation, so they never overlap a sync run or each other; the device
// commands take no lock. Every key, password and phrase is wiped on every path.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatcher.h"
#include "sync/api/devices_api.h"
#include "sync/sync_runtime.h"
#include "util/secret_bytes.h"

namespace pel {

struct SyncSetupResult {
  SecretText recovery_phrase;  // the 24 words joined by single spaces
  SyncStatus state;
};

// {recoveryPhrase, state}, in that order.
ojson setup_result_json(const SyncSetupResult& result);

asio::awaitable<SyncSetupResult> sync_setup(std::shared_ptr<SyncRuntime> runtime,
                                            SecretText password);
// A non-empty password is used and the phrase is not looked at; otherwise the phrase.
asio::awaitable<SyncStatus> sync_unlock(std::shared_ptr<SyncRuntime> runtime,
                                        std::optional<SecretText> password,
                                        std::optional<SecretText> recovery_phrase);
asio::awaitable<SyncStatus> sync_lock(std::shared_ptr<SyncRuntime> runtime);
asio::awaitable<void> sync_change_password(std::shared_ptr<SyncRuntime> runtime, SecretText current,
                                           SecretText next);
asio::awaitable<SyncStatus> sync_reset_vault(std::shared_ptr<SyncRuntime> runtime);
asio::awaitable<std::vector<DeviceView>> sync_devices(std::shared_ptr<SyncRuntime> runtime);
// The list fetched after the revocation.
asio::awaitable<std::vector<DeviceView>> sync_device_revoke(std::shared_ptr<SyncRuntime> runtime,
                                                            std::string device_id);

// The password key of a header's salt and parameters, derived on the blocking pool.
asio::awaitable<SecretBytes> derive_password_kek(const SecretText& password, Bytes salt,
                                                 KdfParams params);
// The 32 bytes of entropy of a typed 24-word phrase. Words must be written as the list has them
// (lower case); white space of any kind and amount separates them. Every failure is
// wrongPassword.
SecretBytes parse_recovery_phrase(std::string_view typed);
// Keeps the vault key in the credential store, on the blocking pool, so that the next start
// unlocks without a password. A failure is only logged as a warning.
asio::awaitable<void> vault_key_remember(std::shared_ptr<SyncEngine> engine, std::string user_id,
                                         std::string vault_id, const SecretBytes& vault_key);

// [{deviceId, name, platform, appVersion, lastSeenAt, lastSyncAt, current, revoked}].
ojson device_views_json(const std::vector<DeviceView>& devices);

// The seven commands above.
void register_sync_vault_commands(CommandRegistry& registry);

}  // namespace pel
