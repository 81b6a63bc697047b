// The two folder watchers that wake the engine when something other than the engine changes
// a synced file: one over ~/.ssh and every folder below it (the backup folder left out), one
// over the application data folder for its known_hosts file only. The engine's own writes,
// its temporary files and its backups are told apart and wake nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "fs/watch/folder_watcher.h"
#include "sync/sync_engine.h"
#include "util/unbounded_channel.h"

namespace pel {

struct SyncRuntime;
enum class WakeReason;

// What a watcher's reports are checked against.
struct SyncWatchCallback {
  std::function<bool(const std::filesystem::path&)> filter;
  std::shared_ptr<OwnWrites> own_writes;
  ChannelSender<WakeReason> wake;
};

// The last component of the path is exactly "known_hosts".
bool is_known_hosts_file(const std::filesystem::path& path);

// Whether a batch holds a change the engine did not make itself: a path the filter takes that
// is no temporary file, lies outside the backup folder and does not hold what the engine last
// wrote there; a batch with lost changes always counts. Reads files; no lock held meanwhile.
bool batch_is_outside_change(const SyncWatchCallback& callback, const WatchReport& report);

// The watcher callback: one fileChanged wake per batch that holds an outside change; errors
// are dropped.
void on_sync_watch_events(const SyncWatchCallback& callback, const WatchReport& report);

// One folder watched by the sync engine, with every folder below it when recursive: folders
// that appear later are watched from the batch that reports them.
class SyncFolderWatcher {
 public:
  // Throws std::system_error when the folder cannot be watched.
  SyncFolderWatcher(std::shared_ptr<FolderWatcher> notifier, std::filesystem::path folder,
                    bool recursive, SyncWatchCallback callback);
  ~SyncFolderWatcher();

  // For tests: the folders watched now.
  std::vector<std::filesystem::path> watched_folders();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Starts each watcher whose slot is empty and whose folder exists; never fails. Holds the
// runtime's watcher lock throughout, so concurrent calls start nothing twice.
void start_sync_watchers(SyncRuntime& runtime);

}  // namespace pel
