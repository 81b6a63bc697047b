// What another device's item brings: its plaintext read, its document checked and read for its
// kind, and the three-way merge of it with a local document and a base. The input is up to
// three parts split at NUL bytes: the remote plaintext, the local document, the base document
// (a config or known-hosts document may also be given as bare text). Anything gives a result
// or the reader's error, never a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/digest.h"
#include "sync/item_exchange.h"
#include "sync/item_kind.h"
#include "sync/merge/line_merge.h"
#include "sync/merge/merge_documents.h"
#include "sync/sync_document.h"
#include "util/app_error.h"
#include "util/json_read.h"

namespace {

std::vector<std::string_view> parts_of(std::string_view input) {
  std::vector<std::string_view> parts;
  while (parts.size() < 2) {
    const auto cut = input.find('\0');
    if (cut == std::string_view::npos) break;
    parts.push_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  parts.push_back(input);
  return parts;
}

// A checked document of `kind` made of `text`, or nothing.
std::optional<pel::SyncDocument> document_of(pel::ItemKind kind, std::string_view name,
                                             std::string_view text) {
  pel::SyncDocument document;
  try {
    document = pel::document_from_text(text);
  } catch (const pel::JsonError&) {
    if (kind != pel::ItemKind::sshConfig) return std::nullopt;
    document = pel::SyncDocument{{"text", std::string(text)}};
  }
  try {
    pel::check_document(kind, name, document);
  } catch (const pel::AppError&) {
    return std::nullopt;
  }
  return document;
}

void read_for_kind(pel::ItemKind kind, const pel::SyncDocument& document) {
  try {
    switch (kind) {
      case pel::ItemKind::hostMeta:
        (void)pel::hosts_meta_from_document(document);
        break;
      case pel::ItemKind::appSettings:
        (void)pel::terminal_settings_from_document(document);
        break;
      case pel::ItemKind::snippets:
        (void)pel::snippets_from_document(document);
        break;
      default:
        break;
    }
  } catch (const pel::AppError&) {
  } catch (const pel::JsonError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = parts_of(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parts.size() == 3) (void)pel::merge_lines(parts[2], parts[1], parts[0]);

  std::optional<pel::Plaintext> plaintext;
  try {
    const auto bytes = reinterpret_cast<const std::uint8_t*>(parts[0].data());
    plaintext = pel::parse_plaintext(std::span<const std::uint8_t>(bytes, parts[0].size()));
    (void)pel::plaintext_bytes(*plaintext);
  } catch (const pel::JsonError&) {
    return 0;
  } catch (const pel::AppError&) {
    return 0;
  }
  const auto kind = pel::kind_from_wire_name(plaintext->kind);
  if (!kind) return 0;
  try {
    pel::check_document(*kind, plaintext->name, plaintext->data);
  } catch (const pel::AppError&) {
    return 0;
  }
  read_for_kind(*kind, plaintext->data);
  if (parts.size() < 2) return 0;
  auto local = document_of(*kind, plaintext->name, parts[1]);
  if (!local) return 0;
  std::optional<pel::SyncDocument> base;
  if (parts.size() == 3) base = document_of(*kind, plaintext->name, parts[2]);

  pel::RemoteItem remote{pel::document_digest(*kind, plaintext->data), plaintext, 7, kind};
  const auto local_item = pel::make_local_item(*kind, plaintext->name, *local);
  const auto merged =
      pel::merge_documents(*kind, base ? &*base : nullptr, local_item, remote, plaintext->data);
  // What a merge gives must pass the checks a written document must pass.
  if (merged.action == pel::PlanAction::applyMerged ||
      merged.action == pel::PlanAction::pushLocal) {
    pel::check_document(*kind, plaintext->name, merged.document);
    read_for_kind(*kind, merged.document);
  }
  (void)pel::app_settings_equivalent(*kind, *local, plaintext->data);
  return 0;
}
