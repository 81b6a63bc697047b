// The building blocks of every vault format: authenticated sealing of byte strings, the domain
// labels that bind derived keys and associated data to one use, HKDF, the associated data and
// opening of vault items, and item ids derived from kind and name. Plain functions, no state.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/ids.h"
#include "util/secret_bytes.h"

namespace pel {

using ByteView = std::span<const std::uint8_t>;

inline ByteView text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kHmacSize = 32;
inline constexpr std::size_t kTagSize = 16;
// A sealed blob is the nonce, the ciphertext (as long as the plaintext) and the tag.
inline constexpr std::size_t kSealOverhead = kNonceSize + kTagSize;

// HMAC-SHA256 over the concatenation of `parts`, for any key length.
void hmac_sha256(ByteView key, std::initializer_list<ByteView> parts,
                 std::uint8_t (&out)[kHmacSize]);

// Every derived key and every associated-data string starts with one of these labels.
enum class DomainLabel { item, vaultKey, identity, itemId, recoveryKek, orgWrap, orgKeyPin };

inline constexpr std::array<std::string_view, 7> kDomainLabels = {
    "pel-desktop/item/v1",          // associated data of a vault item
    "pel-desktop/vk/v1",            // associated data of a wrapped vault key
    "pel-desktop/identity/v1",      // associated data of the wrapped identity secret
    "pel-desktop/item-id/v1",       // HKDF info of the item-id key
    "pel-desktop/recovery-kek/v1",  // HKDF info of the recovery key-encryption key
    "pel-desktop/org-wrap/v1",      // HKDF info and associated data of an organisation key wrap
    "pel-desktop/org-key-pin/v1",   // HKDF info of the organisation key pin
};

constexpr std::string_view domain_label(DomainLabel label) {
  return kDomainLabels[static_cast<std::size_t>(label)];
}

// XChaCha20-Poly1305 under a 32-byte key with a fresh random nonce: nonce ‖ ciphertext ‖ tag.
// A key of another size is a caller's fault and throws crypto.
Bytes aead_seal(ByteView key, ByteView aad, ByteView plaintext);
// The plaintext of a sealed blob, or crypto "decryption failed" for any failure (a blob under
// 40 bytes before any decryption).
SecretBytes aead_open(ByteView key, ByteView aad, ByteView blob);

// label ‖ id (16 bytes) ‖ key version (4 bytes big-endian).
Bytes domain_info(DomainLabel label, const Uuid& id, std::uint32_t key_version);

// HKDF-SHA256 (RFC 5869) with one 32-byte output block. An absent salt is 32 zero bytes; a
// present one is used as it is, whatever its length. Callers pass a domain label as `info`.
SecretBytes hkdf_sha256(ByteView ikm, std::optional<ByteView> salt, std::string_view info);

// The associated data of a vault item: the item label's domain info, the item id and the
// revision (8 bytes big-endian). Always 63 bytes.
Bytes item_aad(const Uuid& vault_id, std::uint32_t key_version, const Uuid& item_id,
               std::uint64_t revision);

// Which service paths a vault's items live under: the personal vault, or an organisation's.
struct VaultScope {
  std::optional<Uuid> organization_id;

  static VaultScope personal() { return {}; }
  static VaultScope organization(const Uuid& id) { return {id}; }
  bool is_personal() const { return !organization_id; }
  bool operator==(const VaultScope&) const = default;
};

// The key set of one opened vault.
struct VaultKeys {
  Uuid vault_id{};
  std::uint32_t key_version = 0;
  SecretBytes key;
  SecretBytes item_id_key;
  VaultScope scope;
};

// Opens the ciphertext of an item fetched from the service. The id must be a UUID text, the key
// version that of `keys` and the revision not negative; every failure is crypto.
SecretBytes open_item(const VaultKeys& keys, std::string_view item_id, std::int64_t revision,
                      std::uint32_t key_version, ByteView ciphertext);

// The version-8 UUID an item of this kind and name has in this vault: the first 16 bytes of
// HMAC-SHA256(itemIdKey, kind ":" name) with the version and variant bits set.
Uuid item_id_for(const VaultKeys& keys, std::string_view kind, std::string_view name);

}  // namespace pel
