/*
 * Carries out a transfer's work on local paths with POSIX calls. The endpoint's coroutines pack
 * blocking work into jobs holding copies of their arguments, pass them to run_blocking and resume
 * with the result or an AppError. A scan yields a list with parents before children, and item_path
 * joins a root with an item's components. open_read and create_file return objects that own the
 * open descriptor. New content goes to a temporary beside its final name, so the order is
 * create_file, write_all, close, then place, or discard to drop it. The endpoint itself keeps no
 * state between calls.
 */
#include "transfer/endpoint/local_endpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "fs/listing.h"
#include "fs/local_paths.h"
#include "fs/remove_item.h"
#include "platform/rename_no_replace.h"
#include "util/app_error.h"
#include "util/runtime.h"
#include "util/unique_fd.h"

namespace pel {

namespace fs = std::filesystem;

namespace {

// Upper bound of one trip to the pool, and so of the reader's buffer, whatever the file's size.
constexpr std::size_t kReadBlock = 1024 * 1024;

// Whether anything is at `path` (a link is taken, even a broken one). Only "no such file" makes
// the name free; any other failure is the io error of `path`, never a free name.
bool name_taken(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  throw AppError::io_errno(path, errno);
}

// Appends the item at `path`, then its children depth first. `components` is one stack shared by
// the whole recursion and holds the names below the root, so it is empty for the root itself; each
// list entry takes its own copy. After an exception the stack is left as it was, which is harmless
// because scan_local drops it along with the list.
void scan_into(const fs::path& path, std::vector<std::string>& components,
               std::vector<ScanItem>& list, const ScanCheck& check) {
  struct stat info {};
  // lstat, so a link is listed as a link and never followed; following it could leave the tree or
  // loop.
  if (::lstat(path.c_str(), &info) != 0) throw AppError::io_errno(path, errno);
  // Keeps only the permission bits: 0104755 becomes 0755, without the file type and set-user-ID
  // bits.
  auto mode = static_cast<std::uint32_t>(info.st_mode & 0777);
  switch (entry_kind_of_mode(info.st_mode)) {
    case EntryKind::symlink:
      list.push_back({ScanItem::Kind::link, 0, components, mode});
      return;
    case EntryKind::file:
      list.push_back(
          {ScanItem::Kind::file, static_cast<std::uint64_t>(info.st_size), components, mode});
      return;
    case EntryKind::directory:
      break;
    case EntryKind::other:
      // One such item fails the whole scan rather than being left out of the list.
      throw AppError::unsupported(path);
  }
  list.push_back({ScanItem::Kind::folder, 0, components, mode});
  // Called once per folder, before its names are read. Its result is not used, so only an
  // exception from it ends the scan early.
  if (check) check(components);
  std::vector<std::string> names = local_folder_names(path);
  // Folder order is up to the file system; sorting by bytes makes the list the same for the same
  // tree.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    components.push_back(name);
    scan_into(path / name, components, list, check);
    components.pop_back();
  }
}

class LocalReader : public ByteReader {
 public:
  LocalReader(UniqueFd fd, fs::path path, std::uint64_t expected_size)
      : fd_(std::move(fd)), path_(std::move(path)), expected_size_(expected_size) {}

  // Reads from where done_ stands until read() reports the end. With 100 bytes expected, one trip
  // asks for 101, gets 100 and then 0, and the sink is called once. With 3 MiB expected, three
  // full blocks are followed by a 64 KiB request that finds the end. A stop returns normally,
  // without an exception, so the caller has to know that it asked for it.
  asio::awaitable<void> read_all(std::function<asio::awaitable<void>(std::string_view)> sink,
                                 StopCheck stop) override {
    for (bool at_end = false; !at_end;) {
      if (stop && stop()) co_return;
      // Sized by what the scan saw, one byte more to meet the end in the same trip: a small
      // file takes one trip to the pool and no larger buffer than itself.
      const std::uint64_t expected_rest =
          expected_size_ > done_ ? expected_size_ - done_ + 1 : kGrowthBlock;
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(expected_rest, kReadBlock));
      // One buffer for the whole file: the sink is done with the last piece once it returns.
      // Of the same size as the last read, it is filled without being cleared first.
      auto job = [this, want] {
        Block block;
        buffer_.resize(want);
        // read() may return less than asked before the end, so only a count of 0 sets at_end.
        while (block.filled < want) {
          const ssize_t count =
              ::read(fd_.get(), buffer_.data() + block.filled, want - block.filled);
          if (count < 0 && errno == EINTR) continue;
          if (count < 0) throw AppError::io_errno(path_, errno);
          if (count == 0) {
            block.at_end = true;
            break;
          }
          block.filled += static_cast<std::size_t>(count);
        }
        return block;
      };
      Block block = co_await run_blocking(std::move(job));
      done_ += block.filled;
      at_end = block.at_end;
      // Nothing to pass on, as for an empty file; `continue` goes to the loop condition, which
      // ends on at_end.
      if (block.filled == 0) continue;
      // Points into buffer_, which the next round overwrites, so the sink must not keep it after
      // it returns.
      std::string_view piece(buffer_.data(), block.filled);
      co_await sink(piece);
    }
  }

