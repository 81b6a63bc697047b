// PuTTY private key files, versions 2 and 3: the text layout, the key derivation (SHA-1 for
// version 2, Argon2 for version 3), AES-256-CBC decryption and the integrity MAC.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ssh/keys/private_key.h"

namespace pel::ssh {

// True when the header names an encryption other than "none".
bool putty_is_encrypted(std::string_view text);

// The key type of a text that is one PuTTY key file as PuTTY writes it (its fixed header lines in
// their order, each value in its form, Base64 lines, nothing but blank lines after its MAC
// line): its public key decodes as the known type its first line names, and a clear key passes
// its MAC. Nothing for any other text.
std::optional<std::string> whole_putty_key_type(std::string_view text);

// Refuses a file whose key derivation costs more than key_cost.h allows (and a malformed one).
void refuse_costly_putty_key(std::string_view text);

// Throws AppError other("key: ...") for a malformed or unsupported file, a MAC mismatch
// ("wrong passphrase" when encrypted) or a missing passphrase.
PrivateKey read_putty_key(std::string_view text, std::optional<std::string_view> passphrase);

}  // namespace pel::ssh
