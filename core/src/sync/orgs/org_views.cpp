/*
 * Builds the views of organisations that the page shows, from the service's answers and the key
 * digests remembered on this PC. The list and the single view both go through org_views_build,
 * which asks for the vault information first, then tries to open the keys, then counts them, and
 * last reads the members. Each step depends on what the one before found: a vault that does not
 * open is still counted, but gets no pending members. Failures fall into two groups, those that
 * end the whole call and those that only leave out one organisation or one part of its view.
 */
#include "sync/orgs/org_views.h"

#include <algorithm>

#include "api/tokens.h"
#include "sync/api/items_api.h"
#include "sync/crypto/fingerprint.h"
#include "sync/orgs/org_ssh_keys.h"
#include "sync/orgs/org_vault_keys.h"
#include "util/runtime.h"
#include "util/text_checks.h"

namespace pel {

namespace {

// An http failure with one of these statuses: the organisation's vault is out of this
// account's reach.
bool out_of_reach(const AppError& error) {
  // The variant is tested before the status is read, since at throws when the key is missing.
  if (error.variant() != ErrorVariant::http) return false;
  const auto& status = error.extra().at("status");
  return status == 403 || status == 404;
}

// Parsing and writing the id back gives one spelling for each UUID, so ids can be compared and
// looked up as plain text.
std::optional<std::string> canonical_uuid(std::string_view text) {
  auto id = parse_uuid(text);
  if (!id) return std::nullopt;
  return uuid_text(*id);
}

// The digests this PC approved for the organisation's members, read under the orgs lock.
std::map<std::string, std::string> remembered_members(SyncEngine& engine, std::string_view user_id,
                                                      const std::string& org_text) {
  std::map<std::string, std::string> members;
  with_org_pins(engine, user_id, [&](const OrgPins& pins) {
    // An organisation with no stored pins gives an empty map, and each of its members then shows
    // as "new".
    if (auto found = pins.orgs.find(org_text); found != pins.orgs.end())
      members = found->second.members;
    return false;
  });
  return members;
}

std::vector<PendingMember> pending_members(const UnlockedVault& vault,
                                           const std::map<std::string, std::string>& remembered,
                                           const std::vector<OrgMember>& members) {
  std::vector<std::pair<std::string, PendingMember>> keyed;
  for (const auto& member : members) {
    // Waiting means having no wrap of the current key. A member whose public key is not kKeySize
    // bytes long is left out too, so no fingerprint is shown for it.
    if (member.has_current_wrap || member.identity_public_key.size() != kKeySize) continue;
    if (auto view = pending_member_view(vault.user_id, remembered, member))
      keyed.emplace_back(unicode_lower(view->name), std::move(*view));
  }
  // Sorted by lower-cased name, then by user id: "Bob" and "bob" tie on the name, and the id
  // settles their order, so it does not depend on the order the service sent.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.user_id < b.second.user_id;
  });
  std::vector<PendingMember> out;
  out.reserve(keyed.size());
  for (auto& [name, view] : keyed) out.push_back(std::move(view));
  return out;
}

}  // namespace

bool org_service_unreachable(const AppError& error) {
  // Failures outside these four count as belonging to one request or one organisation; org_list
  // then logs and goes on, and org_views_build does without the member list.
  switch (error.variant()) {
    case ErrorVariant::notSignedIn:
    case ErrorVariant::unauthorized:
    case ErrorVariant::network:
    case ErrorVariant::serviceUnavailable:
      return true;
    default:
      return false;
  }
}

std::optional<PendingMember> pending_member_view(
    std::string_view own_user_id, const std::map<std::string, std::string>& remembered,
    const OrgMember& member) {
  auto uid = canonical_uuid(member.user_id);
  // The comparison is between texts, so own_user_id must already be in canonical form; otherwise
  // the account would be listed as waiting for itself.
  if (!uid || *uid == own_user_id) return std::nullopt;
  const std::string digest = sha256_hex(member.identity_public_key);
  PendingMember view{*uid, member.name, fingerprint_groups(digest), "new", std::nullopt};
  // The whole digests are compared, not the grouped fingerprints made for display. A member
  // without a remembered digest keeps "new", and only "changed" fills in the old fingerprint for
  // the user to compare.
  if (auto found = remembered.find(*uid); found != remembered.end()) {
    if (found->second == digest) {
      view.status = "known";
    } else {
      view.status = "changed";
      view.old_fingerprint = fingerprint_groups(found->second);
    }
  }
  return view;
}

