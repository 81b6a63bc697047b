// Standard base64 (with "=" padding unless asked otherwise) and the OpenSSH key fingerprint,
// in one place for every module that writes them. Header-only so the build-time asset packer
// can use it without the core library.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pel {

inline std::string base64_encode(std::string_view bytes, bool padded = true) {
  const int variant =
      padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string base64_encode(std::span<const std::uint8_t> bytes, bool padded = true) {
  return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                       padded);
}

// Appends the padded standard base64 of `bytes` to `out`, growing it once.
inline void base64_append(std::string& out, std::span<const std::uint8_t> bytes) {
  const auto at = out.size();
  const auto length = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(at + length);
  sodium_bin2base64(out.data() + at, length, bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
}

// Standard base64 with padding, the whole text; no white space. Nothing when it is not valid.
inline std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The URL- and file-name-safe alphabet ("-" and "_"), without padding.
inline std::string base64url_encode(std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The SHA-256 digest of `bytes`, base64-encoded.
inline std::string sha256_base64(std::string_view bytes, bool padded = true) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest),
                       padded);
}

// "SHA256:" and the unpadded base64 of a public-key blob's SHA-256, as OpenSSH shows keys.
inline std::string openssh_fingerprint(std::string_view key_blob) {
  return "SHA256:" + sha256_base64(key_blob, false);
}

}  // namespace pel
