#include "ssh/known_hosts/known_hosts_form.h"

#include <optional>
#include <utility>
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

// ssh's key reader maps the names of RSA's signature algorithms to the RSA key types.
constexpr std::pair<std::string_view, std::string_view> kRsaSignatureTypes[] = {
    {"rsa-sha2-256", "ssh-rsa"},
    {"rsa-sha2-512", "ssh-rsa"},
    {"rsa-sha2-256-cert-v01@openssh.com", "ssh-rsa-cert-v01@openssh.com"},
    {"rsa-sha2-512-cert-v01@openssh.com", "ssh-rsa-cert-v01@openssh.com"},
};

// The key field as ssh decodes it: its Base64 reader passes over the white space C's isspace
// knows, so a vertical tab, form feed or carriage return inside or after the key (a blank or tab
// would end the field) leaves the key as it was.
std::string key_as_read(std::string_view encoded) {
  std::string key;
  for (const char c : encoded)
    if (c != '\v' && c != '\f' && c != '\r' && c != '\n') key.push_back(c);
  return key;
}

// The key type ssh takes the line's type and key for, written as ssh writes a key of that type;
// nothing when ssh takes no key from them. The type names the blob it decodes to, or is one of
// the RSA signature names for an RSA blob.
std::optional<std::string> key_type_as_read(std::string_view type, std::string_view encoded) {
  const auto blob = ssh::base64_decode(encoded);
  if (!blob || blob->empty()) return std::nullopt;
  auto blob_type = ssh::parse_public_key_blob(*blob);
  if (!blob_type) return std::nullopt;
  if (*blob_type == type) return blob_type;
  for (const auto& [name, key_type] : kRsaSignatureTypes)
    if (type == name && *blob_type == key_type) return blob_type;
  return std::nullopt;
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
  if (fields.size() < hosts + 3) return {};
  const auto key = key_as_read(fields[hosts + 2]);
  const auto type = key_type_as_read(fields[hosts + 1], key);
  if (!type) return {};
  // The entry as ssh reads it: its key's own type name and its Base64 without the white space
  // ssh passes over.
  std::string form(fields[0]);
  for (std::size_t i = 1; i < fields.size(); ++i) {
    form += ' ';
    form += i == hosts + 1   ? std::string_view(*type)
            : i == hosts + 2 ? std::string_view(key)
                             : fields[i];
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
