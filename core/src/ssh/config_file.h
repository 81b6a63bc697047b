// The validated text view of ~/.ssh/config for the editor: at most 1 MiB of UTF-8, a leading
// byte-order mark dropped, CRLF pairs turned into LF, and whether the file used CRLF.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/app_error.h"
#include "util/json_write.h"

namespace pel {

inline constexpr std::size_t kMaxSshConfigBytes = 1024 * 1024;

struct SshConfigFile {
  std::filesystem::path path;
  std::string text;
  bool exists = false;
  bool crlf = false;

  // Keys path, text, exists, lineEnding ("crlf" or "lf").
  ojson to_json() const;
};

// One configuration file's bytes as the editor takes them: a regular file, opened without
// blocking, of at most 1 MiB that check_ssh_config_text passes. Nothing when it does not exist.
// Throws io errors naming the path (also for anything but a regular file) and the refusals of
// check_ssh_config_bytes with the path.
struct SshConfigBytes {
  std::string bytes;
  // The file read, as the Include chain tells files apart.
  dev_t device = 0;
  ino_t inode = 0;
};
std::optional<SshConfigBytes> read_ssh_config_bytes(const std::filesystem::path& path);

// read_ssh_config_bytes as the editor shows the file: a missing file reads as exists false.
SshConfigFile read_ssh_config_text(const std::filesystem::path& path);

// The rules the editor holds a file's bytes to, so that a writer never leaves a file the editor
// refuses: too_large_to_edit, then check_ssh_config_text.
void check_ssh_config_bytes(std::string_view bytes, const std::string& what);

// other "{what} is larger than 1024 KiB" (cause fileTooLarge): why the editor does not take a
// file, which the host list and connecting still read.
AppError too_large_to_edit(const std::string& what);

// What every reader of the configuration, the host list's included, refuses a file's bytes for:
// other "{what} holds a NUL character" (cause textHasNul) and "{what} is not UTF-8 text" (cause
// textNotUtf8).
void check_ssh_config_text(std::string_view bytes, const std::string& what);

// Drops one leading U+FEFF and turns every "\r\n" into "\n"; a lone "\r" stays.
std::string normalize_newlines(std::string_view text);

// Every "\r\n" turned into "\n"; a lone "\r" stays.
std::string crlf_to_lf(std::string_view text);

// Every "\n" preceded by "\r": the text as it goes back into a file that used CRLF.
std::string with_crlf(std::string_view text);

}  // namespace pel
