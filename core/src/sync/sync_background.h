// The engine's background task: it syncs by itself on local edits, folder changes, account
// changes, requests of the vault commands and a five-minute timer, gathering bursts of wakes
// into one run, and finds out whether a newly signed-in user already has a vault.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "sync/sync_runtime.h"

namespace pel {

inline constexpr std::chrono::milliseconds kSyncTickPeriod{300'000};
// How long a local edit waits for the edits that usually follow it.
inline constexpr std::chrono::milliseconds kLocalChangeSettle{3'000};

// Ends when the wake channel closes, at once without an engine. Never fails.
asio::awaitable<void> sync_watch_loop(std::weak_ptr<SyncRuntime> runtime,
                                      ChannelReceiver<WakeReason> wakes);

// After a probe that could not reach the service, the next one comes this long after it, then
// twice as long each time, up to the tick period.
inline constexpr std::chrono::milliseconds kProbeRetryFirst{5'000};

// With a user signed in and no header stored, asks the service once per loaded user whether
// a vault exists and stores its header. A failed request leaves no trace; the answer is true
// when it failed for want of the service (no connection, or the service down), so that asking
// again soon is worth it.
asio::awaitable<bool> probe_remote_vault(std::shared_ptr<SyncEngine> engine);
// A run when the vault is unlocked and automatic sync is on.
asio::awaitable<void> sync_run_if_auto(std::shared_ptr<SyncEngine> engine);
// A run when the vault is unlocked, automatic sync or not.
asio::awaitable<void> sync_run_unlocked(std::shared_ptr<SyncEngine> engine);

}  // namespace pel
