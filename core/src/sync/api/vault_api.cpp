/*
 * Reads and writes the vault header as JSON and runs the GET and PUT that carry it. An answer
 * passes the status check, is unwrapped from its envelope and becomes a VaultHeader; the two
 * answers a caller must tell apart from errors, no vault yet and a conflict, are picked out before
 * that check. The stored form and the upload form take their common fields from one helper, so
 * both keep the same order.
 */
#include "sync/api/vault_api.h"

#include "api/tokens.h"
#include "util/base64.h"

namespace pel {

KdfParams kdf_params_from_json(const JsonValue& value) {
  value.expect_object();
  return KdfParams{read_member<std::string>(value, "alg"), read_member<std::uint32_t>(value, "v"),
                   read_member<std::uint32_t>(value, "m"), read_member<std::uint32_t>(value, "t"),
                   read_member<std::uint32_t>(value, "p")};
}

VaultHeader vault_header_from_json(const JsonValue& value) {
  value.expect_object();
  VaultHeader header;
  header.vault_id = read_member<std::string>(value, "vaultId");
  header.key_version = read_member<std::uint32_t>(value, "keyVersion");
  // Falls back to 0, the same number an upload gives as its base revision when it creates the
  // vault.
  header.header_revision = read_member_or<std::int64_t>(value, "headerRevision", 0);
  header.kdf_params = kdf_params_from_json(value.required("kdfParams"));
  header.kdf_salt = bytes_member(value, "kdfSalt");
  header.wrapped_vault_key = bytes_member(value, "wrappedVaultKey");
  header.wrapped_vault_key_recovery = bytes_member(value, "wrappedVaultKeyRecovery");
  header.recovery_salt = bytes_member(value, "recoverySalt");
  header.identity_public_key = bytes_member(value, "identityPublicKey");
  header.wrapped_identity_secret = bytes_member(value, "wrappedIdentitySecret");
  header.created_at = read_member_or<std::optional<std::string>>(value, "createdAt", std::nullopt);
  return header;
}

VaultEnvelope VaultEnvelope::from_json(const JsonValue& value) {
  value.expect_object();
  return {vault_header_from_json(value.required("vault"))};
}

ojson kdf_params_to_json(const KdfParams& params) {
  ojson kdf;
  kdf["alg"] = params.alg;
  kdf["v"] = params.v;
  kdf["m"] = params.m;
  kdf["t"] = params.t;
  kdf["p"] = params.p;
  return kdf;
}

namespace {

// The key-version, parameter and byte fields both written forms share, in their order.
void add_header_fields(ojson& out, const VaultHeader& header,
                       std::optional<std::int64_t> header_revision) {
  out["keyVersion"] = header.key_version;
  // An upload passes nullopt here: it names its base as expectedHeaderRevision, so the header's
  // own revision stays out of the body.
  if (header_revision) out["headerRevision"] = *header_revision;
  out["kdfParams"] = kdf_params_to_json(header.kdf_params);
  out["kdfSalt"] = base64_encode(header.kdf_salt);
  out["wrappedVaultKey"] = base64_encode(header.wrapped_vault_key);
  out["wrappedVaultKeyRecovery"] = base64_encode(header.wrapped_vault_key_recovery);
  out["recoverySalt"] = base64_encode(header.recovery_salt);
  out["identityPublicKey"] = base64_encode(header.identity_public_key);
  out["wrappedIdentitySecret"] = base64_encode(header.wrapped_identity_secret);
}

}  // namespace

ojson vault_header_to_json(const VaultHeader& header) {
  ojson out;
  out["vaultId"] = header.vault_id;
  add_header_fields(out, header, header.header_revision);
  // Written as an explicit null when absent, so the stored form has the same members for every
  // header.
  out["createdAt"] = header.created_at ? ojson(*header.created_at) : ojson(nullptr);
  return out;
}

ojson VaultUpload::to_json() const {
  ojson body;
  body["vaultId"] = header.vault_id;
  body["expectedHeaderRevision"] = expected_header_revision;
  add_header_fields(body, header, std::nullopt);
  return body;
}

std::optional<VaultHeader> vault_from_response(const ApiResponse& response) {
  // Status and code must both match. A 404 with another code goes on to the parse below and
  // surfaces as an error, so it is not mistaken for an account without a vault.
  if (response.status == 404 && api_error_code(response) == "VAULT_NOT_FOUND") return std::nullopt;
  return vault_envelope_parse(response);
}

VaultHeader vault_envelope_parse(const ApiResponse& response) {
  return read_service_answer<VaultEnvelope>(api_check_status(response)).vault;
}

asio::awaitable<std::optional<VaultHeader>> fetch_vault_header(ApiClient& api) {
  auto fetch = api_call(api, "GET", std::string(kVaultPath));
  // An asio awaitable can only be moved, so the named call is handed over with std::move.
  const ApiResponse response = co_await std::move(fetch);
  co_return vault_from_response(response);
}

// `upload` is taken by value so that the coroutine owns it; `api` is a reference and must outlive
// the awaited call.
asio::awaitable<VaultPutOutcome> put_vault(ApiClient& api, VaultUpload upload) {
  auto body = upload.to_json();
  auto call = api_call(api, "PUT", std::string(kVaultPath), std::move(body));
  const ApiResponse response = co_await std::move(call);
  // Has to come before the parse, whose status check would turn the 409 into an error instead of
  // an outcome.
  if (response.status == 409 && api_error_code(response) == "VAULT_CONFLICT") {
    co_return WriteConflict{};
  }
  co_return vault_envelope_parse(response);
}

}  // namespace pel
