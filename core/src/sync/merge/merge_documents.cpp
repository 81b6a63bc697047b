/*
 * Works out what one item should become when both this PC and the remote side changed it, given
 * the last common document if one is known. Config text goes through a line merge, known hosts are
 * united, key pairs are left as a conflict, and the remaining kinds go through a recursive JSON
 * merge that calls itself for object members and for records matched by id. Absence travels as a
 * null pointer or an empty optional, so a deletion is merged like any other change. A merged
 * document is then compared by digest with both sides to choose the action that carries it.
 */
#include "sync/merge/merge_documents.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "stores/line_breaks.h"
#include "sync/merge/line_merge.h"
#include "util/json_read.h"
#include "util/text_checks.h"

namespace pel {

namespace {

using nlohmann::json;

const SyncDocument* member_of(const SyncDocument* object, const std::string& key) {
  if (!object || !object->is_object()) return nullptr;
  auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

bool both_absent_or_equal(const SyncDocument* a, const SyncDocument* b) {
  if (!a || !b) return !a && !b;
  return json_values_equal(*a, *b);
}

std::optional<SyncDocument> copy_of(const SyncDocument* value) {
  if (!value) return std::nullopt;
  return *value;
}

// A number as a signed 64-bit value, fractions and values beyond the range counting as 0.
std::int64_t signed_or_zero(const SyncDocument& number) {
  // Tested before the signed case because is_number_integer also holds for unsigned numbers, and a
  // value above the signed maximum would turn negative there.
  if (number.is_number_unsigned()) {
    auto value = number.get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(value);
  }
  if (number.is_number_integer()) return number.get<std::int64_t>();
  return 0;
}

// Gives nothing unless both sides have a numeric stamp, which leaves the caller's preference in
// force. A tie counts as local.
std::optional<bool> newer_or_same_here(const SyncDocument& local, const SyncDocument& remote) {
  const auto* local_stamp = member_of(&local, "updatedAt");
  const auto* remote_stamp = member_of(&remote, "updatedAt");
  if (!local_stamp || !remote_stamp || !local_stamp->is_number() || !remote_stamp->is_number()) {
    return std::nullopt;
  }
  return signed_or_zero(*local_stamp) >= signed_or_zero(*remote_stamp);
}

// Visits each key once: local's keys first, then those found in remote alone. A key whose merge
// yields nothing is left out, which is how a deletion takes effect.
SyncDocument merge_objects(const SyncDocument* base, const SyncDocument& local,
                           const SyncDocument& remote, bool prefer_local) {
  // A record with its own time stamps decides its conflicting members by them.
  prefer_local = newer_or_same_here(local, remote).value_or(prefer_local);
  SyncDocument merged = SyncDocument::object();
  auto merge_member = [&](const std::string& key) {
    auto value = merge_json_values(member_of(base, key), member_of(&local, key),
                                   member_of(&remote, key), prefer_local);
    if (value) merged[key] = std::move(*value);
  };
  for (auto it = local.begin(); it != local.end(); ++it) merge_member(it.key());
  for (auto it = remote.begin(); it != remote.end(); ++it) {
    if (!local.contains(it.key())) merge_member(it.key());
  }
  return merged;
}

bool is_record(const SyncDocument& element) {
  if (!element.is_object()) return false;
  auto id = element.find("id");
  return id != element.end() && id->is_string();
}

// An empty list passes too, so a list emptied on one side still merges by id: base [a, b], local
// [], remote [a, b, c] gives [c].
bool is_record_list(const SyncDocument& list) {
  return std::all_of(list.begin(), list.end(), is_record);
}

// The element must have passed is_record, since the result of find is dereferenced unchecked. The
// reference points into the record.
const std::string& record_id(const SyncDocument& record) {
  return record.find("id")->get_ref<const std::string&>();
}

const SyncDocument* first_record(const SyncDocument* list, const std::string& id) {
  if (!list || !list->is_array()) return nullptr;
  for (const auto& record : *list) {
    if (record_id(record) == id) return &record;
  }
  return nullptr;
}

// Keeps local's order and appends the ids that only remote has: local [a, b] and remote [c, a]
// yield a, b, c, less any record deleted by the merge. Where an id repeats within a list, its
// first record stands for it.
SyncDocument merge_record_lists(const SyncDocument* base, const SyncDocument& local,
                                const SyncDocument& remote, bool prefer_local) {
  std::vector<std::string> ids;
  std::set<std::string> listed;
  for (const auto* list : {&local, &remote}) {
    for (const auto& record : *list) {
      if (listed.insert(record_id(record)).second) ids.push_back(record_id(record));
    }
  }
  SyncDocument merged = SyncDocument::array();
  for (const auto& id : ids) {
    auto record = merge_json_values(first_record(base, id), first_record(&local, id),
                                    first_record(&remote, id), prefer_local);
    if (record) merged.push_back(std::move(*record));
  }
  return merged;
}

// Both texts already have LF endings.
std::optional<std::string> merge_config_texts(const SyncDocument* base, const std::string& local,
                                              const std::string& remote) {
  if (local == remote) return local;
  if (base) return merge_lines(windows_breaks_to_line_feeds(text_member(*base)), local, remote);
  // Without a known base only an empty side can be filled from the other.
  if (trim_white_space(local).empty()) return remote;
  if (trim_white_space(remote).empty()) return local;
  return std::nullopt;
}

void append_lines(std::vector<std::string>& lines, std::set<std::string_view>& seen,
                  const SyncDocument& document) {
  if (!document.is_object()) return;
  auto found = document.find("lines");
  if (found == document.end() || !found->is_array()) return;
  for (const auto& line : *found) {
    if (!line.is_string()) continue;
    const auto& text = line.get_ref<const std::string&>();
    // The view is taken from the document's string and not from the copy in the vector, because a
    // growing vector moves its strings and would leave views of short ones dangling.
    if (seen.insert(text).second) lines.push_back(text);
  }
}

// No base is consulted, so a line removed on just one side is in the result again: [a, b] and [b,
// c] give [a, b, c].
SyncDocument united_known_hosts(const SyncDocument& local, const SyncDocument& remote) {
  std::vector<std::string> lines;
  // Views into the two documents, which outlive this call.
  std::set<std::string_view> seen;
  append_lines(lines, seen, local);
  append_lines(lines, seen, remote);
  return SyncDocument{{"lines", std::move(lines)}};
}

PlannedAction classified(SyncDocument merged, ItemKind kind, const LocalItem& local,
                         const RemoteItem& remote) {
  auto digest = document_digest(kind, merged);
  // Remote is compared first, so a result equal to both sides is not pushed.
  auto action = digest == remote.digest  ? PlanAction::applyRemote
                : digest == local.digest ? PlanAction::pushLocal
                                         : PlanAction::applyMerged;
  return PlannedAction::carrying(action, remote.revision, std::move(merged));
}

}  // namespace

std::optional<SyncDocument> merge_json_values(const SyncDocument* base, const SyncDocument* local,
                                              const SyncDocument* remote, bool prefer_local) {
  if (both_absent_or_equal(local, remote)) return copy_of(local);
  // A side that still equals the base made no change, so the other side's value is taken, even if
  // that is absence: base 5, local 5, remote 7 gives 7, and remote missing gives a deletion.
  if (both_absent_or_equal(base, local)) return copy_of(remote);
  if (both_absent_or_equal(base, remote)) return copy_of(local);
  // One side deleted the value while the other changed it; the preferred side decides, so the
  // result may be absent.
  if (!local || !remote) return copy_of(prefer_local ? local : remote);
  if (local->is_object() && remote->is_object()) {
    return merge_objects(base, *local, *remote, prefer_local);
  }
  if (local->is_array() && remote->is_array() && is_record_list(*local) &&
      is_record_list(*remote) && (!base || !base->is_array() || is_record_list(*base))) {
    return merge_record_lists(base, *local, *remote, prefer_local);
  }
  return copy_of(prefer_local ? local : remote);
}

// The overlay is shallow: a nested object in second replaces the one in first whole.
SyncDocument json_overlay(const SyncDocument& first, const SyncDocument& second) {
  SyncDocument out = first;
  if (!first.is_object() || !second.is_object()) return out;
  for (auto it = second.begin(); it != second.end(); ++it) out[it.key()] = *it;
  return out;
}

// The view points into the document, which must outlive it. A missing or non-string member reads
// as empty text.
std::string_view text_member(const SyncDocument& document) {
  const auto* text = member_of(&document, "text");
  if (!text || !text->is_string()) return {};
  return text->get_ref<const std::string&>();
}

// Stricter than signed_or_zero: a fraction or a value beyond the signed range gives nothing
// instead of 0.
std::optional<std::int64_t> updated_at_member(const SyncDocument& document) {
  const auto* stamp = member_of(&document, "updatedAt");
  if (!stamp || !stamp->is_number_integer()) return std::nullopt;
  if (stamp->is_number_unsigned() &&
      stamp->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return stamp->get<std::int64_t>();
}

// Lays remote over local and compares the parsed settings, so members that remote lacks cannot
// make a difference. Settings that fail to parse with a JsonError count as different.
bool app_settings_equivalent(ItemKind kind, const SyncDocument& local, const SyncDocument& remote) {
  if (kind != ItemKind::appSettings) return false;
  try {
    auto here = terminal_settings_from_document(local);
    auto taken = terminal_settings_from_document(json_overlay(local, remote));
    return here == taken;
  } catch (const JsonError&) {
    return false;
  }
}

PlannedAction merge_documents(ItemKind kind, const SyncDocument* base, const LocalItem& local,
                              const RemoteItem& remote, const SyncDocument& remote_document) {
  switch (kind) {
    case ItemKind::sshConfig: {
      // Line endings are evened out first, since merge_lines compares them exactly and CRLF
      // against LF would look like a change on every line.
      auto merged =
          merge_config_texts(base, windows_breaks_to_line_feeds(text_member(local.document)),
                             windows_breaks_to_line_feeds(text_member(remote_document)));
      if (!merged) return PlannedAction::nothing(ItemStatus::conflict);
      return classified(SyncDocument{{"text", std::move(*merged)}}, kind, local, remote);
    }
    case ItemKind::sshKey:
      // Key pairs are never combined: the user picks one.
      return PlannedAction::nothing(ItemStatus::conflict);
    case ItemKind::knownHosts:
      return classified(united_known_hosts(local.document, remote_document), kind, local, remote);
    case ItemKind::hostMeta:
    case ItemKind::appSettings:
    case ItemKind::snippets: {
      auto local_stamp = updated_at_member(local.document);
      auto remote_stamp = updated_at_member(remote_document);
      // Remote is preferred unless both stamps are usable.
      bool prefer_local = local_stamp && remote_stamp && *local_stamp >= *remote_stamp;
      // Against an empty base, a member present on one side only counts as added there, so nothing
      // is dropped as deleted.
      static const SyncDocument no_base = SyncDocument::object();
      // With both sides given the merge always has a value.
      auto merged = merge_json_values(base ? base : &no_base, &local.document, &remote_document,
                                      prefer_local);
      return classified(std::move(merged).value_or(SyncDocument()), kind, local, remote);
    }
  }
  return PlannedAction::nothing(ItemStatus::conflict);
}

}  // namespace pel
