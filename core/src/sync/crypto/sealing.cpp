/*
 * Seals and opens byte strings, and derives the keys, associated data and item ids that go with
 * them. domain_info builds the common prefix of label, id and key version, and item_aad extends it
 * with the item id and revision; open_item rebuilds that same data before calling aead_open.
 * hkdf_sha256 and item_id_for both rest on hmac_sha256. The byte layouts are part of the stored
 * format: a change in field order or width would stop existing blobs from opening.
 */
#include "sync/crypto/sealing.h"

#include <sodium.h>

#include <stdexcept>

#include "util/app_error.h"

namespace pel {

namespace {

void ensure_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("the cryptography library failed to start");
}

void append_big_endian(Bytes& out, std::uint64_t value, int bytes) {
  // The highest byte goes first: the value 1 in 4 bytes becomes 00 00 00 01. Higher bits that do
  // not fit the width are dropped.
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// An empty span may have no data pointer; libsodium copies from its inputs even when the
// length is 0, so it gets a real (unread) address instead.
const unsigned char* bytes_of(ByteView bytes) {
  static constexpr unsigned char kNothing[1] = {0};
  return bytes.empty() ? kNothing : bytes.data();
}

}  // namespace

static_assert(kHmacSize == crypto_auth_hmacsha256_BYTES);

void hmac_sha256(ByteView key, std::initializer_list<ByteView> parts,
                 std::uint8_t (&out)[kHmacSize]) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, bytes_of(key), key.size());
  // The parts run together with no lengths or separators, so "ab" then "c" gives the same code as
  // "a" then "bc". A caller that needs the boundary must add its own mark, as item_id_for does
  // with a colon.
  for (auto part : parts) crypto_auth_hmacsha256_update(&state, bytes_of(part), part.size());
  crypto_auth_hmacsha256_final(&state, out);
  // The state is derived from the key, so it is wiped once the code is out.
  sodium_memzero(&state, sizeof state);
}

Bytes aead_seal(ByteView key, ByteView aad, ByteView plaintext) {
  ensure_sodium();
  if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) throw AppError::crypto();
  Bytes blob(kNonceSize + plaintext.size() + kTagSize);
  // The nonce must be in place before the encryption, which reads it from the front of this same
  // blob and writes the ciphertext and tag behind it.
  randombytes_buf(blob.data(), kNonceSize);
  unsigned long long sealed_length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + kNonceSize, &sealed_length,
                                             bytes_of(plaintext), plaintext.size(), bytes_of(aad),
                                             aad.size(), nullptr, blob.data(), key.data());
  return blob;
}

SecretBytes aead_open(ByteView key, ByteView aad, ByteView blob) {
  ensure_sodium();
  // The plaintext size below is an unsigned subtraction, which would wrap round to a huge value
  // for a blob shorter than the overhead. A blob of exactly 40 bytes is valid and holds an empty
  // plaintext.
  if (blob.size() < kSealOverhead) throw AppError::crypto();
  if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) throw AppError::crypto();
  SecretBytes plaintext{Bytes(blob.size() - kSealOverhead)};
  unsigned long long opened_length = 0;
  // The plaintext buffer may be empty; libsodium then writes nothing but needs a pointer.
  std::uint8_t none = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.empty() ? &none : plaintext.data(),
                                                 &opened_length, nullptr, blob.data() + kNonceSize,
                                                 blob.size() - kNonceSize, bytes_of(aad),
                                                 aad.size(), blob.data(), key.data()) != 0) {
    throw AppError::crypto();
  }
  return plaintext;
}

Bytes domain_info(DomainLabel label, const Uuid& id, std::uint32_t key_version) {
  auto text = domain_label(label);
  Bytes out(text.begin(), text.end());
  // The extra 24 bytes leave room for the item id (16) and revision (8) that item_aad appends, so
  // it need not reallocate.
  out.reserve(text.size() + id.size() + 4 + 24);
  out.insert(out.end(), id.begin(), id.end());
  append_big_endian(out, key_version, 4);
  return out;
}

SecretBytes hkdf_sha256(ByteView ikm, std::optional<ByteView> salt, std::string_view info) {
  ensure_sodium();
  static constexpr std::uint8_t kZeroSalt[crypto_auth_hmacsha256_BYTES] = {};
  std::uint8_t prk[crypto_auth_hmacsha256_BYTES];
  hmac_sha256(salt ? *salt : ByteView(kZeroSalt), {ikm}, prk);
  static constexpr std::uint8_t kFirstBlock[1] = {0x01};
  SecretBytes out{Bytes(crypto_auth_hmacsha256_BYTES)};
  std::uint8_t block[crypto_auth_hmacsha256_BYTES];
  // This is the first HKDF expand block, HMAC(prk, info ‖ 0x01). One block is already the 32 bytes
  // of a key, so no further rounds follow.
  hmac_sha256(prk, {text_bytes(info), kFirstBlock}, block);
  std::copy(std::begin(block), std::end(block), out.data());
  sodium_memzero(prk, sizeof prk);
  sodium_memzero(block, sizeof block);
  return out;
}

Bytes item_aad(const Uuid& vault_id, std::uint32_t key_version, const Uuid& item_id,
               std::uint64_t revision) {
  Bytes out = domain_info(DomainLabel::item, vault_id, key_version);
  out.insert(out.end(), item_id.begin(), item_id.end());
  append_big_endian(out, revision, 8);
  return out;
}

SecretBytes open_item(const VaultKeys& keys, std::string_view item_id, std::int64_t revision,
                      std::uint32_t key_version, ByteView ciphertext) {
  auto id = parse_uuid(item_id);
  // The sign is checked before the cast below, which would turn -1 into the largest 64-bit
  // revision.
  if (!id || key_version != keys.key_version || revision < 0) throw AppError::crypto();
  auto aad = item_aad(keys.vault_id, keys.key_version, *id, static_cast<std::uint64_t>(revision));
  // The revision and item id are part of the associated data, so an older ciphertext served under
  // a newer revision, or one item's ciphertext under another's id, does not open.
  return aead_open(keys.key.span(), aad, ciphertext);
}

Uuid item_id_for(const VaultKeys& keys, std::string_view kind, std::string_view name) {
  ensure_sodium();
  static constexpr std::uint8_t kColon[1] = {':'};
  std::uint8_t mac[kHmacSize];
  hmac_sha256(keys.item_id_key.span(), {text_bytes(kind), kColon, text_bytes(name)}, mac);
  Uuid id{};
  std::copy(mac, mac + id.size(), id.begin());
  // The top four bits become the version, 8, and the low four stay from the code: 0x3C becomes
  // 0x8C. The line below sets the top two bits to 10 for the variant, so 0xFF becomes 0xBF.
  id[6] = static_cast<std::uint8_t>(0x80 | (id[6] & 0x0F));
  id[8] = static_cast<std::uint8_t>(0x80 | (id[8] & 0x3F));
  return id;
}

}  // namespace pel
