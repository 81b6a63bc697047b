/*
 * Judges whether the JSON of a synced item is acceptable for its kind, and converts such documents
 * to and from the stores' records. check_document verifies the item name, then hands over to the
 * checker for the kind, which returns quietly or throws at the first fault it meets.
 * take_known_hosts_entries instead repairs a known_hosts document in place, and both paths
 * classify lines through known_hosts_line_form, so cleaning and checking share one notion of an
 * entry. Equality and capacity trimming walk documents recursively and rely on the depth limit
 * that document_from_text applies.
 */
#include "sync/sync_document.h"

#include <cmath>
#include <optional>
#include <set>
#include <string>

#include "ssh/config_file.h"
#include "ssh/keys/key_file.h"
#include "ssh/keys/key_material.h"
#include "ssh/keys/public_key.h"
#include "ssh/known_hosts/known_hosts_form.h"
#include "util/app_error.h"
#include "util/json_read.h"
#include "util/text_checks.h"

namespace pel {

namespace {

using nlohmann::json;

// The limits are inclusive: a config text of 1048576 bytes passes, one of 1048577 is refused.
// Sizes are in bytes, not characters; only the last limit counts array elements.
constexpr std::size_t kMaxConfigTextBytes = 1048576;
constexpr std::size_t kMaxPrivateKeyBytes = 65536;
constexpr std::size_t kMaxPublicKeyBytes = 16384;
constexpr std::size_t kMaxKeyLabelBytes = 512;
constexpr std::size_t kMaxKnownHostsLines = 200000;

// A non-negative integer can sit in nlohmann's signed or unsigned type depending on how it was
// made, so numbers are sorted by value here rather than by stored type.
enum class NumberForm { nonNegative, negative, fraction };

NumberForm number_form(const json& number) {
  if (number.is_number_float()) return NumberForm::fraction;
  // The unsigned test must come first: 18446744073709551615 read as int64 would turn into -1 and
  // be taken for a negative.
  if (number.is_number_unsigned() || number.get<std::int64_t>() >= 0) {
    return NumberForm::nonNegative;
  }
  return NumberForm::negative;
}

// Both arguments must be numbers. A signed 14 set in code and an unsigned 14 parsed from text are
// both nonNegative and compare equal; 14 and 14.0 differ in form and stop at the first test.
bool numbers_equal(const json& a, const json& b) {
  auto form = number_form(a);
  if (form != number_form(b)) return false;
  switch (form) {
    case NumberForm::fraction:
      // NaN is unequal even to itself, so a document holding one never equals its own copy.
      return a.get<double>() == b.get<double>();
    case NumberForm::negative:
      return a.get<std::int64_t>() == b.get<std::int64_t>();
    case NumberForm::nonNegative:
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  return false;
}

// The file a version of the item is written to, as the user knows it.
std::string refused_document_file(ItemKind kind, std::string_view name) {
  if (kind == ItemKind::knownHosts) return std::string(name);
  return "~/.ssh/" + std::string(name);
}

// One message: the file, then why its version is refused.
[[noreturn]] void refuse(ItemKind kind, std::string_view name, std::string_view reason) {
  throw AppError::refused(refused_document_file(kind, name) + ": " + std::string(reason));
}

// Absent and null pass; otherwise a string within `limit` bytes that `acceptable` takes.
template <class Acceptable>
bool optional_text_passes(const SyncDocument& document, std::string_view key, std::size_t limit,
                          Acceptable acceptable) {
  auto found = document.find(key);
  if (found == document.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  const auto& text = found->get_ref<const std::string&>();
  // The size is tested first, so `acceptable` never has to scan a text over the limit.
  return text.size() <= limit && acceptable(text);
}

// An empty string still counts as a text, since string_member answers null only for a missing or
// non-string member. The size test precedes the key search, which therefore runs on bounded input.
void check_config_document(std::string_view name, const SyncDocument& document) {
  const auto* text = string_member(document, "text");
  if (!text) refuse(ItemKind::sshConfig, name, "no text");
  if (text->size() > kMaxConfigTextBytes || text->find('\0') != std::string::npos) {
    refuse(ItemKind::sshConfig, name, "not a config text");
  }
  // A private key is never a config file's version, whatever Include reached it where it was
  // read: here it would be a key in a file ssh may read as configuration.
  if (ssh::holds_private_key_material(*text)) refuse(ItemKind::sshConfig, name, "a private key");
}

// A public key text as its own file, in the one form ssh::whole_public_key_line takes, the type
// the one the private key's public half carries (`private_type`: a prefix when it ends in "-",
// anything when empty). The file sits in ~/.ssh, where an Include or another reader could take
// it for something else.
bool public_text_passes(const std::string& text, const std::string& private_type) {
  // Trimming lets a final newline pass; only the copy is trimmed, and the document keeps its text
  // as received.
  const auto key = ssh::whole_public_key_line(trim_white_space(text));
  if (!key) return false;
  if (private_type.empty()) return true;
  if (private_type.ends_with('-')) return key->algorithm.starts_with(private_type);
  return key->algorithm == private_type;
}

void check_key_document(std::string_view name, const SyncDocument& document) {
  const auto* private_text = string_member(document, "private");
  if (!private_text) refuse(ItemKind::sshKey, name, "no private key");
  std::optional<std::string> private_type;
  if (private_text->size() <= kMaxPrivateKeyBytes)
    private_type = ssh::whole_private_key_type(*private_text);
  // This tests for presence, not for content: an oversized or unrecognised key leaves no value,
  // while an empty string is a recognised key whose type is not known and lets a public key of any
  // type through.
  if (!private_type) refuse(ItemKind::sshKey, name, "not a private key");
  if (!optional_text_passes(document, "public", kMaxPublicKeyBytes,
                            [&private_type](const std::string& text) {
                              return public_text_passes(text, *private_type);
                            })) {
    refuse(ItemKind::sshKey, name, "bad public key");
  }
  // The labels are optional and share one limit and one message, so the refusal does not tell
  // which of the three failed.
  for (auto label : {"algorithm", "fingerprint", "comment"}) {
    if (!optional_text_passes(document, label, kMaxKeyLabelBytes, [](const std::string& text) {
          return !has_any_control_char(text);
        })) {
      refuse(ItemKind::sshKey, name, "bad key labels");
    }
  }
}

// The list of lines, when the document has one within the count a document may hold.
const SyncDocument* known_hosts_lines_of(std::string_view name, const SyncDocument& document) {
  // A document that is no object is mapped to end(), so it shares the refusal of a missing member.
  auto lines = document.is_object() ? document.find("lines") : document.end();
  if (lines == document.end() || !lines->is_array()) refuse(ItemKind::knownHosts, name, "no lines");
  if (lines->size() > kMaxKnownHostsLines)
    refuse(ItemKind::knownHosts, name,
           "more than " + std::to_string(kMaxKnownHostsLines) + " lines");
  // Never null, because refuse does not return. The pointer leads into the caller's document and
  // lasts only while that list stays in place.
  return &*lines;
}

std::string known_hosts_line_excerpt(const SyncDocument& line) {
  return json_excerpt(line.is_string() ? line.get_ref<const std::string&>() : line.dump());
}

std::optional<std::string> document_line_fault(const SyncDocument& line) {
  if (!line.is_string()) return "is not a text";
  return known_hosts_line_fault(line.get_ref<const std::string&>());
}

void check_known_hosts_document(std::string_view name, const SyncDocument& document) {
  const auto& lines = *known_hosts_lines_of(name, document);
  // Each line is written to a file that ssh reads as configuration once an Include reaches it:
  // only entries whose first word no config reader takes for a keyword are taken.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const auto fault = document_line_fault(lines[i])) {
      refuse(ItemKind::knownHosts, name,
             "line " + std::to_string(i + 1) + " " + *fault + ": " +
                 known_hosts_line_excerpt(lines[i]));
    }
  }
}

// A store document that does not read is refused with the store's fixed text.
template <class Read>
void check_store_document(std::string_view refusal, Read read) {
  // The reader runs only to see whether it throws; its result is discarded. Exceptions other than
  // JsonError pass through unchanged.
  try {
    read();
  } catch (const JsonError&) {
    throw AppError::invalid(std::string(refusal));
  }
}

}  // namespace

std::optional<std::string> known_hosts_line_fault(std::string_view line) {
  const auto form = known_hosts_line_form(line);
  switch (form.use) {
    case KnownHostsLineUse::none:
      return "is no known_hosts entry";
    case KnownHostsLineUse::kept:
      switch (form.reason) {
        case KeptLineReason::configWord:
          return "starts with a word a config reader could take for a keyword";
        case KeptLineReason::quote:
          return "holds a quote mark, at which ssh's config reader could stop";
        case KeptLineReason::notText:
          return "holds a control character";
        case KeptLineReason::tooLong:
          return "is longer than " + std::to_string(kMaxKnownHostsLineBytes) + " bytes";
        case KeptLineReason::markerSpacing:
          return "has a tab after its marker";
      }
      break;
    case KnownHostsLineUse::entry:
      // An entry passes only when it matches its normalised text byte for byte, so two spaces
      // between fields are a fault here, though take_known_hosts_entries would rewrite such a line
      // and keep it.
      if (form.text != line) return "is not spaced as sync writes entries";
      return std::nullopt;
  }
  return "is no known_hosts entry";
}

// Given "h t k", "h  t k", "" and 7, with the first two being entries, it leaves one line and
// reports one excerpt, that of 7.
std::vector<std::string> take_known_hosts_entries(SyncDocument& document) {
  std::vector<std::string> dropped;
  try {
    // Called only as a test of shape; its message is thrown away, and on failure the document is
    // returned untouched.
    known_hosts_lines_of("known_hosts", document);
  } catch (const AppError&) {
    return dropped;
  }
  auto& lines = document["lines"];
  SyncDocument taken = SyncDocument::array();
  // Keyed by normalised text, so lines differing only in spacing merge. The first keeps its place,
  // and later repeats go unreported.
  std::set<std::string> seen;
  for (const auto& line : lines) {
    const bool text = line.is_string();
    const auto form =
        text ? known_hosts_line_form(line.get_ref<const std::string&>()) : KnownHostsLineForm{};
    if (form.use == KnownHostsLineUse::entry) {
      if (seen.insert(form.text).second) taken.push_back(form.text);
    } else if (!text || !trim_white_space(line.get_ref<const std::string&>()).empty()) {
      dropped.push_back(known_hosts_line_excerpt(line));
    }
  }
  // `lines` refers into the document, so this replaces the member in place. It has to wait until
  // the loop has finished reading the old list.
  lines = std::move(taken);
  return dropped;
}

// The result points into the document's own string: it must not outlive the document or a change
// to that member, so never pass a temporary.
const std::string* string_member(const SyncDocument& document, std::string_view key) {
  if (!document.is_object()) return nullptr;
  auto found = document.find(key);
  if (found == document.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

void release_spare_capacity(SyncDocument& document) {
  // A string's own buffer holds a few bytes more than it needs; only a larger spare counts.
  constexpr std::size_t kSpare = 64;
  if (document.is_string()) {
    auto& text = document.get_ref<std::string&>();
    // With 100 bytes of text, a capacity of 164 is left alone and 165 is trimmed.
    if (text.capacity() > text.size() + kSpare) text.shrink_to_fit();
  } else if (document.is_structured()) {
    for (auto& value : document) release_spare_capacity(value);
  }
}

bool json_values_equal(const json& a, const json& b) {
  // Numbers go first because the type test below would call a signed 14 and an unsigned 14
  // different.
  if (a.is_number() && b.is_number()) return numbers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::array:
      // The size test also guards std::equal, which reads as many elements from `b` as `a` has.
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), json_values_equal);
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      const auto& left = a.get_ref<const json::object_t&>();
      const auto& right = b.get_ref<const json::object_t&>();
      // Both maps are in key order, so equal objects pair up member by member.
      return std::equal(left.begin(), left.end(), right.begin(), [](const auto& l, const auto& r) {
        return l.first == r.first && json_values_equal(l.second, r.second);
      });
    }
    default:
      return a == b;
  }
}

