/*
 * Turns OpenSSL keys into a PrivateKey in SSH wire form and generates new keys to feed into that.
 * private_key_from_evp picks a builder by key type; the builder reads the components out of
 * OpenSSL and writes them twice, as the public blob and as the private fields, each starting with
 * the algorithm name. The field order in both is fixed by the SSH formats and differs between them
 * for RSA. Secret components stay in wiping buffers, and failed OpenSSL calls end in `fail`, which
 * reports OpenSSL's own error text when there is one.
 */
#include "ssh/keys/evp_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>

#include "util/app_error.h"

namespace pel::ssh {

namespace {

// Clears the number before freeing it, since these may be secret parts such as an RSA `d`.
struct BignumFree {
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

// `what` shows up only when OpenSSL has queued no error of its own.
[[noreturn]] void fail(std::string_view what) {
  throw AppError::other("key: " + openssl_error_text(what));
}

SecretBytes bignum_param(EVP_PKEY* key, const char* name) {
  // Must start as null: OpenSSL then allocates the number, and `number` below takes ownership of
  // it.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
    fail(std::string("missing key component ") + name);
  Bignum number(raw);
  // Sized to the shortest big-endian form, without leading zero bytes; a zero gives an empty
  // buffer.
  SecretBytes bytes(Bytes(static_cast<std::size_t>(BN_num_bytes(number.get()))));
  BN_bn2bin(number.get(), bytes.data());
  return bytes;
}

std::string text_param(EVP_PKEY* key, const char* name) {
  // A value that does not fit with its terminator makes the call fail instead of being cut.
  char buffer[80] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, name, buffer, sizeof buffer, &length) != 1) {
    fail(std::string("missing key component ") + name);
  }
  return std::string(buffer, length);
}

Bytes octet_param(EVP_PKEY* key, const char* name) {
  std::size_t length = 0;
  // With no buffer, the first call only reports the size needed. The second fills the bytes and
  // sets the length actually written.
  if (EVP_PKEY_get_octet_string_param(key, name, nullptr, 0, &length) != 1) {
    fail(std::string("missing key component ") + name);
  }
  Bytes bytes(length);
  if (EVP_PKEY_get_octet_string_param(key, name, bytes.data(), bytes.size(), &length) != 1) {
    fail(std::string("missing key component ") + name);
  }
  bytes.resize(length);
  return bytes;
}

PrivateKey from_rsa(EVP_PKEY* key) {
  auto n = bignum_param(key, OSSL_PKEY_PARAM_RSA_N);
  auto e = bignum_param(key, OSSL_PKEY_PARAM_RSA_E);
  auto d = bignum_param(key, OSSL_PKEY_PARAM_RSA_D);
  auto p = bignum_param(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
  auto q = bignum_param(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
  // This is the inverse of q modulo p, so it is valid only with the two factors in this order.
  // Swapping `p` and `q` below would make the key inconsistent.
  auto iqmp = bignum_param(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  PrivateKey out;
  out.algorithm = "ssh-rsa";
  WireWriter blob;
  blob.string(out.algorithm);
  // The public blob has `e` before `n`, while the private fields begin with `n`.
  blob.mpint(e.view());
  blob.mpint(n.view());
  out.public_blob = blob.byte_vector();
  SecretWireWriter fields;
  fields.string(out.algorithm);
  for (const auto* part : {&n, &e, &d, &iqmp, &p, &q}) fields.mpint(part->view());
  out.private_fields = fields.secret();
  return out;
}

PrivateKey from_ec(EVP_PKEY* key) {
  std::string group = text_param(key, OSSL_PKEY_PARAM_GROUP_NAME);
  std::string curve;
  // OpenSSL may report a curve under either name, depending on where the key came from; both lead
  // to the one SSH name.
  if (group == "prime256v1" || group == "P-256") {
    curve = "nistp256";
  } else if (group == "secp384r1" || group == "P-384") {
    curve = "nistp384";
  } else if (group == "secp521r1" || group == "P-521") {
    curve = "nistp521";
  } else {
    throw AppError::other("key: unsupported elliptic curve " + group);
  }
  // Must come before the point is read. An uncompressed point is a 0x04 byte and both coordinates,
  // 65 bytes for P-256; a key loaded with a compressed point would otherwise give the short form.
  EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
  Bytes point = octet_param(key, OSSL_PKEY_PARAM_PUB_KEY);
  auto scalar = bignum_param(key, OSSL_PKEY_PARAM_PRIV_KEY);
  PrivateKey out;
  out.algorithm = "ecdsa-sha2-" + curve;
  WireWriter blob;
  blob.string(out.algorithm);
  blob.string(curve);
  blob.string(point);
  out.public_blob = blob.byte_vector();
  SecretWireWriter fields;
  fields.string(out.algorithm);
  fields.string(curve);
  fields.string(point);
  fields.mpint(scalar.view());
  out.private_fields = fields.secret();
  return out;
}

PrivateKey from_ed25519(EVP_PKEY* key) {
  SecretBytes seed(Bytes(32));
  Bytes public_part(32);
  // The sizes go in as buffer capacity and come back as lengths, hence the checks for 32 after
  // each call.
  std::size_t seed_size = seed.size();
  std::size_t public_size = public_part.size();
  if (EVP_PKEY_get_raw_private_key(key, seed.data(), &seed_size) != 1 || seed_size != 32 ||
      EVP_PKEY_get_raw_public_key(key, public_part.data(), &public_size) != 1 ||
      public_size != 32) {
    fail("cannot read the Ed25519 key");
  }
  PrivateKey out;
  out.algorithm = "ssh-ed25519";
  WireWriter blob;
  blob.string(out.algorithm);
  blob.string(public_part);
  out.public_blob = blob.byte_vector();
  // SSH stores the Ed25519 private value as the seed followed by the public key, 64 bytes in all.
  SecretBytes both(seed.bytes());
  both.bytes().insert(both.bytes().end(), public_part.begin(), public_part.end());
  SecretWireWriter fields;
  fields.string(out.algorithm);
  fields.string(public_part);
  fields.string(both.view());
  out.private_fields = fields.secret();
  return out;
}

PrivateKey from_dsa(EVP_PKEY* key) {
  auto p = bignum_param(key, OSSL_PKEY_PARAM_FFC_P);
  auto q = bignum_param(key, OSSL_PKEY_PARAM_FFC_Q);
  auto g = bignum_param(key, OSSL_PKEY_PARAM_FFC_G);
  auto y = bignum_param(key, OSSL_PKEY_PARAM_PUB_KEY);
  auto x = bignum_param(key, OSSL_PKEY_PARAM_PRIV_KEY);
  PrivateKey out;
  out.algorithm = "ssh-dss";
  WireWriter blob;
  blob.string(out.algorithm);
  for (const auto* part : {&p, &q, &g, &y}) blob.mpint(part->view());
  out.public_blob = blob.byte_vector();
  SecretWireWriter fields;
  fields.string(out.algorithm);
  // The four public numbers are repeated in the order of the blob, with the secret `x` last.
  for (const auto* part : {&p, &q, &g, &y, &x}) fields.mpint(part->view());
  out.private_fields = fields.secret();
  return out;
}

}  // namespace

std::string openssl_error_text(std::string_view fallback) {
  // Takes the earliest queued error, which is usually the cause of those after it. The rest are
  // dropped so that a later failure does not report them.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

PrivateKey private_key_from_evp(EVP_PKEY* key) {
  // The key is only read here; the caller keeps ownership and frees it.
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      return from_rsa(key);
    case EVP_PKEY_EC:
      return from_ec(key);
    case EVP_PKEY_ED25519:
      return from_ed25519(key);
    case EVP_PKEY_DSA:
      return from_dsa(key);
    default:
      throw AppError::other("key: unsupported key type");
  }
}

EvpKey generate_evp_key(SshKeyType type) {
  EVP_PKEY* key = nullptr;
  switch (type) {
    case SshKeyType::ed25519:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
    case SshKeyType::ecdsaP256:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
    case SshKeyType::rsa4096:
      // The size is read as a variadic std::size_t, so a plain int literal would have the wrong
      // type.
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{4096});
      break;
  }
  // Also catches an enum value that no case handles.
  if (key == nullptr) fail("key generation failed");
  return EvpKey(key);
}

}  // namespace pel::ssh
