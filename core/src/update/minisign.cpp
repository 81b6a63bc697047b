/*
 * Verifies an update package from three inputs: the public key, the signature text and a hash
 * built up by PackageHash. The hash must be finished first, since minisign_verify sees only its 64
 * bytes. It then decodes both texts, matches the key ids, checks the signature over the hash, and
 * checks the second signature over the comment. Only after that is the comment's version read, so
 * the version compared is one the key holder signed. A failed step throws through
 * refuse_signature, and a plain return means success.
 */
#include "update/minisign.h"

#include <optional>
#include <vector>

#include "util/app_error.h"
#include "util/base64.h"
#include "util/text_checks.h"

namespace pel {

namespace {

// Both decoded blobs start with two algorithm letters and this id: a key has 2 + 8 + 32 = 42
// bytes, a signature 2 + 8 + 64 = 74.
constexpr std::size_t kKeyIdSize = 8;

[[noreturn]] void refuse_signature(const std::string& reason) {
  throw AppError::update_signature(reason);
}

// The lines of a minisign file, without their line ends ("\r\n" or "\n").
std::vector<std::string> file_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line end adds no empty line, but blank lines in between are kept, so callers can rely
  // on fixed indexes: "a\r\n\r\nb\n" gives "a", "" and "b".
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

struct PublicKey {
  std::string key_id;
  std::string key;  // 32 bytes
};

PublicKey read_public_key(std::string_view text) {
  auto file = base64_decode(text);
  if (!file) refuse_signature("the public key is not valid Base64");
  auto lines = file_lines(*file);
  auto blob = lines.size() >= 2 ? base64_decode(lines[1]) : std::nullopt;
  // The exact size is checked first, so the cuts below yield 8 and 32 bytes.
  if (!blob || blob->size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES ||
      !blob->starts_with("Ed")) {
    refuse_signature("the public key cannot be decoded");
  }
  return {blob->substr(2, kKeyIdSize), blob->substr(2 + kKeyIdSize)};
}

// The pointer is good only while the string lives unchanged, so pass a named string, not a
// temporary.
const unsigned char* bytes_of(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

PackageHash::PackageHash() {
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void PackageHash::update(std::string_view bytes) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size());
}

// Ends the hash state: call it once, after the last update. Its 64 bytes match the length given to
// crypto_generichash_init.
std::array<unsigned char, 64> PackageHash::finish() {
  std::array<unsigned char, 64> hash{};
  crypto_generichash_final(&state_, hash.data(), hash.size());
  return hash;
}

void minisign_verify(std::string_view public_key, std::string_view signature,
                     const std::array<unsigned char, 64>& package_hash, std::string_view version) {
  const PublicKey key = read_public_key(public_key);
  auto file = base64_decode(signature);
  if (!file) refuse_signature("the signature is not valid Base64");
  auto lines = file_lines(*file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) {
    refuse_signature("the signature text cannot be decoded");
  }
  auto blob = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!blob || blob->size() != 2 + kKeyIdSize + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    refuse_signature("the signature text cannot be decoded");
  }
  // Only prehashed signatures: a plain "Ed" one would need the whole package in memory.
  if (!blob->starts_with("ED")) refuse_signature("the signature algorithm is not supported");
  if (blob->substr(2, kKeyIdSize) != key.key_id) {
    refuse_signature("the signature was made with another key");
  }
  const std::string raw = blob->substr(2 + kKeyIdSize);
  if (crypto_sign_verify_detached(bytes_of(raw), package_hash.data(), package_hash.size(),
                                  bytes_of(key.key)) != 0) {
    refuse_signature("the package does not match its signature");
  }
  const std::string comment = lines[2].substr(kTrusted.size());
  // The second signature covers the 64 raw signature bytes followed by the comment without its
  // "trusted comment: " prefix; this ties the comment to this one signature.
  const std::string signed_text = raw + comment;
  if (crypto_sign_verify_detached(bytes_of(*global), bytes_of(signed_text), signed_text.size(),
                                  bytes_of(key.key)) != 0) {
    refuse_signature("the trusted comment does not match its signature");
  }
  bool named = false;
  for (auto word : split_white_space(comment)) {
    if (!word.starts_with("version:")) continue;
    named = true;
    // The text after the 8 characters of "version:" must equal the expected version exactly, so
    // "version:1.2.0" does not match "v1.2.0". With several such words, one that differs is enough
    // to refuse.
    if (word.substr(8) != version) {
      refuse_signature("the signature was made for version " + std::string(word.substr(8)) +
                       ", not " + std::string(version));
    }
  }
  if (!named) refuse_signature("the signature names no version");
}

}  // namespace pel