SyncDocument document_from_text(std::string_view text) {
  return parse_json_document(text, kMaxDocumentDepth).value;
}

void check_document(ItemKind kind, std::string_view name, const SyncDocument& document) {
  check_item_name(kind, name);
  switch (kind) {
    case ItemKind::sshConfig:
      check_config_document(name, document);
      break;
    case ItemKind::sshKey:
      check_key_document(name, document);
      break;
    case ItemKind::knownHosts:
      check_known_hosts_document(name, document);
      break;
    case ItemKind::hostMeta:
      check_store_document("host_meta: bad document",
                           [&] { return hosts_meta_from_document(document); });
      break;
    case ItemKind::appSettings:
      check_store_document("app_settings: bad document",
                           [&] { return terminal_settings_from_document(document); });
      break;
    case ItemKind::snippets:
      // Needs no wrapper, as snippets_from_document turns JsonError into its own refusal.
      snippets_from_document(document);
      break;
  }
}

HostsMeta hosts_meta_from_document(const SyncDocument& document) {
  return HostsMeta::from_json(JsonValue(document));
}

TerminalSettings terminal_settings_from_document(const SyncDocument& document) {
  return TerminalSettings::from_json(JsonValue(document));
}

std::vector<Snippet> snippets_from_document(const SyncDocument& document) {
  static const SyncDocument no_snippets = SyncDocument::array();
  const SyncDocument* list = &no_snippets;
  if (document.is_object()) {
    // Only an absent member means an empty list; one that is present, even null, goes to the
    // reader to accept or reject.
    if (auto found = document.find("snippets"); found != document.end()) list = &*found;
  }
  try {
    return read_json<std::vector<Snippet>>(JsonValue(*list));
  } catch (const JsonError&) {
    throw AppError::invalid("snippets: bad document");
  }
}

SyncDocument terminal_settings_document(const TerminalSettings& settings) {
  // Taking a double makes a size of 14 a fraction, which json_values_equal tells apart from an
  // integer 14. Null replaces NaN and infinity, which JSON cannot express.
  auto real = [](double value) { return std::isfinite(value) ? json(value) : json(nullptr); };
  SyncDocument document = SyncDocument::object();
  document["theme"] = settings.theme;
  document["fontFamily"] = settings.font_family;
  document["fontSize"] = real(settings.font_size);
  document["lineHeight"] = real(settings.line_height);
  document["cursorStyle"] = settings.cursor_style;
  document["cursorBlink"] = settings.cursor_blink;
  document["scrollback"] = settings.scrollback;
  document["statusBar"] = settings.status_bar;
  document["statusMetrics"] = settings.status_metrics;
  document["updatedAt"] = settings.updated_at;
  return document;
}

}  // namespace pel
