/*
 * Answers the organisation and shared-vault routes from state held in memory, which the test
 * changes directly through the setters and HTTP callers change through the handlers. A vault
 * request first goes through access, which turns the signed-in user and the organisation in the
 * path into a member or a refusal; the handler then reads or alters that organisation's record.
 * Both sides take lock_, and the vault handlers keep it until their answer is built, because
 * access hands them pointers into the map. An organisation must be added before its members, wraps
 * or vault, since the setters look it up with at, which throws for an unknown id.
 */
#include "support/fake_orgs.h"

#include "sync/orgs/org_vault_keys.h"
#include "util/base64.h"
#include "util/ids.h"
#include "util/text_checks.h"

namespace pel::test {

namespace {

// Copies char for byte, zero bytes included, so binary key material that was decoded into a string
// keeps its full length.
Bytes bytes_of(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Empty bytes become JSON null rather than "", so a reader can tell a missing key from a present
// one. The bytes 01 02 03 become "AQID".
nlohmann::json base64_or_null(const Bytes& bytes) {
  if (bytes.empty()) return nullptr;
  return base64_encode(std::span<const std::uint8_t>(bytes));
}

std::optional<nlohmann::json> json_object_body(const FakeRequest& request) {
  // The last argument turns parse exceptions off: malformed text gives a discarded value instead.
  // Valid JSON that is not an object, such as [1], is refused as well, so callers can go straight
  // to contains and at.
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

FakeResponse bad_request(const std::string& message) {
  return FakeResponse::error(400, "BAD_REQUEST", message);
}

}  // namespace

// The handlers keep a bare pointer to this object, so it must stay alive and in place while the
// service can still receive requests. They run on the service's connection threads, not on the
// test's, which is why the state needs lock_.
FakeOrgs::FakeOrgs(FakeService& service, FakeAccounts& accounts) : accounts_(accounts) {
  const std::string vault = "/api/organizations/{org}/desktop-vault";
  service.route("GET", "/api/organizations", [this](const FakeRequest& r) { return list(r); });
  service.route("GET", vault, [this](const FakeRequest& r) { return get_vault(r); });
  service.route("POST", vault, [this](const FakeRequest& r) { return create_vault(r); });
  service.route("DELETE", vault, [this](const FakeRequest& r) { return delete_vault(r); });
  service.route("GET", vault + "/members", [this](const FakeRequest& r) { return members(r); });
  service.route("PUT", vault + "/wraps", [this](const FakeRequest& r) { return put_wraps(r); });
  service.route("POST", vault + "/join", [this](const FakeRequest& r) { return join(r); });
}

void FakeOrgs::add_organization(const std::string& id, const std::string& name,
                                const std::string& slug) {
  std::lock_guard lock(lock_);
  const auto key = ascii_lower(id);
  // Must come before the assignment below, which creates the entry. Adding a known id again
  // replaces its whole record, members and vault included, but keeps its place in the list.
  // "Org-A" is filed under "org-a" and still listed as "Org-A".
  if (!orgs_.count(key)) order_.push_back(key);
  orgs_[key] = Org{id, name, slug, {}, std::nullopt, {}, {}};
}

void FakeOrgs::add_member(const std::string& org_id, FakeOrgMember member) {
  std::lock_guard lock(lock_);
  orgs_.at(ascii_lower(org_id)).members.push_back(std::move(member));
}

void FakeOrgs::set_wrap(const std::string& org_id, const std::string& user_id,
                        std::uint32_t key_version, const Bytes& wrapped_key) {
  std::lock_guard lock(lock_);
  orgs_.at(ascii_lower(org_id)).wraps[user_id] = Wrap{key_version, wrapped_key};
}

void FakeOrgs::set_identity_key(const std::string& org_id, const std::string& user_id,
                                const Bytes& key) {
  std::lock_guard lock(lock_);
  Org& org = orgs_.at(ascii_lower(org_id));
  for (auto& member : org.members) {
    if (member.user_id == user_id) member.identity_public_key = key;
  }
  // The vault itself stays, so the member list shows this member without a current wrap until an
  // editor sends a new one.
  org.wraps.erase(user_id);
}

void FakeOrgs::remove_vault(const std::string& org_id) {
  std::lock_guard lock(lock_);
  Org& org = orgs_.at(ascii_lower(org_id));
  // Join requests are kept: a member who asked to join still counts as joined when a new vault is
  // made.
  org.vault.reset();
  org.wraps.clear();
}

void FakeOrgs::swap_vault_key(const std::string& org_id, const std::vector<std::string>& holders) {
  std::lock_guard lock(lock_);
  Org& org = orgs_.at(ascii_lower(org_id));
  // The key lives in this call alone and is not recorded in the organisation, so afterwards it can
  // be had only by unwrapping one of the wraps made below.
  Bytes key(kKeySize);
  secure_random_bytes(key);
  org.vault = nlohmann::json{{"vaultId", new_uuid_v4()}, {"keyVersion", 1}};
  org.wraps.clear();
  for (const auto& holder : holders) {
    for (const auto& member : org.members) {
      // A holder who is not a member gets no wrap. The wrap is bound to the organisation id,
      // version 1 and the holder's id, so both ids must be well-formed UUIDs here, although
      // add_organization takes any text.
      if (member.user_id != holder) continue;
      org.wraps[holder] =
          Wrap{1, wrap_org_key(parse_uuid(org.id).value(), 1, parse_uuid(holder).value(),
                               member.identity_public_key, key)};
    }
  }
}

std::optional<nlohmann::json> FakeOrgs::vault(const std::string& org_id) const {
  std::lock_guard lock(lock_);
  return orgs_.at(ascii_lower(org_id)).vault;
}

std::set<std::string> FakeOrgs::join_requests(const std::string& org_id) const {
  std::lock_guard lock(lock_);
  return orgs_.at(ascii_lower(org_id)).joined;
}

// The caller must already hold lock_: this method does not take it, and a std::mutex cannot be
// locked twice by one thread. The pointers in the result stay good only under that same lock.
// Check the refusal first, as a member may be set beside it when the editor right is lacking.
FakeOrgs::Access FakeOrgs::access(const FakeRequest& request, bool edit) {
  Access result;
  const auto user = accounts_.signed_in_user(request);
  if (!user) {
    result.refusal = FakeResponse::error(401, "UNAUTHORIZED", "the session is not valid");
    return result;
  }
  auto found = orgs_.find(request.params.at("org"));
  if (found != orgs_.end()) {
    for (const auto& member : found->second.members) {
      if (member.user_id == *user) result.member = &member;
    }
  }
  // An unknown organisation and one the caller does not belong to give the same answer. This is
  // settled before the editor right, so an outsider who tries to delete a vault gets 404, not 403.
  if (!result.member) {
    result.refusal = FakeResponse::error(404, "ORG_NOT_FOUND", "no such organization");
  } else if (edit && !result.member->can_edit) {
    result.refusal = FakeResponse::error(403, "FORBIDDEN", "only editors may do this");
  } else {
    result.org = &found->second;
  }
  return result;
}

FakeResponse FakeOrgs::list(const FakeRequest& request) {
  const auto user = accounts_.signed_in_user(request);
  if (!user) return FakeResponse::error(401, "UNAUTHORIZED", "the session is not valid");
  std::lock_guard lock(lock_);
  nlohmann::json organizations = nlohmann::json::array();
  // Walks order_ rather than the map, so the answer follows the order of adding and not the order
  // of the ids. This route names no organisation, so it checks the user itself instead of calling
  // access.
  for (const auto& key : order_) {
    const Org& org = orgs_.at(key);
    for (const auto& member : org.members) {
      if (member.user_id != *user) continue;
      organizations.push_back({{"id", org.id}, {"name", org.name}, {"slug", org.slug}});
    }
  }
  return FakeResponse::json(200, {{"organizations", organizations}});
}

FakeResponse FakeOrgs::get_vault(const FakeRequest& request) {
  std::lock_guard lock(lock_);
  auto found = access(request, false);
  if (found.refusal) return *found.refusal;
  const Org& org = *found.org;
  const auto& user = found.member->user_id;
  nlohmann::json my_wrap = nullptr;
  // Without a vault no wrap is shown, even if set_wrap stored one beforehand. The version given is
  // the one stored with the wrap, which set_wrap can make differ from the vault's.
  if (auto wrap = org.wraps.find(user); org.vault && wrap != org.wraps.end()) {
    my_wrap = {{"keyVersion", wrap->second.key_version},
               {"wrappedKey", base64_or_null(wrap->second.wrapped_key)}};
  }
  return FakeResponse::json(200, {{"exists", org.vault.has_value()},
                                  {"vault", org.vault ? *org.vault : nlohmann::json(nullptr)},
                                  {"myWrap", my_wrap},
                                  {"joined", org.joined.count(user) > 0},
                                  {"canEdit", found.member->can_edit}});
}

FakeResponse FakeOrgs::create_vault(const FakeRequest& request) {
  std::lock_guard lock(lock_);
  auto found = access(request, true);
  if (found.refusal) return *found.refusal;
  Org& org = *found.org;
  // Tested before the body is read, so a second creation gets 409 whatever it sent.
  if (org.vault) return FakeResponse::error(409, "ORG_VAULT_EXISTS", "the vault exists");
  const auto body = json_object_body(request);
  if (!body || !body->contains("vaultId") || !body->contains("keyVersion") ||
      !body->contains("wrappedKey")) {
    return bad_request("vaultId, keyVersion and wrappedKey are required");
  }
  const auto wrapped = base64_decode(body->at("wrappedKey").get<std::string>());
  if (!wrapped) return bad_request("wrappedKey is not base64");
  const auto version = body->at("keyVersion").get<std::uint32_t>();
  org.vault = nlohmann::json{{"vaultId", body->at("vaultId")}, {"keyVersion", version}};
  // Replaces the whole map, so wraps left from before are gone and the creator is the sole holder,
  // at the version the request named. The other members wait for put_wraps.
  org.wraps = {{found.member->user_id, Wrap{version, bytes_of(*wrapped)}}};
  org.joined.insert(found.member->user_id);
  return FakeResponse::json(201, {{"vaultId", body->at("vaultId")}});
}

FakeResponse FakeOrgs::delete_vault(const FakeRequest& request) {
  std::lock_guard lock(lock_);
  auto found = access(request, true);
  if (found.refusal) return *found.refusal;
  if (!found.org->vault) return FakeResponse::error(404, "ORG_VAULT_NOT_FOUND", "no vault");
  found.org->vault.reset();
  found.org->wraps.clear();
  return FakeResponse::text(204, "");
}

FakeResponse FakeOrgs::members(const FakeRequest& request) {
  std::lock_guard lock(lock_);
  auto found = access(request, false);
  if (found.refusal) return *found.refusal;
  const Org& org = *found.org;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& member : org.members) {
    auto wrap = org.wraps.find(member.user_id);
    // A wrap counts as current only at the vault's own version: with the vault at 2, a member
    // whose wrap is at 1 is reported as lacking one.
    const bool current =
        org.vault && wrap != org.wraps.end() &&
        wrap->second.key_version == org.vault->at("keyVersion").get<std::uint32_t>();
    list.push_back({{"userId", member.user_id},
                    {"name", member.name},
                    {"identityPublicKey", base64_or_null(member.identity_public_key)},
                    {"hasCurrentWrap", current}});
  }
  return FakeResponse::json(200, {{"members", list}});
}

FakeResponse FakeOrgs::put_wraps(const FakeRequest& request) {
  std::lock_guard lock(lock_);
  auto found = access(request, true);
  if (found.refusal) return *found.refusal;
  Org& org = *found.org;
  const auto body = json_object_body(request);
  if (!org.vault) return FakeResponse::error(404, "ORG_VAULT_NOT_FOUND", "no vault");
  if (!body || !body->contains("keyVersion") || !body->contains("wraps"))
    return bad_request("keyVersion and wraps are required");
  const auto version = body->at("keyVersion").get<std::uint32_t>();
  // With the vault at version 1, a request for version 2 is refused here before any wrap is
  // touched. All wraps of one request share this version.
  if (version != org.vault->at("keyVersion").get<std::uint32_t>())
    return FakeResponse::error(409, "KEY_VERSION_MISMATCH", "not the current key version");
  std::size_t stored = 0;
  for (const auto& wrap : body->at("wraps")) {
    const auto bytes = base64_decode(wrap.at("wrappedKey").get<std::string>());
    if (!bytes) return bad_request("wrappedKey is not base64");
    // Overwrites the wrap the user had. Two entries for one user leave the later one, yet both add
    // to the stored count.
    org.wraps[wrap.at("userId").get<std::string>()] = Wrap{version, bytes_of(*bytes)};
    ++stored;
  }
  return FakeResponse::json(200, {{"stored", stored}});
}

FakeResponse FakeOrgs::join(const FakeRequest& request) {
  std::lock_guard lock(lock_);
  auto found = access(request, false);
  if (found.refusal) return *found.refusal;
  // A set, so joining twice changes nothing. No vault and no editor right are needed to ask.
  found.org->joined.insert(found.member->user_id);
  return FakeResponse::json(200, {{"joined", true}});
}

}  // namespace pel::test
