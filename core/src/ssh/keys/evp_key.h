// Key material through OpenSSL: turning an OpenSSL key into our PrivateKey (for PEM files and
// for new keys) and generating the three key types we offer.
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "ssh/keys/private_key.h"

namespace pel::ssh {

struct EvpKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyFree>;

enum class SshKeyType { ed25519, ecdsaP256, rsa4096 };

// Ed25519, ECDSA on P-256/P-384/P-521, RSA and DSA keys; throws AppError other("key: ...") for
// anything else.
PrivateKey private_key_from_evp(EVP_PKEY* key);

// A fresh key from OpenSSL's secure random generator; RSA has two primes and exponent 65537.
EvpKey generate_evp_key(SshKeyType type);

// The text of OpenSSL's most recent error, or `fallback`.
std::string openssl_error_text(std::string_view fallback);

}  // namespace pel::ssh
