// The commands that change an organisation's shared vault: create it, ask to join it, hand its
// key to the members an editor approved, re-create it with a new key, and accept a key that
// changed. Each holds the run lock throughout and answers the organisation's view afterwards.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/dispatcher.h"
#include "sync/orgs/org_views.h"
#include "sync/sync_runtime.h"

namespace pel {

// One member the user approved, with the fingerprint they confirmed for that member's key.
struct MemberApproval {
  std::string user_id;
  std::string fingerprint;
  // Record "struct MemberApproval"; both members required, others ignored.
  static MemberApproval from_json(const JsonValue& value);
};

// Stores, under the organisation in orgs.json, the digest of each member's approved key
// (member id → sha256 hex), replacing what was stored for that member.
void remember_member_keys(SyncEngine& engine, std::string_view user_id, const Uuid& org_id,
                          const std::vector<std::pair<std::string, std::string>>& pairs);

// Hands the current organisation key to the approved members, all or none: a member whose key
// does not match the confirmed fingerprint fails the whole command with memberKeyChanged.
// Approvals naming no member, or a member who holds the current key, are skipped.
asio::awaitable<OrgView> org_vault_sync(std::shared_ptr<SyncRuntime> runtime, std::string org_id,
                                        std::vector<MemberApproval> approve);
asio::awaitable<OrgView> org_vault_create(std::shared_ptr<SyncRuntime> runtime, std::string org_id);
asio::awaitable<OrgView> org_vault_join(std::shared_ptr<SyncRuntime> runtime, std::string org_id);
// Editors only; refused (orgVaultExists) while the current key opens here or any member holds it.
asio::awaitable<OrgView> org_vault_recreate(std::shared_ptr<SyncRuntime> runtime,
                                            std::string org_id);
// Forgets the pinned key (the approved members' keys stay), so the view pins the one offered now.
asio::awaitable<OrgView> org_vault_trust_key(std::shared_ptr<SyncRuntime> runtime,
                                             std::string org_id);

// org_list, org_vault_create, org_vault_join, org_vault_sync, org_vault_recreate,
// org_vault_trust_key.
void register_org_vault_commands(CommandRegistry& registry);

}  // namespace pel
