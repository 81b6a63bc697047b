// The digest and fingerprint texts people compare: a SHA-256 in hex, a public key's fingerprint
// in eight groups of four digits, and the lenient comparison of a typed fingerprint.
#pragma once

#include <string>
#include <string_view>

#include "sync/crypto/sealing.h"

namespace pel {

// 64 lower-case hex digits.
std::string sha256_hex(ByteView data);
// The first 32 hex digits of the key's SHA-256, grouped: "xxxx xxxx … xxxx" (39 characters).
std::string key_fingerprint(ByteView public_key);
// The first 32 characters cut into groups of 4 from the start, joined by single spaces.
std::string fingerprint_groups(std::string_view text);
// Without White_Space characters, fully lower-cased.
std::string fingerprint_normalize(std::string_view text);
// Equal after normalising, and not empty.
bool fingerprint_matches(std::string_view a, std::string_view b);

}  // namespace pel
