/*
 * Reads a known-hosts file up to a size limit, splits it into numbered lines and parses single
 * lines into records. Splitting keeps every line, including blanks and comments, with its byte
 * offset and full size, so numbers match the file and a caller can cut a line out exactly. Parsing
 * returns nothing for a line that holds no usable entry, rather than throwing. The text views of
 * the split lines point into the bytes passed in, which must outlive them.
 */
#include "ssh/known_hosts/known_hosts_file.h"

#include <glib.h>

#include "fs/capped_read.h"
#include "util/app_error.h"
#include "util/base64.h"
#include "util/text_checks.h"

namespace pel {

std::string read_known_hosts_file(const std::filesystem::path& path) {
  auto read = read_file_capped(path, kMaxKnownHostsBytes);
  if (read.status == CappedRead::Status::tooLarge) {
    throw AppError::other(path_text(path) + " is larger than " +
                          std::to_string(kMaxKnownHostsBytes / (1024 * 1024)) + " MiB");
  }
  return std::move(read.bytes);
}

std::vector<KnownHostsLine> split_known_hosts_lines(std::string_view bytes) {
  std::vector<KnownHostsLine> lines;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    std::size_t end = bytes.find('\n', offset);
    // The next line starts after the line feed, or at the end of the bytes when the last line has
    // none. A final line feed therefore adds no empty line.
    const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    std::string_view text =
        bytes.substr(offset, (end == std::string_view::npos ? bytes.size() : end) - offset);
    // A carriage return is dropped only as part of a CR LF ending, so the digest of a line is the
    // same with either ending.
    if (end != std::string_view::npos && !text.empty() && text.back() == '\r')
      text.remove_suffix(1);
    // The size counts the ending that the text leaves out: "ab\r\n" has size 4 and a text of 2
    // characters.
    lines.push_back(KnownHostsLine{lines.size() + 1, offset, next - offset, text});
    offset = next;
  }
  return lines;
}

std::optional<KnownHostRecord> parse_known_hosts_line(std::string_view text, std::uint64_t number) {
  // Checked first, so that text which is not UTF-8 never becomes part of a record.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  const std::string trimmed = trim_white_space(text);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;

  // The fields are views into the trimmed copy, which lives until the return. Runs of spaces and
  // tabs count as one separator.
  std::vector<std::string_view> fields;
  std::string_view rest = trimmed;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = rest.find_first_of(" \t");
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }

  KnownHostRecord record;
  record.line = number;
  std::size_t next = 0;
  // A marker shifts the other fields by one: with "@revoked" first, hosts, key type and key are
  // fields 1, 2 and 3 instead of 0, 1 and 2.
  if (!fields.empty() && fields[0].front() == '@') record.marker = std::string(fields[next++]);
  // Fields after the key, such as a comment, are allowed and ignored.
  if (fields.size() < next + 3) return std::nullopt;
  record.hosts = fields[next];
  record.key_type = fields[next + 1];
  auto blob = base64_decode(fields[next + 2]);
  if (!blob || blob->empty()) return std::nullopt;
  record.key_blob = std::move(*blob);
  return record;
}

std::string known_hosts_line_digest(std::string_view text) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The first 8 bytes of the hash give 16 lower-case digits, the form that the removal of an entry
  // demands of an id.
  for (int i = 0; i < 8; ++i) {
    out.push_back(kHex[hash[i] >> 4]);
    out.push_back(kHex[hash[i] & 0xF]);
  }
  return out;
}

// Reads the length-prefixed name at the start of a key blob: 00 00 00 07 and then "ssh-rsa" gives
// "ssh-rsa".
std::optional<std::string> key_blob_algorithm(std::string_view blob) {
  if (blob.size() < 4) return std::nullopt;
  const auto byte = [&](std::size_t i) {
    // Through unsigned char first, since a plain char of 0x80 or more may be negative and would
    // spill ones into the higher bytes.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(blob[i]));
  };
  const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  // Subtracting 4 cannot wrap, as shorter blobs have already returned.
  if (length == 0 || length > blob.size() - 4) return std::nullopt;
  return std::string(blob.substr(4, length));
}

}  // namespace pel
