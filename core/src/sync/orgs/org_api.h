// The client of an organisation's endpoints: the organisation list, the state of its shared
// vault as the calling account sees it, its members, the first upload of a new shared vault,
// and the bodies the organisation commands send.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "util/ids.h"
#include "util/json_write.h"
#include "util/secret_bytes.h"

namespace pel {

struct Organization {
  std::string id;
  std::string name;
  std::string slug;  // the prefix of installed organisation key files is made from it
  static Organization from_json(const JsonValue& value);
};

struct OrgVaultState {
  std::string vault_id;
  std::uint32_t key_version = 0;
  static OrgVaultState from_json(const JsonValue& value);
};

// The organisation key wrapped for one account.
struct KeyWrap {
  std::uint32_t key_version = 0;
  Bytes wrapped_key;
  static KeyWrap from_json(const JsonValue& value);
};

// An organisation's shared vault as the service shows it to the calling account; an empty
// object is no vault, no wrap, not joined, not an editor.
struct OrgVaultInfo {
  bool exists = false;
  std::optional<OrgVaultState> vault;
  std::optional<KeyWrap> my_wrap;
  bool joined = false;
  bool can_edit = false;
  static OrgVaultInfo from_json(const JsonValue& value);
};

struct OrgMember {
  std::string user_id;
  std::string name;
  Bytes identity_public_key;
  bool has_current_wrap = false;
  static OrgMember from_json(const JsonValue& value);
};

// The body that creates a shared vault: {vaultId, keyVersion, wrappedKey}.
struct OrgVaultUpload {
  std::string vault_id;
  std::uint32_t key_version = 1;
  Bytes wrapped_key;
  ojson to_json() const;
};

struct MemberWrap {
  std::string user_id;
  Bytes wrapped_key;
};

// The body that hands the current organisation key to members.
struct WrapsUpload {
  std::uint32_t key_version = 0;
  std::vector<MemberWrap> wraps;
};

// "/api/organizations/{id}/desktop-vault" with the id in canonical text.
std::string org_vault_path(const Uuid& org_id);

// A hyphenated UUID in any letter case, white space around it allowed; anything else is
// invalidName "organization id must be a UUID".
Uuid parse_org_id(std::string_view text);

std::vector<Organization> organizations_answer(const ApiResponse& response);
std::vector<OrgMember> org_members_answer(const ApiResponse& response);
// The first organisation whose id equals `org_id` in any ASCII letter case, or other
// "no such organization".
asio::awaitable<Organization> find_organization(ApiClient& api, Uuid org_id);
asio::awaitable<OrgVaultInfo> fetch_org_vault_info(ApiClient& api, Uuid org_id);
asio::awaitable<std::vector<OrgMember>> fetch_org_members(ApiClient& api, Uuid org_id);
// A 409 with "ORG_VAULT_EXISTS" is orgVaultExists; any other failure passes unchanged.
asio::awaitable<void> post_org_vault(ApiClient& api, Uuid org_id, OrgVaultUpload upload);

// Compact: {"keyVersion":…,"wraps":[{"userId":…,"wrappedKey":…},…]}.
std::string wraps_body_json(const WrapsUpload& upload);
// Any JSON value of a successful answer.
nlohmann::json org_answer_check(const ApiResponse& response);

}  // namespace pel
