// One sync run of the personal vault: the header on the service checked against this PC's
// keys, then up to two attempts of pull, decode, collect, plan, apply, upload and save (the
// second only for items another device changed meanwhile), with the outcome kept in the engine
// state, the activity log and the events.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sync/sync_engine.h"
#include "sync/write_hold.h"

namespace pel {

// The caller holds the engine's run lock. Without keys (signed out, locked, no vault) it fails
// at once and silently; every other failure is logged, kept as the last error and thrown.
asio::awaitable<void> sync_run(std::shared_ptr<SyncEngine> engine);

// Drops the unlocked keys (wiped) and the cached item list.
void forget_unlocked_vault(SyncEngine& engine);

// Whether the keys this PC holds open a header fetched from the service.
bool vault_header_opens(const UnlockedVault& unlocked, const VaultHeader& header);

// Logs once, at warn, that a version from another device waits for the user, and why: what
// its config lines would make ssh run or load, or where ssh would read its file as
// configuration.
void warn_held(SyncEngine& engine, std::string_view name, const DocumentHold& hold);

}  // namespace pel
