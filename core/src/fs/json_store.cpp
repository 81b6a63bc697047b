#include "fs/json_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fs/app_data_dir.h"
#include "fs/atomic_write.h"
#include "util/app_error.h"
#include "util/unique_fd.h"

namespace pel {

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    throw AppError::io_errno(path, errno);
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AppError::io_errno(path, errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

void throw_store_parse_error(const std::filesystem::path& path, const std::string& message) {
  throw AppError::other(path_text(path) + ": " + message);
}

std::optional<JsonDocument> read_store_document(const std::filesystem::path& path) {
  auto text = read_file_if_exists(path);
  if (!text) return std::nullopt;
  try {
    return parse_json_document(*text);
  } catch (const JsonError& e) {
    throw_store_parse_error(path, e.what());
  }
}

void write_store_document(const std::filesystem::path& path, const ojson& document) {
  ensure_dir(path.parent_path());
  atomic_write(path, to_stored_document(document));
}

}  // namespace pel
