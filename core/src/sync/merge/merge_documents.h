// The three-way merge of two versions of a synced document against the version both sides last
// agreed on, per kind: configuration texts by lines, known-hosts lines united, the JSON stores
// value by value with the newer side winning where both changed, key pairs never. The result is
// classified against both inputs, so a merge that reproduces one side is treated as that side.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "sync/digest.h"
#include "sync/plan_action.h"
#include "sync/remote_items.h"

namespace pel {

// `base` may be null (no agreed version known). The result is `none` with status conflict, or
// applyRemote, pushLocal or applyMerged carrying the remote revision and the merged document.
// No failure, no side effects.
PlannedAction merge_documents(ItemKind kind, const SyncDocument* base, const LocalItem& local,
                              const RemoteItem& remote, const SyncDocument& remote_document);

// Value-by-value merge; a null argument is an absent value, an absent result a member or
// record left out. Equality is json_values_equal.
std::optional<SyncDocument> merge_json_values(const SyncDocument* base, const SyncDocument* local,
                                              const SyncDocument* remote, bool prefer_local);

// A copy of `first` with every top-level member of `second` set; `first` unchanged when either
// is not an object.
SyncDocument json_overlay(const SyncDocument& first, const SyncDocument& second);

// The `text` member when it is a string, else empty. Points into the document.
std::string_view text_member(const SyncDocument& document);
// The integral `updatedAt` member as a signed 64-bit value; absent when it is missing, not a
// number, a fraction or an unsigned value beyond the signed range.
std::optional<std::int64_t> updated_at_member(const SyncDocument& document);

// Whether, for app_settings, taking the remote document would leave the local settings as they
// are: the ten fields of the local settings and of the local settings overlaid with the remote
// document are equal (the sizes by value). False for every other kind and for either document
// that does not read.
bool app_settings_equivalent(ItemKind kind, const SyncDocument& local, const SyncDocument& remote);

}  // namespace pel
