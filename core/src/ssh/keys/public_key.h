// SSH public keys: the key blob, its algorithm facts (family, size), the SHA-256 fingerprint,
// the one-line OpenSSH text, and the readers for ".pub" files and key lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/keys/key_bytes.h"

namespace pel::ssh {

struct PublicKey {
  std::string algorithm;  // the blob's key type name
  Bytes blob;
  std::string comment;  // may be empty
};

struct PublicKeyFacts {
  std::string kind;
  std::string algorithm;
  std::optional<std::uint32_t> bits;
};

inline constexpr std::string_view kSkEcdsaP256 = "sk-ecdsa-sha2-nistp256@openssh.com";
inline constexpr std::string_view kSkEd25519 = "sk-ssh-ed25519@openssh.com";

// Checks a key blob's structure for the key types we know and gives its key type name;
// a blob of another type only needs its leading type name. Nothing when the blob is invalid.
std::optional<std::string> parse_public_key_blob(const Bytes& blob);

PublicKeyFacts public_key_facts(const PublicKey& key);

// "SHA256:" and the unpadded Base64 of the blob's SHA-256 digest.
std::string sha256_fingerprint(const Bytes& blob);

// "{algorithm} {base64}" plus " {comment}" when the comment is not empty.
std::string public_key_line(const PublicKey& key);

// One of the key types parse_public_key_blob reads whole (a certificate type is none of them).
bool is_known_key_type(std::string_view algorithm);

// A public key file's text in the one form a key file may take in ~/.ssh, where ssh's config
// reader may meet it: one line "{type} {base64}" or "{type} {base64} {comment}", single spaces,
// a type we know (so the line's first word is no config keyword) agreeing with the blob, the
// canonical Base64 and a comment without control characters. Nothing for any other text.
std::optional<PublicKey> whole_public_key_line(std::string_view text);

// Reads "algorithm base64 [comment]" (leading and trailing white space ignored, only the first
// line). The type name must agree with the blob's. Nothing when the line is not a key.
std::optional<PublicKey> parse_public_key_line(std::string_view line);

// Key files, private and public, are small. They are read only when they are regular files
// (opened without blocking: a FIFO never hangs the reader) and never past 64 KiB.
inline constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;
// The file's bytes. Throws io errors naming the path (a missing file, one that is not a regular
// file) and other "{}: larger than 64 KiB".
std::string read_key_file(const std::filesystem::path& path);

// The key beside an identity file: "{path}.pub", its second word when it has two or more, else
// its first, as a key blob. The comment is not kept.
std::optional<PublicKey> load_public_key_file(const std::filesystem::path& identity_file);

// True when the blob's leading type name is a certificate type ("...-cert-v01@openssh.com").
bool is_certificate_key(const Bytes& blob);

// Two public keys are the same key when type and key material agree; comments never count.
inline bool same_public_key(const PublicKey& a, const PublicKey& b) {
  return a.blob == b.blob;
}

// The text up to its first invalid UTF-8 sequence.
std::string utf8_prefix(std::string_view text);
bool is_utf8(std::string_view text);

}  // namespace pel::ssh
