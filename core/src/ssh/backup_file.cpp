/*
 * Copies a file into a private backup folder under a name made of prefix and time, then deletes
 * the oldest copies beyond the limit for that prefix. The copy is written and closed before the
 * pruning starts, so a failed copy throws without any pruning. Zero-padded times make the order of
 * names the order of time, which the pruning relies on.
 */
#include "ssh/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "fs/private_dir.h"
#include "util/app_error.h"
#include "util/time.h"
#include "util/unique_fd.h"

namespace pel {

namespace {

constexpr std::size_t kStampDigits = 15;

// The copy is given the source's mode before any byte goes in, so a private key's copy is
// never readable by others, even for a moment.
void copy_keeping_mode(const std::filesystem::path& source, const std::filesystem::path& target) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the file type
  // check below then turns it away.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in.valid()) throw AppError::io_errno(source, errno);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) throw AppError::io_errno(source, errno);
  if (!S_ISREG(info.st_mode)) {
    throw AppError::io_text(source, std::make_error_code(std::errc::invalid_argument),
                            "not a regular file");
  }
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.valid()) throw AppError::io_errno(target, errno);
  // The mode given to open is narrowed by the umask and ignored when the target already exists, so
  // the final mode is set here.
  if (::fchmod(out.get(), info.st_mode & 07777) != 0) throw AppError::io_errno(target, errno);
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AppError::io_errno(source, errno);
    }
    if (n == 0) break;
    for (ssize_t written = 0; written < n;) {
      ssize_t w = ::write(out.get(), buffer + written, static_cast<std::size_t>(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        throw AppError::io_errno(target, errno);
      }
      written += w;
    }
  }
  // Some file systems report a failed write only at close, so the copy counts as made only after
  // this.
  if (int error_number = out.close_now(); error_number != 0)
    throw AppError::io_errno(target, error_number);
}

}  // namespace

std::string backup_name(std::string_view prefix, std::int64_t milliseconds) {
  char stamp[32];
  // 1700000000000 has 13 digits and gets two leading zeros; a negative time is written as zero.
  std::snprintf(stamp, sizeof stamp, "%015lld",
                static_cast<long long>(std::max<std::int64_t>(milliseconds, 0)));
  return std::string(prefix) + stamp;
}

bool is_backup_name(std::string_view name, std::string_view prefix) {
  // The exact length also keeps prefixes apart that begin alike: copies of "key-old-" do not count
  // for "key-".
  if (name.size() != prefix.size() + kStampDigits || name.substr(0, prefix.size()) != prefix)
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::filesystem::path backup_file(const std::filesystem::path& file,
                                  const std::filesystem::path& folder, std::string_view prefix) {
  const std::filesystem::path backups = folder / ".pel-backup";
  ensure_private_dir(backups);
  const std::filesystem::path copy = backups / backup_name(prefix, now_ms());
  copy_keeping_mode(file, copy);

  std::error_code error;
  std::filesystem::directory_iterator entries(backups, error);
  if (error) throw AppError::io(backups, error);
  std::vector<std::filesystem::path> kept;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (is_backup_name(it->path().filename().native(), prefix)) kept.push_back(it->path());
  }
  std::sort(kept.begin(), kept.end());
  if (kept.size() > kBackupsKeptPerPrefix) {
    // The oldest come first: of 23 copies, 0 to 2 are removed. One that cannot be removed is left,
    // and the call still succeeds.
    for (std::size_t i = 0; i < kept.size() - kBackupsKeptPerPrefix; ++i) {
      std::filesystem::remove(kept[i], error);
    }
  }
  return copy;
}

}  // namespace pel
