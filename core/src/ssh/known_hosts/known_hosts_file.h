// The one reader of known-hosts files, shared by the listing, the removal and the host-key
// check: the capped file read, the split into numbered lines, and the parse of one line into
// marker, hosts, key type and key. A malformed line is skipped on its own, never the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pel {

inline constexpr std::size_t kMaxKnownHostsBytes = 8 * 1024 * 1024;

// The file's bytes; a missing file reads as empty. Throws io errors naming the path and other
// "{} is larger than 8 MiB".
std::string read_known_hosts_file(const std::filesystem::path& path);

// One line of a file: split after every "\n" (the last line may lack one, and a file ending
// in "\n" has no further empty line). `text` drops the "\n" and then one "\r".
struct KnownHostsLine {
  std::uint64_t number = 0;
  std::size_t offset = 0;
  // Bytes of the line including its terminator.
  std::size_t size = 0;
  std::string_view text;
};
std::vector<KnownHostsLine> split_known_hosts_lines(std::string_view bytes);

// A line that holds a key. Fields are split at runs of blanks and tabs.
struct KnownHostRecord {
  std::uint64_t line = 0;
  // The leading field when it begins with "@" (@revoked, @cert-authority), as written.
  std::optional<std::string> marker;
  std::string hosts;
  std::string key_type;
  // The decoded key field (standard base64 with padding, at least one byte).
  std::string key_blob;
};

// Nothing for comments, blank lines and any line that is not valid UTF-8, lacks a field or
// whose key does not decode.
std::optional<KnownHostRecord> parse_known_hosts_line(std::string_view text, std::uint64_t number);

// SHA-256 of the line text, first 8 bytes as 16 lower-case hex digits.
std::string known_hosts_line_digest(std::string_view text);

// The algorithm name a public-key blob starts with ("ssh-ed25519", "ecdsa-sha2-nistp256" ...),
// or nothing when the blob does not begin with a well-formed name.
std::optional<std::string> key_blob_algorithm(std::string_view blob);

}  // namespace pel
