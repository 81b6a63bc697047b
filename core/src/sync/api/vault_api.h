// The personal vault's header on the service: its wire form, how an answer of the vault
// endpoint reads (the account may have no vault yet), and the upload, which names the header
// revision it is based on so that two devices cannot overwrite each other's change.
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <variant>

#include "api/api_client.h"
#include "sync/api/wire_fields.h"
#include "sync/crypto/key_hierarchy.h"
#include "util/json_write.h"

namespace pel {

inline constexpr std::string_view kVaultPath = "/api/desktop/sync/vault";

// The header as the service answers it: `vaultId`, `keyVersion` and `kdfParams` (all five of
// its fields) required, the rest defaulted; `createdAt` kept as written.
VaultHeader vault_header_from_json(const JsonValue& value);
KdfParams kdf_params_from_json(const JsonValue& value);
ojson kdf_params_to_json(const KdfParams& params);
// The header as this device stores it: every field in the wire order, `headerRevision` after
// `keyVersion`, empty byte fields as "", `createdAt` null when absent.
ojson vault_header_to_json(const VaultHeader& header);

// The answer of the vault endpoint: {"vault": header}.
struct VaultEnvelope {
  VaultHeader vault;
  static VaultEnvelope from_json(const JsonValue& value);
};

// The body of a header upload: the header's fields without its revision and creation time,
// plus the revision the upload is based on (0 when creating the vault).
struct VaultUpload {
  VaultHeader header;  // header_revision and created_at are not sent
  std::int64_t expected_header_revision = 0;

  // vaultId, expectedHeaderRevision, then the header's fields in their order, byte fields in
  // padded base64.
  ojson to_json() const;
};

using VaultPutOutcome = std::variant<VaultHeader, WriteConflict>;

// The answer to GET of the vault: nothing only for 404 with code "VAULT_NOT_FOUND".
std::optional<VaultHeader> vault_from_response(const ApiResponse& response);
// A failure status as the service's error; otherwise the body read as VaultEnvelope.
VaultHeader vault_envelope_parse(const ApiResponse& response);

// GET of the vault: the header, or nothing when the service has no vault for the account.
asio::awaitable<std::optional<VaultHeader>> fetch_vault_header(ApiClient& api);

// Uploads a new or changed header. 409 with "VAULT_CONFLICT" is the conflict outcome; any
// other failure status is an error.
asio::awaitable<VaultPutOutcome> put_vault(ApiClient& api, VaultUpload upload);

}  // namespace pel
