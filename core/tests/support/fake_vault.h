// The fake service's vaults: the personal vault header and the items of the personal vault and
// of organisation vaults, each scope with its own change list. Every route needs a valid access
// token of FakeAccounts (else 401); each user has a personal vault of their own.
//
// Header: GET answers 404 "VAULT_NOT_FOUND" until a PUT creates it; a PUT must name the stored
// headerRevision (0 before creation) as expectedHeaderRevision, else 409 "VAULT_CONFLICT";
// each stored write adds 1. DELETE removes the header and the personal items.
// Items: a write must name the stored revision (0 for a new item) as its base, else 409
// "REVISION_CONFLICT"; it stores revision base + 1 at the scope's next seq. A deletion leaves a
// tombstone. GET pages by "since" (exclusive) and "limit", newest version of each item once.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "support/fake_accounts.h"
#include "support/fake_service.h"

namespace pel::test {

class FakeVault {
 public:
  // Adds the routes to `service`; both must outlive this object's use.
  FakeVault(FakeService& service, FakeAccounts& accounts);

  // The stored header of `user`'s vault as the service answers it; nothing before creation.
  std::optional<nlohmann::json> header(
      const std::string& user = FakeAccounts::sample_user().id) const;
  // The stored item as the service answers it, in `user`'s personal scope ("") or an
  // organisation's (its id as in the path).
  std::optional<nlohmann::json> item(
      const std::string& scope, const std::string& item_id,
      const std::string& user = FakeAccounts::sample_user().id) const;

  // Drops every item of an organisation's vault (its id as in the path), as when the service
  // replaced the vault.
  void clear_scope(const std::string& org_id);

  // From now on every vault request of a revoked device gets 403 "DEVICE_REVOKED", as the
  // service answers (off by default: tests that script the refusal where they want it).
  void refuse_revoked_devices();
  // Pages hold at most this many items, whatever the request's limit.
  void set_page_cap(std::int64_t cap);
  // Replaces the stored ciphertext (base64 text) of an item, as damage on the service would.
  void replace_ciphertext(const std::string& scope, const std::string& item_id,
                          const std::string& ciphertext,
                          const std::string& user = FakeAccounts::sample_user().id);

  // The `updatedAt` every stored item carries, and the header's `createdAt`.
  static constexpr const char* kUpdatedAt = "2026-01-02T03:04:05Z";

 private:
  struct Scope {
    std::int64_t seq = 0;
    std::map<std::string, nlohmann::json> items;  // by item id
  };

  // The answer for a request the service refuses before looking at it; nothing otherwise.
  std::optional<FakeResponse> refusal(const FakeRequest& request) const;
  FakeResponse get_header(const FakeRequest& request);
  FakeResponse put_header(const FakeRequest& request);
  FakeResponse delete_header(const FakeRequest& request);
  // The user of a request that passed `refusal`.
  std::string user_of(const FakeRequest& request) const;
  FakeResponse list_items(const FakeRequest& request, const std::string& scope);
  FakeResponse write_item(const FakeRequest& request, const std::string& scope, bool deletion);
  void add_item_routes(FakeService& service, const std::string& base, bool organisation);

  FakeAccounts& accounts_;
  mutable std::mutex lock_;
  std::map<std::string, nlohmann::json> headers_;  // by user id
  // By organisation id, and by scope_key for the personal vaults.
  std::map<std::string, Scope> scopes_;
  std::int64_t page_cap_ = std::numeric_limits<std::int64_t>::max();
  bool refuse_revoked_ = false;
};

}  // namespace pel::test
