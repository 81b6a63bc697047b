// PEM private key files (PKCS#1 RSA with or without its legacy encryption header, PKCS#8 plain
// or encrypted, SEC1 EC), decoded through OpenSSL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ssh/keys/private_key.h"

namespace pel::ssh {

// True when the block needs a passphrase: the PKCS#8 encrypted label or a legacy
// "Proc-Type: 4,ENCRYPTED" header.
bool pem_is_encrypted(std::string_view text);

// For a text that is one PEM private key block in its canonical form and nothing but blank
// lines around it, the key type of its public half as far as the block tells without a
// passphrase: the type itself for a clear key, "ssh-rsa" or "ecdsa-sha2-" (a prefix) for a
// legacy encrypted RSA or EC key, "" for an encrypted PKCS#8 key. The canonical form is the
// armour lines, canonical Base64 lines between them and, for a legacy encrypted key only,
// exactly "Proc-Type: 4,ENCRYPTED", "DEK-Info: {cipher},{IV}" (a cipher OpenSSL knows, an IV
// of its length in hex) and an empty line. A clear key must decode; an encrypted one must have
// a container that reads whole. Nothing for any other text.
std::optional<std::string> whole_pem_key_type(std::string_view text);

// Refuses an encrypted PKCS#8 block whose PBKDF2 count passes what key_cost.h allows.
void refuse_costly_pem_key(std::string_view text);

// Throws AppError other("key: ...") for another label, corrupt content or a wrong passphrase.
PrivateKey read_pem_key(std::string_view text, std::optional<std::string_view> passphrase);

}  // namespace pel::ssh