  asio::awaitable<void> close() override {
    fd_.reset();
    co_return;
  }

 private:
  struct Block {
    std::size_t filled = 0;
    bool at_end = false;
  };
  // The read size for whatever lies beyond the size the scan saw.
  static constexpr std::uint64_t kGrowthBlock = 64 * 1024;

  UniqueFd fd_;
  fs::path path_;
  std::uint64_t expected_size_;
  std::uint64_t done_ = 0;
  std::string buffer_;
};

// Writes the temporary `temporary`; its failures name `path`, the file it stands for.
class LocalWriter : public ByteWriter {
 public:
  LocalWriter(UniqueFd fd, fs::path temporary, fs::path path)
      : fd_(std::move(fd)), temporary_(std::move(temporary)), path_(std::move(path)) {}

  // Writes chunks in the order the source gives them, until it returns nothing or `stop` holds; a
  // stop returns normally here too. An empty chunk writes nothing but is still given back.
  asio::awaitable<void> write_all(
      std::function<asio::awaitable<std::optional<std::string>>()> source, StopCheck stop,
      ChunkReturn give_back) override {
    for (;;) {
      if (stop && stop()) co_return;
      std::optional<std::string> chunk = co_await source();
      if (!chunk) co_return;
      // Capturing `chunk` by reference works because this coroutine, whose frame holds it, stays
      // suspended until the job has finished.
      auto job = [this, &chunk] {
        std::size_t done = 0;
        while (done < chunk->size()) {
          ssize_t count = ::write(fd_.get(), chunk->data() + done, chunk->size() - done);
          if (count < 0 && errno == EINTR) continue;
          if (count < 0) throw AppError::io_errno(path_, errno);
          // A count of 0 sets no errno and would repeat forever, so it is turned into an I/O
          // error.
          if (count == 0) throw AppError::io_errno(path_, EIO);
          done += static_cast<std::size_t>(count);
        }
      };
      co_await run_blocking(std::move(job));
      // Only after the write is the chunk's memory free for reuse.
      if (give_back) give_back(std::move(*chunk));
    }
  }

  // Some file systems report a failed write only at close, so this result must be known before
  // place() gives the file its name.
  asio::awaitable<void> close() override {
    auto job = [this] {
      if (int error = fd_.close_now()) throw AppError::io_errno(path_, error);
    };
    co_await run_blocking(std::move(job));
  }

  // A failed rename leaves the temporary where it is, for discard() to remove.
  asio::awaitable<void> place() override {
    auto job = [this] {
      if (auto error = platform::rename_no_replace(temporary_, path_))
        throw AppError::io(path_, error);
    };
    co_await run_blocking(std::move(job));
  }

  asio::awaitable<void> discard() override {
    auto job = [this] {
      // A temporary that is already gone counts as discarded, so a call after place() or a second
      // call does no harm.
      if (::unlink(temporary_.c_str()) != 0 && errno != ENOENT)
        throw AppError::io_errno(path_, errno);
    };
    co_await run_blocking(std::move(job));
  }

 private:
  UniqueFd fd_;
  fs::path temporary_;
  fs::path path_;
};

class LocalEndpoint : public Endpoint {
 public:
  std::optional<std::uint32_t> session_id() const override { return std::nullopt; }

  asio::awaitable<std::string> check_destination(const std::string& dest_dir) override {
    auto job = [dest_dir] { return check_local_path(dest_dir).native(); };
    co_return co_await run_blocking(std::move(job));
  }

  asio::awaitable<std::string> check_source(const std::string& source) override {
    auto job = [source] { return check_existing_path(source).native(); };
    co_return co_await run_blocking(std::move(job));
  }

  // Compares whole components, so "/a/bc" is not within "/a/b", while a path is within itself.
  // Only the text counts: links and ".." are not resolved here.
  bool is_within(const std::string& destination, const std::string& source) const override {
    fs::path dest(destination), src(source);
    auto d = dest.begin();
    for (auto s = src.begin(); s != src.end(); ++s, ++d) {
      if (s->empty()) continue;  // a trailing separator
      if (d == dest.end() || *d != *s) return false;
    }
    return true;
  }

  asio::awaitable<bool> is_dir(const std::string& path) override {
    auto job = [path] {
      struct stat info {};
      // With lstat, a link to a folder is not a folder.
      if (::lstat(path.c_str(), &info) != 0) throw AppError::io_errno(path, errno);
      return S_ISDIR(info.st_mode);
    };
    co_return co_await run_blocking(std::move(job));
  }

  std::string basename(const std::string& path) const override {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // "/a/b//" gives "b". The root keeps its single slash above, has no filename and so gives an
    // empty name, as does "..".
    fs::path name = fs::path(trimmed).filename();
    if (name.empty() || name == "..") return "";
    return name.native();
  }

  std::optional<std::string> parent(const std::string& path) const override {
    fs::path item(path);
    // "/" and an empty path have no parent; "/a" has "/".
    if (!item.has_relative_path()) return std::nullopt;
    return item.parent_path().native();
  }

