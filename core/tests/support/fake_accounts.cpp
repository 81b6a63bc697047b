#include "support/fake_accounts.h"

#include <algorithm>
#include <string_view>

namespace pel::test {

namespace {

std::optional<std::string> bearer_token(const FakeRequest& request) {
  auto header = request.header("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  if (!header || !header->starts_with(prefix)) return std::nullopt;
  return header->substr(prefix.size());
}

FakeResponse refused_session() {
  return FakeResponse::error(401, "UNAUTHORIZED", "the session is not valid");
}

}  // namespace

FakeAccounts::FakeAccounts(FakeService& service) {
  service.route("POST", "/api/auth/refresh", [this](const FakeRequest& r) { return refresh(r); });
  service.route("POST", "/api/auth/logout", [this](const FakeRequest& r) { return logout(r); });
  service.route("POST", "/api/desktop/devices",
                [this](const FakeRequest& r) { return register_device(r); });
  service.route("GET", "/api/desktop/devices",
                [this](const FakeRequest& r) { return list_devices(r); });
  service.route("GET", "/api/auth/me", [this](const FakeRequest& r) { return me(r); });
}

AccountUser FakeAccounts::sample_user() {
  return AccountUser{"u-1", "ada@example.com", "Ada", "ada"};
}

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

nlohmann::json FakeAccounts::token_answer(const FakeTokens& tokens) const {
  nlohmann::json pair = {{"accessToken", tokens.access_token},
                         {"refreshToken", tokens.refresh_token},
                         {"accessExpiresAt", nullptr},
                         {"sessionId", "s-" + tokens.refresh_token}};
  std::lock_guard lock(lock_);
  if (access_expiry_) pair["accessExpiresAt"] = *access_expiry_;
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

void FakeAccounts::expire_access_tokens() {
  std::lock_guard lock(lock_);
  access_tokens_.clear();
}

void FakeAccounts::forget_refresh_tokens() {
  std::lock_guard lock(lock_);
  refresh_tokens_.clear();
}

void FakeAccounts::set_device_limit(std::size_t limit) {
  std::lock_guard lock(lock_);
  device_limit_ = limit;
}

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

std::optional<std::string> FakeAccounts::user_of(const FakeRequest& request) const {
  auto token = bearer_token(request);
  if (!token) return std::nullopt;
  auto found = access_tokens_.find(*token);
  if (found == access_tokens_.end()) return std::nullopt;
  return found->second;
}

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
    ++refresh_calls_;
    auto found = refresh_tokens_.find(token);
    if (found == refresh_tokens_.end()) return refused_session();
    // Rotation: the token just used is dead from now on.
    const std::string user_id = found->second;
    refresh_tokens_.erase(found);
    tokens = issue(user_id);
  }
  return FakeResponse::json(200, token_answer(tokens));
}

FakeResponse FakeAccounts::logout(const FakeRequest& request) {
  std::lock_guard lock(lock_);
  ++logout_calls_;
  auto user = user_of(request);
  if (!user) return refused_session();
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
  std::size_t active = 0;
  for (const auto& [id, device] : devices_) {
    if (device.user_id == *user && id != device_id) ++active;
  }
  if (active >= device_limit_) {
    return FakeResponse::error(403, "DEVICE_LIMIT_EXCEEDED", "too many devices");
  }
  devices_[device_id] = FakeDevice{*user, nlohmann::json::parse(request.body, nullptr, false)};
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
  const auto& found = users_.at(*user);
  return FakeResponse::json(200, nlohmann::json::parse(found.to_json().dump()));
}

FakeTokens seed_signed_in_session(FakeAccounts& accounts, const FakeService& service,
                                  const std::filesystem::path& account_path, SecretStore& store,
                                  const std::string& device_id) {
  auto tokens = accounts.sign_in();
  AccountFile account;
  account.version = 1;
  account.server = service.base_url();
  account.device_id = device_id;
  account.user = FakeAccounts::sample_user();
  account.session_id = "s-" + tokens.refresh_token;
  account_file_write(account_path, account);
  store.set("account-refresh:127.0.0.1:" + std::to_string(service.port()), tokens.refresh_token);
  return tokens;
}

}  // namespace pel::test
