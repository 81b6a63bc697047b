// The digest by which the engine tells whether an item changed: the SHA-256 of a canonical text
// that leaves out what does not count as a change (key labels, the order and repetition of
// known-hosts lines, member order, blanks around a public key, Windows line endings of a
// configuration text). Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "sync/item_kind.h"
#include "sync/sync_document.h"

namespace pel {

// A tag of two characters that keeps the kinds apart, then the kind's content. Never fails:
// missing members count as empty.
std::string document_canonical_text(ItemKind kind, const SyncDocument& document);
// 64 lower-case hex digits: the SHA-256 of the canonical text.
std::string document_digest(ItemKind kind, const SyncDocument& document);

// A document read on this PC, on its way to planning.
struct LocalItem {
  ItemKind kind = ItemKind::sshConfig;
  std::string name;
  SyncDocument document;
  std::string digest;
};

LocalItem make_local_item(ItemKind kind, std::string_view name, SyncDocument document);

// 32 bytes by which a text read from a file is known again when it is read once more: what was
// worked out from the same bytes holds for them. BLAKE2b, so that no file can be made to pass for
// another.
std::string text_fingerprint(std::string_view text);

}  // namespace pel
