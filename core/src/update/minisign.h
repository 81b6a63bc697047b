// Checks minisign signatures of update packages: prehashed Ed25519 ("ED", BLAKE2b-512 of the
// file), the key id of the signature against the key's, the global signature over the
// signature and its trusted comment, and the release version the trusted comment names.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pel {

// BLAKE2b-512 of a package, fed as its bytes arrive.
class PackageHash {
 public:
  PackageHash();
  void update(std::string_view bytes);
  std::array<unsigned char, 64> finish();

 private:
  crypto_generichash_state state_;
};

// Throws updateSignature with the reason when the signature does not hold. `public_key` is the
// Base64 text of a minisign public key file, `signature` the Base64 text of a .minisig file;
// the trusted comment must hold "version:{version}".
void minisign_verify(std::string_view public_key, std::string_view signature,
                     const std::array<unsigned char, 64>& package_hash, std::string_view version);

}  // namespace pel
