// The OpenSSH private key file ("openssh-key-v1" in PEM armour): reading its clear public half,
// decrypting it (bcrypt KDF with AES), and writing it, encrypted with aes256-ctr or not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ssh/keys/private_key.h"

namespace pel::ssh {

struct OpenSshKeyFile {
  std::string cipher;
  std::string kdf;
  Bytes kdf_options;
  Bytes public_blob;
  Bytes private_section;  // still encrypted when `cipher` is not "none"

  bool encrypted() const { return cipher != "none"; }
};

// The container and its public half; throws AppError other("key: ...") when the text is not one.
OpenSshKeyFile parse_openssh_key_file(std::string_view text);

// The key type of a file that is one OpenSSH key and nothing else: its begin line first (after
// blank lines), lines of canonical Base64 up to its end line, only blank lines after that, a
// container of a known key type that reads whole and, when the key is not encrypted, a private
// section that reads too. Nothing for any other text.
std::optional<std::string> whole_openssh_key_type(std::string_view text);

// Refuses a file whose key derivation costs more than key_cost.h allows.
void refuse_costly_openssh_key(const OpenSshKeyFile& file);

// Decrypts (when needed) and reads the key. A wrong passphrase throws other("key: wrong
// passphrase"); an encrypted file without one throws other("key: the key is encrypted").
PrivateKey open_openssh_key(const OpenSshKeyFile& file, std::optional<std::string_view> passphrase);

inline constexpr unsigned kNewKeyBcryptRounds = 16;
inline constexpr std::size_t kNewKeySaltSize = 16;

// The file text: Base64 lines of 70 characters, each ended by a line feed. With a passphrase
// (non-empty) the key is encrypted with aes256-ctr, its key from bcrypt with a fresh 16-byte
// salt and 16 rounds.
SecretBytes encode_openssh_key(const PrivateKey& key, std::optional<std::string_view> passphrase);

}  // namespace pel::ssh
