// A side that forwards to a real one and lets a test act at chosen operations: fail them,
// cancel the transfer there, or stand in for a rename that cannot cross devices.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "transfer/endpoint/endpoint.h"

namespace pel::test {

// A test fills in the callables it needs and hands them to HookedEndpoint, which forwards each
// operation to the inner side and calls the matching hook around it; an empty hook leaves the
// plain forward. The before_* hooks run ahead of the inner call, so a throw there keeps the inner
// side from being asked at all. Reads take a longer path: open_read wraps the real reader in a
// HookedReader, which counts the bytes as they pass to the sink. The scanned paths are recorded
// under a mutex, while the hooks run without it.
struct EndpointHooks {
  // Each runs before the operation on that path; it may throw to make the operation fail.
  std::function<void(const std::string&)> before_scan;
  std::function<void(const std::string&)> before_create_dir;
  std::function<void(const std::string&)> before_create_file;
  // After a chunk of `path` was read (bytes read so far); may throw to fail the read.
  std::function<void(const std::string& path, std::uint64_t total)> after_read;
  // Replaces the rename: true to rename for real, false to answer "cannot cross devices".
  std::function<bool(const std::string& from)> allow_rename;
  // Runs between choosing a free name and creating it.
  std::function<void(const std::string& chosen)> after_unique_name;
};

class HookedEndpoint : public Endpoint {
 public:
  HookedEndpoint(EndpointPtr inner, EndpointHooks hooks)
      : inner_(std::move(inner)), hooks_(std::move(hooks)) {}

  // Returns a copy made under the lock, so a test can look while a transfer is still scanning.
  // Paths stand in call order, and one scanned twice appears twice.
  std::vector<std::string> scanned() const {
    std::lock_guard lock(lock_);
    return scanned_;
  }

  std::optional<std::uint32_t> session_id() const override { return inner_->session_id(); }
  asio::awaitable<std::string> check_destination(const std::string& dest_dir) override {
    co_return co_await inner_->check_destination(dest_dir);
  }
  asio::awaitable<std::string> check_source(const std::string& source) override {
    co_return co_await inner_->check_source(source);
  }
  bool is_within(const std::string& destination, const std::string& source) const override {
    return inner_->is_within(destination, source);
  }
  asio::awaitable<bool> is_dir(const std::string& path) override {
    co_return co_await inner_->is_dir(path);
  }
  std::string basename(const std::string& path) const override { return inner_->basename(path); }
  std::optional<std::string> parent(const std::string& path) const override {
    return inner_->parent(path);
  }
  std::string item_path(const std::string& root,
                        const std::vector<std::string>& components) const override {
    return inner_->item_path(root, components);
  }
  std::optional<std::size_t> path_limit() const override { return inner_->path_limit(); }
  asio::awaitable<std::string> unique_dest_name(const std::string& folder, const std::string& name,
                                                bool is_folder) override {
    std::string chosen = co_await inner_->unique_dest_name(folder, name, is_folder);
    // The name is chosen but not yet created, so a hook can create `chosen` itself and make the
    // caller's own creation meet a name that has just been taken. A throw here means the caller
    // gets no name.
    if (hooks_.after_unique_name) hooks_.after_unique_name(chosen);
    co_return chosen;
  }
  asio::awaitable<std::vector<ScanItem>> scan(const std::string& path, ScanCheck check) override {
    {
      // The inner block releases the lock before the hook and the co_await. A hook that called
      // scanned() would otherwise deadlock on this non-recursive mutex, and a coroutine may resume
      // on another thread than the one that locked it. Recording comes first, so a scan that the
      // hook fails is still listed.
      std::lock_guard lock(lock_);
      scanned_.push_back(path);
    }
    if (hooks_.before_scan) hooks_.before_scan(path);
    co_return co_await inner_->scan(path, std::move(check));
  }
  asio::awaitable<std::unique_ptr<ByteReader>> open_read(const std::string& path,
                                                         std::uint64_t size) override {
    auto reader = co_await inner_->open_read(path, size);
    // With no hook to call, the real reader is returned unwrapped; HookedReader calls its hook
    // unchecked and relies on this test.
    if (!hooks_.after_read) co_return reader;
    co_return std::make_unique<HookedReader>(std::move(reader), path, hooks_.after_read);
  }
  asio::awaitable<std::unique_ptr<ByteWriter>> create_file(const std::string& path,
                                                           std::optional<std::uint32_t> mode,
                                                           std::uint64_t expected_size) override {
    // A throw here comes before the inner call, so the failed operation leaves no file behind.
    if (hooks_.before_create_file) hooks_.before_create_file(path);
    co_return co_await inner_->create_file(path, mode, expected_size);
  }
  asio::awaitable<void> create_dir(const std::string& path,
                                   std::optional<std::uint32_t> mode) override {
    if (hooks_.before_create_dir) hooks_.before_create_dir(path);
    co_await inner_->create_dir(path, mode);
  }
  asio::awaitable<void> set_mode(const std::string& path, std::uint32_t mode) override {
    co_await inner_->set_mode(path, mode);
  }
  asio::awaitable<bool> copy_link(const std::string& link, const std::string& target) override {
    co_return co_await inner_->copy_link(link, target);
  }
  asio::awaitable<void> remove_tree(const std::string& path) override {
    co_await inner_->remove_tree(path);
  }
  asio::awaitable<bool> rename_no_replace(const std::string& from, const std::string& to) override {
    // False is returned without touching the inner side, so `from` stays where it was and the
    // caller must take its path for a rename that cannot be done. A missing hook counts as
    // permission.
    if (hooks_.allow_rename && !hooks_.allow_rename(from)) co_return false;
    co_return co_await inner_->rename_no_replace(from, to);
  }

 private:
  class HookedReader : public ByteReader {
   public:
    HookedReader(std::unique_ptr<ByteReader> inner, std::string path,
                 std::function<void(const std::string&, std::uint64_t)> after_read)
        : inner_(std::move(inner)), path_(std::move(path)), after_read_(std::move(after_read)) {}
    asio::awaitable<void> read_all(std::function<asio::awaitable<void>(std::string_view)> sink,
                                   StopCheck stop) override {
      // Holds `sink` by reference, which is sound because this coroutine's frame, and `sink` in
      // it, lives until the inner read_all has finished.
      std::function<asio::awaitable<void>(std::string_view)> counted =
          [this, &sink](std::string_view piece) -> asio::awaitable<void> {
        total_ += piece.size();
        co_await sink(piece);
        // Runs after the sink has taken the piece, so when the hook throws, that piece has already
        // been delivered. The exception passes through the inner reader as if the sink had failed.
        // Pieces of 32768 and 10000 bytes give totals of 32768 and then 42768.
        after_read_(path_, total_);
      };
      co_await inner_->read_all(counted, stop);
    }
    asio::awaitable<void> close() override { co_await inner_->close(); }

   private:
    std::unique_ptr<ByteReader> inner_;
    std::string path_;
    std::function<void(const std::string&, std::uint64_t)> after_read_;
    // Kept per reader, so every open_read starts counting from zero, even for a path read before.
    std::uint64_t total_ = 0;
  };

  EndpointPtr inner_;
  EndpointHooks hooks_;
  // Mutable so that the const scanned() can lock it; it guards scanned_ alone.
  mutable std::mutex lock_;
  std::vector<std::string> scanned_;
};

}  // namespace pel::test
