/*
 * Builds the item lines the status shows and keeps them in the engine state. A plan made from the
 * local items, the mirrored vault items and the saved state gives the entries, which item_lines
 * turns into sorted views. refresh_sync_items reads those inputs itself, while set_sync_items
 * takes ones the caller already has. sync_status makes the state follow the account, collects the
 * lines if an unlocked state has none, and answers; emit_sync_state hands the same answer to the
 * sink.
 */
#include "sync/sync_items.h"

#include <algorithm>
#include <map>
#include <utility>

#include "sync/item_exchange.h"
#include "sync/local_sources.h"
#include "sync/local_writers.h"
#include "sync/mirror.h"
#include "sync/plan.h"
#include "util/ids.h"
#include "util/runtime.h"

namespace pel {

namespace {

std::vector<SyncItemView> item_lines(const std::filesystem::path& home,
                                     const std::vector<PlanEntry>& plan,
                                     const std::set<std::string>& conflict_ids,
                                     const std::map<std::string, UnwritableVersion>& unwritable,
                                     const std::vector<KnownHostsLineForm>& known_hosts_kept) {
  std::vector<SyncItemView> lines;
  for (const auto& entry : plan) {
    const auto status = shown_item_status(entry, conflict_ids);
    if (!status) continue;
    std::optional<std::string> device = entry.remote_device_name;
    if (device && device->empty()) device.reset();
    // A config item with no file here may have a key in its place, which no action on the item
    // may replace or remove: the views offer only what leaves it.
    const auto held = entry.kind == ItemKind::sshConfig && !entry.local_digest
                          ? config_file_held(home, entry.name)
                          : HeldConfigFile::none;
    SyncItemView line{entry.item_id,           entry.kind,        entry.name, *status, entry.policy,
                      entry.remote_updated_at, std::move(device), held,       0,       {}};
    // A stored reason is shown only while the entry is still a conflict, so one left in the map
    // for an item with another status does not appear.
    if (const auto found = unwritable.find(entry.item_id);
        found != unwritable.end() && *status == ItemStatus::conflict)
      line.unwritable = found->second;
    // Host keys ssh reads here that no device gets: the user is told which.
    if (entry.kind == ItemKind::knownHosts) {
      // The count covers all kept lines, the list only the first kShownKeptLines (20): 25 kept
      // lines give a count of 25 and 20 shown.
      line.kept_count = known_hosts_kept.size();
      for (std::size_t i = 0; i < known_hosts_kept.size() && i < kShownKeptLines; ++i)
        line.kept_lines.push_back(kept_line_view(known_hosts_kept[i]));
    }
    lines.push_back(std::move(line));
  }
  std::stable_sort(lines.begin(), lines.end(), [](const SyncItemView& a, const SyncItemView& b) {
    // Kinds follow their enum order and names go by byte, so "Zeta" comes before "alpha"; lines
    // equal in both keep the plan's order.
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.name < b.name;  // std::string compares bytes as unsigned char
  });
  return lines;
}

std::vector<SyncItemView> planned_lines(SyncEngine& engine, const VaultKeys& keys,
                                        const StateFile& state, const RemoteItems& remote,
                                        const LocalItems& local) {
  // Copied together, so that the reasons match the conflict set they belong to; planning then runs
  // without the state lock.
  const auto [conflict_ids, unwritable] = engine.with_state(
      [](SyncEngineState& current) { return std::pair(current.conflict_ids, current.unwritable); });
  return item_lines(engine.home, plan_sync(keys, local, remote, state), conflict_ids, unwritable,
                    local.known_hosts_kept);
}

}  // namespace

void refresh_sync_items(SyncEngine& engine, std::shared_ptr<ReachReading> reach) {
  auto keys = unlocked_vault_opt(engine);
  if (!keys) return;
  std::vector<SyncItemView> lines;
  try {
    // The folder comes from the user id inside the keys, not from the state, so that files and
    // keys belong to one account even if the state is reloaded meanwhile.
    const auto dir = sync_user_dir(engine.app_data, keys->user_id);
    const auto state = read_state_file(dir);
    const auto mirror = read_mirror(dir, uuid_text(keys->keys.vault_id));
    const auto remote = decode_remote_items(keys->keys, mirror);
    const auto places = sync_places(engine);
    const auto local = collect_local_items(places, std::move(reach));
    lines = planned_lines(engine, keys->keys, state, remote, local);
  } catch (const AppError& error) {
    sync_warn_once(engine, sync_log_line(SyncLogCause::stateUnreadable, {}, error));
    lines.clear();
  }
  // Also reached after a failure: the list is then empty but present, so sync_status does not read
  // everything again at each call.
  engine.with_state([&](SyncEngineState& current) { current.items = std::move(lines); });
}

// Catches nothing itself, so an error while planning reaches the caller and leaves the old items
// in place.
void set_sync_items(SyncEngine& engine, const VaultKeys& keys, const StateFile& state,
                    const RemoteItems& remote, const LocalItems& local) {
  auto lines = planned_lines(engine, keys, state, remote, local);
  engine.with_state([&](SyncEngineState& current) { current.items = std::move(lines); });
}

asio::awaitable<void> refresh_engine_items(std::shared_ptr<SyncEngine> engine,
                                           std::shared_ptr<ReachReading> reach) {
  auto job = [engine, reach = std::move(reach)] { refresh_sync_items(*engine, reach); };
  co_await run_blocking(std::move(job));
}

asio::awaitable<SyncStatus> sync_status(std::shared_ptr<SyncEngine> engine,
                                        std::shared_ptr<ReachReading> reach) {
  auto refresh = refresh_sync_context(engine);
  co_await std::move(refresh);
  // A locked or signed-out state has no keys to plan with, so it is answered without collecting
  // items.
  const bool missing = engine->with_state(
      [](SyncEngineState& state) { return state.unlocked.has_value() && !state.items; });
  if (missing) {
    auto items = refresh_engine_items(engine, std::move(reach));
    co_await std::move(items);
  }
  co_return engine->with_state([](SyncEngineState& state) { return status_of_state(state); });
}

asio::awaitable<void> emit_sync_state(std::shared_ptr<SyncEngine> engine,
                                      std::shared_ptr<ReachReading> reach) {
  auto compute = sync_status(engine, std::move(reach));
  const SyncEvent event = co_await std::move(compute);
  emit_sync_event(*engine, event);
}

}  // namespace pel
