// One side of a transfer: the local file system or the SFTP side of an SSH session. The engine
// reaches files only through this interface, so every side-dependent rule lives with its side
// and tests can wrap a side to make a chosen operation fail. Paths and names are the side's own
// bytes, valid UTF-8 or not; only the checks take page text (check_destination, check_source),
// and only the transfer's messages turn bytes back into text.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.h"

namespace pel {

// One item of a scanned source. A scan list holds a source in pre-order: the root first, a
// folder before its content, a folder's entries in byte order of their names.
struct ScanItem {
  enum class Kind { folder, file, link };
  Kind kind = Kind::file;
  std::uint64_t size = 0;               // files only
  std::vector<std::string> components;  // names from the source root down; empty for the root
  std::optional<std::uint32_t> mode;    // permission bits (& 0777) when the side reports them
};

// Called before each chunk is asked for; true stops reading or writing early.
using StopCheck = std::function<bool()>;

// Takes back a chunk's buffer the writer has no more use for, so that the next chunk reuses it.
using ChunkReturn = std::function<void(std::string)>;

// Runs before a scan lists a folder and before every further listing request of it, with the
// folder's components from the source root; what it throws ends the scan. A server may list
// without end, so this is where a scan stays cancellable.
using ScanCheck = std::function<void(const std::vector<std::string>& components)>;

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Hands the file's bytes to `sink` in order until the end of the file or until `stop`.
  virtual asio::awaitable<void> read_all(
      std::function<asio::awaitable<void>(std::string_view)> sink, StopCheck stop) = 0;
  virtual asio::awaitable<void> close() = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes what `source` gives, in order, until it gives nothing or `stop` holds. Each chunk's
  // buffer goes to `give_back` once written or on its way.
  virtual asio::awaitable<void> write_all(
      std::function<asio::awaitable<std::optional<std::string>>()> source, StopCheck stop,
      ChunkReturn give_back) = 0;
  // Flushes and closes; the file is complete only when this succeeded.
  virtual asio::awaitable<void> close() = 0;
  // After a successful close: gives the file its name without replacing anything there (a
  // taken name is the io error of the name).
  virtual asio::awaitable<void> place() = 0;
  // After close, instead of place: removes what was written.
  virtual asio::awaitable<void> discard() = 0;
};

class Endpoint {
 public:
  virtual ~Endpoint() = default;

  // The SSH session of an SFTP side; nothing for the local side.
  virtual std::optional<std::uint32_t> session_id() const = 0;
  bool is_local() const { return !session_id(); }
  // Both local, or both SFTP on the same SSH session.
  bool same_side(const Endpoint& other) const { return session_id() == other.session_id(); }

  // The checked destination folder (canonical), or the check's error.
  virtual asio::awaitable<std::string> check_destination(const std::string& dest_dir) = 0;
  // The checked source (the item itself, not followed), or the check's error.
  virtual asio::awaitable<std::string> check_source(const std::string& source) = 0;
  // Whether `destination` is `source` or lies below it, by this side's path rules.
  virtual bool is_within(const std::string& destination, const std::string& source) const = 0;

  virtual asio::awaitable<bool> is_dir(const std::string& path) = 0;
  virtual std::string basename(const std::string& path) const = 0;
  virtual std::optional<std::string> parent(const std::string& path) const = 0;
  // `root` with `components` below it. A component that is no entry name (is_entry_name) is
  // never joined: it could only have come from a server's listing (listed_invalid_name).
  virtual std::string item_path(const std::string& root,
                                const std::vector<std::string>& components) const = 0;
  // The longest path this side takes, in bytes; nothing when the side tells none.
  virtual std::optional<std::size_t> path_limit() const = 0;
  // The first free name for `name` in `folder`: "name (2).ext", "name (3).ext" ...; never fails.
  virtual asio::awaitable<std::string> unique_dest_name(const std::string& folder,
                                                        const std::string& name,
                                                        bool is_folder) = 0;
  // A listed name that is no entry name fails the scan with listed_invalid_name, except "."
  // and "..", which every server lists and which are passed over.
  virtual asio::awaitable<std::vector<ScanItem>> scan(const std::string& path, ScanCheck check) = 0;

  // `expected_size` (from the scan) only shapes the reads; the file is read to its end.
  virtual asio::awaitable<std::unique_ptr<ByteReader>> open_read(const std::string& path,
                                                                 std::uint64_t expected_size) = 0;
  // A new file for `path`, created with at most `mode`. It is written under a temporary name
  // beside `path` (temporary_file_name) and takes its name only through the writer's place(),
  // so a copy stopped in any way, a kill included, never leaves part of a file under `path`.
  // Failures name `path`, never the temporary. `expected_size` (from the scan) only shapes the
  // writes; the file takes whatever the writer is given.
  virtual asio::awaitable<std::unique_ptr<ByteWriter>> create_file(
      const std::string& path, std::optional<std::uint32_t> mode, std::uint64_t expected_size) = 0;
  // A new folder (its parent must exist), created with at most `mode`.
  virtual asio::awaitable<void> create_dir(const std::string& path,
                                           std::optional<std::uint32_t> mode) = 0;
  virtual asio::awaitable<void> set_mode(const std::string& path, std::uint32_t mode) = 0;
  // Recreates the link `link` of this side at `target` on this side; false when it could not.
  virtual asio::awaitable<bool> copy_link(const std::string& link, const std::string& target) = 0;
  virtual asio::awaitable<void> remove_tree(const std::string& path) = 0;
  // Renames without replacing anything at `to`. False when the rename cannot cross devices
  // (the caller then copies instead); other failures are thrown.
  virtual asio::awaitable<bool> rename_no_replace(const std::string& from,
                                                  const std::string& to) = 0;
};

using EndpointPtr = std::shared_ptr<Endpoint>;

// invalidName "the server listed an invalid name: {name in its quoted debug form}".
AppError listed_invalid_name(std::string_view name);
// Throws listed_invalid_name for the first component that is no entry name.
void require_entry_names(const std::vector<std::string>& components);

// The name a file is written under until it is complete, beside its final name: hidden, never
// longer than a name may be, and unique to this process and write.
std::string temporary_file_name(std::string_view name);

// The split of a name for numbering: "a.tar.gz" → "a.tar (2).gz"; folders and dot-files keep
// the whole name as stem.
std::string numbered_name(const std::string& name, bool is_folder, std::uint64_t number);

}  // namespace pel
