// inotify behind the FolderWatcher interface. inotify hands out one descriptor per watched
// inode, so two watches of the same folder share it; the descriptor is released when the last
// of them stops.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "fs/watch/folder_watcher.h"
#include "util/unique_fd.h"

namespace pel {

namespace {

using Clock = std::chrono::steady_clock;

// Changes to the folder's entries and to the folder itself; reads and opens are left out, so
// listing the folder never reports a change.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_ONLYDIR;

std::system_error system_error_of(int value) {
  return std::system_error(value, std::generic_category());
}

// The state the watcher thread shares with the watcher object and the watches.
class WatchCore {
 public:
  explicit WatchCore(std::chrono::milliseconds window) : window_(window) {
    inotify_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_.valid()) throw system_error_of(errno);
    wake_ = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_.valid()) throw system_error_of(errno);
  }

  std::uint64_t add(const std::filesystem::path& folder, WatchHandler handler) {
    std::lock_guard lock(lock_);
    int descriptor = ::inotify_add_watch(inotify_.get(), folder.c_str(), kWatchMask);
    if (descriptor < 0) throw system_error_of(errno);
    std::uint64_t id = next_subscription_++;
    subscriptions_[id] =
        Subscription{descriptor,   folder, std::make_shared<WatchHandler>(std::move(handler)),
                     std::nullopt, {},     {}};
    by_descriptor_[descriptor].push_back(id);
    return id;
  }

  void remove(std::uint64_t id) {
    std::lock_guard lock(lock_);
    auto found = subscriptions_.find(id);
    if (found == subscriptions_.end()) return;
    int descriptor = found->second.descriptor;
    subscriptions_.erase(found);
    auto users = by_descriptor_.find(descriptor);
    if (users == by_descriptor_.end()) return;
    std::erase(users->second, id);
    if (users->second.empty()) {
      by_descriptor_.erase(users);
      ::inotify_rm_watch(inotify_.get(), descriptor);
    }
  }

