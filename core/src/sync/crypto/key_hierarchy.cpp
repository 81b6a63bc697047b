/*
 * Derives, wraps and opens the keys of a personal vault. A password goes through Argon2id, or
 * recovery entropy through HKDF, to a key-encryption key; that key opens the vault key, and the
 * vault key in turn opens the identity secret. The wraps carry the vault id and key version as
 * associated data, so the same values must be given to wrap and to unwrap. unlock_vault_keys joins
 * the last steps: it proves a vault key against the header and then builds the key set from it.
 */
#include "sync/crypto/key_hierarchy.h"

#include <argon2.h>
#include <sodium.h>

#include "util/app_error.h"
#include "util/runtime.h"

namespace pel {

namespace {

constexpr std::size_t kMinSalt = 8;
// Upper limits on what a set of parameters may ask of this machine: 1048576 KiB is 1 GiB of
// memory. kdf_derive checks them before Argon2 allocates anything.
constexpr std::uint32_t kMaxMemoryKib = 1048576;
constexpr std::uint32_t kMaxPasses = 16;
constexpr std::uint32_t kMaxLanes = 8;

AppError unsupported_kdf() {
  return AppError::other("unsupported key derivation parameters");
}

}  // namespace

KdfParams default_kdf_params() {
  return {"argon2id", ARGON2_VERSION_13, 65536, 3, 1};
}

Bytes new_salt16() {
  Bytes salt(16);
  secure_random_bytes(salt);
  return salt;
}

SecretBytes kdf_derive(std::string_view password, ByteView salt, const KdfParams& params) {
  if (salt.size() < kMinSalt) throw AppError::crypto();
  // The hash call below takes no version and is fixed to Argon2id, so another algorithm or version
  // has to be refused here; it would otherwise be derived as if it were this one.
  if (params.alg != "argon2id" || params.v != ARGON2_VERSION_13 || params.m > kMaxMemoryKib ||
      params.t < 1 || params.t > kMaxPasses || params.p < 1 || params.p > kMaxLanes) {
    throw unsupported_kdf();
  }
  // Argon2 needs at least 8 KiB for each lane, so 4 lanes need m of 32 or more. The lane count is
  // already limited to 8 here, so the product cannot overflow.
  if (params.m < 8 || params.m < 8 * params.p) throw unsupported_kdf();
  SecretBytes out{Bytes(kKeySize)};
  if (argon2id_hash_raw(params.t, params.m, params.p, password.data(), password.size(), salt.data(),
                        salt.size(), out.data(), out.size()) != ARGON2_OK) {
    throw AppError::crypto();  // `out` is wiped on the way out
  }
  return out;
}

asio::awaitable<SecretBytes> kdf_job(std::string password, Bytes salt, KdfParams params) {
  // Moving a short std::string copies its characters, so the job carries the password in a
  // buffer that moves by pointer, and this frame's copy is wiped at once.
  SecretBytes secret(text_bytes(password).data(), password.size());
  wipe_text(password);
  auto job = [secret = std::move(secret), salt = std::move(salt), params = std::move(params)] {
    return kdf_derive(secret.view(), salt, params);
  };
  co_return co_await run_blocking(std::move(job));
}

SecretBytes recovery_kek(ByteView entropy, ByteView recovery_salt) {
  return hkdf_sha256(entropy, recovery_salt, domain_label(DomainLabel::recoveryKek));
}

// The label, vault id and key version are authenticated but not stored in the blob. A wrap moved
// to another vault or key version therefore fails to open, even under the right key.
Bytes wrap_vault_key(ByteView kek, const Uuid& vault_id, std::uint32_t key_version,
                     ByteView vault_key) {
  return aead_seal(kek, domain_info(DomainLabel::vaultKey, vault_id, key_version), vault_key);
}

SecretBytes unwrap_vault_key(ByteView kek, const Uuid& vault_id, std::uint32_t key_version,
                             ByteView wrapped) {
  auto key = aead_open(kek, domain_info(DomainLabel::vaultKey, vault_id, key_version), wrapped);
  // A blob can open correctly and still hold something of another length, so the size is checked
  // apart from the tag.
  if (key.size() != kKeySize) throw AppError::crypto();
  return key;
}

Bytes x25519_public_key(ByteView secret) {
  if (secret.size() != crypto_scalarmult_SCALARBYTES) throw AppError::crypto();
  if (sodium_init() < 0) throw AppError::crypto();
  Bytes out(crypto_scalarmult_BYTES);
  if (crypto_scalarmult_base(out.data(), secret.data()) != 0) throw AppError::crypto();
  return out;
}

// Returns the raw X25519 output, without passing it through hkdf_sha256.
SecretBytes x25519_shared_secret(ByteView secret, ByteView peer_public_key) {
  if (secret.size() != crypto_scalarmult_SCALARBYTES ||
      peer_public_key.size() != crypto_scalarmult_BYTES || sodium_init() < 0) {
    throw AppError::crypto();
  }
  SecretBytes out{Bytes(crypto_scalarmult_BYTES)};
  // libsodium refuses an all-zero result itself.
  if (crypto_scalarmult(out.data(), secret.data(), peer_public_key.data()) != 0)
    throw AppError::crypto();
  return out;
}

IdentityKeys new_identity_keys() {
  IdentityKeys keys;
  keys.secret = SecretBytes(Bytes(crypto_scalarmult_SCALARBYTES));
  // Any 32 random bytes will do as a secret, because X25519 clamps the scalar itself. The public
  // key must be computed after this fill.
  secure_random_bytes(keys.secret.bytes());
  keys.public_key = x25519_public_key(keys.secret.span());
  return keys;
}

Bytes wrap_identity_secret(ByteView vault_key, const Uuid& vault_id, std::uint32_t key_version,
                           ByteView secret) {
  return aead_seal(vault_key, domain_info(DomainLabel::identity, vault_id, key_version), secret);
}

UnlockedVault unlock_vault_keys(std::string_view user_id, const VaultHeader& header,
                                SecretBytes& vault_key) {
  try {
    auto vault_id = parse_uuid(header.vault_id);
    if (!vault_id) throw AppError::crypto();
    // A wrong vault key shows up here as a failed tag, and so does a header whose id or key
    // version differs from the one used for wrapping.
    auto secret = aead_open(vault_key.span(),
                            domain_info(DomainLabel::identity, *vault_id, header.key_version),
                            header.wrapped_identity_secret);
    if (secret.size() != crypto_scalarmult_SCALARBYTES) throw AppError::crypto();
    Bytes public_key = x25519_public_key(secret.span());
    // The public key is recomputed from the opened secret, not taken from the header, so a header
    // that pairs the secret with a different public key is refused.
    if (header.identity_public_key != public_key) throw AppError::crypto();
    UnlockedVault vault;
    vault.user_id = std::string(user_id);
    vault.keys.vault_id = *vault_id;
    vault.keys.key_version = header.key_version;
    // The item-id key is derived again from the vault key at each unlock and is not a header
    // field. Changing its label or salt would change the ids that item_id_for gives to existing
    // items.
    vault.keys.item_id_key =
        hkdf_sha256(vault_key.span(), std::nullopt, domain_label(DomainLabel::itemId));
    vault.keys.key = vault_key;
    vault.keys.scope = VaultScope::personal();
    vault.identity_secret = std::move(secret);
    vault.identity_public = std::move(public_key);
    return vault;
  } catch (const AppError&) {
    // An AppError from any step leaves as the same crypto error, so the caller cannot tell which
    // step failed. Other exceptions pass on unchanged, but the vault key is wiped in both cases.
    vault_key.wipe();
    throw AppError::crypto();
  } catch (...) {
    vault_key.wipe();
    throw;
  }
}

}  // namespace pel
