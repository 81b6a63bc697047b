#include "ssh/known_hosts/known_hosts_form.h"

#include <vector>

#include "ssh/config/config_keywords.h"
#include "ssh/keys/public_key.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel {

namespace {

// ssh's known_hosts reader splits fields at blanks and tabs only.
std::vector<std::string_view> known_hosts_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  constexpr std::string_view kBlanks = " \t";
  for (auto start = line.find_first_not_of(kBlanks); start != std::string_view::npos;) {
    const auto end = line.find_first_of(kBlanks, start);
    fields.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    start = end == std::string_view::npos ? end : line.find_first_not_of(kBlanks, end);
  }
  return fields;
}

// A key ssh can take from the line: the type names the blob it decodes to.
bool is_key_of_type(std::string_view type, std::string_view encoded) {
  const auto blob = ssh::base64_decode(encoded);
  if (!blob || blob->empty()) return false;
  const auto blob_type = ssh::parse_public_key_blob(*blob);
  return blob_type && *blob_type == type;
}

// A kept line's text for people: its control characters, like what is not UTF-8, as U+FFFD.
std::string shown_line(std::string_view line) {
  std::string shown;
  const auto text = lossy_utf8(line);
  for (std::size_t offset = 0; offset < text.size();) {
    const auto c = utf8_char_at(text, offset);
    shown += is_control_char(c.code_point) ? std::string_view("\xEF\xBF\xBD")
                                           : std::string_view(text).substr(offset, c.size);
    offset += c.size;
  }
  return shown;
}

KnownHostsLineForm kept_line(std::string text, KeptLineReason reason) {
  return {KnownHostsLineUse::kept, std::move(text), reason};
}

}  // namespace

bool reads_as_no_config_keyword(std::string_view word) {
  // Readers part ways over quotes, backslashes and white space that is not ASCII (ssh 9.2 skips
  // a line with an open quote and keeps a backslash; other readers unquote, unescape or split
  // there): a word without them is read the same by all, up to its first "=".
  for (std::size_t offset = 0; offset < word.size();) {
    const auto c = utf8_char_at(word, offset);
    if (c.code_point == '"' || c.code_point == '\'' || c.code_point == '\\' ||
        is_unicode_white_space(c.code_point))
      return false;
    offset += c.size;
  }
  const auto keyword = word.substr(0, word.find('='));
  return !keyword.empty() && !is_ssh_config_keyword(keyword);
}

KnownHostsLineForm known_hosts_line_form(std::string_view line) {
  const auto fields = known_hosts_fields(line);
  if (fields.empty() || fields[0].front() == '#') return {};
  std::size_t hosts = 0;
  bool marker_spaced = true;
  if (fields[0].front() == '@') {
    if (fields[0] != "@cert-authority" && fields[0] != "@revoked") return {};
    // ssh ends a marker at the line's first space, or at its first tab where it has no space:
    // after a tab the line means one thing or nothing depending on the rest of it, so only a
    // marker followed by a space travels.
    const auto after = static_cast<std::size_t>(fields[0].data() - line.data()) + fields[0].size();
    marker_spaced = after < line.size() && line[after] == ' ';
    hosts = 1;
  }
  if (fields.size() < hosts + 3 || !is_key_of_type(fields[hosts + 1], fields[hosts + 2])) return {};
  std::string form(fields[0]);
  for (std::size_t i = 1; i < fields.size(); ++i) {
    form += ' ';
    form += fields[i];
  }
  if (!is_valid_utf8(line)) return kept_line(shown_line(line), KeptLineReason::notText);
  if (has_any_control_char(form)) return kept_line(shown_line(form), KeptLineReason::notText);
  if (form.size() > kMaxKnownHostsLineBytes)
    return kept_line(std::move(form), KeptLineReason::tooLong);
  if (!marker_spaced) return kept_line(std::move(form), KeptLineReason::markerSpacing);
  if (!reads_as_no_config_keyword(fields[0]))
    return kept_line(std::move(form), KeptLineReason::configWord);
  if (form.find_first_of("\"'") != std::string::npos)
    return kept_line(std::move(form), KeptLineReason::quote);
  return {KnownHostsLineUse::entry, std::move(form)};
}

bool is_known_hosts_entry(std::string_view line) {
  const auto form = known_hosts_line_form(line);
  return form.use == KnownHostsLineUse::entry && form.text == line;
}

std::string_view kept_line_reason_text(KeptLineReason reason) {
  switch (reason) {
    case KeptLineReason::configWord:
      return "configWord";
    case KeptLineReason::quote:
      return "quote";
    case KeptLineReason::notText:
      return "notText";
    case KeptLineReason::tooLong:
      return "tooLong";
    case KeptLineReason::markerSpacing:
      return "markerSpacing";
  }
  return "configWord";
}

}  // namespace pel
