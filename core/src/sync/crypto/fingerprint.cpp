/*
 * Hashes bytes to hex with SHA-256 and turns a key's digest into a short text that people can
 * compare. A fingerprint runs from sha256_hex through fingerprint_groups, which drops the second
 * half of the digest. Comparison goes the other way: both texts lose their spaces and letter case
 * first, so grouping does not matter.
 */
#include "sync/crypto/fingerprint.h"

#include <sodium.h>

#include "util/text_checks.h"

namespace pel {

std::string sha256_hex(ByteView data) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data.data(), data.size());
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string key_fingerprint(ByteView public_key) {
  return fingerprint_groups(sha256_hex(public_key));
}

// Counted in characters, not bytes, so a text that is not plain hex is never cut inside a
// character.
std::string fingerprint_groups(std::string_view text) {
  std::string out;
  std::size_t offset = 0;
  for (std::size_t count = 0; offset < text.size() && count < 32; ++count) {
    // The space goes in before characters 4, 8 and so on up to 28, so 32 characters get 7 spaces
    // and none trails.
    if (count > 0 && count % 4 == 0) out += ' ';
    auto size = utf8_char_at(text, offset).size;
    out.append(text.substr(offset, size));
    offset += size;
  }
  return out;
}

std::string fingerprint_normalize(std::string_view text) {
  return unicode_lower(remove_white_space(text));
}

bool fingerprint_matches(std::string_view a, std::string_view b) {
  std::string normal = fingerprint_normalize(a);
  // Two blank texts would compare equal, so an empty one is refused first.
  return !normal.empty() && normal == fingerprint_normalize(b);
}

}  // namespace pel
