// Synced documents: the JSON value each item's content travels as, the checks a document must
// pass before it is stored, uploaded, applied or accepted, and the readers that turn the
// documents of the three JSON stores into the stores' own records. Pure functions.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stores/hosts_meta.h"
#include "stores/snippets.h"
#include "stores/terminal_settings.h"
#include "sync/item_kind.h"

namespace pel {

// Object members are held in ascending byte order of their keys, so a document has no member
// order of its own; a number stays the integer or double it was read or made as.
using SyncDocument = nlohmann::json;

// Deep equality in which numbers are equal only when they are of the same representation
// (non-negative integer, negative integer, or fraction) and value: unlike nlohmann's own
// comparison, 14 and 14.0 differ.
bool json_values_equal(const nlohmann::json& a, const nlohmann::json& b);

// Documents nest at most this deep, so every recursive reader of one stays bounded.
inline constexpr std::size_t kMaxDocumentDepth = 64;

// The member as a string, when the document is an object holding one; otherwise null.
const std::string* string_member(const SyncDocument& document, std::string_view key);

// Gives back what the document's strings hold beyond their text: a string read from JSON keeps
// the reader's buffer, up to twice its length, which a document held for a whole run would pay
// for every text of it.
void release_spare_capacity(SyncDocument& document);

// The one reader of documents from text: one JSON value, strictly read (a repeated key keeps
// its later value), nested at most kMaxDocumentDepth levels. Throws JsonError.
SyncDocument document_from_text(std::string_view text);

// Throws invalidName with the first failing check's text: the item name first, then the
// document's shape and limits for its kind, refused in one message naming the file and the
// reason ("known_hosts: line 2 is no known_hosts entry: …"). Changes and keeps nothing.
void check_document(ItemKind kind, std::string_view name, const SyncDocument& document);

// Why a known_hosts line is no entry in the form sync writes (for example "is no known_hosts
// entry"); nothing for an entry in that form.
std::optional<std::string> known_hosts_line_fault(std::string_view line);

// A received known_hosts version keeps only its entries: each entry line in its sync form (one
// space between fields), once; every other line is dropped. Answers the dropped lines that held
// anything, each as an excerpt, for the log. A document with no list of lines, or with more
// lines than a document may hold, is left for check_document to refuse whole.
std::vector<std::string> take_known_hosts_entries(SyncDocument& document);

// The store records of a document; a reading failure throws JsonError naming the record.
HostsMeta hosts_meta_from_document(const SyncDocument& document);
TerminalSettings terminal_settings_from_document(const SyncDocument& document);
// The list of `snippets` (an empty list when the document has no such member or is no object),
// or invalidName "snippets: bad document".
std::vector<Snippet> snippets_from_document(const SyncDocument& document);

// The app_settings document of the settings: the ten members, both sizes as doubles (null when
// not finite), scrollback unsigned, updatedAt signed.
SyncDocument terminal_settings_document(const TerminalSettings& settings);

}  // namespace pel
