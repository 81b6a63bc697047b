// The writer of every stored document: a temporary in the same folder, written completely,
// flushed, renamed over the target, then the folder flushed. A failed write leaves the target
// as it was and removes its temporary. Through links, only a regular file is replaced, or a
// missing one made in a folder that exists; anything else (a FIFO, a device, a folder, a missing
// folder) is refused before anything changes, with an io error naming the path given.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pel {

// Whose file a write replaces, which decides its mode.
enum class WrittenFile {
  // The program's own data (settings, snippets, the sync engine's copies, its known_hosts...):
  // owner-only, 0600, whatever the umask, the caller or the older file's mode was.
  app_data,
  // A file of the user's own, read by other programs (~/.ssh): a new file gets
  // `new_file_mode`, an existing one keeps its mode.
  user_file,
};

struct AtomicWriteOptions {
  WrittenFile kind = WrittenFile::app_data;
  // Mode of a new user file.
  mode_t new_file_mode = 0600;
  // A secret file is never wider than 0600, whatever the old file or the caller says.
  bool secret = false;
};

void atomic_write(const std::filesystem::path& target, std::string_view bytes,
                  const AtomicWriteOptions& options = {});

// The same for a document written piece by piece: `produce` hands each piece to the function it
// is given, in order, so that a large document need not be held whole to be written. A failure
// of `produce` leaves the target as it was.
using AtomicWritePieces = std::function<void(const std::function<void(std::string_view)>& put)>;
void atomic_write_pieces(const std::filesystem::path& target, const AtomicWritePieces& produce,
                         const AtomicWriteOptions& options = {});

// The temporary's name for a target file name, process id and counter value:
// ".{name}.pel-tmp-{pid}-{n}".
std::string atomic_temporary_name(const std::string& file_name, long pid, std::uint64_t counter);

// The counter value the next atomic write will use (for tests).
std::uint64_t atomic_write_counter_peek();

// Lets a test look at the finished temporary just before it is renamed over the target (its
// name, folder and mode); the guard puts the previous watcher back. Nothing watches otherwise.
using AtomicWriteWatcher = std::function<void(const std::filesystem::path& temporary)>;
class ScopedAtomicWriteWatcher {
 public:
  explicit ScopedAtomicWriteWatcher(AtomicWriteWatcher watcher);
  ~ScopedAtomicWriteWatcher();
  ScopedAtomicWriteWatcher(const ScopedAtomicWriteWatcher&) = delete;
  ScopedAtomicWriteWatcher& operator=(const ScopedAtomicWriteWatcher&) = delete;

 private:
  AtomicWriteWatcher previous_;
};

// Follows a chain of symbolic links at `path` to the path that is finally written.
std::filesystem::path resolve_write_target(const std::filesystem::path& path);

}  // namespace pel