ojson org_view_json(const OrgView& view) {
  ojson out;
  out["orgId"] = view.org_id;
  out["name"] = view.name;
  out["slug"] = view.slug;
  out["exists"] = view.exists;
  out["joined"] = view.joined;
  out["unlocked"] = view.unlocked;
  out["canEdit"] = view.can_edit;
  out["keyCount"] = view.key_count;
  out["pendingMembers"] = ojson::array();
  for (const auto& member : view.pending_members) {
    ojson entry;
    entry["userId"] = member.user_id;
    entry["name"] = member.name;
    entry["fingerprint"] = member.fingerprint;
    entry["status"] = member.status;
    entry["oldFingerprint"] =
        member.old_fingerprint ? ojson(*member.old_fingerprint) : ojson(nullptr);
    out["pendingMembers"].push_back(std::move(entry));
  }
  out["keyChanged"] = view.key_changed;
  out["keyHolders"] = view.key_holders ? ojson(*view.key_holders) : ojson(nullptr);
  return out;
}

asio::awaitable<std::uint64_t> org_live_item_count(std::shared_ptr<SyncEngine> engine,
                                                   Uuid org_id) {
  // Keyed by item id, with the latest state winning: an item live on page one and deleted on page
  // two ends as false and is not counted.
  std::map<std::string, bool> alive;
  std::int64_t cursor = 0;
  try {
    for (std::size_t pages = 0;; ++pages) {
      // Checked before each fetch: with a cap of 3, three pages are read and the error comes only
      // if a fourth would be needed.
      if (pages >= engine->max_change_pages)
        throw AppError::other("the server's change list does not end");
      auto fetch = fetch_changes_page(*engine->api, VaultScope::organization(org_id), cursor,
                                      kOrgCountPageLimit);
      const Page page = co_await std::move(fetch);
      for (const auto& item : page.items) alive.insert_or_assign(item.item_id, !item.deleted);
      // A cursor that does not move ends the count rather than asking for the same page again.
      if (!page.has_more || page.next_seq <= cursor) break;
      cursor = page.next_seq;
    }
  } catch (const AppError& error) {
    if (!out_of_reach(error)) throw;
    // Whatever earlier pages had already counted is dropped here as well, so a vault that goes out
    // of reach midway gives 0 and not a partial number.
    co_return 0;
  }
  co_return static_cast<std::uint64_t>(
      std::count_if(alive.begin(), alive.end(), [](const auto& entry) { return entry.second; }));
}

