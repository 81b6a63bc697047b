// The fake service's organisations: members with editor rights and identity keys, one shared
// vault per organisation (its id and key version), the organisation key's wraps per member,
// and join requests. Routes: GET /api/organizations (the caller's organisations), and under
// /api/organizations/{org}/desktop-vault: GET (the vault as the caller sees it: exists, vault,
// myWrap of the current key version, joined, canEdit), POST (editors only; 409
// "ORG_VAULT_EXISTS" when there is one), DELETE (editors only), GET members, PUT wraps (editors
// only, for the current key version; answers {"stored": n}) and POST join. Every route needs a
// valid FakeAccounts access token (else 401); a caller who is not a member gets 404
// "ORG_NOT_FOUND", a member who may not edit 403 "FORBIDDEN". Failures are scripted with
// FakeService::script. The items of a shared vault are FakeVault's.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "util/secret_bytes.h"

namespace pel::test {

struct FakeOrgMember {
  std::string user_id;
  std::string name;
  Bytes identity_public_key;  // empty: the member has no personal vault
  bool can_edit = false;
};

class FakeOrgs {
 public:
  // Adds the routes to `service`; both must outlive this object's use.
  FakeOrgs(FakeService& service, FakeAccounts& accounts);

  // `id` is written in the organisation list as given; paths name it in lower case.
  void add_organization(const std::string& id, const std::string& name, const std::string& slug);
  void add_member(const std::string& org_id, FakeOrgMember member);
  // Stores a wrap for a member, as an editor's key distribution would.
  void set_wrap(const std::string& org_id, const std::string& user_id, std::uint32_t key_version,
                const Bytes& wrapped_key);
  // A member's new identity key, as after a new personal vault: the service drops the wrap it
  // held for the old key.
  void set_identity_key(const std::string& org_id, const std::string& user_id, const Bytes& key);
  // The vault and its wraps gone, as after a deletion by another editor.
  void remove_vault(const std::string& org_id);
  // A vault under a new random organisation key (a new vault id, key version 1) in place of the
  // current one, wrapped for the identity keys of `holders` only: what members see after a
  // re-creation on another PC, or when the service hands out a key of its own. The old vault's
  // items are FakeVault's to drop.
  void swap_vault_key(const std::string& org_id, const std::vector<std::string>& holders);
  // {vaultId, keyVersion} of the organisation's vault; nothing without one.
  std::optional<nlohmann::json> vault(const std::string& org_id) const;
  std::set<std::string> join_requests(const std::string& org_id) const;

 private:
  struct Wrap {
    std::uint32_t key_version = 0;
    Bytes wrapped_key;
  };
  struct Org {
    std::string id;
    std::string name;
    std::string slug;
    std::vector<FakeOrgMember> members;
    std::optional<nlohmann::json> vault;
    std::map<std::string, Wrap> wraps;  // by user id
    std::set<std::string> joined;
  };

  // The organisation of the path and the caller as its member, or the refusal to answer.
  struct Access {
    Org* org = nullptr;
    const FakeOrgMember* member = nullptr;
    std::optional<FakeResponse> refusal;
  };
  Access access(const FakeRequest& request, bool edit);

  FakeResponse list(const FakeRequest& request);
  FakeResponse get_vault(const FakeRequest& request);
  FakeResponse create_vault(const FakeRequest& request);
  FakeResponse delete_vault(const FakeRequest& request);
  FakeResponse members(const FakeRequest& request);
  FakeResponse put_wraps(const FakeRequest& request);
  FakeResponse join(const FakeRequest& request);

  FakeAccounts& accounts_;
  mutable std::mutex lock_;
  std::map<std::string, Org> orgs_;  // by lower-case id, in insertion-independent order
  std::vector<std::string> order_;   // lower-case ids in the order they were added
};

}  // namespace pel::test
