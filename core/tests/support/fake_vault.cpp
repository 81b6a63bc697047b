/*
 * Plays the server side of a synced vault, with one header per user and a set of items per scope,
 * a scope being an organisation or one user's personal items. Each handler first asks refusal
 * whether the request may pass, and only then takes the lock and touches the stored state. Writers
 * must name the revision they last saw, and a mismatch gives a 409 and changes nothing. Accepted
 * item writes also take the next sequence number of their scope, which list_items uses to hand out
 * changes page by page.
 */
#include "support/fake_vault.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace pel::test {

namespace {

// A number from the request's query ("?since=3&limit=2"), or nothing.
std::optional<std::int64_t> query_number(const FakeRequest& request, std::string_view name) {
  // For "/x?since=3&limit=2" the loop looks at "since=3", then "limit=2". The first pair with the
  // name decides, and its whole text must be a number: "3x", an empty value or an overflow gives
  // nothing. Percent escapes are not decoded.
  const auto mark = request.target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  std::string_view query = std::string_view(request.target).substr(mark + 1);
  while (!query.empty()) {
    const auto end = query.find('&');
    const auto pair = query.substr(0, end);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      const auto text = pair.substr(equals + 1);
      std::int64_t value = 0;
      auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error != std::errc() || rest != text.data() + text.size()) return std::nullopt;
      return value;
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<nlohmann::json> json_body(const FakeRequest& request) {
  // With exceptions turned off, bad JSON comes back as a discarded value. Arrays and plain values
  // are turned down too, so callers can look up keys without checking the type first.
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

FakeResponse bad_vault_request(const std::string& message) {
  return FakeResponse::error(400, "BAD_REQUEST", message);
}

// Where a scope's items are kept: an organisation's under its id, a user's personal ones under a
// key no organisation id in a path can be.
std::string scope_key(const std::string& scope, const std::string& user) {
  return scope.empty() ? "/" + user : scope;
}

FakeResponse unauthorized() {
  return FakeResponse::error(401, "UNAUTHORIZED", "the session is not valid");
}

}  // namespace

// The handlers capture this object's address, so it must stay alive for as long as the service may
// call them.
FakeVault::FakeVault(FakeService& service, FakeAccounts& accounts) : accounts_(accounts) {
  const std::string vault = "/api/desktop/sync/vault";
  service.route("GET", vault, [this](const FakeRequest& r) { return get_header(r); });
  service.route("PUT", vault, [this](const FakeRequest& r) { return put_header(r); });
  service.route("DELETE", vault, [this](const FakeRequest& r) { return delete_header(r); });
  add_item_routes(service, "/api/desktop/sync/items", false);
  add_item_routes(service, "/api/organizations/{org}/desktop-vault/items", true);
}

void FakeVault::add_item_routes(FakeService& service, const std::string& base, bool organisation) {
  // The scope is worked out before the handler has checked the session. Without a signed-in user
  // it becomes the key "/", which is never used because refusal then answers first.
  const auto scope_of = [this, organisation](const FakeRequest& r) {
    return organisation ? r.params.at("org") : scope_key("", user_of(r));
  };
  service.route("GET", base,
                [this, scope_of](const FakeRequest& r) { return list_items(r, scope_of(r)); });
  service.route("PUT", base + "/{item}", [this, scope_of](const FakeRequest& r) {
    return write_item(r, scope_of(r), false);
  });
  service.route("DELETE", base + "/{item}", [this, scope_of](const FakeRequest& r) {
    return write_item(r, scope_of(r), true);
  });
}

void FakeVault::set_page_cap(std::int64_t cap) {
  std::lock_guard lock(lock_);
  page_cap_ = cap;
}

void FakeVault::replace_ciphertext(const std::string& scope, const std::string& item_id,
                                   const std::string& ciphertext, const std::string& user) {
  // Only the ciphertext changes. The revision and seq stay as they were, so a client that has
  // already listed past this item is not sent it again. An unknown item id makes at() throw.
  std::lock_guard lock(lock_);
  scopes_[scope_key(scope, user)].items.at(item_id)["ciphertext"] = ciphertext;
}

std::optional<nlohmann::json> FakeVault::header(const std::string& user) const {
  std::lock_guard lock(lock_);
  auto found = headers_.find(user);
  if (found == headers_.end()) return std::nullopt;
  return found->second;
}

std::optional<nlohmann::json> FakeVault::item(const std::string& scope, const std::string& item_id,
                                              const std::string& user) const {
  std::lock_guard lock(lock_);
  auto found_scope = scopes_.find(scope_key(scope, user));
  if (found_scope == scopes_.end()) return std::nullopt;
  auto found = found_scope->second.items.find(item_id);
  if (found == found_scope->second.items.end()) return std::nullopt;
  return found->second;
}

void FakeVault::clear_scope(const std::string& org_id) {
  // The id is used as the key directly, without scope_key. The scope's sequence counter is erased
  // along with its items.
  std::lock_guard lock(lock_);
  scopes_.erase(org_id);
}

void FakeVault::refuse_revoked_devices() {
  std::lock_guard lock(lock_);
  refuse_revoked_ = true;
}

std::optional<FakeResponse> FakeVault::refusal(const FakeRequest& request) const {
  // The session check comes first, so a request without a valid session gets 401 even when it
  // comes from a revoked device.
  if (!accounts_.signed_in_user(request)) return unauthorized();
  bool refuse_revoked = false;
  {
    // The lock is held just long enough to copy the flag; the handlers take it themselves once
    // refusal has returned.
    std::lock_guard lock(lock_);
    refuse_revoked = refuse_revoked_;
  }
  if (refuse_revoked && accounts_.from_revoked_device(request)) {
    return FakeResponse::error(403, "DEVICE_REVOKED", "this device was revoked");
  }
  return std::nullopt;
}

std::string FakeVault::user_of(const FakeRequest& request) const {
  return accounts_.signed_in_user(request).value_or("");
}

FakeResponse FakeVault::get_header(const FakeRequest& request) {
  if (auto refused = refusal(request)) return *refused;
  const auto user = user_of(request);
  std::lock_guard lock(lock_);
  auto found = headers_.find(user);
  if (found == headers_.end()) return FakeResponse::error(404, "VAULT_NOT_FOUND", "no vault");
  return FakeResponse::json(200, {{"vault", found->second}});
}

FakeResponse FakeVault::put_header(const FakeRequest& request) {
  if (auto refused = refusal(request)) return *refused;
  auto body = json_body(request);
  if (!body || !body->contains("expectedHeaderRevision")) {
    return bad_vault_request("expectedHeaderRevision is required");
  }
  const auto user = user_of(request);
  std::lock_guard lock(lock_);
  auto found = headers_.find(user);
  const bool exists = found != headers_.end();
  // A missing header counts as revision 0, so creating one takes an expected revision of 0 and
  // stores revision 1. A second client that also expects 0 then gets the 409.
  const std::int64_t stored = exists ? found->second.at("headerRevision").get<std::int64_t>() : 0;
  if (body->at("expectedHeaderRevision").get<std::int64_t>() != stored) {
    return FakeResponse::error(409, "VAULT_CONFLICT", "the vault header changed");
  }
  // The new header replaces the old one whole, so a field the client leaves out is lost. The
  // revision and creation time are set here, whatever the body says about them.
  nlohmann::json header = *body;
  header.erase("expectedHeaderRevision");
  header["headerRevision"] = stored + 1;
  header["createdAt"] = exists ? found->second.at("createdAt") : nlohmann::json(kUpdatedAt);
  headers_[user] = header;
  return FakeResponse::json(200, {{"vault", header}});
}

FakeResponse FakeVault::delete_header(const FakeRequest& request) {
  if (auto refused = refusal(request)) return *refused;
  const auto user = user_of(request);
  std::lock_guard lock(lock_);
  // Deleting the header also drops the user's personal items with their sequence counter, while
  // organisation scopes stay. Without a header nothing is removed.
  if (headers_.erase(user) == 0) return FakeResponse::error(404, "VAULT_NOT_FOUND", "no vault");
  scopes_.erase(scope_key("", user));
  return FakeResponse::text(204, "");
}

FakeResponse FakeVault::list_items(const FakeRequest& request, const std::string& scope) {
  if (auto refused = refusal(request)) return *refused;
  const auto since = query_number(request, "since");
  const auto limit = query_number(request, "limit");
  if (!since || !limit || *limit < 1) return bad_vault_request("since and limit are required");
  std::lock_guard lock(lock_);
  // Items are stored by id, so this map puts them in the order they were last written. The
  // pointers lead into the stored items and hold good only while the lock is held.
  std::map<std::int64_t, const nlohmann::json*> changes;  // by seq
  for (const auto& [id, item] : scopes_[scope].items) {
    const auto seq = item.at("seq").get<std::int64_t>();
    if (seq > *since) changes.emplace(seq, &item);
  }
  nlohmann::json items = nlohmann::json::array();
  // With seqs 4, 6 and 9, since=3 and limit=2 return 4 and 6, nextSeq 6 and hasMore true, if the
  // page cap allows two. Asking again with since=6 returns 9 and hasMore false. When nothing is
  // new, nextSeq stays at since, so the client keeps its place.
  std::int64_t next = *since;
  for (const auto& [seq, item] : changes) {
    if (static_cast<std::int64_t>(items.size()) == std::min<std::int64_t>(*limit, page_cap_)) break;
    items.push_back(*item);
    next = seq;
  }
  const bool more = changes.size() > items.size();
  return FakeResponse::json(200, {{"items", items}, {"nextSeq", next}, {"hasMore", more}});
}

FakeResponse FakeVault::write_item(const FakeRequest& request, const std::string& scope,
                                   bool deletion) {
  if (auto refused = refusal(request)) return *refused;
  std::optional<std::int64_t> base;
  std::optional<nlohmann::json> body;
  // A deletion carries its base revision in the query, a write in its JSON body.
  if (deletion) {
    base = query_number(request, "baseRevision");
  } else {
    body = json_body(request);
    if (body && body->contains("baseRevision") && body->at("baseRevision").is_number_integer()) {
      base = body->at("baseRevision").get<std::int64_t>();
    }
  }
  if (!base) return bad_vault_request("baseRevision is required");
  const std::string item_id = request.params.at("item");
  std::lock_guard lock(lock_);
  Scope& stored = scopes_[scope];
  auto found = stored.items.find(item_id);
  // A deleted item keeps its entry, so this answer is for ids the scope does not hold at all.
  // Deleting an item twice is accepted if the second request names the current revision.
  if (deletion && found == stored.items.end()) {
    return FakeResponse::error(404, "ITEM_NOT_FOUND", "no such item");
  }
  // A new item is written with base 0 and gets revision 1; deleting it with base 1 makes revision
  // 2. Writing it again then needs base 2, and a client still at 1 gets the conflict.
  const std::int64_t current =
      found == stored.items.end() ? 0 : found->second.at("revision").get<std::int64_t>();
  if (*base != current) {
    return FakeResponse::error(409, "REVISION_CONFLICT", "the item changed");
  }
  // The sequence number is taken only here, after the last check, so refused writes leave no gaps.
  // The body is read only for a write, where having a base proves that it was parsed. A deletion
  // is stored with a null ciphertext and still gets a seq, which is how other clients learn of it
  // from the list.
  nlohmann::json item = {
      {"itemId", item_id},
      {"revision", current + 1},
      {"seq", ++stored.seq},
      {"deleted", deletion},
      {"ciphertext", deletion ? nlohmann::json() : body->value("ciphertext", nlohmann::json())},
      {"keyVersion", deletion ? nlohmann::json(0) : body->value("keyVersion", nlohmann::json(0))},
      {"deviceId", request.header("X-PEL-Device-ID").value_or("")},
      {"updatedAt", kUpdatedAt},
  };
  stored.items[item_id] = item;
  return FakeResponse::json(200, {{"item", item}});
}

}  // namespace pel::test
