/*
 * Turns known-hosts files into listed entries and removes one entry by its id. The id ties a
 * listing to a later removal: it carries the source, the line number and a digest of the line's
 * text, so the removal can still find the line after others were added or deleted above it.
 * Listing and removal split and parse lines with the same functions, which keeps numbers and
 * digests comparable. The removal reads, searches and rewrites the app's file under one lock.
 */
#include "ssh/known_hosts/known_hosts_entries.h"

#include <mutex>

#include "fs/atomic_write.h"
#include "fs/file_locks.h"
#include "ssh/config/config_text.h"
#include "ssh/known_hosts/known_hosts_file.h"
#include "util/app_error.h"
#include "util/base64.h"

namespace pel {

ojson KnownHostEntry::to_json() const {
  ojson out;
  out["id"] = id;
  out["source"] = source;
  out["hosts"] = hosts;
  out["keyType"] = key_type;
  out["fingerprint"] = fingerprint;
  out["marker"] = marker ? ojson(*marker) : ojson(nullptr);
  out["line"] = line;
  return out;
}

ojson known_hosts_json(const std::vector<KnownHostEntry>& entries) {
  ojson out = ojson::array();
  for (const auto& entry : entries) out.push_back(entry.to_json());
  return out;
}

std::vector<KnownHostEntry> known_hosts_entries(std::string_view bytes, std::string_view source) {
  std::vector<KnownHostEntry> entries;
  for (const auto& line : split_known_hosts_lines(bytes)) {
    auto record = parse_known_hosts_line(line.text, line.number);
    if (!record) continue;
    KnownHostEntry entry;
    // For example "app:12:" followed by 16 hexadecimal digits. The number tells identical lines
    // apart, since their digests are equal.
    entry.id = std::string(source) + ":" + std::to_string(line.number) + ":" +
               known_hosts_line_digest(line.text);
    entry.source = std::string(source);
    entry.hosts = std::move(record->hosts);
    entry.key_type = std::move(record->key_type);
    entry.fingerprint = openssh_fingerprint(record->key_blob);
    entry.marker = std::move(record->marker);
    entry.line = line.number;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<KnownHostEntry> read_known_hosts_entries(const std::filesystem::path& app_file,
                                                     const std::filesystem::path& user_file) {
  auto entries = known_hosts_entries(read_known_hosts_file(app_file), "app");
  auto user = known_hosts_entries(read_known_hosts_file(user_file), "user");
  entries.insert(entries.end(), std::make_move_iterator(user.begin()),
                 std::make_move_iterator(user.end()));
  return entries;
}

void remove_known_hosts_entry(const std::filesystem::path& app_file, std::string_view id) {
  const auto bad_id = [] { return AppError::invalid("known_hosts entry id"); };
  const std::size_t first = id.find(':');
  if (first == std::string_view::npos) throw bad_id();
  const std::size_t second = id.find(':', first + 1);
  if (second == std::string_view::npos) throw bad_id();
  const std::string_view source = id.substr(0, first);
  const std::string_view number_text = id.substr(first + 1, second - first - 1);
  const std::string_view digest = id.substr(second + 1);
  // Checked before the source, so a malformed "user" id is reported as a bad id and not as a
  // read-only file.
  const bool digest_well_formed =
      digest.size() == 16 && digest.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  if (number_text.empty() || !digest_well_formed) throw bad_id();
  const auto number = config_text::parse_plus_decimal<std::uint64_t>(number_text);
  if (!number) throw bad_id();
  if (source == "user")
    throw AppError::other("~/.ssh/known_hosts is read-only in Pellmora: edit it by hand");
  if (source != "app") throw bad_id();

  // Taken before the read and held through the write, so an append made under the same lock cannot
  // fall between them and be overwritten.
  std::lock_guard lock(file_locks::known_hosts());
  const std::string bytes = read_known_hosts_file(app_file);
  const auto lines = split_known_hosts_lines(bytes);
  // Only a line the listing shows as an entry can be named: never a comment or a blank line.
  const auto is_named = [&](const KnownHostsLine& line) {
    // The cheap digest comparison goes first; a line is parsed only when its digest agrees.
    return known_hosts_line_digest(line.text) == digest &&
           parse_known_hosts_line(line.text, line.number).has_value();
  };
  const KnownHostsLine* target = nullptr;
  // Line numbers start at 1 and the vector at 0. The range check must come first, as the file may
  // have become shorter since the listing.
  if (*number >= 1 && *number <= lines.size() && is_named(lines[*number - 1])) {
    target = &lines[*number - 1];
  } else {
    // The line has moved or the number is stale. The first line with this digest is taken;
    // identical lines hold the same entry.
    for (const auto& line : lines) {
      if (is_named(line)) {
        target = &line;
        break;
      }
    }
  }
  if (target == nullptr) throw AppError::conflict(path_text(app_file));
  std::string remaining = bytes.substr(0, target->offset);
  remaining.append(bytes, target->offset + target->size);
  atomic_write(app_file, remaining);
}

}  // namespace pel
