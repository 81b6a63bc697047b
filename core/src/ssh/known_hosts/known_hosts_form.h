// What sync makes of a known_hosts line. ssh reads an entry ("[marker] hosts type key
// [comment]", fields split at blanks and tabs) whatever its host patterns hold; ssh's config
// reader meets the same file as soon as an Include reaches it, takes a line's first word for a
// keyword and parses the words after it, quotes included. An entry travels between devices, in
// one spacing, only when every config reader takes its first word for one that is no keyword
// and it holds no quote mark; ssh still reads the others here, so the user is told.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pel {

// The longest line a synced known_hosts document holds.
inline constexpr std::size_t kMaxKnownHostsLineBytes = 16384;

enum class KnownHostsLineUse : std::uint8_t {
  // A comment, an empty line, or a line ssh reads no host key from.
  none,
  // An entry that travels, in its sync form.
  entry,
  // An entry ssh reads here that does not travel.
  kept,
};

// Why an entry stays here.
enum class KeptLineReason : std::uint8_t {
  // A config reader could take its first word for a keyword (reads_as_no_config_keyword).
  configWord,
  // A quote mark: ssh's config reader parses the words after the keyword too, and stops at a
  // quote left open.
  quote,
  // Not UTF-8, or a control character other than the blanks and tabs between fields.
  notText,
  // Longer than kMaxKnownHostsLineBytes in its sync form.
  tooLong,
  // A marker followed by a tab, which ssh reads as a marker or not by what else the line holds.
  markerSpacing,
};

struct KnownHostsLineForm {
  KnownHostsLineUse use = KnownHostsLineUse::none;
  // An entry's sync form: its fields joined by single spaces. A kept line as read, with U+FFFD
  // for what is not UTF-8.
  std::string text;
  KeptLineReason reason = KeptLineReason::configWord;
  bool operator==(const KnownHostsLineForm&) const = default;
};

// One line of a file (without its line feed) or of a document.
KnownHostsLineForm known_hosts_line_form(std::string_view line);

// An entry in its sync form: the only lines a synced document holds and the sync writer adds.
bool is_known_hosts_entry(std::string_view line);

// Whether every config reader takes this word, the first of a line, for one that is no keyword:
// it holds no quote, backslash or white space (where readers part ways), and its part before
// any "=", the keyword every reader reads, is not empty and none of ssh's.
bool reads_as_no_config_keyword(std::string_view word);

// "configWord", "quote", "notText", "tooLong".
std::string_view kept_line_reason_text(KeptLineReason reason);

}  // namespace pel
