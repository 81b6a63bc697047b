/*
 * Reads store files whole, as text or parsed JSON, and writes documents back. A missing file
 * travels as nullopt up through the readers, so callers can tell it from an empty file, while read
 * and parse failures throw errors carrying the path.
 */
#include "fs/json_store.h"

#include <limits>

#include "fs/atomic_write.h"
#include "fs/capped_read.h"
#include "fs/ensure_dir.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel {

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path) {
  auto read = read_file_capped(path, std::numeric_limits<std::size_t>::max());
  if (read.status == CappedRead::Status::missing) return std::nullopt;
  return std::move(read.bytes);
}

std::optional<std::string> read_utf8_file_if_exists(const std::filesystem::path& path) {
  auto text = read_file_if_exists(path);
  if (text && !is_valid_utf8(*text)) {
    throw AppError::io_text(path, std::make_error_code(std::errc::illegal_byte_sequence),
                            "not valid UTF-8 text");
  }
  return text;
}

void throw_store_parse_error(const std::filesystem::path& path, const std::string& message) {
  throw AppError::other(path_text(path) + ": " + message);
}

std::optional<JsonDocument> read_store_document(const std::filesystem::path& path) {
  auto text = read_file_if_exists(path);
  if (!text) return std::nullopt;
  // Only the parser's JsonError is reworded; an io error from the read above passes through
  // unchanged.
  try {
    return parse_json_document(*text);
  } catch (const JsonError& e) {
    throw_store_parse_error(path, e.what());
  }
}

ojson version_one_document(ojson record) {
  ojson document;
  // Set first so that it leads the stored text; a version field in the record would replace the 1.
  document["version"] = 1;
  for (auto field = record.begin(); field != record.end(); ++field)
    document[field.key()] = std::move(field.value());
  return document;
}

void write_store_document(const std::filesystem::path& path, const ojson& document) {
  ensure_dir(path.parent_path());
  atomic_write(path, to_stored_document(document));
}

}  // namespace pel
