#include "fs/watch/folder_watches.h"

#include <mutex>
#include <optional>
#include <system_error>

#include "fs/local_paths.h"
#include "util/app_error.h"
#include "util/json_write.h"

namespace pel {

namespace {

// What a watch's own callbacks know of it. The id is only known once the watch is stored; a
// page that goes before then keeps the watch from being stored at all.
struct WatchLink {
  std::mutex lock;
  std::optional<std::uint32_t> id;
  bool page_gone = false;
};

// Removes the watch from the watcher thread or the channel's close callback, as fs_unwatch
// does; the notifier never joins its own thread for it.
void forget_watch(const std::weak_ptr<Watchers>& weak_watchers,
                  const std::shared_ptr<WatchLink>& link) {
  auto watchers = weak_watchers.lock();
  if (!watchers) return;
  // Declared before the guard: the watch stops (and ends its channel) after the unlock.
  std::optional<std::unique_ptr<RunningWatch>> stopped;
  std::lock_guard lock(link->lock);
  if (!link->id) {
    link->page_gone = true;
    return;
  }
  stopped = watchers->watches().take(*link->id);
}

}  // namespace

bool watch_event_emit(Channel& channel, const WatchReport& report) {
  ojson message = ojson::object();
  if (report.is_error) {
    message["type"] = "error";
    message["message"] = report.message;
  } else {
    message["type"] = "changed";
  }
  return channel.send(message);
}

std::uint32_t start_folder_watch(const std::shared_ptr<Watchers>& watchers, std::string_view path,
                                 ChannelPtr channel) {
  std::filesystem::path folder = check_local_path(path);

  std::shared_ptr<FolderWatcher> notifier;
  try {
    notifier = watchers->notifier();
  } catch (const std::system_error& error) {
    throw AppError::other("watch: " + error.code().message());
  }

  auto link = std::make_shared<WatchLink>();
  std::weak_ptr<Watchers> weak_watchers = watchers;
  std::unique_ptr<FolderWatch> watch;
  try {
    watch = notifier->watch(folder, [channel, weak_watchers, link](const WatchReport& report) {
      if (!watch_event_emit(*channel, report)) forget_watch(weak_watchers, link);
    });
  } catch (const std::system_error& error) {
    throw AppError::other("watch " + path_text(folder) + ": " + error.code().message());
  }

  const std::uint32_t id = watchers->watches().next_id();
  {
    std::lock_guard lock(link->lock);
    if (!link->page_gone) {
      link->id = id;
      watchers->watches().insert(id, std::make_unique<RunningWatch>(std::move(watch), channel));
    }
  }
  // Outside the lock: for a page that is already gone the callback runs at once.
  channel->on_closed([weak_watchers, link] { forget_watch(weak_watchers, link); });
  return id;
}

void stop_folder_watch(Watchers& watchers, std::uint32_t id) {
  watchers.watches().take(id);
}

}  // namespace pel
