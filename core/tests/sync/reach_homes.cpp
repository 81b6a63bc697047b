/*
 * Builds homes on disk whose Include lines sit behind one awkward file, and gives the reason
 * expected for whatever those lines reach. make_reach_home writes the files first; as_receiver
 * then hands them to another user where needed and runs the test's body; held_because supplies the
 * expected text, and files_under takes a snapshot to compare. The functions share only the literal
 * names big.conf, pipe.conf and secret.conf, so a renamed file must change in each place.
 */
#include "sync/reach_homes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "fs/private_dir.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace pel::test {

namespace {

constexpr std::size_t kOneMiB = 1024 * 1024;

std::string include_lines_of(const std::vector<std::string>& targets) {
  std::string lines;
  for (const auto& target : targets) lines += "Include " + target + "\n";
  return lines;
}

// Comment lines, then `tail`: `size` bytes in all.
std::string padded_to(std::size_t size, const std::string& tail) {
  std::string text;
  text.reserve(size);
  // `size` must be at least the tail's length, as this unsigned subtraction would wrap. With size
  // 1048576 and a 10-byte tail, room is 1048566: 10485 lines of 100 bytes, then a last comment of
  // 66.
  const std::size_t room = size - tail.size();
  while (text.size() + 100 <= room) text += "#" + std::string(98, 'x') + "\n";
  const std::size_t rest = room - text.size();
  // One byte holds only a newline; `rest - 2` would wrap there.
  if (rest == 1) text += "\n";
  if (rest > 1) text += "#" + std::string(rest - 2, 'x') + "\n";
  return text + tail;
}

void put_private_file(const std::filesystem::path& path, const std::string& text) {
  write_text(path, text);
  ::chmod(path.c_str(), 0600);
}

}  // namespace

std::string reach_home_label(ReachHome home) {
  switch (home) {
    case ReachHome::includedAtOneMiB:
      return "IncludedFileOf1048576Bytes";
    case ReachHome::includedPastOneMiB:
      return "IncludedFileOf1048577Bytes";
    case ReachHome::configPastOneMiB:
      return "ConfigOf1048577Bytes";
    case ReachHome::includedFifo:
      return "IncludedFifo";
    case ReachHome::includedUnreadable:
      return "IncludedUnreadableFile";
  }
  return "";
}

void make_reach_home(ReachHome kind, const std::filesystem::path& home,
                     const std::vector<std::string>& targets) {
  const auto ssh_dir = home / ".ssh";
  ensure_private_dir(ssh_dir);
  const auto includes = include_lines_of(targets);
  switch (kind) {
    case ReachHome::includedAtOneMiB:
    case ReachHome::includedPastOneMiB:
      put_private_file(ssh_dir / "config", "Include big.conf\n");
      put_private_file(
          ssh_dir / "big.conf",
          padded_to(kind == ReachHome::includedAtOneMiB ? kOneMiB : kOneMiB + 1, includes));
      break;
    case ReachHome::configPastOneMiB:
      put_private_file(ssh_dir / "config", padded_to(kOneMiB + 1, includes));
      break;
    case ReachHome::includedFifo:
      put_private_file(ssh_dir / "config", "Include pipe.conf\n");
      // Nothing is written into the pipe, so `targets` leave no trace here. mkfifo also fails on
      // an existing path, so this home can be made only once per folder.
      if (::mkfifo((ssh_dir / "pipe.conf").c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
      break;
    case ReachHome::includedUnreadable:
      put_private_file(ssh_dir / "config", "Include secret.conf\n");
      // Mode 0600 still lets the owner read this; it becomes unreadable when as_receiver leaves it
      // to root and runs the body as another user.
      put_private_file(ssh_dir / "secret.conf", includes);
      break;
  }
}

HeldBecause held_because(ReachHome kind, const std::string& target) {
  switch (kind) {
    case ReachHome::includedAtOneMiB:
    case ReachHome::includedPastOneMiB:
      return {{"~/.ssh/big.conf: Include " + target}, {}};
    case ReachHome::configPastOneMiB:
      return {{"~/.ssh/config: Include " + target}, {}};
    case ReachHome::includedFifo:
      return {{}, {"~/.ssh/pipe.conf: not a regular file"}};
    case ReachHome::includedUnreadable:
      return {{}, {"~/.ssh/secret.conf: Permission denied"}};
  }
  return {};
}

bool as_receiver(ReachHome kind, const std::filesystem::path& device_dir,
                 const std::function<void()>& body) {
  if (kind != ReachHome::includedUnreadable) {
    body();
    return true;
  }
  if (!running_as_root()) return false;
  // Everything the device has is this user's, files the test made as root since included; the
  // unreadable file stays root's own.
  const auto give = [](const std::filesystem::path& path) {
    if (path.filename() == "secret.conf") return;
    // lchown changes a link itself, so a link's target outside the folder keeps its owner.
    if (::lchown(path.c_str(), kUnprivilegedId, kUnprivilegedId) != 0)
      throw std::runtime_error("lchown failed: " + path.string());
  };
  // The iterator does not yield its starting folder.
  give(device_dir);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(device_dir))
    give(entry.path());
  // Ownership is changed first, because giving files away needs root.
  ScopedUnprivileged unprivileged;
  body();
  return true;
}

std::map<std::string, std::string> files_under(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  // The iterator would throw on a missing folder.
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // The status of the entry itself: following links would record a link as what it points to.
    const auto status = entry.symlink_status();
    std::string& file = files[entry.path().string()];
    if (std::filesystem::is_symlink(status)) {
      file = "<link>";
    } else if (std::filesystem::is_directory(status)) {
      file = "<folder>";
    } else if (std::filesystem::is_regular_file(status)) {
      file = read_text(entry.path());
    } else {
      file = "<other>";
    }
  }
  return files;
}

}  // namespace pel::test