  std::string item_path(const std::string& root,
                        const std::vector<std::string>& components) const override {
    // Has to come before the join: operator/= with a name starting with "/" would throw away the
    // root and everything joined so far.
    require_entry_names(components);
    fs::path path(root);
    for (const auto& name : components) path /= name;
    return path.native();
  }

  // PATH_MAX counts the terminating null byte, so a limit of 4096 leaves 4095 for the path.
  std::optional<std::size_t> path_limit() const override { return PATH_MAX - 1; }

  asio::awaitable<std::string> unique_dest_name(const std::string& folder, const std::string& name,
                                                bool is_folder) override {
    auto job = [folder, name, is_folder] {
      fs::path candidate = fs::path(folder) / name;
      // If "a.txt" is taken, "a (2).txt" is tried, then "a (3).txt". The answer holds only for the
      // moment of the look, since nothing reserves the name.
      for (std::uint64_t number = 2; name_taken(candidate); ++number)
        candidate = fs::path(folder) / numbered_name(name, is_folder, number);
      return candidate.native();
    };
    co_return co_await run_blocking(std::move(job));
  }

  asio::awaitable<std::vector<ScanItem>> scan(const std::string& path, ScanCheck check) override {
    // `check` runs inside the job, on the thread doing the scan, not on the caller's.
    auto job = [path, check = std::move(check)] { return scan_local(path, check); };
    co_return co_await run_blocking(std::move(job));
  }

  asio::awaitable<std::unique_ptr<ByteReader>> open_read(const std::string& path,
                                                         std::uint64_t expected_size) override {
    auto job = [path] {
      // Unlike the scan, open() follows a link. O_CLOEXEC keeps the descriptor out of programs the
      // process starts.
      UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd.valid()) throw AppError::io_errno(path, errno);
      return fd;
    };
    UniqueFd fd = co_await run_blocking(std::move(job));
    co_return std::make_unique<LocalReader>(std::move(fd), path, expected_size);
  }

  // The temporary lies in the destination's own folder, so that place() can rename it without
  // crossing file systems. The size argument is not used here.
  asio::awaitable<std::unique_ptr<ByteWriter>> create_file(const std::string& path,
                                                           std::optional<std::uint32_t> mode,
                                                           std::uint64_t) override {
    const fs::path file(path);
    fs::path temporary = file.parent_path() / temporary_file_name(file.filename().native());
    auto job = [temporary, path, mode] {
      // O_EXCL fails if anything has the temporary's name, even a link, so no existing file is
      // written to. The process umask still applies to the mode: 0666 under umask 022 creates
      // 0644.
      UniqueFd fd(
          ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666)));
      if (!fd.valid()) throw AppError::io_errno(path, errno);
      return fd;
    };
    UniqueFd fd = co_await run_blocking(std::move(job));
    co_return std::make_unique<LocalWriter>(std::move(fd), std::move(temporary), path);
  }

  asio::awaitable<void> create_dir(const std::string& path,
                                   std::optional<std::uint32_t> mode) override {
    auto job = [path, mode] {
      // An existing folder is an error too, not a success. The umask narrows this mode as well.
      if (::mkdir(path.c_str(), mode.value_or(0777)) != 0) throw AppError::io_errno(path, errno);
    };
    co_await run_blocking(std::move(job));
  }

  asio::awaitable<void> set_mode(const std::string& path, std::uint32_t mode) override {
    auto job = [path, mode] {
      // chmod ignores the umask, so this can set bits that creation left out; it follows links.
      if (::chmod(path.c_str(), mode) != 0) throw AppError::io_errno(path, errno);
    };
    co_await run_blocking(std::move(job));
  }

  asio::awaitable<bool> copy_link(const std::string& link, const std::string& target) override {
    auto job = [link, target] { return make_local_symlink(link, target); };
    co_return co_await run_blocking(std::move(job));
  }

  asio::awaitable<void> remove_tree(const std::string& path) override {
    auto job = [path] { remove_local_path(path); };
    co_await run_blocking(std::move(job));
  }

  asio::awaitable<bool> rename_no_replace(const std::string& from, const std::string& to) override {
    auto job = [from, to] {
      std::error_code error = platform::rename_no_replace(from, to);
      // A rename cannot cross file systems. False reports just that case, with nothing moved; any
      // other failure throws.
      if (error.value() == EXDEV) return false;
      if (error) throw AppError::io(from, error);
      return true;
    };
    co_return co_await run_blocking(std::move(job));
  }
};

}  // namespace

std::vector<ScanItem> scan_local(const fs::path& path, const ScanCheck& check) {
  std::vector<ScanItem> list;
  std::vector<std::string> components;
  scan_into(path, components, list, check);
  return list;
}

bool make_local_symlink(const fs::path& link, const fs::path& target) {
  std::error_code error;
  fs::path text = fs::read_symlink(link, error);
  if (error) return false;
  // Fails if `target` already exists, so nothing is replaced. The text is copied unchecked, so a
  // broken link is recreated as broken.
  fs::create_symlink(text, target, error);
  return !error;
}

EndpointPtr make_local_endpoint() {
  return std::make_shared<LocalEndpoint>();
}

}  // namespace pel
