#include "transfer/transfer_engine.h"

#include <exception>
#include <optional>

#include "transfer/file_stream.h"

namespace pel {

namespace {

AppError as_app_error(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AppError& error) {
    return error;
  } catch (const std::exception& error) {
    return AppError::other(error.what());
  } catch (...) {
    return AppError::other("unknown failure");
  }
}

void throw_if_cancelled(const TransferProgress& progress) {
  if (progress.cancel.is_cancelled()) throw AppError::cancelled();
}

// A new folder is never wider than its source, and stays open to its owner while it fills.
std::optional<std::uint32_t> folder_create_mode(const ScanItem& item) {
  if (!item.mode) return std::nullopt;
  return (*item.mode | 0700) & 0777;
}

asio::awaitable<void> copy_file(Endpoint& from, Endpoint& to, const std::string& source_path,
                                const std::string& dest_path, const ScanItem& item,
                                TransferProgress& progress, bool& created) {
  std::unique_ptr<ByteReader> reader = co_await from.open_read(source_path, item.size);
  std::exception_ptr failure;
  std::unique_ptr<ByteWriter> writer;
  try {
    std::optional<std::uint32_t> mode;
    if (item.mode) mode = *item.mode & 0777;
    writer = co_await to.create_file(dest_path, mode);
    created = true;
    StopCheck stop = [&progress] { return progress.cancel.is_cancelled(); };
    std::function<void(std::uint64_t)> on_written = [&progress](std::uint64_t count) {
      progress.done_bytes += count;
      emit_progress(progress, false);
    };
    co_await stream_file(*reader, *writer, stop, on_written);
  } catch (...) {
    failure = std::current_exception();
  }
  // Both handles are let go in every case; a failed close of the finished file fails it.
  if (writer) {
    try {
      co_await writer->close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  try {
    co_await reader->close();
  } catch (...) {
  }
  if (failure) std::rethrow_exception(failure);
  throw_if_cancelled(progress);
  ++progress.done_files;
  emit_progress(progress, false);
}

struct SourceOutcome {
  bool root_created = false;  // this transfer made the item at the root
  bool root_skipped = false;  // the root was a link that was not recreated
  std::uint64_t skipped = 0;
};

asio::awaitable<void> copy_items(Endpoint& from, Endpoint& to, const std::string& source,
                                 const std::string& root, const std::string& name,
                                 const std::vector<ScanItem>& items, TransferProgress& progress,
                                 SourceOutcome& outcome) {
  for (const ScanItem& item : items) {
    throw_if_cancelled(progress);
    bool is_root = item.components.empty();
    std::string source_path = from.item_path(source, item.components);
    std::string dest_path = to.item_path(root, item.components);
    progress.current = is_root ? name : item.components.back();
    switch (item.kind) {
      case ScanItem::Kind::folder: {
        auto mode = folder_create_mode(item);
        co_await to.create_dir(dest_path, mode);
        break;
      }
      case ScanItem::Kind::file: {
        bool made = false;
        bool& made_flag = is_root ? outcome.root_created : made;
        co_await copy_file(from, to, source_path, dest_path, item, progress, made_flag);
        break;
      }
      case ScanItem::Kind::link: {
        bool recreated = false;
        if (from.is_local() && to.is_local())
          recreated = co_await to.copy_link(source_path, dest_path);
        if (!recreated) {
          ++progress.skipped;
          ++outcome.skipped;
          if (is_root) outcome.root_skipped = true;
          continue;
        }
        break;
      }
    }
    if (is_root) outcome.root_created = true;
  }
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
    auto items = co_await from.scan(source);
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
    std::exception_ptr failure;
    try {
      co_await copy_items(from, to, source, root, name, items, progress, outcome);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Only what this transfer made goes: a root someone else took in the meantime stays.
      if (outcome.root_created) {
        try {
          co_await to.remove_tree(root);
        } catch (...) {
        }
      }
      throw as_app_error(failure);
    }
    // A source with skipped items keeps them: deleting it would lose what was not copied.
    if (move && outcome.skipped == 0) co_await from.remove_tree(source);
    if (!outcome.root_skipped) created.push_back(root);
  }
  emit_progress(progress, true);
  co_return created;
}

asio::awaitable<void> transfer_task(TransferJob job) {
  TransferProgress progress(job.channel, job.cancel, job.clock);
  std::vector<std::string> created;
  std::optional<AppError> failure;
  try {
    created = co_await run_transfer(job, progress);
  } catch (...) {
    failure = as_app_error(std::current_exception());
  }
  if (job.transfers) job.transfers->take(job.id);
  if (failure) {
    send_failed(*job.channel, *failure);
  } else {
    send_done(*job.channel, created, progress.skipped);
  }
  job.channel->end();
}

}  // namespace pel
