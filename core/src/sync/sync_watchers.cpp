/*
 * Watches folders on disk and wakes the background task when a file there changes by other means
 * than the engine's own write. start_sync_watchers makes the SyncFolderWatchers over one shared
 * notifier. Each report goes to Shared::on_report, which adjusts the watched subfolders, and then
 * to on_sync_watch_events, which sends the wake if batch_is_outside_change says so. Callbacks hold
 * only a weak pointer, and a lock with a stopped flag guards the watch map against reports during
 * destruction.
 */
#include "sync/sync_watchers.h"

#include <system_error>

#include "fs/json_store.h"
#include "sync/crypto/fingerprint.h"
#include "sync/local_writers.h"
#include "sync/sync_runtime.h"
#include "util/app_error.h"
#include "util/failure_log.h"

namespace pel {

namespace {

constexpr std::string_view kBackupFolder = ".pel-backup";
constexpr std::string_view kTemporaryInfix = ".pel-tmp-";

bool in_backup_folder(const std::filesystem::path& path) {
  for (const auto& part : path)
    if (part == kBackupFolder) return true;
  return false;
}

bool is_temporary_file(const std::filesystem::path& path) {
  return lossy_utf8(path.filename().native()).find(kTemporaryInfix) != std::string::npos;
}

// Whether the file still holds exactly what the engine last wrote to that path.
bool holds_own_write(OwnWrites& own_writes, const std::filesystem::path& path) {
  // Compares the content's hash and not just the path, so an edit made after the engine's own
  // write still counts as an outside change. So does a deletion, since a missing file holds no
  // write.
  const auto hash = own_write_hash(own_writes, path);
  if (!hash) return false;
  std::optional<std::string> content;
  try {
    content = read_file_if_exists(path);
  } catch (const AppError&) {
    return false;
  }
  if (!content) return false;
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(content->data()),
                              content->size())) == *hash;
}

// symlink_status does not follow links, so a link to a folder is not plain, and the tree walk
// neither leaves the root through it nor runs in a circle.
bool is_plain_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
}

}  // namespace

bool is_known_hosts_file(const std::filesystem::path& path) {
  return path.has_filename() && path.filename().native() == "known_hosts";
}

// One path that passes the checks is enough. The own-write check comes last because it reads and
// hashes the file. An unknown report skips the checks and counts as a change.
bool batch_is_outside_change(const SyncWatchCallback& callback, const WatchReport& report) {
  if (report.unknown) return true;
  for (const auto& path : report.paths) {
    if (callback.filter && !callback.filter(path)) continue;
    if (in_backup_folder(path) || is_temporary_file(path)) continue;
    if (callback.own_writes && holds_own_write(*callback.own_writes, path)) continue;
    return true;
  }
  return false;
}

void on_sync_watch_events(const SyncWatchCallback& callback, const WatchReport& report) {
  if (report.is_error) return;
  if (batch_is_outside_change(callback, report)) callback.wake.send(WakeReason::fileChanged);
}

// The state the notifier's callbacks reach. It is separate from SyncFolderWatcher so that a
// callback can hold it weakly and find it gone, instead of pointing into a destroyed watcher.
struct SyncFolderWatcher::Shared {
  Shared(std::shared_ptr<FolderWatcher> watcher, std::filesystem::path folder, bool deep,
         SyncWatchCallback checks)
      : notifier(std::move(watcher)),
        root(std::move(folder)),
        recursive(deep),
        callback(std::move(checks)) {}

  const std::shared_ptr<FolderWatcher> notifier;
  const std::filesystem::path root;
  const bool recursive;
  const SyncWatchCallback callback;
  std::mutex lock;
  bool stopped = false;
  std::map<std::filesystem::path, std::unique_ptr<FolderWatch>> watches;

