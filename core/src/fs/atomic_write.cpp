#include "fs/atomic_write.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

#include "util/app_error.h"
#include "util/unique_fd.h"

namespace pel {

namespace {

std::atomic<std::uint64_t> temporary_counter{0};

std::mutex watcher_lock;
AtomicWriteWatcher& current_watcher() {
  static AtomicWriteWatcher watcher;
  return watcher;
}

AtomicWriteWatcher watcher_now() {
  std::lock_guard lock(watcher_lock);
  return current_watcher();
}

// An error about the file a write would replace, named by the path the caller gave (and, for a
// link, the file it leads to), never by the temporary.
AppError target_error(const std::filesystem::path& target, const std::filesystem::path& real_target,
                      int error_number, const std::string& text) {
  const auto code = std::make_error_code(static_cast<std::errc>(error_number));
  if (real_target == target) return AppError::io_text(target, code, text);
  return AppError::io_text(target, code, "links to " + path_text(real_target) + ": " + text);
}

AppError target_errno(const std::filesystem::path& target, const std::filesystem::path& real_target,
                      int error_number) {
  return target_error(target, real_target, error_number,
                      std::generic_category().message(error_number));
}

// The mode of the regular file the write replaces, or nothing when there is none yet. Only a
// regular file is ever replaced: a FIFO, device or socket stays as it is, and a missing file is
// made only in a folder that exists.
std::optional<mode_t> existing_file_mode(const std::filesystem::path& target,
                                         const std::filesystem::path& real_target,
                                         const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(real_target.c_str(), &info) == 0) {
    if (S_ISREG(info.st_mode)) return info.st_mode & 07777;
    if (S_ISDIR(info.st_mode)) throw target_errno(target, real_target, EISDIR);
    if (S_ISLNK(info.st_mode)) throw target_errno(target, real_target, ELOOP);
    throw target_error(target, real_target, EINVAL, "not a regular file");
  }
  if (errno != ENOENT) throw target_errno(target, real_target, errno);
  if (::stat(folder.c_str(), &info) != 0) throw target_errno(target, real_target, errno);
  if (!S_ISDIR(info.st_mode)) throw target_errno(target, real_target, ENOTDIR);
  return std::nullopt;
}

void flush_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Some file systems refuse to flush a folder; the rename has happened either way.
  if (fd.get() >= 0) ::fsync(fd.get());
}

// A write killed before its rename leaves its temporary behind. Those of processes that no
// longer run go with the next write of the same file; a running writer's (this process's
// included) are left alone.
void remove_stale_temporaries(const std::filesystem::path& folder, const std::string& file_name) {
  const std::string prefix = "." + file_name + ".pel-tmp-";
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().native();
    if (!name.starts_with(prefix)) continue;
    const std::string rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 9 ||
        rest.find_first_not_of("0123456789") != dash ||
        rest.find_first_not_of("0123456789", dash + 1) != std::string::npos)
      continue;
    const long pid = std::stol(rest.substr(0, dash));
    if (pid == static_cast<long>(::getpid())) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlink(it->path().c_str());
  }
}

}  // namespace

std::string atomic_temporary_name(const std::string& file_name, long pid, std::uint64_t counter) {
  return "." + file_name + ".pel-tmp-" + std::to_string(pid) + "-" + std::to_string(counter);
}

ScopedAtomicWriteWatcher::ScopedAtomicWriteWatcher(AtomicWriteWatcher watcher) {
  std::lock_guard lock(watcher_lock);
  previous_ = std::exchange(current_watcher(), std::move(watcher));
}

ScopedAtomicWriteWatcher::~ScopedAtomicWriteWatcher() {
  std::lock_guard lock(watcher_lock);
  current_watcher() = std::move(previous_);
}

std::uint64_t atomic_write_counter_peek() {
  return temporary_counter.load();
}

std::filesystem::path resolve_write_target(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    auto status = std::filesystem::symlink_status(current, error);
    if (error || !std::filesystem::is_symlink(status)) return current;
    auto link = std::filesystem::read_symlink(current, error);
    if (error) return current;
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  return current;
}

void atomic_write(const std::filesystem::path& target, std::string_view bytes,
                  const AtomicWriteOptions& options) {
  atomic_write_pieces(
      target, [bytes](const auto& put) { put(bytes); }, options);
}

void atomic_write_pieces(const std::filesystem::path& target, const AtomicWritePieces& produce,
                         const AtomicWriteOptions& options) {
  if (target.relative_path().empty())
    throw AppError::other("no parent folder: " + path_text(target));

  // Writing through a link replaces the file it points to and leaves the link in place.
  const std::filesystem::path real_target = resolve_write_target(target);
  std::filesystem::path folder = real_target.parent_path();
  if (folder.empty()) folder = ".";

  const auto existing_mode = existing_file_mode(target, real_target, folder);
  mode_t mode = options.kind == WrittenFile::app_data
                    ? mode_t{0600}
                    : existing_mode.value_or(options.new_file_mode & 07777);
  if (options.secret) mode &= 0600;

  remove_stale_temporaries(folder, path_text(real_target.filename()));
  const std::uint64_t counter = temporary_counter.fetch_add(1);
  const std::filesystem::path temporary =
      folder / atomic_temporary_name(path_text(real_target.filename()),
                                     static_cast<long>(::getpid()), counter);

  ::unlink(temporary.c_str());

  auto fail_on_temporary = [&](int error_number) -> AppError {
    ::unlink(temporary.c_str());
    return AppError::io_errno(temporary, error_number);
  };

  // Created private and narrowed or widened to the final mode before any data goes in, so a
  // secret is never readable by others, not even for a moment.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) throw target_errno(target, real_target, errno);
  if (::fchmod(fd.get(), mode) != 0) throw fail_on_temporary(errno);

  const auto put = [&](std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
      ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw fail_on_temporary(errno);
      }
      written += static_cast<std::size_t>(n);
    }
  };
  try {
    produce(put);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (::fsync(fd.get()) != 0) throw fail_on_temporary(errno);
  if (int error_number = fd.close_now(); error_number != 0) throw fail_on_temporary(error_number);

  if (auto watcher = watcher_now()) {
    try {
      watcher(temporary);
    } catch (...) {
      ::unlink(temporary.c_str());
      throw;
    }
  }

  if (::rename(temporary.c_str(), real_target.c_str()) != 0) {
    int error_number = errno;
    ::unlink(temporary.c_str());
    throw AppError::io_errno(target, error_number);
  }
  flush_folder(folder);
}

}  // namespace pel
