/*
 * Derives key bytes from a passphrase by running the Blowfish key schedule many times over hashed
 * input. bcrypt_pbkdf hashes the passphrase once and the salt with a block counter, passes both to
 * bcrypt_hash, XORs the results of the rounds and scatters each block over the key. bcrypt_hash
 * starts from a fresh BlowfishState each time and must mix in salt and passphrase before it
 * encrypts. The order of steps, the byte orders and the constants are part of the key file format:
 * a change to one yields another key, and existing files no longer open.
 */
#include "ssh/keys/bcrypt_pbkdf.h"

#include <openssl/sha.h>
#include <sodium.h>

#include <stdexcept>

#include "ssh/keys/blowfish_tables.h"

namespace pel::ssh {

namespace {

// Takes the next four bytes of `data`, wrapping around at its end, as a big-endian word.
std::uint32_t stream_to_word(std::string_view data, std::size_t& position) {
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    // Wrapping is tested before each byte, so a word may run across the end: "abcde" gives "abcd",
    // then "eabc". `data` must not be empty, because index 0 is read right after a wrap.
    if (position >= data.size()) position = 0;
    word = (word << 8) | std::uint8_t(data[position++]);
  }
  return word;
}

// Exactly 32 characters, which fill the eight words of the hash without wrapping.
constexpr std::string_view kMagic = "OxychromaticBlowfishSwatDynamite";
constexpr std::size_t kHashSize = 32;

// One bcrypt hash of a SHA-512'd passphrase and salt.
std::array<std::uint8_t, kHashSize> bcrypt_hash(std::string_view sha_pass,
                                                std::string_view sha_salt) {
  BlowfishState state;
  state.expand(sha_salt, sha_pass);
  // The cost of the derivation lies here: with the call above, one hash runs the full schedule 129
  // times.
  for (int i = 0; i < 64; ++i) {
    state.expand0(sha_salt);
    state.expand0(sha_pass);
  }
  std::array<std::uint32_t, kHashSize / 4> words{};
  std::size_t position = 0;
  for (auto& word : words) word = stream_to_word(kMagic, position);
  // The eight words are four separate 64-bit blocks, each encrypted 64 times in place.
  for (int i = 0; i < 64; ++i) {
    for (std::size_t j = 0; j < words.size(); j += 2) state.encrypt(words[j], words[j + 1]);
  }
  std::array<std::uint8_t, kHashSize> out{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Little-endian output, as the derivation defines it.
    out[4 * i + 3] = std::uint8_t(words[i] >> 24);
    out[4 * i + 2] = std::uint8_t(words[i] >> 16);
    out[4 * i + 1] = std::uint8_t(words[i] >> 8);
    out[4 * i + 0] = std::uint8_t(words[i]);
  }
  sodium_memzero(words.data(), sizeof(words));
  return out;
}

std::string_view view_of(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

BlowfishState::BlowfishState() {
  p = kBlowfishInitialP;
  for (std::size_t box = 0; box < 4; ++box) {
    // The table is flat, with 256 entries per box: entry 3 of box 2 is at 515.
    for (std::size_t i = 0; i < 256; ++i) s[box][i] = kBlowfishInitialS[box * 256 + i];
  }
}

void BlowfishState::encrypt(std::uint32_t& left, std::uint32_t& right) const {
  auto f = [this](std::uint32_t x) {
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
  };
  std::uint32_t l = left;
  std::uint32_t r = right;
  // Each turn does two rounds with the halves trading roles, which saves a swap per round. That is
  // why the halves are crossed over when they are stored at the end.
  for (int i = 0; i < 16; i += 2) {
    l ^= p[i];
    r ^= f(l);
    r ^= p[i + 1];
    l ^= f(r);
  }
  l ^= p[16];
  r ^= p[17];
  left = r;
  right = l;
}

void BlowfishState::set_key(std::string_view key) {
  expand({}, key);
}

// XORs the key cyclically into `p`, then replaces `p` and the boxes with a chain of encryptions.
// Each encryption starts from the previous result and uses the state as replaced so far, so the
// order of the loops matters.
void BlowfishState::expand(std::string_view salt, std::string_view key) {
  std::size_t position = 0;
  for (auto& word : p) word ^= stream_to_word(key, position);
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  // The same counter now walks the salt and is not reset between `p` and the boxes. With a 64-byte
  // salt, the nine pairs of `p` take 72 bytes, so the first box starts at salt byte 8.
  position = 0;
  auto next = [&](std::uint32_t& first, std::uint32_t& second) {
    if (!salt.empty()) {
      left ^= stream_to_word(salt, position);
      right ^= stream_to_word(salt, position);
    }
    encrypt(left, right);
    first = left;
    second = right;
  };
  for (std::size_t i = 0; i < p.size(); i += 2) next(p[i], p[i + 1]);
  for (auto& box : s) {
    for (std::size_t i = 0; i < box.size(); i += 2) next(box[i], box[i + 1]);
  }
}

void BlowfishState::expand0(std::string_view key) {
  expand({}, key);
}

SecretBytes bcrypt_pbkdf(std::string_view passphrase, std::string_view salt, unsigned rounds,
                         std::size_t length) {
  if (rounds < 1 || length < 1 || length > kHashSize * kHashSize) {
    throw std::invalid_argument("bcrypt_pbkdf: bad parameters");
  }
  // `stride` is the number of 32-byte blocks needed and `amount` the bytes taken from each. A
  // length of 48 gives a stride of 2 and an amount of 24: block 1 fills the even positions and
  // block 2 the odd ones.
  const std::size_t stride = (length + kHashSize - 1) / kHashSize;
  std::size_t amount = (length + stride - 1) / stride;

  std::array<unsigned char, SHA512_DIGEST_LENGTH> sha_pass{};
  SHA512(reinterpret_cast<const unsigned char*>(passphrase.data()), passphrase.size(),
         sha_pass.data());

  SecretBytes key(Bytes(length, 0));
  std::size_t left = length;
  // Each block hashes the salt followed by its number, counted from 1, as four big-endian bytes.
  std::string count_salt(salt);
  count_salt.append(4, '\0');
  for (std::uint32_t count = 1; left > 0; ++count) {
    count_salt[salt.size() + 0] = char(count >> 24);
    count_salt[salt.size() + 1] = char(count >> 16);
    count_salt[salt.size() + 2] = char(count >> 8);
    count_salt[salt.size() + 3] = char(count);
    std::array<unsigned char, SHA512_DIGEST_LENGTH> sha_salt{};
    SHA512(reinterpret_cast<const unsigned char*>(count_salt.data()), count_salt.size(),
           sha_salt.data());
    auto block = bcrypt_hash(view_of(sha_pass.data(), sha_pass.size()),
                             view_of(sha_salt.data(), sha_salt.size()));
    auto out = block;
    // Later rounds use the hash of the previous block as their salt, so they can't be computed
    // side by side. `block` carries that chain while `out` gathers the XOR of all rounds.
    for (unsigned round = 1; round < rounds; ++round) {
      SHA512(block.data(), block.size(), sha_salt.data());
      block = bcrypt_hash(view_of(sha_pass.data(), sha_pass.size()),
                          view_of(sha_salt.data(), sha_salt.size()));
      for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= block[i];
    }
    // The output bytes are spread over the key with the stride, so every block of rounds
    // contributes to all parts of the key.
    amount = std::min(amount, left);
    std::size_t i = 0;
    for (; i < amount; ++i) {
      std::size_t destination = i * stride + (count - 1);
      // Reached when the length does not divide evenly. For 97 bytes the stride is 4 and the
      // amount 25: block 1 writes 25 bytes, the other three 24 each.
      if (destination >= length) break;
      key.data()[destination] = out[i];
    }
    // Subtracts the bytes really written rather than `amount`, so the loop goes on until the whole
    // key is filled.
    left -= i;
    sodium_memzero(block.data(), block.size());
    sodium_memzero(out.data(), out.size());
  }
  sodium_memzero(sha_pass.data(), sha_pass.size());
  return key;
}

}  // namespace pel::ssh