  void stop() {
    {
      std::lock_guard lock(lock_);
      stopping_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
  }

  void run() {
    for (;;) {
      int timeout = poll_timeout();
      pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      int ready = ::poll(fds, 2, timeout);
      {
        std::lock_guard lock(lock_);
        if (stopping_) return;
      }
      if (ready < 0 && errno != EINTR) {
        report_error_to_all(std::strerror(errno));
        std::this_thread::sleep_for(window_);
      }
      if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto read_bytes = ::read(wake_.get(), &count, sizeof count);
      }
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) read_events();
      deliver_due();
    }
  }

 private:
  struct Subscription {
    int descriptor;  // -1 once the system dropped the watch (the folder is gone)
    std::filesystem::path folder;
    std::shared_ptr<WatchHandler> handler;
    std::optional<Clock::time_point> batch_ends;
    std::vector<std::string> errors;
    WatchReport batch;
  };

  int poll_timeout() {
    std::lock_guard lock(lock_);
    std::optional<Clock::time_point> next;
    for (const auto& [id, subscription] : subscriptions_) {
      if (!subscription.errors.empty()) return 0;
      if (subscription.batch_ends && (!next || *subscription.batch_ends < *next)) {
        next = subscription.batch_ends;
      }
    }
    if (!next) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
  }

  // A batch window opens at the first change after a quiet spell and closes a window later,
  // so a stream of changes still gives one report per window.
  void mark_changed(Subscription& subscription, Clock::time_point now) {
    if (!subscription.batch_ends) subscription.batch_ends = now + window_;
  }
  void mark_path(Subscription& subscription, std::filesystem::path path) {
    auto& paths = subscription.batch.paths;
    if (std::find(paths.begin(), paths.end(), path) == paths.end())
      paths.push_back(std::move(path));
  }

  void report_error_to_all(const std::string& message) {
    std::lock_guard lock(lock_);
    for (auto& [id, subscription] : subscriptions_) subscription.errors.push_back(message);
  }

  void read_events() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
      if (length < 0) {
        if (errno != EAGAIN && errno != EINTR) report_error_to_all(std::strerror(errno));
        return;
      }
      if (length == 0) return;
      std::lock_guard lock(lock_);
      auto now = Clock::now();
      for (char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        if ((event->mask & IN_Q_OVERFLOW) != 0) {
          // Changes were lost; every folder may have changed.
          for (auto& [id, subscription] : subscriptions_) {
            mark_changed(subscription, now);
            subscription.batch.unknown = true;
          }
          continue;
        }
        auto users = by_descriptor_.find(event->wd);
        if (users == by_descriptor_.end()) continue;
        const bool on_folder = (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0;
        for (std::uint64_t id : users->second) {
          auto& subscription = subscriptions_.at(id);
          mark_changed(subscription, now);
          if (event->len > 0) {
            mark_path(subscription, subscription.folder / std::string(event->name));
          } else if (on_folder) {
            mark_path(subscription, subscription.folder);
          }
        }
        if ((event->mask & IN_IGNORED) != 0) {
          // The system dropped the watch (the folder was deleted); its number may be reused.
          for (std::uint64_t id : users->second) subscriptions_.at(id).descriptor = -1;
          by_descriptor_.erase(users);
        }
      }
    }
  }

  void deliver_due() {
    std::vector<std::pair<std::shared_ptr<WatchHandler>, WatchReport>> due;
    {
      std::lock_guard lock(lock_);
      auto now = Clock::now();
      for (auto& [id, subscription] : subscriptions_) {
        for (auto& message : subscription.errors) {
          WatchReport error;
          error.is_error = true;
          error.message = std::move(message);
          due.push_back({subscription.handler, std::move(error)});
        }
        subscription.errors.clear();
        if (subscription.batch_ends && *subscription.batch_ends <= now) {
          subscription.batch_ends.reset();
          due.push_back({subscription.handler, std::exchange(subscription.batch, WatchReport{})});
        }
      }
    }
    // Outside the lock: a handler may stop watches, its own included.
    for (auto& [handler, report] : due) (*handler)(report);
  }

  const std::chrono::milliseconds window_;
  UniqueFd inotify_;
  UniqueFd wake_;
  std::mutex lock_;
  bool stopping_ = false;
  std::uint64_t next_subscription_ = 0;
  std::map<std::uint64_t, Subscription> subscriptions_;
  std::map<int, std::vector<std::uint64_t>> by_descriptor_;
};

class InotifyWatch : public FolderWatch {
 public:
  InotifyWatch(std::weak_ptr<WatchCore> core, std::uint64_t id) : core_(std::move(core)), id_(id) {}
  ~InotifyWatch() override {
    if (auto core = core_.lock()) core->remove(id_);
  }

 private:
  std::weak_ptr<WatchCore> core_;
  std::uint64_t id_;
};

class InotifyFolderWatcher : public FolderWatcher {
 public:
  explicit InotifyFolderWatcher(std::chrono::milliseconds window)
      : core_(std::make_shared<WatchCore>(window)) {
    // The thread keeps the core alive on its own, so the watcher may even be dropped from a
    // handler running on that thread.
    thread_ = std::thread([core = core_] { core->run(); });
  }

  ~InotifyFolderWatcher() override {
    core_->stop();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  std::unique_ptr<FolderWatch> watch(const std::filesystem::path& folder,
                                     WatchHandler handler) override {
    std::uint64_t id = core_->add(folder, std::move(handler));
    return std::make_unique<InotifyWatch>(core_, id);
  }

 private:
  std::shared_ptr<WatchCore> core_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<FolderWatcher> make_folder_watcher(std::chrono::milliseconds batch_window) {
  return std::make_shared<InotifyFolderWatcher>(batch_window);
}

}  // namespace pel