  // Watches the folder and, when recursive, every folder below it not yet watched. Folders
  // that cannot be watched are left out; the root's failure is thrown.
  void add_tree(const std::filesystem::path& folder, const std::weak_ptr<Shared>& self) {
    std::vector<std::filesystem::path> pending = {folder};
    while (!pending.empty()) {
      auto next = std::move(pending.back());
      pending.pop_back();
      if (in_backup_folder(next.lexically_relative(root))) continue;
      {
        std::lock_guard hold(lock);
        if (stopped || watches.contains(next)) continue;
      }
      std::unique_ptr<FolderWatch> watch;
      try {
        watch = notifier->watch(next, [self](const WatchReport& report) {
          if (auto shared = self.lock()) shared->on_report(report, self);
        });
      } catch (const std::system_error&) {
        if (next == root) throw;
        continue;
      }
      {
        std::lock_guard hold(lock);
        // The watcher may have been stopped while the lock was free for the notifier call; the new
        // watch is then dropped, as the destructor has already emptied the map.
        if (stopped) continue;
        watches.emplace(next, std::move(watch));
      }
      // The folder is listed after its watch is in place, so a subfolder made in between is found
      // here.
      if (!recursive) continue;
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(next, error)) {
        if (is_plain_folder(entry.path())) pending.push_back(entry.path());
      }
    }
  }

  void on_report(const WatchReport& report, const std::weak_ptr<Shared>& self) {
    if (recursive && !report.is_error) {
      // A folder that appeared is watched from now on; one that went is forgotten, so that
      // a folder made again under its name is watched again.
      std::vector<std::filesystem::path> gone;
      {
        std::lock_guard hold(lock);
        // Collected first and erased afterwards, because erasing inside the range loop would
        // invalidate its iterator.
        for (const auto& [folder, watch] : watches)
          if (!is_plain_folder(folder)) gone.push_back(folder);
        for (const auto& folder : gone) watches.erase(folder);
      }
      try {
        if (report.unknown) add_tree(root, self);
        for (const auto& path : report.paths)
          if (is_plain_folder(path)) add_tree(path, self);
      } catch (const std::system_error&) {
        // The root itself went away: nothing left to watch until it is there again.
      }
    }
    on_sync_watch_events(callback, report);
  }
};

SyncFolderWatcher::SyncFolderWatcher(std::shared_ptr<FolderWatcher> notifier,
                                     std::filesystem::path folder, bool recursive,
                                     SyncWatchCallback callback)
    : shared_(std::make_shared<Shared>(std::move(notifier), std::move(folder), recursive,
                                       std::move(callback))) {
  // Has to follow make_shared, as the callbacks need a weak pointer to the finished object. A root
  // that cannot be watched makes the constructor throw.
  shared_->add_tree(shared_->root, shared_);
}

SyncFolderWatcher::~SyncFolderWatcher() {
  // Declared outside the guarded block, so the watches are destroyed after the lock is released,
  // and a callback waiting for it can go on meanwhile.
  std::map<std::filesystem::path, std::unique_ptr<FolderWatch>> dropped;
  {
    std::lock_guard hold(shared_->lock);
    shared_->stopped = true;
    dropped.swap(shared_->watches);
  }
}

std::vector<std::filesystem::path> SyncFolderWatcher::watched_folders() {
  std::lock_guard hold(shared_->lock);
  std::vector<std::filesystem::path> folders;
  for (const auto& [folder, watch] : shared_->watches) folders.push_back(folder);
  return folders;
}

void start_sync_watchers(SyncRuntime& runtime) {
  auto engine = runtime.engine;
  if (!engine || !runtime.watch_folders) return;
  std::lock_guard hold(runtime.watchers_lock);
  try {
    if (!runtime.watch_notifier) runtime.watch_notifier = make_folder_watcher(runtime.watch_window);
  } catch (const std::system_error&) {
    return;
  }
  const auto start = [&](std::unique_ptr<SyncFolderWatcher>& slot,
                         const std::filesystem::path& folder, bool recursive,
                         std::function<bool(const std::filesystem::path&)> filter) {
    std::error_code error;
    // A filled slot is left alone and a missing folder skipped, so a later call can pick up a
    // folder that has appeared since.
    if (slot || !std::filesystem::is_directory(folder, error)) return;
    try {
      slot = std::make_unique<SyncFolderWatcher>(
          runtime.watch_notifier, folder, recursive,
          SyncWatchCallback{std::move(filter), engine->own_writes, runtime.wake_sender});
    } catch (const std::system_error&) {
      slot.reset();
    }
  };
  start(runtime.ssh_watcher, engine->home / ".ssh", true, nullptr);
  // Not recursive and filtered by name, so named changes to other files in this folder do not wake
  // the engine.
  start(runtime.app_data_watcher, engine->app_data, false, is_known_hosts_file);
}

}  // namespace pel
