// The personal vault's key hierarchy: the password key derivation, the recovery key, the wraps
// of the vault key and the identity secret, the identity key pair, and the unlocking of a vault
// header into the key set the sync engine works with.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sync/crypto/sealing.h"

namespace pel {

// Password key-derivation parameters, as the vault header carries them.
struct KdfParams {
  std::string alg;
  std::uint32_t v = 0;  // Argon2 version number
  std::uint32_t m = 0;  // memory cost in KiB
  std::uint32_t t = 0;  // passes
  std::uint32_t p = 0;  // lanes
  bool operator==(const KdfParams&) const = default;
};

// argon2id, version 19, 64 MiB, 3 passes, 1 lane.
KdfParams default_kdf_params();
Bytes new_salt16();

// The password key-encryption key: Argon2id of the password's UTF-8 bytes with the salt. A salt
// under 8 bytes is crypto; parameters the program does not accept (see the checks) are other
// "unsupported key derivation parameters"; a failure of Argon2 itself is crypto. Synchronous:
// callers on the async runtime use kdf_job.
SecretBytes kdf_derive(std::string_view password, ByteView salt, const KdfParams& params);
// kdf_derive on the blocking pool. The job owns copies of its inputs, so it may outlive the
// awaiting coroutine; the password copy is wiped when it ends.
asio::awaitable<SecretBytes> kdf_job(std::string password, Bytes salt, KdfParams params);

// hkdf_sha256(entropy, salt = recoverySalt, the recovery-kek label).
SecretBytes recovery_kek(ByteView entropy, ByteView recovery_salt);

Bytes wrap_vault_key(ByteView kek, const Uuid& vault_id, std::uint32_t key_version,
                     ByteView vault_key);
// crypto when the wrap does not open or does not hold exactly 32 bytes.
SecretBytes unwrap_vault_key(ByteView kek, const Uuid& vault_id, std::uint32_t key_version,
                             ByteView wrapped);

// An X25519 key pair; the secret is clamped when it is used.
struct IdentityKeys {
  SecretBytes secret;
  Bytes public_key;
};

IdentityKeys new_identity_keys();
// X25519(secret, base point 9). A secret of another size than 32 bytes is crypto.
Bytes x25519_public_key(ByteView secret);
// X25519(secret, peer public key); crypto when the peer's key is not 32 bytes or the shared
// secret is all zeros (a low-order peer key).
SecretBytes x25519_shared_secret(ByteView secret, ByteView peer_public_key);
Bytes wrap_identity_secret(ByteView vault_key, const Uuid& vault_id, std::uint32_t key_version,
                           ByteView secret);

// The personal vault's header as the service holds it. Nothing is checked on reading: short or
// empty fields fail when the keys are opened.
struct VaultHeader {
  std::string vault_id;
  std::uint32_t key_version = 0;
  std::int64_t header_revision = 0;
  KdfParams kdf_params;
  Bytes kdf_salt;
  Bytes wrapped_vault_key;
  Bytes wrapped_vault_key_recovery;
  Bytes recovery_salt;
  Bytes identity_public_key;
  Bytes wrapped_identity_secret;
  std::optional<std::string> created_at;
  bool operator==(const VaultHeader&) const = default;
};

// The personal vault after unlock, for the account it was unlocked for.
struct UnlockedVault {
  std::string user_id;
  VaultKeys keys;
  SecretBytes identity_secret;
  Bytes identity_public;
};

// Tests a vault key against a header: the identity secret must open under it and give the
// header's identity public key. Every failure is crypto, and then `vault_key` is wiped.
UnlockedVault unlock_vault_keys(std::string_view user_id, const VaultHeader& header,
                                SecretBytes& vault_key);

}  // namespace pel
