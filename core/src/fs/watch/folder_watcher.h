// Watching folders for changes to their own entries (not deeper inside sub-folders). One
// watcher serves any number of folders; each watch gets its changes in batches, one report
// per batch window, and the notifier's errors as reports of their own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pel {

struct WatchReport {
  bool is_error = false;
  std::string message;  // the notifier's description, for an error
  // The entries of the batch that changed, in the order first seen, each once; the watched
  // folder itself when it was deleted or moved.
  std::vector<std::filesystem::path> paths;
  // Changes were lost (the notifier's queue overflowed): anything in the folder may have
  // changed, beyond the paths listed.
  bool unknown = false;
};

using WatchHandler = std::function<void(const WatchReport&)>;

// A running watch; dropping it stops the reports.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
};

class FolderWatcher {
 public:
  virtual ~FolderWatcher() = default;
  // Starts watching `folder`; throws std::system_error when the folder cannot be watched.
  // The handler runs on the watcher's own thread, never under the watcher's lock, so it may
  // drop watches (its own included).
  virtual std::unique_ptr<FolderWatch> watch(const std::filesystem::path& folder,
                                             WatchHandler handler) = 0;
};

inline constexpr std::chrono::milliseconds kWatchBatchWindow{250};

// The inotify watcher: one instance and one thread for all its watches. Throws
// std::system_error when it cannot be made.
std::shared_ptr<FolderWatcher> make_folder_watcher(
    std::chrono::milliseconds batch_window = kWatchBatchWindow);

}  // namespace pel
