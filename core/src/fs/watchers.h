// The managed state of the folder watches: the running watches by id, the one notifier they
// share, and the id counter (ids count up from 0 and are never reused in a run).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "fs/watch/folder_watcher.h"
#include "lib/channel.h"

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

struct Watchers {
  std::mutex lock;
  std::atomic<std::uint32_t> next_id{0};
  // Under `lock`. The notifier is made by the first watch; declared before the watches so
  // that they stop before it goes.
  std::shared_ptr<FolderWatcher> notifier;
  std::map<std::uint32_t, std::unique_ptr<RunningWatch>> watches;
};

}  // namespace pel
