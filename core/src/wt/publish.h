// Windows Terminal learns of the program's profiles only through its settings fragment. After
// every change the store is written and mirrored into the fragment; the fragment an earlier
// version wrote under its older name is removed once the current one stands, and a start-up job
// moves users of that older fragment over.
#pragma once

#include <filesystem>
#include <vector>

#include "wt/environment.h"
#include "wt/model/store.h"

namespace pel::wt {

// Prunes the store's schemes to the names its profiles use, writes it as version 1 (a failure
// is the caller's failure and nothing else is touched), then writes the fragment and removes
// the old one; their failures only add English warnings to `env.warnings`. The fragment holds
// only the profiles that pass a save's checks, as checked; each stored profile left out adds a
// warning naming it. Called under wt_lock.
void wt_publish(WtEnv& env, Store& store);

// With profiles: the fragment document {profiles, schemes} written atomically, its folder made
// first. Without: the fragment file deleted (a missing one is fine) and its folder removed when
// that leaves it empty.
void fragment_write(const std::filesystem::path& path, const std::vector<Profile>& profiles,
                    const std::vector<Scheme>& schemes);

// Deletes the old fragment and then, when it can, its folder; false when there was none.
bool remove_old_fragment(const std::filesystem::path& local_app_data);

// Moves a user of the old fragment to the current one: the new fragment from the store (only
// the profiles that pass a save's checks, as wt_publish writes them), the store rewritten only
// when loading renamed a legacy scheme, the old fragment removed last. Does nothing without an
// old fragment; reports nothing; a failed step ends it and the next start tries again.
void wt_migrate_job(const std::filesystem::path& store_path,
                    const std::filesystem::path& local_app_data) noexcept;

// The start-up step: when the paths are known, wt_migrate_job on the blocking pool, not
// awaited. Never fails.
void start_wt_migration(const Places& places) noexcept;

}  // namespace pel::wt
