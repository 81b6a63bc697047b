/*
 * Converts between 32 bytes of entropy and a phrase of 24 words. Encoding appends a checksum byte
 * and reads the 264 bits as 11-bit list indexes; decoding packs the indexes back into bits, splits
 * off the checksum and compares it with a fresh hash. Both directions count bits from the top of
 * each byte through bit_at and set_bit, so these two must keep the same order.
 */
#include "sync/crypto/recovery_phrase.h"

#include <sodium.h>

#include <algorithm>

#include "sync/crypto/bip39_english.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel {

namespace {

constexpr std::size_t kEntropySize = 32;
constexpr std::size_t kBitsPerWord = 11;

int bit_at(ByteView bytes, std::size_t index) {
  // Bit 0 is the top bit of byte 0. Bit 11 is in byte 1 with a shift of 4, which is the 0x10 that
  // set_bit sets for the same index.
  return (bytes[index / 8] >> (7 - index % 8)) & 1;
}

void set_bit(Bytes& bytes, std::size_t index) {
  bytes[index / 8] = static_cast<std::uint8_t>(bytes[index / 8] | (0x80 >> (index % 8)));
}

// The list index of a lower-case word, or -1.
int word_index(std::string_view word) {
  // The binary search relies on the list being in ascending byte order; an entry out of place
  // could be missed.
  auto found = std::lower_bound(kBip39English.begin(), kBip39English.end(), word);
  if (found == kBip39English.end() || *found != word) return -1;
  return static_cast<int>(found - kBip39English.begin());
}

}  // namespace

SecretBytes recovery_phrase_for(ByteView entropy) {
  if (entropy.size() != kEntropySize) throw AppError::crypto();
  // entropy ‖ the first byte of its SHA-256: 264 bits, 24 words of 11 bits.
  SecretBytes bits{Bytes(kEntropySize + 1)};
  std::copy(entropy.begin(), entropy.end(), bits.data());
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, entropy.data(), entropy.size());
  bits.data()[kEntropySize] = digest[0];
  sodium_memzero(digest, sizeof digest);

  const std::size_t words = bits.size() * 8 / kBitsPerWord;
  SecretBytes phrase(Bytes{});
  // 24 words of 8 letters with 23 spaces are 215 bytes, within the 216 reserved, so the buffer
  // does not move while the phrase grows.
  phrase.bytes().reserve(words * 9);  // the longest word has 8 letters
  for (std::size_t word = 0; word < words; ++word) {
    std::size_t index = 0;
    for (std::size_t bit = 0; bit < kBitsPerWord; ++bit)
      index = index << 1 | static_cast<std::size_t>(bit_at(bits.span(), word * kBitsPerWord + bit));
    if (word > 0) phrase.bytes().push_back(' ');
    auto text = kBip39English[index];
    phrase.bytes().insert(phrase.bytes().end(), text.begin(), text.end());
  }
  return phrase;
}

RecoveryPhrase new_recovery_phrase() {
  SecretBytes entropy{Bytes(kEntropySize)};
  secure_random_bytes(entropy.bytes());
  auto phrase = recovery_phrase_for(entropy.span());
  return {std::move(phrase), std::move(entropy)};
}

SecretBytes recovery_phrase_entropy(std::string_view typed) {
  auto words = split_white_space(typed);
  if (words.size() < 12 || words.size() > 24 || words.size() % 3 != 0)
    throw AppError::wrong_password();
  // ENT + ENT/32 bits: the entropy, then its checksum.
  const std::size_t total_bits = words.size() * kBitsPerWord;
  // Three words carry 33 bits, 32 of entropy and 1 of checksum. So 24 words give 264 bits, 8 of
  // them checksum, and 12 words give 132 bits, 4 of them checksum. The entropy is therefore a
  // whole number of bytes for each accepted word count.
  const std::size_t checksum_bits = total_bits / 33;
  const std::size_t entropy_bits = total_bits - checksum_bits;
  SecretBytes bits{Bytes((total_bits + 7) / 8)};
  for (std::size_t word = 0; word < words.size(); ++word) {
    std::string lowered = unicode_lower(words[word]);
    int index = word_index(lowered);
    wipe_text(lowered);
    if (index < 0) throw AppError::wrong_password();
    for (std::size_t bit = 0; bit < kBitsPerWord; ++bit) {
      if ((index >> (kBitsPerWord - 1 - bit)) & 1) set_bit(bits.bytes(), word * kBitsPerWord + bit);
    }
  }
  SecretBytes entropy(Bytes(bits.data(), bits.data() + entropy_bits / 8));
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, entropy.data(), entropy.size());
  bool checksum_ok = true;
  for (std::size_t bit = 0; bit < checksum_bits; ++bit) {
    if (bit_at(digest, bit) != bit_at(bits.span(), entropy_bits + bit)) checksum_ok = false;
  }
  sodium_memzero(digest, sizeof digest);
  // A valid 12-word phrase passes the checksum but yields 16 bytes, so the size check is what
  // refuses it.
  if (!checksum_ok || entropy.size() != kEntropySize) throw AppError::wrong_password();
  return entropy;
}

}  // namespace pel
