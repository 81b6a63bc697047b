// The fake service's accounts: users, access tokens with a scriptable expiry, rotating refresh
// tokens (a used one is dead), sign-out, and a device registry keyed by the device header with a
// revoked set and a limit; the browser sign-in's authorize page and code exchange. Routes it
// adds: POST /api/auth/refresh, POST /api/auth/logout, POST /api/desktop/devices, GET
// /api/desktop/devices (the user's devices in the order they first registered, revoked ones with
// `revokedAt`, `current` from the device header), GET /api/auth/me (the user of a valid access
// token, else 401), GET /desktop/authorize (checks the request and sends the browser back to its
// redirect URI with a one-time code) and POST /api/auth/desktop/token (the code for a token
// pair, with the PKCE verifier checked) and POST /api/auth/desktop/web-handoff (a one-time sign-in
// code for the web panel, scriptable).
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/account_file.h"
#include "platform/secret_store.h"
#include "support/fake_service.h"

namespace pel::test {

struct FakeTokens {
  std::string access_token;
  std::string refresh_token;
};

struct FakeDevice {
  std::string user_id;
  nlohmann::json registration;  // the body as sent
};

// How the authorize page answers the next browsers.
struct AuthorizeScript {
  enum class Kind {
    code,         // back to the redirect URI with a one-time code and the state
    error,        // back with error={error} and the state
    code_text,    // back with code={code} (the raw query value) and the state
    wrong_state,  // back with a code and another state
    no_redirect   // a page that never sends the browser back
  };
  Kind kind = Kind::code;
  std::string error;
  std::string code;

  static AuthorizeScript of(Kind kind) { return {kind, {}, {}}; }
  static AuthorizeScript refusal(std::string error) { return {Kind::error, std::move(error), {}}; }
  static AuthorizeScript code_value(std::string code) {
    return {Kind::code_text, {}, std::move(code)};
  }
};

// How the web hand-off answers the next requests.
struct HandoffScript {
  enum class Kind {
    code,          // a fresh 32-character code
    code_text,     // {"code": text} as given
    stall,         // no answer until the service stops
    unauthorized,  // 401, whatever the token
  };
  Kind kind = Kind::code;
  std::string code;

  static HandoffScript of(Kind kind) { return {kind, {}}; }
  static HandoffScript code_value(std::string code) { return {Kind::code_text, std::move(code)}; }
};

class FakeAccounts {
 public:
  // Adds the routes to `service`, which must outlive this object's use.
  explicit FakeAccounts(FakeService& service);

  // The user every new session belongs to unless told otherwise.
  static AccountUser sample_user();

  // A new session of `user`: a fresh access and refresh token.
  FakeTokens sign_in(const AccountUser& user = sample_user());
  // The token answer as the refresh endpoint sends it, for a pair made by sign_in.
  nlohmann::json token_answer(const FakeTokens& tokens) const;

  // The expiry given with every new access token (RFC 3339), or none.
  void set_access_expiry(std::optional<std::string> expiry);
  // Whether refresh answers wrap the pair as {"tokenPair": …} (the default) or send it bare.
  void set_wrapped_answers(bool wrapped);
  // Every access token issued so far is refused from now on.
  void expire_access_tokens();
  // Every refresh token is refused from now on (as after a sign-out elsewhere).
  void forget_refresh_tokens();

  // Devices of one account that may be active at once.
  void set_device_limit(std::size_t limit);
  void revoke_device(const std::string& device_id);

  // The user the authorize page signs in (sample_user unless told).
  void set_authorize_user(const AccountUser& user);
  void script_authorize(AuthorizeScript script);
  // The authorize requests' query pairs, decoded, in order; and the failures the page found in
  // them (empty when every request was sound).
  std::vector<std::vector<std::pair<std::string, std::string>>> authorize_queries() const;
  std::vector<std::string> authorize_faults() const;
  // Code exchanges that passed the verifier check, and those refused.
  std::size_t verified_exchanges() const;
  std::size_t refused_exchanges() const;

  void script_handoff(HandoffScript script);
  std::size_t handoff_calls() const;
  // Every code the hand-off gave out, in order.
  std::vector<std::string> handoff_codes() const;
  // The user a hand-off code was given to, once: a code used before, or never given, is none.
  std::optional<std::string> redeem_handoff_code(const std::string& code);

  std::size_t refresh_calls() const;
  std::size_t logout_calls() const;
  std::map<std::string, FakeDevice> devices() const;
  bool knows_refresh_token(const std::string& token) const;
  // The user of a request's valid access token; nothing otherwise. For routes of other fakes.
  std::optional<std::string> signed_in_user(const FakeRequest& request) const;

  // The `revokedAt` text the device list gives devices revoked through revoke_device.
  static constexpr const char* kRevokedAt = "2026-02-03T04:05:06Z";

 private:
  FakeResponse refresh(const FakeRequest& request);
  FakeResponse logout(const FakeRequest& request);
  FakeResponse register_device(const FakeRequest& request);
  FakeResponse list_devices(const FakeRequest& request);
  FakeResponse me(const FakeRequest& request);
  FakeResponse authorize(const FakeRequest& request);
  FakeResponse exchange(const FakeRequest& request);
  FakeResponse handoff(const FakeRequest& request);
  // The signed-in user of an authorised request; nothing when its token is not valid.
  std::optional<std::string> user_of(const FakeRequest& request) const;
  FakeTokens issue(const std::string& user_id);

  mutable std::mutex lock_;
  std::map<std::string, AccountUser> users_;
  std::map<std::string, std::string> access_tokens_;   // token → user id
  std::map<std::string, std::string> refresh_tokens_;  // token → user id
  std::optional<std::string> access_expiry_;
  bool wrapped_ = true;
  std::size_t next_token_ = 1;
  std::size_t refresh_calls_ = 0;
  std::size_t logout_calls_ = 0;
  std::size_t device_limit_ = 5;
  std::set<std::string> revoked_;
  std::map<std::string, FakeDevice> devices_;
  struct Grant {
    std::string challenge;
    std::string redirect_uri;
    std::string user_id;
  };
  AccountUser authorize_user_ = sample_user();
  AuthorizeScript authorize_script_;
  std::map<std::string, Grant> grants_;  // one-time code → what it was given for
  std::size_t next_code_ = 1;
  std::vector<std::vector<std::pair<std::string, std::string>>> authorize_queries_;
  std::vector<std::string> authorize_faults_;
  std::size_t verified_exchanges_ = 0;
  std::size_t refused_exchanges_ = 0;
  std::map<std::string, FakeDevice> revoked_devices_;  // as they were registered
  std::vector<std::string> device_order_;              // ids in the order first registered
  HandoffScript handoff_script_;
  std::size_t handoff_calls_ = 0;
  std::vector<std::string> handoff_codes_;
  std::map<std::string, std::string> unredeemed_codes_;  // hand-off code → user id
};

// A signed-in session as a later start finds it: account.json at `account_path` naming the
// fake's address, `device_id` and the user; the session's refresh token in `store` under the
// entry name for the fake's address. Answers the session's tokens.
FakeTokens seed_signed_in_session(FakeAccounts& accounts, const FakeService& service,
                                  const std::filesystem::path& account_path, SecretStore& store,
                                  const std::string& device_id,
                                  const AccountUser& user = FakeAccounts::sample_user());

}  // namespace pel::test
