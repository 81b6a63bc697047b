/*
 * Makes random bytes, Z85 text and UUIDs, and reads UUID text back into bytes. Both UUID
 * generators fill 16 bytes, at random or from a SHA-1 digest, let `with_version` stamp them and
 * print them through `uuid_text`. Parsing first reduces the accepted forms to 32 characters, and
 * only `parse_uuid` then checks that these are hex digits.
 */
#include "util/ids.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace pel {

namespace {
// A character's position is its digit value, 0 to 84, so the order must not change.
constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 32 hex digits of a UUID text without its braces, URN prefix or hyphens.
std::optional<std::string_view> uuid_digits_text(std::string_view text, std::string& scratch) {
  // 38 is the 36-character hyphenated form plus two braces, so braces around 32 bare digits are
  // refused.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") {
    text.remove_prefix(9);
  }
  // This view points into the caller's text, the one at the end into `scratch`; both must outlive
  // the result.
  if (text.size() == 32) return text;
  if (text.size() != 36) return std::nullopt;
  scratch.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place) {
      if (text[i] != '-') return std::nullopt;
    } else {
      scratch += text[i];
    }
  }
  return std::string_view(scratch);
}

// Sets the version nibble and the RFC 4122 variant bits.
Uuid with_version(Uuid bytes, std::uint8_t version) {
  // The high nibble gives way to the version: 0xAB with version 4 becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | (version << 4));
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}
}  // namespace

void secure_random_bytes(std::span<std::uint8_t> out) {
  // Repeated calls are fine: libsodium answers 1 when it is already set up, and only a negative
  // result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("the secure random generator is unavailable");
  randombytes_buf(out.data(), out.size());
}

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) throw std::invalid_argument("z85: length must be a multiple of 4");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char digits[5];
    // The remainders come lowest digit first, so the group is filled from its end. Bytes 00 00 00
    // 56 make 86, written "00011". Five digits are enough because 85^5 exceeds 2^32.
    for (int d = 4; d >= 0; --d) {
      digits[d] = kZ85Alphabet[value % 85];
      value /= 85;
    }
    out.append(digits, 5);
  }
  return out;
}

std::string new_ipc_key() {
  std::array<std::uint8_t, 16> bytes{};
  secure_random_bytes(bytes);
  return z85_encode(bytes);
}

std::string new_uuid_v4() {
  Uuid bytes{};
  secure_random_bytes(bytes);
  return uuid_text(with_version(bytes, 4));
}

std::string uuid_v5(std::string_view namespace_uuid, std::string_view name) {
  // `parse_uuid` takes other forms too; the length check leaves only the hyphenated one.
  auto namespace_bytes = namespace_uuid.size() == 36 ? parse_uuid(namespace_uuid) : std::nullopt;
  if (!namespace_bytes) throw std::invalid_argument("uuid_v5: namespace UUID");
  // The namespace is hashed as its 16 raw bytes, not as text.
  std::string input(namespace_bytes->begin(), namespace_bytes->end());
  input.append(name);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("uuid_v5: SHA-1 is unavailable");
  }
  Uuid bytes{};
  // SHA-1 gives 20 bytes; the last four are dropped.
  std::copy_n(digest, bytes.size(), bytes.begin());
  return uuid_text(with_version(bytes, 5));
}

bool is_uuid_text(std::string_view text) {
  return parse_uuid(text).has_value();
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  std::string scratch;
  auto digits = uuid_digits_text(text, scratch);
  if (!digits) return std::nullopt;
  Uuid out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    int high = hex_value((*digits)[2 * i]);
    int low = hex_value((*digits)[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

std::string uuid_text(const Uuid& id) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Byte indexes, two digits each: hyphens follow digits 8, 12, 16 and 20.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[id[i] >> 4];
    out += hex[id[i] & 0x0F];
  }
  return out;
}

}  // namespace pel
