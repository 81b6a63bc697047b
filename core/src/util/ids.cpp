#include "util/ids.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace pel {

namespace {
constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hyphenated(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

// Sets the version nibble and the RFC 4122 variant bits, then writes the hyphenated text.
std::string uuid_text(std::array<std::uint8_t, 16> bytes, std::uint8_t version) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | (version << 4));
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 0x0F];
  }
  return out;
}

std::uint8_t hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return static_cast<std::uint8_t>(c - 'A' + 10);
}

void random_bytes(std::span<std::uint8_t> out) {
  if (sodium_init() < 0) throw std::runtime_error("the secure random generator is unavailable");
  randombytes_buf(out.data(), out.size());
}
}  // namespace

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) throw std::invalid_argument("z85: length must be a multiple of 4");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char digits[5];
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
  random_bytes(bytes);
  return z85_encode(bytes);
}

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  random_bytes(bytes);
  return uuid_text(bytes, 4);
}

std::string uuid_v5(std::string_view namespace_uuid, std::string_view name) {
  if (!is_hyphenated(namespace_uuid)) throw std::invalid_argument("uuid_v5: namespace UUID");
  std::string input;
  for (std::size_t i = 0; i < namespace_uuid.size(); i += 2) {
    if (namespace_uuid[i] == '-') ++i;
    input +=
        static_cast<char>((hex_value(namespace_uuid[i]) << 4) | hex_value(namespace_uuid[i + 1]));
  }
  input.append(name);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("uuid_v5: SHA-1 is unavailable");
  }
  std::array<std::uint8_t, 16> bytes{};
  std::copy_n(digest, bytes.size(), bytes.begin());
  return uuid_text(bytes, 5);
}

bool is_uuid_text(std::string_view text) {
  if (text.size() == 32) {
    for (char c : text) {
      if (!is_hex(c)) return false;
    }
    return true;
  }
  if (text.size() == 36) return is_hyphenated(text);
  if (text.size() == 38)
    return text.front() == '{' && text.back() == '}' && is_hyphenated(text.substr(1, 36));
  if (text.size() == 45) return text.substr(0, 9) == "urn:uuid:" && is_hyphenated(text.substr(9));
  return false;
}

}  // namespace pel
