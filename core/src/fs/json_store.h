// The common reading and writing of the local JSON stores: a missing file reads as nothing, a
// damaged one fails with other "{path}: {reader message}" and is left as it is; writes create
// the folder, pretty-print and go through the atomic writer.
#pragma once

#include <filesystem>
#include <optional>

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

}  // namespace pel
