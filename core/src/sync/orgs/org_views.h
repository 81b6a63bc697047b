// The organisations of the signed-in account as the page shows them: each with the state of
// its shared vault seen from this PC, how many keys it holds, who already holds its key and
// which members wait for it, built afresh from the service's answers and orgs.json.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/orgs/org_api.h"
#include "sync/sync_engine.h"
#include "sync/sync_runtime.h"
#include "util/json_write.h"

namespace pel {

// A member without a wrap of the current key, compared with what this PC approved before.
struct PendingMember {
  std::string user_id;  // canonical text
  std::string name;
  std::string fingerprint;
  std::string status;                          // "new", "known" or "changed"
  std::optional<std::string> old_fingerprint;  // with "changed": the remembered key's
  bool operator==(const PendingMember&) const = default;
};

struct OrgView {
  std::string org_id;  // canonical text
  std::string name;
  std::string slug;
  bool exists = false;
  bool joined = false;
  bool unlocked = false;
  bool can_edit = false;
  std::uint64_t key_count = 0;
  std::vector<PendingMember> pending_members;
  bool key_changed = false;
  std::optional<std::uint64_t> key_holders;  // nothing when the member list was not read
};

// The page size of the key count of a vault this PC cannot open.
inline constexpr std::uint32_t kOrgCountPageLimit = 500;

// Nothing for the signed-in account itself and for a member whose id is not a UUID.
// `remembered` maps member ids to the digest of the key this PC approved.
std::optional<PendingMember> pending_member_view(
    std::string_view own_user_id, const std::map<std::string, std::string>& remembered,
    const OrgMember& member);

// Members in the order orgId, name, slug, exists, joined, unlocked, canEdit, keyCount,
// pendingMembers, keyChanged, keyHolders.
ojson org_view_json(const OrgView& view);

// The live items of an organisation vault's change list, counted without opening them (a later
// record of an item replaces the earlier one). A page answered 403 or 404 makes the count 0; a
// list longer than the engine's page cap fails with other "the server's change list does not
// end".
asio::awaitable<std::uint64_t> org_live_item_count(std::shared_ptr<SyncEngine> engine, Uuid org_id);

// The view of one organisation; nothing when it is out of reach (an id that is no UUID, vault
// information answered 403 or 404), which callers leave out without a word.
asio::awaitable<std::optional<OrgView>> org_views_build(std::shared_ptr<SyncEngine> engine,
                                                        Organization org);

// The view of one organisation after a change: other "no such organization" when the service
// does not list it, other "the organization vault is not available" when it is out of reach.
asio::awaitable<OrgView> org_view(std::shared_ptr<SyncEngine> engine, Uuid org_id);

// Every organisation of the signed-in account in the service's order. A failure that says the
// service or the session is out of reach fails the list; any other failure of one organisation
// leaves it out with a warning in the activity log.
asio::awaitable<std::vector<OrgView>> org_list(std::shared_ptr<SyncRuntime> runtime);
asio::awaitable<std::vector<OrgView>> org_list(std::shared_ptr<SyncEngine> engine);

// Whether a failure says the service or the session is out of reach (notSignedIn,
// unauthorized, network, serviceUnavailable), so nothing else can be read either.
bool org_service_unreachable(const AppError& error);

}  // namespace pel
