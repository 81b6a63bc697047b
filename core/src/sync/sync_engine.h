// The sync engine core: the folders it works in, the service client, the credential store,
// the per-user state behind its lock, the event sink and the run lock that lets one sync run
// at a time; and the per-user context that makes the state follow the signed-in account.
//
// Lock order: the run lock, the load lock, the state lock. The state lock is held only to copy
// or change fields; files, the credential store, the network and events are handled without it.
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "platform/secret_store.h"
#include "sync/api/sync_device.h"
#include "sync/crypto/key_hierarchy.h"
#include "sync/state_file.h"
#include "sync/sync_events.h"
#include "sync/sync_log.h"
#include "util/async_mutex.h"

namespace pel {

struct WriteGate;

// A change list read in more pages than this counts as endless: a service that keeps saying
// there is more would otherwise be asked, and its answers kept, for ever.
inline constexpr std::size_t kMaxChangePages = 10'000;

// The per-user state; its initial values are those of a fresh load.
struct SyncEngineState {
  std::optional<std::string> user_id;
  bool loaded = false;
  std::optional<std::int64_t> last_sync_at;
  std::optional<VaultView> vault;
  bool has_header = false;
  bool auto_sync = false;
  std::vector<SyncLogEntry> log;  // oldest first
  std::optional<UnlockedVault> unlocked;
  std::optional<ErrorInfo> last_error;
  std::optional<std::vector<SyncItemView>> items;
  std::set<std::string> conflict_ids;
  // The conflicts among them whose vault version could not be written here, and why; kept and
  // emptied with conflict_ids.
  std::map<std::string, UnwritableVersion> unwritable;
  std::set<std::string> warned;
  bool syncing = false;
  bool probed = false;
  // state.json or log.json exists but did not read: it is kept aside before the first write
  // over it, so that what it held is not lost.
  bool state_file_damaged = false;
  bool log_file_damaged = false;
};

// The engine's own writes to synced files (path → content hash), which its folder watchers
// ignore.
struct OwnWrites {
  std::mutex lock;
  std::map<std::filesystem::path, std::string> hashes;
};

class SyncEngine : public std::enable_shared_from_this<SyncEngine> {
 public:
  SyncEngine(std::filesystem::path home, std::filesystem::path app_data, std::string computer_name,
             std::shared_ptr<SecretStore> secrets, std::shared_ptr<ApiClient> api);

  const std::filesystem::path home;
  const std::filesystem::path app_data;
  const std::string computer_name;
  const std::shared_ptr<SecretStore> secrets;
  const std::shared_ptr<ApiClient> api;
  const std::shared_ptr<OwnWrites> own_writes = std::make_shared<OwnWrites>();
  // Held for a whole sync run and by the steps that must not overlap one.
  AsyncMutex run_lock;
  // Held by every reader and writer of orgs.json, never across a request.
  std::mutex orgs_lock;
  // Held by a reload of the per-user state from the account check to the swap, so that two
  // reloads never overlap: one that read the files before a change stored since (a header the
  // probe found) would otherwise put the older view back over it.
  std::mutex load_lock;
  // The session generation this device's registration was confirmed for; emptied on every
  // reload of the state and after an answer of kind revoked.
  RegisteredSession registered_session;
  // Vault items that did not open, as "{id}:{revision}": each is logged once while the program
  // runs, so that a damaged item does not fill the activity log run after run.
  std::mutex unopened_lock;
  std::set<std::string> unopened_logged;
  // The key-derivation parameters new password wraps are made with. Tests lower them; they
  // are set before the engine is used.
  KdfParams new_wrap_kdf_params = default_kdf_params();
  // The pages one read of a change list may take; tests lower it.
  std::size_t max_change_pages = kMaxChangePages;
  // The bytes one answer of the change list may take; tests lower it.
  std::uint64_t change_page_answer_limit = kItemAnswerLimit;
  // Told by every reload of the per-user state as it starts (before it waits for `load_lock`)
  // and once it has read the files (just before its view takes the state's place), on the
  // reloading thread. Tests pause reloads here; set before the engine is used.
  enum class ReloadStep { started, read };
  std::function<void(ReloadStep)> reload_hook;
  // Told with the gate of each write the item commands make (a resolution, a restore), just
  // before the writer weighs the document with it. Tests change the gate here to stand for a
  // writer that weighs otherwise than the command; set before the engine is used.
  std::function<void(WriteGate&)> command_gate_hook;

  // Runs `use` on the state under the state lock; `use` only copies or changes fields.
  template <class F>
  auto with_state(F use) {
    std::lock_guard lock(state_lock_);
    return use(state_);
  }

  void install_sink(std::shared_ptr<SyncEventSink> sink);
  std::shared_ptr<SyncEventSink> sink() const;

 private:
  mutable std::mutex state_lock_;
  SyncEngineState state_;
  mutable std::mutex sink_lock_;
  std::shared_ptr<SyncEventSink> sink_;
};

// "sync/{user id}" in the app data folder; invalidName "user id" unless the id is 1 to 64
// ASCII letters, digits, "-" and "_".
std::filesystem::path sync_user_dir(const std::filesystem::path& app_data,
                                    std::string_view user_id);

// The name of the credential-store entry that keeps a user's vault key.
std::string vault_key_entry(std::string_view user_id, std::string_view vault_id);

// Makes the state follow the signed-in user; true when it loaded (first call, or another user).
// Never fails. Reads files and the credential store on the calling thread: callers on the
// async runtime use the awaitable form.
bool refresh_sync_context_now(SyncEngine& engine);
asio::awaitable<bool> refresh_sync_context(std::shared_ptr<SyncEngine> engine);

std::optional<std::string> current_user_id(SyncEngine& engine);
// Refresh, then the user id, or notSignedIn.
asio::awaitable<std::string> require_signed_in(std::shared_ptr<SyncEngine> engine);
// Refresh, then a copy of the unlocked keys, or vaultLocked (signed in or not).
asio::awaitable<UnlockedVault> unlocked_vault(std::shared_ptr<SyncEngine> engine);
// A copy of the unlocked keys, or nothing; no refresh.
std::optional<UnlockedVault> unlocked_vault_opt(SyncEngine& engine);
// Refresh, then: no user notSignedIn; the keys; a known header vaultLocked; else noVault.
asio::awaitable<UnlockedVault> require_unlocked_vault(std::shared_ptr<SyncEngine> engine);

// state.json of a sync folder; a file that does not read gives the defaults, and is then kept
// aside by the first save instead of being written over.
StateFile read_state_file_or_default(SyncEngine& engine, const std::filesystem::path& sync_dir);
// Writes state.json, then shows its view in the engine state; a failed write changes nothing.
// A damaged file found at load is first renamed to "state.json.bad-{ms}" (failing when it
// cannot be), its policies and switch carried over as far as they still read.
void save_state_file(SyncEngine& engine, const std::filesystem::path& sync_dir, StateFile& state);

// Appends to the activity log and writes the loaded, valid user's log.json. Never fails.
void sync_log_append(SyncEngine& engine, SyncLogLevel level, SyncLogLine line);
// sync_log_append at warn, unless a line of this English text was logged so since the state was
// loaded.
void sync_warn_once(SyncEngine& engine, SyncLogLine line);

// Hands the event to the installed sink; dropped without one.
void emit_sync_event(SyncEngine& engine, const SyncEvent& event);

// The status of a state, by the fixed precedence (pure).
SyncStatus status_of_state(const SyncEngineState& state);

}  // namespace pel
