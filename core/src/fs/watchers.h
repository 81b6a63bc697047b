// The managed state of the folder watches: the running watches by id (ids count from 0) and
// the one notifier they share.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "fs/watch/folder_watcher.h"
#include "lib/channel.h"
#include "util/id_registry.h"

namespace pel {

// One watch as the commands keep it: stopping it also ends its channel.
class RunningWatch {
 public:
  RunningWatch(std::unique_ptr<FolderWatch> watch, ChannelPtr channel)
      : watch_(std::move(watch)), channel_(std::move(channel)) {}
  ~RunningWatch() {
    watch_.reset();
    channel_->end();
  }
  RunningWatch(const RunningWatch&) = delete;
  RunningWatch& operator=(const RunningWatch&) = delete;

 private:
  std::unique_ptr<FolderWatch> watch_;
  ChannelPtr channel_;
};

class Watchers {
 public:
  // The one notifier every watch shares, made by the first watch. Throws std::system_error
  // when it cannot be made (the next watch tries again).
  std::shared_ptr<FolderWatcher> notifier() {
    std::lock_guard lock(notifier_lock_);
    if (!notifier_) notifier_ = make_folder_watcher();
    return notifier_;
  }

  IdRegistry<std::unique_ptr<RunningWatch>>& watches() { return watches_; }

 private:
  std::mutex notifier_lock_;
  // Declared before the watches so that they stop before it goes.
  std::shared_ptr<FolderWatcher> notifier_;
  IdRegistry<std::unique_ptr<RunningWatch>> watches_;
};

}  // namespace pel
