/*
 * Reduces a sync document to a digest of its meaningful content, so that two copies can be
 * compared without their incidental differences. document_canonical_text builds one text per kind,
 * with a short prefix for its form, and document_digest hashes it; make_local_item stores the
 * result beside the document. A change to a canonical form changes the digests of unchanged
 * documents. text_fingerprint stands apart and hashes plain text with a different function.
 */
#include "sync/digest.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "stores/line_breaks.h"
#include "sync/canonical_json.h"
#include "sync/crypto/fingerprint.h"
#include "util/secret_bytes.h"
#include "util/text_checks.h"

namespace pel {

namespace {

// A missing key, a value that is not a string and a document that is not an object all read as
// empty text, so they give the same digest as an empty string. The view points into the document,
// which must outlive it.
std::string_view text_or_empty(const SyncDocument& document, std::string_view key) {
  if (!document.is_object()) return {};
  auto found = document.find(key);
  if (found == document.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

void append_known_hosts_lines(std::string& out, const SyncDocument& document) {
  if (!document.is_object()) return;
  auto lines = document.find("lines");
  if (lines == document.end() || !lines->is_array()) return;
  std::vector<std::string_view> sorted;
  sorted.reserve(lines->size());
  for (const auto& line : *lines) {
    // Entries that are not strings are skipped and do not affect the digest.
    if (line.is_string()) sorted.push_back(line.get_ref<const std::string&>());
  }
  // string_view compares as unsigned bytes, a prefix first.
  std::sort(sorted.begin(), sorted.end());
  // Unique removes neighbouring duplicates, so it depends on the sort before it. The lines "b",
  // "a", "b" come out as "a" and "b" with one line feed between, whatever order they were stored
  // in.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::size_t size = 0;
  for (auto line : sorted) size += line.size() + 1;
  out.reserve(out.size() + size);
  for (std::size_t index = 0; index < sorted.size(); ++index) {
    if (index > 0) out += '\n';
    out += sorted[index];
  }
}

}  // namespace

std::string document_canonical_text(ItemKind kind, const SyncDocument& document) {
  std::string out;
  switch (kind) {
    case ItemKind::sshConfig:
      // Only line endings are normalised: devices with CR LF and LF files must agree on the
      // content, or each would upload its own endings on every run.
      out = "t:" + windows_breaks_to_line_feeds(text_or_empty(document, "text"));
      break;
    case ItemKind::sshKey: {
      auto private_text = text_or_empty(document, "private");
      auto public_text = trim_white_space(text_or_empty(document, "public"));
      // Reserved whole, so no copy of the private key is left in a buffer the text grew out of.
      out.reserve(2 + private_text.size() + 1 + public_text.size());
      out = "k:";
      out += private_text;
      // The zero byte marks where the private text ends, so moving characters from one half to the
      // other changes the digest. The private text goes in exactly as stored, while the public one
      // loses its outer white space.
      out += '\0';
      out += public_text;
      break;
    }
    case ItemKind::knownHosts:
      out = "h:";
      append_known_hosts_lines(out, document);
      break;
    case ItemKind::hostMeta:
    case ItemKind::appSettings:
    case ItemKind::snippets:
      // These three kinds share one prefix, so equal JSON gives equal digests across them; a
      // digest does not identify the kind.
      out = "j:";
      append_canonical_json(out, document);
      break;
  }
  return out;
}

std::string document_digest(ItemKind kind, const SyncDocument& document) {
  auto text = document_canonical_text(kind, document);
  auto digest = sha256_hex(text_bytes(text));
  // For a key item the canonical text contains the private key, so it is wiped as soon as the hash
  // is taken.
  if (kind == ItemKind::sshKey) wipe_text(text);
  return digest;
}

LocalItem make_local_item(ItemKind kind, std::string_view name, SyncDocument document) {
  // The digest must be taken before the document is moved into the item below.
  auto digest = document_digest(kind, document);
  return {kind, std::string(name), std::move(document), std::move(digest)};
}

std::string text_fingerprint(std::string_view text) {
  // The result is the raw hash bytes held in a string, not hex, so it can contain zero bytes and
  // is not fit for display. It is an unkeyed BLAKE2b hash and cannot be compared with the output
  // of document_digest.
  std::string digest(crypto_generichash_BYTES, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
  return digest;
}

}  // namespace pel
