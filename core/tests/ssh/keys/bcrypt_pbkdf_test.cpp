// Our Blowfish against OpenSSL's, and the bcrypt derivation's own properties. The derivation is
// proven against OpenSSH by the encrypted key round trips in the key file and command tests.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "ssh/keys/bcrypt_pbkdf.h"

#include <gtest/gtest.h>
#include <openssl/blowfish.h>

namespace pel::ssh {
namespace {

TEST(Blowfish, EncryptsAsOpenSsl) {
  for (std::string key :
       {std::string("k"), std::string("a longer key of 56 bytes for the whole schedule........"),
        std::string("\x00\x01\x02\xff", 4)}) {
    BlowfishState ours;
    ours.set_key(key);
    BF_KEY theirs;
    BF_set_key(&theirs, static_cast<int>(key.size()),
               reinterpret_cast<const unsigned char*>(key.data()));
    for (std::uint32_t seed : {0u, 1u, 0xdeadbeefu}) {
      std::uint32_t left = seed;
      std::uint32_t right = ~seed;
      BF_LONG block[2] = {left, right};
      ours.encrypt(left, right);
      BF_encrypt(block, &theirs);
      EXPECT_EQ(left, block[0]);
      EXPECT_EQ(right, block[1]);
    }
  }
}

TEST(BcryptPbkdf, DependsOnEveryInput) {
  auto base = bcrypt_pbkdf("password", "salt-salt-salt16", 2, 48);
  ASSERT_EQ(base.size(), 48u);
  EXPECT_EQ(base.bytes(), bcrypt_pbkdf("password", "salt-salt-salt16", 2, 48).bytes());
  EXPECT_NE(base.bytes(), bcrypt_pbkdf("passwore", "salt-salt-salt16", 2, 48).bytes());
  EXPECT_NE(base.bytes(), bcrypt_pbkdf("password", "salt-salt-salt17", 2, 48).bytes());
  EXPECT_NE(base.bytes(), bcrypt_pbkdf("password", "salt-salt-salt16", 3, 48).bytes());
  // Output bytes are interleaved across blocks, so a shorter key is not a prefix of a longer.
  auto one_block = bcrypt_pbkdf("password", "salt-salt-salt16", 2, 32);
  EXPECT_NE(Bytes(base.bytes().begin(), base.bytes().begin() + 32), one_block.bytes());
}

}  // namespace
}  // namespace pel::ssh
