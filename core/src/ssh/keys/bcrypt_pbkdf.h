// The bcrypt-based key derivation that OpenSSH uses for passphrase-protected private key files
// ("bcrypt" KDF). Neither OpenSSL nor libsodium offers it, so it lives here with the Blowfish
// cipher it is built on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssh/keys/key_bytes.h"

namespace pel::ssh {

// Blowfish with the state layout the key derivation needs to reach into.
struct BlowfishState {
  std::array<std::uint32_t, 18> p;
  std::array<std::array<std::uint32_t, 256>, 4> s;

  BlowfishState();  // the cipher's initial state
  // The standard key schedule.
  void set_key(std::string_view key);
  void encrypt(std::uint32_t& left, std::uint32_t& right) const;
  // The "expensive" schedule steps: mixes `key` (and `salt`, when given) into the state.
  void expand(std::string_view salt, std::string_view key);
  void expand0(std::string_view key);
};

// Derives `length` bytes from the passphrase and salt with the given number of rounds.
// `rounds` and `length` must be at least 1, and `length` at most 1024.
SecretBytes bcrypt_pbkdf(std::string_view passphrase, std::string_view salt, unsigned rounds,
                         std::size_t length);

}  // namespace pel::ssh
