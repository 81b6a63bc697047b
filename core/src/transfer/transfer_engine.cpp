#include "transfer/transfer_engine.h"

#include <asio/co_spawn.hpp>
#include <cerrno>
#include <deque>
#include <exception>
#include <optional>

#include "platform/memory.h"
#include "transfer/file_stream.h"
#include "util/failure_log.h"
#include "util/one_shot.h"
#include "util/runtime.h"
#include "util/settle.h"

namespace pel {

namespace {

// A clean-up whose failure the transfer lets pass still leaves its line.
template <class T>
void log_settled_failure(const std::string& what, const Settled<T>& settled) {
  log_passed_failure(lossy_utf8(what), to_app_error(settled.failure()).message());
}

void throw_if_cancelled(const TransferProgress& progress) {
  if (progress.cancel.is_cancelled()) throw AppError::cancelled();
}

// A new folder is never wider than its source, and stays open to its owner while it fills.
std::optional<std::uint32_t> folder_create_mode(const ScanItem& item) {
  if (!item.mode) return std::nullopt;
  return (*item.mode | 0700) & 0777;
}

// Copies one file's bytes; `on_written` learns each chunk handed to the writer. The file takes
// its name only once complete and not cancelled. `created` is set once the destination file
// exists, whatever happens after.
asio::awaitable<void> copy_file_bytes(Endpoint& from, Endpoint& to, const std::string& source_path,
                                      const std::string& dest_path, const ScanItem& item,
                                      CancelFlag cancel,
                                      std::function<void(std::uint64_t)> on_written,
                                      bool& created) {
  std::unique_ptr<ByteReader> reader = co_await from.open_read(source_path, item.size);
  std::optional<std::uint32_t> mode;
  if (item.mode) mode = *item.mode & 0777;
  auto creating = to.create_file(dest_path, mode, item.size);
  auto opened = co_await settle(std::move(creating));
  std::exception_ptr failure = opened.failure();
  if (!failure) {
    std::unique_ptr<ByteWriter> writer = opened.take();
    StopCheck stop = [cancel] { return cancel.is_cancelled(); };
    auto streaming = stream_file(*reader, *writer, stop, on_written);
    auto streamed = co_await settle(std::move(streaming));
    failure = streamed.failure();
    // A failed close of the finished file fails it.
    auto closing = writer->close();
    auto closed = co_await settle(std::move(closing));
    if (!failure) failure = closed.failure();
    // A cancelled copy stopped early: what it wrote never takes the name.
    if (!failure && cancel.is_cancelled()) failure = std::make_exception_ptr(AppError::cancelled());
    if (!failure) {
      auto placing = writer->place();
      auto placed = co_await settle(std::move(placing));
      failure = placed.failure();
      created = !failure;
    }
    if (failure) {
      auto discarding = writer->discard();
      auto discarded = co_await settle(std::move(discarding));
      if (discarded.failed()) log_settled_failure("transfer: discarding " + dest_path, discarded);
    }
  }
  // The reader is let go in every case; its close changes nothing about the copy.
  auto releasing = reader->close();
  auto released = co_await settle(std::move(releasing));
  if (released.failed()) log_settled_failure("transfer: closing " + source_path, released);
  if (failure) std::rethrow_exception(failure);
  if (cancel.is_cancelled()) throw AppError::cancelled();
}

// Stops a scan that is cancelled, or that reached a folder whose copy would lie past the longest
// path the destination's side takes (with that side's error: the scan of a server that lists
// deeper without end would not stop otherwise).
ScanCheck scan_check(const Endpoint& to, const std::string& destination, const std::string& name,
                     CancelFlag cancel) {
  return [limit = to.path_limit(), destination, name,
          cancel](const std::vector<std::string>& components) {
    if (cancel.is_cancelled()) throw AppError::cancelled();
    if (!limit) return;
    // The copy's path is at least this long: a numbered root name only adds to it.
    std::string path = destination;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    for (const auto& component : components) path.append("/").append(component);
    if (path.size() > *limit) throw AppError::io_errno(path, ENAMETOOLONG);
  };
}

void count_written(TransferProgress& progress, std::uint64_t count) {
  progress.done_bytes += count;
  emit_progress(progress, false);
}

void count_file_done(TransferProgress& progress) {
  ++progress.done_files;
  emit_progress(progress, false);
}

asio::awaitable<void> copy_file(Endpoint& from, Endpoint& to, const std::string& source_path,
                                const std::string& dest_path, const ScanItem& item,
                                TransferProgress& progress, bool& created) {
  std::function<void(std::uint64_t)> on_written = [&progress](std::uint64_t count) {
    count_written(progress, count);
  };
  co_await copy_file_bytes(from, to, source_path, dest_path, item, progress.cancel, on_written,
                           created);
  count_file_done(progress);
}

struct SourceOutcome {
  bool root_created = false;  // this transfer made the item at the root
  bool root_skipped = false;  // the root was a link that was not recreated
  std::uint64_t skipped = 0;
};

// Files up to this size are copied several at once: for them the round trips of opening and
// closing, not the bytes, set the pace. Larger files go one at a time, with live progress.
constexpr std::uint64_t kSmallFileSize = 1024 * 1024;
constexpr std::size_t kSmallFilesInFlight = 32;
constexpr std::uint64_t kSmallBytesInFlight = 8 * 1024 * 1024;

// The items of one source, carried out in order. Small files may start before the items ahead
// of them have finished, but every item counts in order: its progress messages, its share of
// the counters and its failure appear exactly as if the items had run one after another.
// Nothing starts after an item known to have failed, and a failure is reported only once
// everything started has finished.
class ItemRunner {
 public:
  ItemRunner(Endpoint& from, Endpoint& to, TransferProgress& progress, SourceOutcome& outcome)
      : from_(from), to_(to), progress_(progress), outcome_(outcome) {}