asio::awaitable<std::optional<OrgView>> org_views_build(std::shared_ptr<SyncEngine> engine,
                                                        Organization org) {
  std::optional<Uuid> id;
  try {
    id = parse_org_id(org.id);
  } catch (const AppError&) {
    co_return std::nullopt;
  }
  // From here on the canonical text is used, both in the view and as the key into the remembered
  // pins, whatever spelling the service sent.
  const std::string org_text = uuid_text(*id);

  OrgVaultInfo info;
  try {
    auto fetching = fetch_org_vault_info(*engine->api, *id);
    info = co_await std::move(fetching);
  } catch (const AppError& error) {
    if (!out_of_reach(error)) throw;
    co_return std::nullopt;
  }

  OrgView view;
  view.org_id = org_text;
  view.name = std::move(org.name);
  view.slug = std::move(org.slug);
  view.exists = info.exists;
  view.joined = info.joined;
  view.can_edit = info.can_edit;

  if (info.exists) {
    // The job captures its own copies of the engine pointer, id and info, so it does not rely on
    // this coroutine's locals while it runs in run_blocking.
    auto opening = [engine, id = *id, info] { return open_org_vault_keys(*engine, id, info); };
    const OrgKeysOutcome outcome = co_await run_blocking(std::move(opening));
    view.key_changed = std::holds_alternative<OrgKeysChanged>(outcome);
    // Three outcomes are told apart: opened keys, a changed key, and anything else, which leaves
    // both unlocked and key_changed false. The last two still get a count below, taken from the
    // change list.
    if (const auto* keys = std::get_if<VaultKeys>(&outcome)) {
      view.unlocked = true;
      auto fetching = org_keys_fetch(engine, *keys);
      const OrgKeyEntries entries = co_await std::move(fetching);
      // Only entries with a plaintext are counted, so one without it does not add to key_count.
      view.key_count = static_cast<std::uint64_t>(std::count_if(
          entries.begin(), entries.end(), [](const auto& e) { return e.second.plaintext; }));
    } else {
      auto counting = org_live_item_count(engine, *id);
      view.key_count = co_await std::move(counting);
    }
  }

  // Kept optional so that a list that was not read stays distinct from an empty one: the first
  // leaves key_holders empty, the second makes it 0.
  std::optional<std::vector<OrgMember>> members;
  if (info.exists && info.can_edit) {
    try {
      auto fetching = fetch_org_members(*engine->api, *id);
      members = co_await std::move(fetching);
    } catch (const AppError& error) {
      // Any other failure is dropped on purpose of the flow: the view is still returned, without
      // key holders or pending members.
      if (org_service_unreachable(error)) throw;
    }
  }
  if (members) {
    view.key_holders = static_cast<std::uint64_t>(std::count_if(
        members->begin(), members->end(), [](const OrgMember& m) { return m.has_current_wrap; }));
    // Pending members need both the opened organisation keys and the account's own unlocked vault,
    // whose user_id selects the pins and excludes the account itself. key_holders is set either
    // way.
    auto vault = view.unlocked ? unlocked_vault_opt(*engine) : std::nullopt;
    if (vault) {
      auto reading = [engine, user = vault->user_id, org_text] {
        return remembered_members(*engine, user, org_text);
      };
      const auto remembered = co_await run_blocking(std::move(reading));
      view.pending_members = pending_members(*vault, remembered, *members);
    }
  }
  co_return view;
}

asio::awaitable<OrgView> org_view(std::shared_ptr<SyncEngine> engine, Uuid org_id) {
  auto finding = find_organization(*engine->api, org_id);
  Organization org = co_await std::move(finding);
  auto building = org_views_build(engine, std::move(org));
  auto view = co_await std::move(building);
  // An empty view is an ordinary result for the list, but here the caller asked for this one
  // organisation, so it becomes an error.
  if (!view) throw AppError::other("the organization vault is not available");
  co_return std::move(*view);
}

asio::awaitable<std::vector<OrgView>> org_list(std::shared_ptr<SyncRuntime> runtime) {
  auto listing = org_list(sync_engine_of(*runtime));
  co_return co_await std::move(listing);
}

asio::awaitable<std::vector<OrgView>> org_list(std::shared_ptr<SyncEngine> engine) {
  // The sign-in check is awaited before the first request, so its failure ends the list before any
  // organisation is read.
  auto signing = require_signed_in(engine);
  co_await std::move(signing);
  auto call = api_call(*engine->api, "GET", "/api/organizations");
  const ApiResponse response = co_await std::move(call);
  std::vector<Organization> organizations = organizations_answer(response);

  std::vector<OrgView> views;
  for (auto& org : organizations) {
    // Copied before org is moved into the build below, because the warning in the catch block
    // still needs the name.
    const std::string name = org.name;
    std::optional<OrgView> view;
    try {
      auto building = org_views_build(engine, std::move(org));
      view = co_await std::move(building);
    } catch (const AppError& error) {
      // Rethrown because the remaining organisations would fail the same way; the views built so
      // far are discarded with it.
      if (org_service_unreachable(error)) throw;
      sync_log_append(*engine, SyncLogLevel::warn,
                      sync_log_line(SyncLogCause::orgFailed, {name}, error));
      continue;
    }
    if (view) views.push_back(std::move(*view));
  }
  co_return views;
}

}  // namespace pel
