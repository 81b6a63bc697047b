// wt-profiles.json: the program's Windows Terminal profiles and the copies of the user colour
// schemes they name, the one persistent state of the Windows Terminal integration, and the
// process-wide lock under which it and the fragment are read and written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wt/model/profile.h"
#include "wt/schemes/scheme.h"

namespace pel::wt {

struct Store {
  // 0 for a store made from a missing file; writers set 1.
  std::uint32_t version = 0;
  std::vector<Profile> profiles;
  std::vector<Scheme> schemes;

  bool operator==(const Store&) const = default;
};

struct LoadedStore {
  Store store;
  // A legacy scheme name was replaced while loading.
  bool changed = false;
};

// Windows Terminal's settings and the store hold a few screens of JSON; a larger file is refused
// before it is read.
inline constexpr std::size_t kWtFileLimit = 8 * 1024 * 1024;

// The text of one of those files; nothing when it does not exist. Fails with other "{path} is
// larger than 8 MiB", io naming the path when it cannot be read or is not UTF-8.
std::optional<std::string> wt_read_text(const std::filesystem::path& path);

// A missing file is an empty store. A file that cannot be read or is not UTF-8 fails with io
// naming the path; a document the strict reader refuses fails with other "{path}: {message}",
// the message giving the line and column. Never writes.
LoadedStore wt_store_load(const std::filesystem::path& path);

// The store as it stands: two-space indentation, every profile with all eleven keys, a final
// line feed, through the atomic writer (a reader sees the old or the new document).
void wt_store_write(const std::filesystem::path& path, const Store& store);

// Orders every load and write of wt-profiles.json and of the fragment files. Hold the guard
// only for the file work: never while scanning Windows Terminal's own files or waiting on
// another process.
using WtLockGuard = std::unique_lock<std::mutex>;
WtLockGuard wt_lock();

}  // namespace pel::wt
