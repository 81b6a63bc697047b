#include "ssh/config_file.h"

#include <glib.h>

#include "fs/capped_read.h"
#include "util/app_error.h"

namespace pel {

ojson SshConfigFile::to_json() const {
  ojson out;
  out["path"] = path_text(path);
  out["text"] = text;
  out["exists"] = exists;
  out["lineEnding"] = crlf ? "crlf" : "lf";
  return out;
}

std::string normalize_newlines(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

SshConfigFile read_ssh_config_text(const std::filesystem::path& path) {
  SshConfigFile file;
  file.path = path;
  auto read = read_file_capped(path, kMaxSshConfigBytes);
  if (read.status == CappedRead::Status::missing) return file;
  if (read.status == CappedRead::Status::tooLarge) {
    throw AppError::other(path_text(path) + " is larger than " +
                          std::to_string(kMaxSshConfigBytes / 1024) + " KiB");
  }
  if (!g_utf8_validate(read.bytes.data(), static_cast<gssize>(read.bytes.size()), nullptr)) {
    throw AppError::other(path_text(path) + " is not UTF-8 text");
  }
  file.crlf = read.bytes.find("\r\n") != std::string::npos;
  file.text = normalize_newlines(read.bytes);
  file.exists = true;
  return file;
}

}  // namespace pel
