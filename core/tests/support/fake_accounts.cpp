/*
 * Plays the account server for tests, with its routes on a FakeService and its state in memory. In
 * the browser sign-in, authorize checks the query, stores a grant and redirects with a code, which
 * exchange trades for a token pair once the verifier matches; sign_in issues a pair directly.
 * Later requests are matched to a user by their bearer token, and refresh replaces the refresh
 * token. Tests steer the answers through setters and scripts and read back counters and records.
 * Handlers and tests share this state under lock_, which issue and user_of expect their caller to
 * hold.
 */
#include "support/fake_accounts.h"

#include <algorithm>
#include <string_view>

#include "util/base64.h"
#include "util/form_urlencoded.h"
#include "util/ids.h"

namespace pel::test {

namespace {

// The prefix must match exactly: "Bearer abc" gives "abc", while a missing header or "bearer abc"
// gives nothing.
std::optional<std::string> bearer_token(const FakeRequest& request) {
  auto header = request.header("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  if (!header || !header->starts_with(prefix)) return std::nullopt;
  return header->substr(prefix.size());
}

// The S256 challenge of a verifier, worked out here on its own.
std::string sha256_base64url(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

FakeResponse refused_session() {
  return FakeResponse::error(401, "UNAUTHORIZED", "the session is not valid");
}

}  // namespace

// The routes capture this, so the object must stay alive and in place for as long as the service
// can still call them.
FakeAccounts::FakeAccounts(FakeService& service) {
  service.route("POST", "/api/auth/refresh", [this](const FakeRequest& r) { return refresh(r); });
  service.route("POST", "/api/auth/logout", [this](const FakeRequest& r) { return logout(r); });
  service.route("POST", "/api/desktop/devices",
                [this](const FakeRequest& r) { return register_device(r); });
  service.route("GET", "/api/desktop/devices",
                [this](const FakeRequest& r) { return list_devices(r); });
  service.route("GET", "/api/auth/me", [this](const FakeRequest& r) { return me(r); });
  service.route("GET", "/desktop/authorize", [this](const FakeRequest& r) { return authorize(r); });
  service.route("POST", "/api/auth/desktop/token",
                [this](const FakeRequest& r) { return exchange(r); });
  service.route("POST", "/api/auth/desktop/web-handoff",
                [this](const FakeRequest& r) { return handoff(r); });
}

AccountUser FakeAccounts::sample_user() {
  return AccountUser{"u-1", "ada@example.com", "Ada", "ada"};
}

// Call with lock_ held. Both tokens carry the same running number, which makes each pair distinct,
// and earlier pairs of the user stay valid.
FakeTokens FakeAccounts::issue(const std::string& user_id) {
  const std::string number = std::to_string(next_token_++);
  FakeTokens tokens{"access-" + number, "refresh-" + number};
  access_tokens_[tokens.access_token] = user_id;
  refresh_tokens_[tokens.refresh_token] = user_id;
  return tokens;
}

FakeTokens FakeAccounts::sign_in(const AccountUser& user) {
  std::lock_guard lock(lock_);
  users_[user.id] = user;
  return issue(user.id);
}

// Takes lock_ itself, so callers release it first. The session id follows from the refresh token:
// refresh-3 gives s-refresh-3.
nlohmann::json FakeAccounts::token_answer(const FakeTokens& tokens) const {
  nlohmann::json pair = {{"accessToken", tokens.access_token},
                         {"refreshToken", tokens.refresh_token},
                         {"accessExpiresAt", nullptr},
                         {"sessionId", "s-" + tokens.refresh_token}};
  std::lock_guard lock(lock_);
  if (access_expiry_) pair["accessExpiresAt"] = *access_expiry_;
  // The same pair can come bare or inside a "tokenPair" object, so a test can try both shapes.
  return wrapped_ ? nlohmann::json{{"tokenPair", pair}} : pair;
}

void FakeAccounts::set_access_expiry(std::optional<std::string> expiry) {
  std::lock_guard lock(lock_);
  access_expiry_ = std::move(expiry);
}

void FakeAccounts::set_wrapped_answers(bool wrapped) {
  std::lock_guard lock(lock_);
  wrapped_ = wrapped;
}

// Refresh tokens stay valid, so a client that now gets 401 can still recover through refresh.
void FakeAccounts::expire_access_tokens() {
  std::lock_guard lock(lock_);
  access_tokens_.clear();
}

// Access tokens already issued keep working; only the next refresh is refused.
void FakeAccounts::forget_refresh_tokens() {
  std::lock_guard lock(lock_);
  refresh_tokens_.clear();
}

void FakeAccounts::set_device_limit(std::size_t limit) {
  std::lock_guard lock(lock_);
  device_limit_ = limit;
}

// The id is marked even if no such device is registered, so a later registration is refused too. A
// known device moves to revoked_devices_, where list_devices still finds it.
void FakeAccounts::revoke_device(const std::string& device_id) {
  std::lock_guard lock(lock_);
  revoked_.insert(device_id);
  if (auto found = devices_.find(device_id); found != devices_.end()) {
    revoked_devices_[device_id] = found->second;
    devices_.erase(found);
  }
}

std::size_t FakeAccounts::refresh_calls() const {
  std::lock_guard lock(lock_);
  return refresh_calls_;
}

std::size_t FakeAccounts::logout_calls() const {
  std::lock_guard lock(lock_);
  return logout_calls_;
}

// Returns a copy made under the lock, so a test can go through it while handlers change the
// original.
std::map<std::string, FakeDevice> FakeAccounts::devices() const {
  std::lock_guard lock(lock_);
  return devices_;
}

bool FakeAccounts::knows_refresh_token(const std::string& token) const {
  std::lock_guard lock(lock_);
  return refresh_tokens_.contains(token);
}

std::optional<std::string> FakeAccounts::signed_in_user(const FakeRequest& request) const {
  std::lock_guard lock(lock_);
  return user_of(request);
}

// Call with lock_ held; signed_in_user is the variant that takes the lock. A missing token and an
// unknown one both give nothing.
std::optional<std::string> FakeAccounts::user_of(const FakeRequest& request) const {
  auto token = bearer_token(request);
  if (!token) return std::nullopt;
  auto found = access_tokens_.find(*token);
  if (found == access_tokens_.end()) return std::nullopt;
  return found->second;
}

// The body is read before the lock is taken. Broken JSON, a missing key and a value that is not
// text all end in the same 400 and are not counted as refresh calls.
FakeResponse FakeAccounts::refresh(const FakeRequest& request) {
  std::string token;
  try {
    token = nlohmann::json::parse(request.body).at("refreshToken").get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return FakeResponse::error(400, "BAD_REQUEST", "refreshToken is required");
  }
  FakeTokens tokens;
  {
    std::lock_guard lock(lock_);
    // Counted before the token is looked up, so refused refreshes are included.
    ++refresh_calls_;
    auto found = refresh_tokens_.find(token);
    if (found == refresh_tokens_.end()) return refused_session();
    // Rotation: the token just used is dead from now on.
    const std::string user_id = found->second;
    refresh_tokens_.erase(found);
    tokens = issue(user_id);
  }
  // The block above has released lock_ by now, because token_answer takes it again.
  return FakeResponse::json(200, token_answer(tokens));
}

// Signs the user out everywhere: all access and refresh tokens of that user go, not just the one
// in the request. The call is counted even if it is refused.
FakeResponse FakeAccounts::logout(const FakeRequest& request) {
  std::lock_guard lock(lock_);
  ++logout_calls_;
  auto user = user_of(request);
  if (!user) return refused_session();
  // user holds a copy of the id, so the comparison still works after the entry it came from is
  // erased.
  std::erase_if(access_tokens_, [&](const auto& entry) { return entry.second == *user; });
  std::erase_if(refresh_tokens_, [&](const auto& entry) { return entry.second == *user; });
  return FakeResponse::text(204, "");
}

FakeResponse FakeAccounts::register_device(const FakeRequest& request) {
  std::lock_guard lock(lock_);
  auto user = user_of(request);
  if (!user) return refused_session();
  const std::string device_id = request.header("X-PEL-Device-ID").value_or("");
  if (revoked_.contains(device_id)) {
    return FakeResponse::error(403, "DEVICE_REVOKED", "this device was revoked");
  }
  // Counts the user's other devices only, so a device can register again when the limit is
  // reached. With a limit of 2 and devices A and B, B counts 1 and passes, while a new C counts 2
  // and is refused.
  std::size_t active = 0;
  for (const auto& [id, device] : devices_) {
    if (device.user_id == *user && id != device_id) ++active;
  }
  if (active >= device_limit_) {
    return FakeResponse::error(403, "DEVICE_LIMIT_EXCEEDED", "too many devices");
  }
  // Registering again overwrites the earlier record. A body that is not JSON is kept as a
  // discarded value, which list_devices shows as empty texts.
  devices_[device_id] = FakeDevice{*user, nlohmann::json::parse(request.body, nullptr, false)};
  // Keeps the order of first registration without duplicates; the devices_ map is sorted by id and
  // cannot give it.
  if (std::find(device_order_.begin(), device_order_.end(), device_id) == device_order_.end()) {
    device_order_.push_back(device_id);
  }
  return FakeResponse::json(200, {{"id", device_id}});
}

FakeResponse FakeAccounts::list_devices(const FakeRequest& request) {
  std::lock_guard lock(lock_);
  auto user = user_of(request);
  if (!user) return refused_session();
  const std::string asking = request.header("X-PEL-Device-ID").value_or("");
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& id : device_order_) {
    const auto active = devices_.find(id);
    const bool revoked = active == devices_.end();
    // An id in device_order_ that has left devices_ was moved by revoke_device, so at() finds it
    // among the revoked ones.
    const FakeDevice& device = revoked ? revoked_devices_.at(id) : active->second;
    if (device.user_id != *user) continue;
    const auto text = [&](const char* key) {
      return device.registration.is_object() ? device.registration.value(key, "") : "";
    };
    listed.push_back({{"deviceId", id},
                      {"name", text("name")},
                      {"platform", text("platform")},
                      {"appVersion", text("appVersion")},
                      {"lastSeenAt", nullptr},
                      {"lastSyncAt", nullptr},
                      {"revokedAt", revoked ? nlohmann::json(kRevokedAt) : nlohmann::json()},
                      {"current", id == asking}});
  }
  return FakeResponse::json(200, {{"devices", listed}});
}

FakeResponse FakeAccounts::me(const FakeRequest& request) {
  std::lock_guard lock(lock_);
  auto user = user_of(request);
  if (!user) return refused_session();
  // Tokens are issued only to users that sign_in or authorize stored before, and users are not
  // removed, so the lookup succeeds.
  const auto& found = users_.at(*user);
  return FakeResponse::json(200, nlohmann::json::parse(found.to_json().dump()));
}

// The call counts whatever the outcome. A script of kind unauthorized refuses even a valid access
// token.
FakeResponse FakeAccounts::handoff(const FakeRequest& request) {
  std::lock_guard lock(lock_);
  ++handoff_calls_;
  auto user = user_of(request);
  if (!user || handoff_script_.kind == HandoffScript::Kind::unauthorized) return refused_session();
  // The stalled answer's code is neither recorded nor redeemable.
  if (handoff_script_.kind == HandoffScript::Kind::stall) {
    FakeResponse never = FakeResponse::json(200, {{"code", "never-sent-code-0000"}});
    never.delivery.stall = true;
    return never;
  }
  std::string code = handoff_script_.code;
  // The generated code is made unique by the call number and filled to 32 characters: call 3 gives
  // "handoff-3" and 23 times x. Other kinds that reach this point use the scripted text unchanged.
  if (handoff_script_.kind == HandoffScript::Kind::code) {
    code = "handoff-" + std::to_string(handoff_calls_);
    code.resize(32, 'x');
  }
  // This list keeps each code handed out, while unredeemed_codes_ loses a code once it is
  // redeemed.
  handoff_codes_.push_back(code);
  unredeemed_codes_[code] = *user;
  return FakeResponse::json(200, {{"code", code}});
}

// A code works once: the first call removes it and gives its user, and a second call gives
// nothing.
std::optional<std::string> FakeAccounts::redeem_handoff_code(const std::string& code) {
  std::lock_guard lock(lock_);
  auto found = unredeemed_codes_.find(code);
  if (found == unredeemed_codes_.end()) return std::nullopt;
  auto user = found->second;
  unredeemed_codes_.erase(found);
  return user;
}

void FakeAccounts::script_handoff(HandoffScript script) {
  std::lock_guard lock(lock_);
  handoff_script_ = std::move(script);
}

std::size_t FakeAccounts::handoff_calls() const {
  std::lock_guard lock(lock_);
  return handoff_calls_;
}

std::vector<std::string> FakeAccounts::handoff_codes() const {
  std::lock_guard lock(lock_);
  return handoff_codes_;
}

void FakeAccounts::set_authorize_user(const AccountUser& user) {
  std::lock_guard lock(lock_);
  authorize_user_ = user;
}

void FakeAccounts::script_authorize(AuthorizeScript script) {
  std::lock_guard lock(lock_);
  authorize_script_ = std::move(script);
}

std::vector<std::vector<std::pair<std::string, std::string>>> FakeAccounts::authorize_queries()
    const {
  std::lock_guard lock(lock_);
  return authorize_queries_;
}

std::vector<std::string> FakeAccounts::authorize_faults() const {
  std::lock_guard lock(lock_);
  return authorize_faults_;
}

std::size_t FakeAccounts::verified_exchanges() const {
  std::lock_guard lock(lock_);
  return verified_exchanges_;
}

std::size_t FakeAccounts::refused_exchanges() const {
  std::lock_guard lock(lock_);
  return refused_exchanges_;
}

// Stands in for the sign-in page without asking anyone: a correct query is approved at once for
// authorize_user_. A faulty query gets a 400, and its reason is also kept for authorize_faults.
FakeResponse FakeAccounts::authorize(const FakeRequest& request) {
  const auto question = request.target.find('?');
  const std::string query =
      question == std::string::npos ? std::string() : request.target.substr(question + 1);
  auto pairs = form_urldecode(query);
  std::lock_guard lock(lock_);
  // Recorded before the checks, so a test can also look at queries that were refused.
  authorize_queries_.push_back(pairs);
  static const char* const kKeys[] = {
      "redirect_uri",          "device_name", "device_id", "code_challenge",
      "code_challenge_method", "state",       "platform",  "app_version"};
  // The pairs must arrive in exactly this order. kKeys has the same eight names and only decides
  // which empty value is reported first.
  static const char* const kOrder[] = {"redirect_uri", "code_challenge", "code_challenge_method",
                                       "state",        "device_name",    "device_id",
                                       "platform",     "app_version"};
  // A repeated key would collapse in this map, but the count and order checks below refuse such a
  // query before a value is used.
  std::map<std::string, std::string> values(pairs.begin(), pairs.end());
  auto fault = [&](const std::string& text) {
    authorize_faults_.push_back(text);
    return FakeResponse::text(400, text);
  };
  if (pairs.size() != std::size(kOrder)) return fault("expected 8 query pairs");
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].first != kOrder[i]) return fault("pair " + std::to_string(i) + " out of order");
  }
  for (const char* key : kKeys) {
    if (values[key].empty()) return fault(std::string("empty ") + key);
  }
  const std::string& redirect = values["redirect_uri"];
  if (!redirect.starts_with("http://127.0.0.1:") || !redirect.ends_with("/callback")) {
    return fault("redirect_uri " + redirect);
  }
  // A SHA-256 digest has 32 bytes, and 256 bits at 6 bits a character make 43 base64url characters
  // without padding.
  if (values["code_challenge"].size() != 43) return fault("code_challenge length");
  if (values["code_challenge_method"] != "S256") return fault("code_challenge_method");
  if (values["state"].size() != 43) return fault("state length");
  auto id = parse_uuid(values["device_id"]);
  // Printing the parsed id must give back the same text, so other spellings of a valid id are
  // refused.
  if (!id || uuid_text(*id) != values["device_id"]) return fault("device_id not canonical");
  if (values["platform"] != "linux") return fault("platform " + values["platform"]);
  if (values["app_version"] != "0.2.0") return fault("app_version " + values["app_version"]);

  const std::string code = "code-" + std::to_string(next_code_++);
  users_[authorize_user_.id] = authorize_user_;
  // The grant is stored before the script is looked at, so it exists even when the redirect
  // carries an error, another code or a wrong state. It ties the code to the challenge and
  // redirect address that exchange compares.
  grants_[code] = Grant{values["code_challenge"], redirect, authorize_user_.id};
  std::string back = redirect + "?";
  const std::string state = form_urlencode(values["state"]);
  switch (authorize_script_.kind) {
    case AuthorizeScript::Kind::code:
      back += "code=" + code + "&state=" + state;
      break;
    case AuthorizeScript::Kind::error:
      // The scripted error goes in without encoding, so the test decides the exact characters of
      // the query. The scripted code below is treated the same way.
      back += "error=" + authorize_script_.error + "&state=" + state;
      break;
    case AuthorizeScript::Kind::code_text:
      back += "code=" + authorize_script_.code + "&state=" + state;
      break;
    case AuthorizeScript::Kind::wrong_state:
      // The code is a real one here, so only the comparison of the state can make the client
      // refuse it.
      back += "code=" + code + "&state=another-sign-in";
      break;
    case AuthorizeScript::Kind::no_redirect:
      // Leaves with a page instead of a redirect, so the client's callback address is not sent to
      // the browser.
      return FakeResponse::text(200, "<p>Sign in to continue</p>", "text/html");
  }
  FakeResponse response = FakeResponse::text(302, "");
  response.headers.emplace_back("Location", back);
  return response;
}

