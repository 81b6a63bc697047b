// What planning decides for one item: an action with the revision and document it carries, or
// no action and the status that says why.
#pragma once

#include <cstdint>

#include "sync/sync_document.h"
#include "sync/sync_status.h"

namespace pel {

enum class PlanAction : std::uint8_t {
  none,          // nothing to do; the status says why
  recordBase,    // both sides agree: record the document and revision as the base
  applyRemote,   // write the document here and record it as the base
  pushLocal,     // upload the document as the revision after the carried one
  applyMerged,   // write the merged document here, then upload it after the carried revision
  forgetRecord,  // delete the item's state record
};

struct PlannedAction {
  PlanAction action = PlanAction::none;
  // Carried by `none` only: synced, conflict, ask, thisPcOnly, missingLocal or deletedElsewhere.
  ItemStatus status = ItemStatus::synced;
  // Carried by recordBase, applyRemote, pushLocal and applyMerged.
  std::int64_t revision = 0;
  SyncDocument document;

  static PlannedAction nothing(ItemStatus status) { return {PlanAction::none, status, 0, {}}; }
  static PlannedAction carrying(PlanAction action, std::int64_t revision, SyncDocument document) {
    return {action, ItemStatus::synced, revision, std::move(document)};
  }
  static PlannedAction forget_record() {
    return {PlanAction::forgetRecord, ItemStatus::synced, 0, {}};
  }
};

}  // namespace pel
