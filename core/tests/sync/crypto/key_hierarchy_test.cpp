/*
 * Checks the chain of keys that leads from a password or a recovery entropy down to the keys of a
 * vault. Known answers tie Argon2id, X25519 and the recovery key to values computed elsewhere, and
 * tables of bad input fix the failure text of each refusal. The wrapping tests seal a key for one
 * key-encryption key, vault id and version, then change one of them at a time and expect the
 * opening to fail. HeaderFixture builds a header whose parts agree with each other, so that a test
 * can spoil one part and know where the refusal comes from.
 */
#include "sync/crypto/key_hierarchy.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include "support/failure.h"
#include "support/hex.h"
#include "support/process.h"
#include "util/app_error.h"
#include "util/runtime.h"

namespace pel {
namespace {

using test::failure_of;
using test::hex_bytes;
using test::hex_text;

// These are texts that failure_of returns for a thrown error, with the error's category before the
// colon. A salt that is too short or a wrap that does not open gives the first, key derivation
// parameters out of range give the second, and "none" means that nothing was thrown.
const std::string kCrypto = "crypto: decryption failed";
const std::string kUnsupported = "other: unsupported key derivation parameters";

Bytes bytes_from(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The vector uses a secret and associated data, for which kdf_derive has no parameters, so the
// test fills in the library's context itself.
TEST(Argon2, Rfc9106Argon2idTestVector) {
  // RFC 9106 section 5.3, through the library behind the password key derivation.
  Bytes password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04), tag(32);
  // Value initialisation leaves the allocator callbacks null, which makes the library use its own
  // allocation. The context only points at the vectors above, so they must stay alive and
  // unresized until the call returns.
  argon2_context context{};
  context.out = tag.data();
  context.outlen = static_cast<std::uint32_t>(tag.size());
  context.pwd = password.data();
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = salt.data();
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.secret = secret.data();
  context.secretlen = static_cast<std::uint32_t>(secret.size());
  context.ad = ad.data();
  context.adlen = static_cast<std::uint32_t>(ad.size());
  context.t_cost = 3;
  // Memory is counted in KiB and Argon2 needs at least 8 for each lane, so 32 is the least that 4
  // lanes allow.
  context.m_cost = 32;
  context.lanes = 4;
  context.threads = 4;
  context.version = ARGON2_VERSION_13;
  ASSERT_EQ(argon2_ctx(&context, Argon2_id), ARGON2_OK);
  EXPECT_EQ(hex_text(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Kdf, DefaultParameters) {
  // The fields run algorithm, version, memory in KiB, passes and lanes. Version 19 is 0x13, which
  // stands for Argon2 1.3, and 65536 KiB are 64 MiB.
  EXPECT_EQ(default_kdf_params(), (KdfParams{"argon2id", 19, 65536, 3, 1}));
  EXPECT_EQ(new_salt16().size(), 16u);
  EXPECT_NE(new_salt16(), new_salt16());
}

TEST(Kdf, ParametersAreCheckedAfterTheSaltAndBeforeDeriving) {
  const Bytes salt = bytes_from("saltsalt");
  struct Case {
    const char* label;
    KdfParams params;
    std::size_t salt_size;
    std::string failure;
  };
  // The rows vary one value at a time around the limits. Memory must be at least 8 KiB per lane,
  // so 8 is enough for one lane and too little for two, which need 16. The row with 9 lanes has
  // 128 KiB, more than the 72 they need, so that only the lane count can be at fault. The row with
  // a short salt and bad parameters shows the order of the checks, because it must report the
  // salt's failure.
  const Case cases[] = {
      {"m 8 with p 1", {"argon2id", 19, 8, 1, 1}, 8, "none"},
      {"m 8 with p 2", {"argon2id", 19, 8, 1, 2}, 8, kUnsupported},
      {"m 7", {"argon2id", 19, 7, 1, 1}, 8, kUnsupported},
      {"t 0", {"argon2id", 19, 64, 0, 1}, 8, kUnsupported},
      {"t 17", {"argon2id", 19, 64, 17, 1}, 8, kUnsupported},
      {"p 0", {"argon2id", 19, 64, 1, 0}, 8, kUnsupported},
      {"p 9", {"argon2id", 19, 128, 1, 9}, 8, kUnsupported},
      {"m 1048577", {"argon2id", 19, 1048577, 1, 1}, 8, kUnsupported},
      {"v 16", {"argon2id", 16, 64, 1, 1}, 8, kUnsupported},
      {"alg argon2i", {"argon2i", 19, 64, 1, 1}, 8, kUnsupported},
      {"alg in capitals", {"Argon2id", 19, 64, 1, 1}, 8, kUnsupported},
      {"7-byte salt with good parameters", {"argon2id", 19, 8, 1, 1}, 7, kCrypto},
      {"7-byte salt before bad parameters", {"argon2i", 16, 0, 0, 0}, 7, kCrypto},
      {"empty salt", {"argon2id", 19, 8, 1, 1}, 0, kCrypto},
  };
  const Bytes long_salt(16, 0x61);
  for (const auto& c : cases) {
    // This is a view of the first salt_size bytes, so one buffer of 16 serves for the salts of 0,
    // 7 and 8 bytes.
    ByteView used(long_salt.data(), c.salt_size);
    EXPECT_EQ(failure_of([&] { kdf_derive("password", used, c.params); }), c.failure) << c.label;
  }
  EXPECT_EQ(kdf_derive("password", salt, {"argon2id", 19, 8, 1, 1}).size(), 32u);
  // An empty password derives a key like any other; a rule against it has to be applied before
  // this call.
  EXPECT_EQ(kdf_derive("", salt, {"argon2id", 19, 8, 1, 1}).size(), 32u);
}

TEST(Kdf, JobMatchesTheReferenceArgon2Tool) {
  struct Case {
    std::string password;
    std::string salt;
    std::uint32_t t, m, p;
  };
  const Case cases[] = {
      {"correct horse battery", "saltsalt", 2, 16, 2},
      {"пароль Ünïcode ✓", "0123456789abcdef", 1, 64, 1},
      {" spaces and a line feed are kept\n", "sixteen byte slt", 3, 32, 4},
  };
  for (const auto& c : cases) {
    // The tool reads the password from its standard input and counts a line feed there as part of
    // it, which the third row depends on. With -k the memory is in KiB, the same unit as m, and -r
    // prints the bare key in hex with a line feed after it, hence the "\n" added in the
    // comparison.
    auto tool =
        test::run_process({"/usr/bin/argon2", c.salt, "-id", "-t", std::to_string(c.t), "-k",
                           std::to_string(c.m), "-p", std::to_string(c.p), "-l", "32", "-r"},
                          {}, c.password);
    ASSERT_EQ(tool.exit_code, 0) << "the argon2 tool (scripts/install-deps): " << tool.err;
    auto job = kdf_job(c.password, bytes_from(c.salt), {"argon2id", 19, c.m, c.t, c.p});
    auto key = block_on(std::move(job));
    EXPECT_EQ(hex_text(key.span()) + "\n", tool.out) << c.password;
  }
}

// Both kdf_job calls stand outside failure_of, so making a job must not throw even for bad input.
// The refusal comes out of block_on, with the same text that kdf_derive gives.
TEST(Kdf, JobPassesRefusalsThroughUnchanged) {
  auto bad_salt = kdf_job("password", Bytes(7, 1), default_kdf_params());
  EXPECT_EQ(failure_of([&] { block_on(std::move(bad_salt)); }), kCrypto);
  auto bad_params = kdf_job("password", Bytes(8, 1), {"argon2id", 19, 8, 0, 1});
  EXPECT_EQ(failure_of([&] { block_on(std::move(bad_params)); }), kUnsupported);
}

TEST(X25519, Rfc7748KeysAndSharedSecret) {
  // RFC 7748 section 6.1.
  const Bytes alice_secret =
      hex_bytes("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob_secret =
      hex_bytes("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const Bytes alice_public = x25519_public_key(alice_secret);
  const Bytes bob_public = x25519_public_key(bob_secret);
  EXPECT_EQ(hex_text(alice_public),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex_text(bob_public),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Each side joins its own secret with the other's public key and both must reach the same 32
  // bytes. Comparing with the fixed text as well catches a mistake that both directions share, and
  // shows that the raw X25519 result is returned without hashing.
  EXPECT_EQ(hex_text(x25519_shared_secret(alice_secret, bob_public).span()), shared);
  EXPECT_EQ(hex_text(x25519_shared_secret(bob_secret, alice_public).span()), shared);

  // A low-order peer key makes an all-zero secret, which is refused; so are wrong sizes.
  EXPECT_EQ(failure_of([&] { x25519_shared_secret(alice_secret, Bytes(32, 0)); }), kCrypto);
  EXPECT_EQ(failure_of([&] { x25519_shared_secret(alice_secret, Bytes(31, 9)); }), kCrypto);
  EXPECT_EQ(failure_of([&] { x25519_public_key(Bytes(31, 1)); }), kCrypto);
}

TEST(IdentityKeys, NewPairIsRandomAndConsistent) {
  auto first = new_identity_keys();
  auto second = new_identity_keys();
  EXPECT_EQ(first.secret.size(), 32u);
  EXPECT_EQ(first.public_key.size(), 32u);
  // unlock_vault_keys refuses a header whose public key does not belong to the secret, so a new
  // pair has to agree from the start.
  EXPECT_EQ(first.public_key, x25519_public_key(first.secret.span()));
  EXPECT_NE(first.secret.bytes(), second.secret.bytes());
  EXPECT_NE(first.public_key, second.public_key);
}

// The recovery key is HKDF-SHA256. The salt keys a first HMAC over the entropy, and its result
// keys a second one over the label and the block number 1. One block is the whole 32-byte key, so
// two HMAC calls are enough to compute the expected value independently.
TEST(RecoveryKek, KnownAnswer) {
  Bytes entropy(32);
  // Bytes that count upwards make a reversed or shifted entropy give another key, which equal
  // bytes would hide.
  for (std::size_t i = 0; i < entropy.size(); ++i) entropy[i] = static_cast<std::uint8_t>(i);
  // python3 -c "import hmac,hashlib; p=hmac.new(b'\x5a'*16,bytes(range(32)),hashlib.sha256)
  //   .digest(); print(hmac.new(p,b'pel-desktop/recovery-kek/v1\x01',hashlib.sha256).hexdigest())"
  EXPECT_EQ(hex_text(recovery_kek(entropy, Bytes(16, 0x5a)).span()),
            "8352401cf283614eb010a32a40069446a3d9f437b35359cd5e534e28aa89038f");
}

// HeaderFixture wraps the identity secret under this value but writes the id into the header as
// text, so the two spellings of the UUID must be changed together.
const Uuid kVault = parse_uuid("0f8fad5b-d9cb-469f-a165-70867728950e").value();

TEST(VaultKeyWrap, OpensOnlyForItsKeyVaultAndVersion) {
  const Bytes kek(32, 0x10), vault_key(32, 0x20);
  const Bytes wrapped = wrap_vault_key(kek, kVault, 1, vault_key);
  // The 72 bytes are a 24-byte nonce, the 32-byte key and a 16-byte tag.
  EXPECT_EQ(wrapped.size(), 72u);
  EXPECT_EQ(unwrap_vault_key(kek, kVault, 1, wrapped).bytes(), vault_key);

  Uuid other_vault = kVault;
  // This turns the last byte from 0x0e into 0x0f, so the two ids differ in a single bit.
  other_vault[15] ^= 1;
  // A wrap under the right key and label whose plaintext is not a 32-byte key.
  const Bytes short_key_wrap =
      aead_seal(kek, domain_info(DomainLabel::vaultKey, kVault, 1), Bytes(31, 0x20));
  // The identity label does not open as a vault key wrap.
  const Bytes identity_wrap = wrap_identity_secret(kek, kVault, 1, vault_key);
  struct Case {
    const char* label;
    Bytes kek;
    Uuid vault;
    std::uint32_t version;
    Bytes wrapped;
  };
  // Each row departs in one argument from the call that succeeded above, so a row that stops
  // failing names the binding that was lost. The text is the same whether the seal does not open
  // or, as with the 31-byte plaintext, only the length of what it held is wrong.
  const Case cases[] = {
      {"another key version", kek, kVault, 2, wrapped},
      {"another vault id", kek, other_vault, 1, wrapped},
      {"another key", Bytes(32, 0x11), kVault, 1, wrapped},
      {"31-byte plaintext", kek, kVault, 1, short_key_wrap},
      {"identity wrap", kek, kVault, 1, identity_wrap},
      {"empty", kek, kVault, 1, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { unwrap_vault_key(c.kek, c.vault, c.version, c.wrapped); }), kCrypto)
        << c.label;
  }
}

// A header as a new vault writes it, with the keys behind it.
struct HeaderFixture {
  SecretBytes vault_key = SecretBytes(Bytes(32, 0x42));
  // Members are initialised before the constructor body runs, and the body needs both this pair
  // and the vault key for the wrap.
  IdentityKeys identity = new_identity_keys();
  VaultHeader header;

  HeaderFixture() {
    header.vault_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The same 7 is passed to the wrap below. The version is part of what the wrap is bound to, so
    // changing only one of them gives a header that no longer opens.
    header.key_version = 7;
    header.kdf_params = default_kdf_params();
    header.identity_public_key = identity.public_key;
    header.wrapped_identity_secret =
        wrap_identity_secret(vault_key.span(), kVault, 7, identity.secret.span());
  }
};

// Besides the given key, the result carries two values that the header does not show in the clear:
// the item-id key, derived from the vault key by HKDF with 32 zero bytes as salt, and the identity
// secret, opened from its wrap.
TEST(UnlockVaultKeys, GivesThePersonalKeySet) {
  HeaderFixture fixture;
  // unlock_vault_keys takes the key by reference and empties it when it refuses, so the test
  // passes a copy and keeps the fixture's key to compare with.
  SecretBytes given = fixture.vault_key;
  auto vault = unlock_vault_keys("user-1", fixture.header, given);
  EXPECT_EQ(vault.user_id, "user-1");
  EXPECT_EQ(vault.keys.vault_id, kVault);
  EXPECT_EQ(vault.keys.key_version, 7u);
  EXPECT_EQ(vault.keys.key.bytes(), fixture.vault_key.bytes());
  // python3 -c "import hmac,hashlib; p=hmac.new(bytes(32),b'\x42'*32,hashlib.sha256).digest();
  //   print(hmac.new(p,b'pel-desktop/item-id/v1\x01',hashlib.sha256).hexdigest())"
  EXPECT_EQ(hex_text(vault.keys.item_id_key.span()),
            "d2c7e830a47b3802f2c2e590f68a5a1f38e2152e733c8193b805da5f920a89e3");
  EXPECT_TRUE(vault.keys.scope.is_personal());
  EXPECT_EQ(vault.identity_secret.bytes(), fixture.identity.secret.bytes());
  EXPECT_EQ(vault.identity_public, fixture.identity.public_key);
  EXPECT_EQ(given.bytes(), fixture.vault_key.bytes());  // kept on success
}

TEST(UnlockVaultKeys, EveryRefusalIsCryptoAndWipesTheGivenKey) {
  struct Case {
    const char* label;
    // A lambda without captures converts to this pointer, which lets a row carry its own way of
    // spoiling the fixture.
    void (*change)(HeaderFixture&);
  };
  // The rows for vault id and key version leave the wrap alone, so what it was sealed for, kVault
  // and 7, no longer matches the header. With a swapped public key the wrap still opens, and only
  // a comparison with the key computed from the opened secret can show the difference.
  const Case cases[] = {
      {"identity public key swapped",
       [](HeaderFixture& f) { f.header.identity_public_key = new_identity_keys().public_key; }},
      {"identity public key of 31 bytes",
       [](HeaderFixture& f) { f.header.identity_public_key.pop_back(); }},
      {"identity public key empty", [](HeaderFixture& f) { f.header.identity_public_key.clear(); }},
      {"vault id not a UUID", [](HeaderFixture& f) { f.header.vault_id = "vault-1"; }},
      {"another vault id",
       [](HeaderFixture& f) { f.header.vault_id = "0f8fad5b-d9cb-469f-a165-70867728950f"; }},
      {"another key version", [](HeaderFixture& f) { f.header.key_version = 8; }},
      {"another vault key", [](HeaderFixture& f) { f.vault_key.bytes()[0] ^= 1; }},
      {"vault key of 31 bytes", [](HeaderFixture& f) { f.vault_key.bytes().pop_back(); }},
      {"identity wrap missing", [](HeaderFixture& f) { f.header.wrapped_identity_secret.clear(); }},
      {"identity secret of 31 bytes",
       [](HeaderFixture& f) {
         // Key, id and version are right here, so the wrap opens and the length of the secret
         // inside is what has to be refused.
         f.header.wrapped_identity_secret =
             wrap_identity_secret(f.vault_key.span(), kVault, 7, Bytes(31, 0x01));
       }},
      {"identity wrapped under the vault key label",
       [](HeaderFixture& f) {
         // This wrap has the same key, id, version and length as a good one; the label is the only
         // thing that tells them apart.
         f.header.wrapped_identity_secret =
             wrap_vault_key(f.vault_key.span(), kVault, 7, f.identity.secret.span());
       }},
  };
  for (const auto& c : cases) {
    // Each row needs a new fixture, because the row alters it and the refusal empties its key.
    HeaderFixture fixture;
    c.change(fixture);
    EXPECT_EQ(failure_of([&] { unlock_vault_keys("user-1", fixture.header, fixture.vault_key); }),
              kCrypto)
        << c.label;
    // A caller must not use its key again after a refusal, whatever the cause was, including a key
    // that had the wrong length to begin with.
    EXPECT_TRUE(fixture.vault_key.empty()) << c.label;
  }
}

}  // namespace
}  // namespace pel