// Trades a code for a token pair. A request that lacks one of the three texts gets a 400 without
// using up a code or counting as a refused exchange.
FakeResponse FakeAccounts::exchange(const FakeRequest& request) {
  std::string code, verifier, redirect;
  try {
    auto body = nlohmann::json::parse(request.body);
    code = body.at("code").get<std::string>();
    verifier = body.at("codeVerifier").get<std::string>();
    redirect = body.at("redirectUri").get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return FakeResponse::error(400, "BAD_REQUEST",
                               "code, codeVerifier and redirectUri are required");
  }
  FakeTokens tokens;
  {
    std::lock_guard lock(lock_);
    auto found = grants_.find(code);
    // A code serves once, whatever the outcome.
    std::optional<Grant> grant;
    // The grant is copied out and erased before it is checked, so a wrong verifier also uses up
    // the code.
    if (found != grants_.end()) {
      grant = found->second;
      grants_.erase(found);
    }
    // An unknown code, a wrong verifier and a different redirect address get the same answer; only
    // the counter tells a test that the exchange was refused.
    if (!grant || sha256_base64url(verifier) != grant->challenge ||
        redirect != grant->redirect_uri) {
      ++refused_exchanges_;
      return FakeResponse::error(400, "INVALID_GRANT", "the code is not valid");
    }
    ++verified_exchanges_;
    tokens = issue(grant->user_id);
  }
  return FakeResponse::json(200, token_answer(tokens));
}

// Puts both sides into the state after a sign-in without the browser: the fake knows the tokens,
// the account file names server, device and user, and the secret store holds the refresh token.
// sign_in comes first because the session id and the secret are taken from its refresh token.
FakeTokens seed_signed_in_session(FakeAccounts& accounts, const FakeService& service,
                                  const std::filesystem::path& account_path, SecretStore& store,
                                  const std::string& device_id, const AccountUser& user) {
  auto tokens = accounts.sign_in(user);
  AccountFile account;
  account.version = 1;
  account.server = service.base_url();
  account.device_id = device_id;
  account.user = user;
  // Same form as the sessionId in token_answer, so the file matches what the server would have
  // sent.
  account.session_id = "s-" + tokens.refresh_token;
  account_file_write(account_path, account);
  // The key ends in the service's port, so sessions of fakes on different ports do not share an
  // entry.
  store.set("account-refresh:127.0.0.1:" + std::to_string(service.port()), tokens.refresh_token);
  return tokens;
}

}  // namespace pel::test
