/*
 * Sends the requests to the organisation endpoints and turns their JSON answers into typed values.
 * A response first passes api_check_status and is then read through the from_json of the expected
 * type; creating a vault is the one request that looks at an error answer before that check. The
 * readers of the two lists take a finished response, so they work apart from the request that
 * fetched it.
 */
#include "sync/orgs/org_api.h"

#include "api/tokens.h"
#include "sync/api/items_api.h"
#include "sync/api/wire_fields.h"
#include "util/base64.h"
#include "util/text_checks.h"

namespace pel {

// Only the id is required; a missing name or slug becomes empty text.
Organization Organization::from_json(const JsonValue& value) {
  value.expect_object();
  return {read_member<std::string>(value, "id"), read_member_or<std::string>(value, "name", ""),
          read_member_or<std::string>(value, "slug", "")};
}

OrgVaultState OrgVaultState::from_json(const JsonValue& value) {
  value.expect_object();
  return {read_member<std::string>(value, "vaultId"),
          read_member<std::uint32_t>(value, "keyVersion")};
}

KeyWrap KeyWrap::from_json(const JsonValue& value) {
  value.expect_object();
  return {read_member<std::uint32_t>(value, "keyVersion"), bytes_member(value, "wrappedKey")};
}

OrgVaultInfo OrgVaultInfo::from_json(const JsonValue& value) {
  value.expect_object();
  OrgVaultInfo info;
  info.exists = read_member_or<bool>(value, "exists", false);
  // The vault as a whole may be missing, but once it is there its own from_json asks for both the
  // vault id and the key version.
  info.vault = read_member_or<std::optional<OrgVaultState>>(value, "vault", std::nullopt);
  info.my_wrap = read_member_or<std::optional<KeyWrap>>(value, "myWrap", std::nullopt);
  info.joined = read_member_or<bool>(value, "joined", false);
  info.can_edit = read_member_or<bool>(value, "canEdit", false);
  return info;
}

OrgMember OrgMember::from_json(const JsonValue& value) {
  value.expect_object();
  OrgMember member;
  member.user_id = read_member<std::string>(value, "userId");
  member.name = read_member_or<std::string>(value, "name", "");
  // Held as bytes here, whereas the JSON carries text.
  member.identity_public_key = bytes_member(value, "identityPublicKey");
  member.has_current_wrap = read_member_or<bool>(value, "hasCurrentWrap", false);
  return member;
}

ojson OrgVaultUpload::to_json() const {
  ojson body;
  body["vaultId"] = vault_id;
  body["keyVersion"] = key_version;
  body["wrappedKey"] = base64_encode(wrapped_key);
  return body;
}

namespace {

// The two list answers: one array member, absent = empty.
struct OrganizationListing {
  std::vector<Organization> organizations;
  static OrganizationListing from_json(const JsonValue& value) {
    value.expect_object();
    return {read_member_or<std::vector<Organization>>(value, "organizations", {})};
  }
};

struct MemberListing {
  std::vector<OrgMember> members;
  static MemberListing from_json(const JsonValue& value) {
    value.expect_object();
    return {read_member_or<std::vector<OrgMember>>(value, "members", {})};
  }
};

// The path is taken by value because a coroutine keeps its value parameters in its own frame:
// callers pass temporaries that may be gone when it resumes. The client is held by reference and
// must outlive the call.
asio::awaitable<ApiResponse> org_get(ApiClient& api, std::string path) {
  auto call = api_call(api, "GET", std::move(path));
  co_return co_await std::move(call);
}

}  // namespace

std::string org_vault_path(const Uuid& org_id) {
  return "/api/organizations/" + uuid_text(org_id) + "/desktop-vault";
}

Uuid parse_org_id(std::string_view text) {
  // White space is cut off first, so a pasted id with a trailing line break is still accepted.
  return item_id_text(trim_white_space(text), "organization id");
}

std::vector<Organization> organizations_answer(const ApiResponse& response) {
  return read_service_answer<OrganizationListing>(api_check_status(response)).organizations;
}

std::vector<OrgMember> org_members_answer(const ApiResponse& response) {
  return read_service_answer<MemberListing>(api_check_status(response)).members;
}

asio::awaitable<Organization> find_organization(ApiClient& api, Uuid org_id) {
  auto call = org_get(api, "/api/organizations");
  const ApiResponse response = co_await std::move(call);
  const auto wanted = uuid_text(org_id);
  // The list is a temporary that lives as long as the loop, so the match can be moved out of it.
  // Only the service's id is lowered, which relies on uuid_text giving lower-case text.
  for (auto& organization : organizations_answer(response)) {
    if (ascii_lower(organization.id) == wanted) co_return std::move(organization);
  }
  throw AppError::other("no such organization");
}

asio::awaitable<OrgVaultInfo> fetch_org_vault_info(ApiClient& api, Uuid org_id) {
  auto call = org_get(api, org_vault_path(org_id));
  const ApiResponse response = co_await std::move(call);
  co_return read_service_answer<OrgVaultInfo>(api_check_status(response));
}

asio::awaitable<std::vector<OrgMember>> fetch_org_members(ApiClient& api, Uuid org_id) {
  auto call = org_get(api, org_vault_path(org_id) + "/members");
  const ApiResponse response = co_await std::move(call);
  co_return org_members_answer(response);
}

asio::awaitable<void> post_org_vault(ApiClient& api, Uuid org_id, OrgVaultUpload upload) {
  auto call = api_call(api, "POST", org_vault_path(org_id), upload.to_json());
  const ApiResponse response = co_await std::move(call);
  // Must come before api_check_status, which would report the 409 as a general failure and lose
  // the case of a vault that already exists. Both the status and the code have to match, so a 409
  // with another code passes on to the general check.
  if (response.status == 409 && api_error_code(response) == "ORG_VAULT_EXISTS")
    throw AppError::org_vault_exists();
  // Called for its check alone; the body of a successful answer is not used.
  api_check_status(response);
}

std::string wraps_body_json(const WrapsUpload& upload) {
  ojson body;
  body["keyVersion"] = upload.key_version;
  // Starts as an array, so an upload without wraps sends [] and not null.
  body["wraps"] = ojson::array();
  for (const auto& wrap : upload.wraps) {
    ojson entry;
    entry["userId"] = wrap.user_id;
    entry["wrappedKey"] = base64_encode(wrap.wrapped_key);
    body["wraps"].push_back(std::move(entry));
  }
  return body.dump();
}

nlohmann::json org_answer_check(const ApiResponse& response) {
  return read_service_answer<nlohmann::json>(api_check_status(response));
}

}  // namespace pel