  // True once an item has failed (nothing more is started).
  bool failed() const { return !queue_.empty() && queue_.back().failure; }

  // Whether the item is a small file, which may start before the items ahead of it have counted.
  bool fits(const ScanItem& item) const {
    return item.kind == ScanItem::Kind::file && !item.components.empty() &&
           item.size <= kSmallFileSize;
  }

  // Starts a small file once the files in flight leave room for it.
  asio::awaitable<void> start_file(const ScanItem& item, std::string name, std::string source_path,
                                   std::string dest_path) {
    while (files_in_flight_ >= kSmallFilesInFlight ||
           (files_in_flight_ > 0 && bytes_in_flight_ + item.size > kSmallBytesInFlight)) {
      co_await settle_first();
    }
    auto run = std::make_shared<FileRun>();
    auto finished = make_one_shot<bool>();
    auto done = std::make_shared<OneShotSender<bool>>(std::move(finished.first));
    auto copying = run_file(from_, to_, std::move(source_path), std::move(dest_path), item,
                            progress_.cancel, run);
    asio::co_spawn(Runtime::instance().executor(), std::move(copying),
                   [done](std::exception_ptr) { done->send(true); });
    Entry entry;
    entry.item = &item;
    entry.name = std::move(name);
    entry.file = std::move(run);
    entry.finished.emplace(std::move(finished.second));
    queue_.push_back(std::move(entry));
    ++files_in_flight_;
    bytes_in_flight_ += item.size;
  }

  // An item that ran in place (`failure` when it failed; `skipped` for a link not recreated).
  // It counts at once when nothing is ahead of it, else in its turn.
  asio::awaitable<void> ran(const ScanItem& item, std::string name, std::exception_ptr failure,
                            bool skipped) {
    Entry entry;
    entry.item = &item;
    entry.name = std::move(name);
    entry.failure = failure;
    entry.skipped = skipped;
    queue_.push_back(std::move(entry));
    if (queue_.size() == 1) co_await settle_first();
  }

  // Settles everything started, in order; throws the first failure.
  asio::awaitable<void> settle_all() {
    while (!queue_.empty()) co_await settle_first();
  }

 private:
  struct FileRun {
    std::vector<std::uint64_t> written;
    bool created = false;
    std::exception_ptr failure;
  };
  struct Entry {
    const ScanItem* item = nullptr;
    std::string name;
    std::shared_ptr<FileRun> file;
    std::optional<OneShotReceiver<bool>> finished;
    std::exception_ptr failure;
    bool skipped = false;
  };

  static asio::awaitable<void> run_file(Endpoint& from, Endpoint& to, std::string source_path,
                                        std::string dest_path, const ScanItem& item,
                                        CancelFlag cancel, std::shared_ptr<FileRun> run) {
    std::function<void(std::uint64_t)> on_written = [run](std::uint64_t count) {
      run->written.push_back(count);
    };
    auto copying =
        copy_file_bytes(from, to, source_path, dest_path, item, cancel, on_written, run->created);
    auto copied = co_await settle(std::move(copying));
    run->failure = copied.failure();
  }

