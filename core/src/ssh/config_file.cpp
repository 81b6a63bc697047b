/*
 * Reads an SSH configuration file into the text the editor works on, and holds the checks and
 * line-ending conversions used on the way. read_ssh_config_text gets its bytes from
 * read_ssh_config_bytes, which caps the size and refuses NUL and non-UTF-8 content; only checked
 * bytes have their byte-order mark and CRLF pairs taken out. with_crlf goes the other way and
 * expects text with plain LF endings.
 */
#include "ssh/config_file.h"

#include <glib.h>

#include "fs/capped_read.h"
#include "util/app_error.h"
#include "util/text_checks.h"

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
  return crlf_to_lf(without_byte_order_mark(text));
}

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bounds test keeps a "\r" that ends the text: "a\r\nb\r" becomes "a\nb\r".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

namespace {

void refuse_config_nul(std::string_view bytes, const std::string& what) {
  if (bytes.find('\0') != std::string_view::npos)
    throw AppError::other(what + " holds a NUL character").because(ErrorCause::textHasNul);
}

}  // namespace

AppError too_large_to_edit(const std::string& what) {
  return AppError::other(what + " is larger than " + std::to_string(kMaxSshConfigBytes / 1024) +
                         " KiB")
      .because(ErrorCause::fileTooLarge, kMaxSshConfigBytes);
}

void check_ssh_config_bytes(std::string_view bytes, const std::string& what) {
  if (bytes.size() > kMaxSshConfigBytes) throw too_large_to_edit(what);
  check_ssh_config_text(bytes, what);
}

void check_ssh_config_text(std::string_view bytes, const std::string& what) {
  // This goes first because g_utf8_validate, given a length, also fails on a NUL byte, and the
  // error would then carry the textNotUtf8 cause.
  refuse_config_nul(bytes, what);
  if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
    throw AppError::other(what + " is not UTF-8 text").because(ErrorCause::textNotUtf8);
}

std::optional<SshConfigBytes> read_ssh_config_bytes(const std::filesystem::path& path) {
  try {
    auto read = read_file_capped(path, kMaxSshConfigBytes);
    if (read.status == CappedRead::Status::missing) return std::nullopt;
    if (read.status == CappedRead::Status::tooLarge) throw too_large_to_edit(path_text(path));
    check_ssh_config_bytes(read.bytes, path_text(path));
    return SshConfigBytes{std::move(read.bytes), read.device, read.inode};
  } catch (AppError& refused) {
    // Every refusal of a file read here names that file, whichever check made it.
    throw std::move(refused.about(path));
  }
}

SshConfigFile read_ssh_config_text(const std::filesystem::path& path) {
  SshConfigFile file;
  file.path = path;
  auto read = read_ssh_config_bytes(path);
  if (!read) return file;
  // Looked up in the raw bytes, since normalizing removes the pairs. One pair is enough, so a file
  // with mixed endings counts as CRLF.
  file.crlf = read->bytes.find("\r\n") != std::string::npos;
  file.text = normalize_newlines(read->bytes);
  file.exists = true;
  return file;
}

std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // What stands before the "\n" is not looked at, so text that still held "\r\n" would come out
    // as "\r\r\n".
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace pel
