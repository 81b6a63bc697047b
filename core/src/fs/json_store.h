// The local JSON stores: one document each in a folder, behind its own lock. A missing file
// reads as the document's empty value, a damaged one fails with other "{path}: {reader message}"
// and is left as it is; writes create the folder, pretty-print and go through the atomic writer.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <type_traits>

#include "fs/file_locks.h"
#include "util/app_error.h"
#include "util/json_read.h"
#include "util/json_write.h"

namespace pel {

// The parsed document, or nothing when the file does not exist.
// Throws io (with the path) for other read failures, other "{path}: {message}" for bad JSON.
std::optional<JsonDocument> read_store_document(const std::filesystem::path& path);

// Reads the whole file; nothing when it does not exist; io errors name the path.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);
// The same for a text file: content that is not UTF-8 is an io error naming the path too.
std::optional<std::string> read_utf8_file_if_exists(const std::filesystem::path& path);

[[noreturn]] void throw_store_parse_error(const std::filesystem::path& path,
                                          const std::string& message);

// Runs `read` over a parsed document, turning a reader failure into other "{path}: {message}".
template <class F>
auto read_store_record(const std::filesystem::path& path, const JsonDocument& document, F read) {
  try {
    return read(JsonValue(document.value, "",
                          std::make_shared<const std::set<std::string>>(document.repeated)));
  } catch (const JsonError& e) {
    throw_store_parse_error(path, e.what());
  }
}

// A whole store document read through `read`; `fallback` when the file does not exist.
template <class T, class F>
T load_store_or(const std::filesystem::path& path, T fallback, F read) {
  auto document = read_store_document(path);
  if (!document) return fallback;
  return read_store_record(path, *document, read);
}

// ensure_dir of the parent, then atomic_write of the pretty-printed document.
void write_store_document(const std::filesystem::path& path, const ojson& document);

// {"version": 1} followed by the fields of `record` in their order: the stored form of a
// document that holds one record.
ojson version_one_document(ojson record);

// How one kind of document is kept: its file name, what a missing file holds, and the
// translation between the parsed document and the value.
template <class T>
struct StoreFormat {
  const char* file_name;
  T (*missing)();
  // A JsonError thrown here makes the file unreadable.
  T (*read)(const JsonValue& root);
  // The whole document, in its documented key order.
  ojson (*write)(const T& value);
};

// Whether a read-modify-write fails on a damaged file or starts from the empty value.
enum class WhenDamaged { fail, start_empty };

// One store document: a small handle (path, format, lock), copied freely; copies name the same
// document. The one locking rule: every operation takes the document's process-wide lock
// itself, for its file work only, so a caller never holds it. The function given to update()
// runs under that lock and must not use the store again.
template <class T>
class Store {
 public:
  Store(const std::filesystem::path& folder, const StoreFormat<T>& format)
      : path_(folder / format.file_name), format_(format), lock_(&file_locks::document(path_)) {}

  const std::filesystem::path& path() const { return path_; }

  T read() const {
    std::lock_guard lock(*lock_);
    return load();
  }

  // Writes `value` whole, whatever the file held (a damaged file is replaced).
  void replace(const T& value) const {
    std::lock_guard lock(*lock_);
    write_store_document(path_, format_.write(value));
  }

  // Read-modify-write: `change` edits the stored value in place. A change that answers bool
  // decides whether anything is written (a compare-and-replace answers false when the stored
  // value is no longer the one it expects); one that answers nothing always writes. An
  // exception from it writes nothing. Gives the value as it stands afterwards.
  template <class Change>
  T update(Change change, WhenDamaged when_damaged = WhenDamaged::fail) const {
    std::lock_guard lock(*lock_);
    T value = when_damaged == WhenDamaged::fail ? load() : load_or_missing();
    bool write = true;
    if constexpr (std::is_void_v<std::invoke_result_t<Change&, T&>>) {
      change(value);
    } else {
      write = change(value);
    }
    if (write) write_store_document(path_, format_.write(value));
    return value;
  }

 private:
  T load() const { return load_store_or(path_, format_.missing(), format_.read); }
  T load_or_missing() const {
    try {
      return load();
    } catch (const AppError&) {
      return format_.missing();
    }
  }

  std::filesystem::path path_;
  StoreFormat<T> format_;
  std::mutex* lock_;
};

}  // namespace pel