  asio::awaitable<void> settle_first() {
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    if (entry.finished) {
      co_await entry.finished->receive();
      --files_in_flight_;
      bytes_in_flight_ -= entry.item->size;
      entry.failure = entry.file->failure;
    }
    progress_.current = entry.name;
    if (!entry.failure && entry.file) {
      for (std::uint64_t count : entry.file->written) count_written(progress_, count);
      count_file_done(progress_);
    }
    if (entry.failure) {
      // What started after the failed item finishes before the failure goes up.
      for (auto& later : queue_) {
        if (later.finished) co_await later.finished->receive();
      }
      queue_.clear();
      files_in_flight_ = 0;
      bytes_in_flight_ = 0;
      std::rethrow_exception(entry.failure);
    }
    if (entry.skipped) {
      ++progress_.skipped;
      ++outcome_.skipped;
      if (entry.item->components.empty()) outcome_.root_skipped = true;
      co_return;
    }
    if (entry.item->components.empty()) outcome_.root_created = true;
  }

  Endpoint& from_;
  Endpoint& to_;
  TransferProgress& progress_;
  SourceOutcome& outcome_;
  std::deque<Entry> queue_;
  std::size_t files_in_flight_ = 0;
  std::uint64_t bytes_in_flight_ = 0;
};

asio::awaitable<void> copy_items(Endpoint& from, Endpoint& to, const std::string& source,
                                 const std::string& root, const std::string& name,
                                 const std::vector<ScanItem>& items, TransferProgress& progress,
                                 SourceOutcome& outcome) {
  ItemRunner runner(from, to, progress, outcome);
  for (const ScanItem& item : items) {
    if (runner.failed()) break;
    bool is_root = item.components.empty();
    std::string display = is_root ? name : item.components.back();
    if (progress.cancel.is_cancelled()) {
      auto cancelled = std::make_exception_ptr(AppError::cancelled());
      co_await runner.ran(item, std::move(display), cancelled, false);
      break;
    }
    std::string source_path = from.item_path(source, item.components);
    std::string dest_path = to.item_path(root, item.components);
    if (runner.fits(item)) {
      co_await runner.start_file(item, std::move(display), std::move(source_path),
                                 std::move(dest_path));
      continue;
    }
    if (item.kind == ScanItem::Kind::file) {
      // A large file (or the root file) runs alone, once everything ahead of it has counted.
      co_await runner.settle_all();
      progress.current = display;
      bool made = false;
      bool& made_flag = is_root ? outcome.root_created : made;
      co_await copy_file(from, to, source_path, dest_path, item, progress, made_flag);
      if (is_root) outcome.root_created = true;
      continue;
    }
    std::exception_ptr failure;
    bool skipped = false;
    try {
      if (item.kind == ScanItem::Kind::folder) {
        auto mode = folder_create_mode(item);
        co_await to.create_dir(dest_path, mode);
      } else {
        bool recreated = false;
        if (from.is_local() && to.is_local())
          recreated = co_await to.copy_link(source_path, dest_path);
        skipped = !recreated;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    co_await runner.ran(item, std::move(display), failure, skipped);
  }
  co_await runner.settle_all();
  // Folders get their own mode once their content is in, the deepest first, so a folder
  // without write permission is never closed before it is filled.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->kind != ScanItem::Kind::folder || !it->mode) continue;
    std::string dest_path = to.item_path(root, it->components);
    co_await to.set_mode(dest_path, *it->mode & 0777);
  }
}

asio::awaitable<std::vector<std::string>> move_by_rename(const std::vector<std::string>& sources,
                                                         const std::string& destination,
                                                         Endpoint& side,
                                                         TransferProgress& progress) {
  std::vector<std::string> created;
  for (std::size_t index = 0; index < sources.size(); ++index) {
    throw_if_cancelled(progress);
    const std::string& source = sources[index];
    auto parent = side.parent(source);
    if (parent && *parent == destination) {
      created.push_back(source);
      continue;
    }
    bool is_folder = co_await side.is_dir(source);
    std::string name = side.basename(source);
    std::string target = co_await side.unique_dest_name(destination, name, is_folder);
    bool renamed = co_await side.rename_no_replace(source, target);
    if (!renamed) {
      // Across devices: copy this source and the ones after it; those already moved stay.
      std::vector<std::string> rest(sources.begin() + static_cast<std::ptrdiff_t>(index),
                                    sources.end());
      auto copied = co_await copy_sources(rest, destination, side, side, progress, true);
      created.insert(created.end(), copied.begin(), copied.end());
      co_return created;
    }
    created.push_back(target);
  }
  emit_progress(progress, true);
  co_return created;
}

// A move whose sources repeat or lie inside one another would move an item twice, or move it
// away under its own source: refused before anything moves.
void refuse_overlapping_sources(const std::vector<std::string>& sources, const Endpoint& side) {
  for (std::size_t inner = 0; inner < sources.size(); ++inner) {
    for (std::size_t outer = 0; outer < sources.size(); ++outer) {
      if (inner == outer || !side.is_within(sources[inner], sources[outer])) continue;
      throw AppError::refused(path_text(sources[inner]) + " is inside " +
                              path_text(sources[outer]));
    }
  }
}

asio::awaitable<std::vector<std::string>> run_transfer(TransferJob& job,
                                                       TransferProgress& progress) {
  std::string destination = co_await job.to->check_destination(job.dest_dir);
  bool same_side = job.from->same_side(*job.to);
  std::vector<std::string> checked;
  for (const std::string& source : job.sources) {
    std::string item = co_await job.from->check_source(source);
    if (same_side && job.from->is_within(destination, item)) {
      bool is_folder = co_await job.from->is_dir(item);
      if (is_folder) throw AppError::into_itself(item);
    }
    checked.push_back(std::move(item));
  }
  if (job.mode == TransferMode::move) refuse_overlapping_sources(checked, *job.from);
  if (job.mode == TransferMode::move && same_side)
    co_return co_await move_by_rename(checked, destination, *job.from, progress);
  co_return co_await copy_sources(checked, destination, *job.from, *job.to, progress,
                                  job.mode == TransferMode::move);
}

}  // namespace

asio::awaitable<std::vector<std::string>> copy_sources(const std::vector<std::string>& sources,
                                                       const std::string& destination,
                                                       Endpoint& from, Endpoint& to,
                                                       TransferProgress& progress, bool move) {
  std::vector<std::vector<ScanItem>> lists;
  std::uint64_t total_bytes = 0;
  std::uint64_t total_files = 0;
  for (const std::string& source : sources) {
    throw_if_cancelled(progress);
    auto check = scan_check(to, destination, from.basename(source), progress.cancel);
    auto items = co_await from.scan(source, std::move(check));
    for (const ScanItem& item : items) {
      if (item.kind != ScanItem::Kind::file) continue;
      total_bytes += item.size;
      ++total_files;
    }
    lists.push_back(std::move(items));
  }
  send_scanned(*progress.channel, total_bytes, total_files);

  std::vector<std::string> created;
  for (std::size_t index = 0; index < sources.size(); ++index) {
    const std::string& source = sources[index];
    const auto& items = lists[index];
    bool root_is_folder = !items.empty() && items.front().kind == ScanItem::Kind::folder;
    std::string name = from.basename(source);
    std::string root = co_await to.unique_dest_name(destination, name, root_is_folder);
    SourceOutcome outcome;
    // The root is named in progress as it is written: a name in use makes it "name (2)". The
    // coroutine keeps a reference to the name until it ends, so the name outlives the call.
    const std::string written_name = to.basename(root);
    auto copying = copy_items(from, to, source, root, written_name, items, progress, outcome);
    auto copied = co_await settle(std::move(copying));
    if (copied.failed()) {
      // Only what this transfer made goes: a root someone else took in the meantime stays.
      if (outcome.root_created) {
        auto removing = to.remove_tree(root);
        auto removed = co_await settle(std::move(removing));
        if (removed.failed()) log_settled_failure("transfer: removing " + root, removed);
      }
      throw to_app_error(copied.failure());
    }
    // A source with skipped items keeps them: deleting it would lose what was not copied.
    if (move && outcome.skipped == 0) co_await from.remove_tree(source);
    if (!outcome.root_skipped) created.push_back(root);
  }
  emit_progress(progress, true);
  co_return created;
}

namespace {

asio::awaitable<void> run_and_report(TransferJob job) {
  TransferProgress progress(job.channel, job.cancel, job.clock);
  auto running = run_transfer(job, progress);
  auto ran = co_await settle(std::move(running));
  if (job.transfers) job.transfers->take(job.id);
  if (ran.failed()) {
    send_failed(*job.channel, to_app_error(ran.failure()));
  } else {
    send_done(*job.channel, ran.take(), progress.skipped);
  }
  job.channel->end();
}

}  // namespace

asio::awaitable<void> transfer_task(TransferJob job) {
  co_await run_and_report(std::move(job));
  // The job's buffers are freed by now; a large copy would otherwise leave them counted
  // against the program for as long as it runs.
  platform::release_free_memory();
}

}  // namespace pel
