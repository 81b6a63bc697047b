/*
 * Pins down the byte formats that sealed items depend on: the AEAD blob, the HKDF output, the
 * associated data and the item ids. Published vectors and separately computed HMACs fix the
 * values, and tables of altered input fix the refusals. open_item rebuilds the associated data
 * from the vault id, key version, item id and revision, so a blob opens only in the place it was
 * sealed for. item_id_for turns a kind and a name into a repeatable UUID under a key of the vault.
 */
#include "sync/crypto/sealing.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/failure.h"
#include "support/hex.h"
#include "util/app_error.h"

namespace pel {
namespace {

using test::failure_of;
using test::hex_bytes;
using test::hex_text;

// The refusals tested here share this text, so a caller cannot tell a wrong key from a damaged
// blob or a malformed id.
const std::string kDecryptionFailed = "crypto: decryption failed";

Bytes bytes_of_text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Uuid uuid(std::string_view text) {
  return parse_uuid(text).value();
}

// The vector is checked by opening only, since aead_seal chooses its own nonce and takes no fixed
// one.
TEST(Aead, XChaChaDraftVectorOpensFromNonceCiphertextAndTag) {
  // draft-irtf-cfrg-xchacha-03, A.3.1.
  const Bytes key = hex_bytes("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const Bytes nonce = hex_bytes("404142434445464748494a4b4c4d4e4f5051525354555657");
  const Bytes aad = hex_bytes("50515253c0c1c2c3c4c5c6c7");
  const Bytes ciphertext = hex_bytes(
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
      "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
      "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
      "21f9664c97637da9768812f615c68b13b52e");
  const Bytes tag = hex_bytes("c0875924c1c7987947deafd8780acf49");
  // aead_open expects one run of bytes in the order nonce, ciphertext, tag. It finds the parts by
  // position, so joining them in another order would make the tag check fail.
  Bytes blob = nonce;
  blob.insert(blob.end(), ciphertext.begin(), ciphertext.end());
  blob.insert(blob.end(), tag.begin(), tag.end());

  auto plaintext = aead_open(key, aad, blob);
  EXPECT_EQ(plaintext.view(),
            "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
            "future, sunscreen would be it.");
}

TEST(Aead, EverySealHasAFreshNonceAndOpens) {
  const Bytes key(32, 0x11);
  const Bytes aad = bytes_of_text("context");
  for (std::size_t size : {0, 1, 32, 4096}) {
    const Bytes plaintext(size, 0x5A);
    Bytes first = aead_seal(key, aad, plaintext);
    Bytes second = aead_seal(key, aad, plaintext);
    // The extra 40 bytes are the 24-byte nonce and the 16-byte tag, so 4096 bytes become 4136 and
    // an empty text still takes 40.
    EXPECT_EQ(first.size(), size + 40) << size;
    EXPECT_EQ(second.size(), size + 40) << size;
    EXPECT_NE(first, second) << size;
    // The first 24 bytes are the nonce. Under a repeated nonce and key the cipher produces the
    // same key stream, and the XOR of two ciphertexts would then reveal the XOR of their texts.
    EXPECT_NE(Bytes(first.begin(), first.begin() + 24), Bytes(second.begin(), second.begin() + 24))
        << size;
    EXPECT_EQ(aead_open(key, aad, first).bytes(), plaintext) << size;
    EXPECT_EQ(aead_open(key, aad, second).bytes(), plaintext) << size;
  }
}

TEST(Aead, EveryFailureIsCryptoWithoutDetail) {
  const Bytes key(32, 0x22);
  const Bytes aad = bytes_of_text("aad");
  const Bytes plaintext = bytes_of_text("secret");
  const Bytes blob = aead_seal(key, aad, plaintext);
  // Flips one bit in a copy. The six letters of the plaintext make a blob of 46 bytes, so index 0
  // lies in the nonce, 24 is the first ciphertext byte and 45 the last byte of the tag.
  auto changed = [&](std::size_t index) {
    Bytes out = blob;
    out[index] ^= 0x01;
    return out;
  };
  struct Case {
    const char* label;
    Bytes key, aad, blob;
  };
  // A blob of 39 bytes is one short of nonce and tag together, so the size has to be checked
  // before the parts are split. With one byte cut off the blob is still long enough, but its last
  // 16 bytes are no longer the tag that was written.
  const Case cases[] = {
      {"39-byte blob", key, aad, Bytes(39, 0)},
      {"empty blob", key, aad, {}},
      {"another key", Bytes(32, 0x23), aad, blob},
      {"a key of 31 bytes", Bytes(31, 0x22), aad, blob},
      {"another AAD", key, bytes_of_text("aae"), blob},
      {"no AAD", key, {}, blob},
      {"nonce changed", key, aad, changed(0)},
      {"ciphertext changed", key, aad, changed(24)},
      {"tag changed", key, aad, changed(blob.size() - 1)},
      {"one byte cut off", key, aad, Bytes(blob.begin(), blob.end() - 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { aead_open(c.key, c.aad, c.blob); }), kDecryptionFailed) << c.label;
  }
}

// Forty bytes is the smallest blob that can open. An empty result is a success here, so callers
// must not read it as a failure.
TEST(Aead, AFortyByteBlobWithAValidTagOpensEmpty) {
  const Bytes key(32, 0x33);
  Bytes blob = aead_seal(key, bytes_of_text("x"), {});
  ASSERT_EQ(blob.size(), 40u);
  EXPECT_TRUE(aead_open(key, bytes_of_text("x"), blob).empty());
}

TEST(Hkdf, Rfc5869VectorsFirstBlock) {
  // RFC 5869 A.1 (test case 1) and A.3 (test case 3, salt and info empty).
  const Bytes ikm(22, 0x0b);
  const Bytes salt = hex_bytes("000102030405060708090a0b0c");
  const Bytes info = hex_bytes("f0f1f2f3f4f5f6f7f8f9");
  auto test1 =
      hkdf_sha256(ikm, ByteView(salt),
                  std::string_view(reinterpret_cast<const char*>(info.data()), info.size()));
  // hkdf_sha256 returns a single block of 32 bytes. HKDF builds its output block by block, so the
  // longer output of the published vector begins with these bytes.
  EXPECT_EQ(hex_text(test1.span()),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");

  const std::string test3 = "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d";
  EXPECT_EQ(hex_text(hkdf_sha256(ikm, ByteView(), "").span()), test3);
  // HMAC fills up a short key with zeros to its 64-byte block, so an empty salt and the 32 zero
  // bytes used for an absent one act as the same key.
  EXPECT_EQ(hex_text(hkdf_sha256(ikm, std::nullopt, "").span()), test3);
}

TEST(Hkdf, AbsentSaltIsThirtyTwoZeroBytes) {
  const Bytes ikm(32, 0x7e);
  const Bytes zeros(32, 0);
  for (auto label : kDomainLabels) {
    EXPECT_EQ(hkdf_sha256(ikm, std::nullopt, label).bytes(),
              hkdf_sha256(ikm, ByteView(zeros), label).bytes())
        << label;
    EXPECT_EQ(hkdf_sha256(ikm, std::nullopt, label).size(), 32u);
  }
  // A 64-byte salt (two public keys) is used as it is, not shortened.
  const Bytes long_salt(64, 0x01);
  // Both salts repeat the byte 0x01, so a long salt cut to 32 bytes would equal the short one and
  // the results would match.
  EXPECT_NE(hkdf_sha256(ikm, ByteView(long_salt), "x").bytes(),
            hkdf_sha256(ikm, ByteView(Bytes(32, 0x01)), "x").bytes());
}

TEST(DomainInfo, LabelsIdsAndVersionsHaveFixedPlaces) {
  // The fields after a label start where it ends, so these lengths fix their offsets. A changed
  // label also changes the associated data, and blobs sealed under the old one would stop opening.
  const std::pair<DomainLabel, std::size_t> lengths[] = {
      {DomainLabel::item, 19},      {DomainLabel::vaultKey, 17},    {DomainLabel::identity, 23},
      {DomainLabel::itemId, 22},    {DomainLabel::recoveryKek, 27}, {DomainLabel::orgWrap, 23},
      {DomainLabel::orgKeyPin, 26},
  };
  for (auto [label, length] : lengths) {
    EXPECT_EQ(domain_label(label).size(), length) << domain_label(label);
    EXPECT_TRUE(domain_label(label).starts_with("pel-desktop/"));
  }

  const Uuid vault = uuid("00112233-4455-6677-8899-aabbccddeeff");
  Bytes info = domain_info(DomainLabel::vaultKey, vault, 1);
  // The label takes 17 bytes, the vault id 16 and the version 4, which makes 37. The version is
  // written with its highest byte first.
  EXPECT_EQ(info.size(), 37u);
  EXPECT_EQ(std::string(info.begin(), info.begin() + 17), "pel-desktop/vk/v1");
  EXPECT_EQ(hex_text(ByteView(info).subspan(17)),
            "00112233445566778899aabbccddeeff"
            "00000001");

  const Uuid item = uuid("ffeeddcc-bbaa-9988-7766-554433221100");
  // The parts add up as 19 + 16 + 4 + 16 + 8 = 63. Version and revision have a different value in
  // each byte, so a wrong byte order or a swapped field shows in the hex text.
  Bytes aad = item_aad(vault, 0x01020304, item, 0x0102030405060708);
  EXPECT_EQ(aad.size(), 63u);
  EXPECT_EQ(std::string(aad.begin(), aad.begin() + 19), "pel-desktop/item/v1");
  EXPECT_EQ(hex_text(ByteView(aad).subspan(19)),
            "00112233445566778899aabbccddeeff"
            "01020304"
            "ffeeddccbbaa99887766554433221100"
            "0102030405060708");
  // Even the largest numbers keep their width. With fixed widths, two different sets of fields
  // cannot run together into the same bytes.
  EXPECT_EQ(item_aad(vault, 0xFFFFFFFF, item, UINT64_MAX).size(), 63u);
}

// The tests below write key version 3 as a literal when they seal, so it has to stay equal to
// key_version here.
VaultKeys test_keys() {
  VaultKeys keys;
  keys.vault_id = uuid("6f9619ff-8b86-d011-b42d-00c04fc964ff");
  keys.key_version = 3;
  keys.key = SecretBytes(Bytes(32, 0x44));
  keys.item_id_key = SecretBytes(Bytes(32, 0x55));
  return keys;
}

TEST(OpenItem, OpensOnlyUnderItsOwnIdRevisionAndKeyVersion) {
  const VaultKeys keys = test_keys();
  const std::string id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  const Bytes plaintext = bytes_of_text("{\"v\":1}");
  const Bytes sealed =
      aead_seal(keys.key.span(), item_aad(keys.vault_id, 3, uuid(id), 5), plaintext);

  // The associated data holds the 16 bytes of the parsed id, not its text, so these four spellings
  // name the same item. Spaces around an id are not accepted, as a row further down shows.
  for (const char* form :
       {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", "3F2504E04F8941D39A0C0305E82C3301",
        "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}",
        "urn:uuid:3F2504E0-4F89-41D3-9A0C-0305E82C3301"}) {
    EXPECT_EQ(open_item(keys, form, 5, 3, sealed).bytes(), plaintext) << form;
  }

  // Sealed by the same key for key version 4: the version check refuses it before opening.
  const Bytes next_version =
      aead_seal(keys.key.span(), item_aad(keys.vault_id, 4, uuid(id), 5), plaintext);
  VaultKeys other_vault = test_keys();
  other_vault.vault_id = uuid("6f9619ff-8b86-d011-b42d-00c04fc964fe");
  VaultKeys other_key = test_keys();
  other_key.key = SecretBytes(Bytes(32, 0x45));

  struct Case {
    const char* label;
    const VaultKeys* keys;
    std::string id;
    std::int64_t revision;
    std::uint32_t key_version;
    // Null stands for the 39-byte blob that the loop puts in its place.
    const Bytes* blob;
  };
  // The second row passes a blob that was sealed correctly for version 3 but claims version 4,
  // while the keys are of version 3. The malformed id is one digit short, and the failure must be
  // the same as for a blob that does not open, with no separate error for parsing.
  const Case cases[] = {
      {"key version one higher", &keys, id, 5, 4, &next_version},
      {"item's key version differs from the keys'", &keys, id, 5, 4, &sealed},
      {"revision -1", &keys, id, -1, 3, &sealed},
      {"another revision", &keys, id, 6, 3, &sealed},
      {"another item id", &keys, "3f2504e0-4f89-41d3-9a0c-0305e82c3302", 5, 3, &sealed},
      {"another vault", &other_vault, id, 5, 3, &sealed},
      {"another key", &other_key, id, 5, 3, &sealed},
      {"id not a UUID", &keys, "3f2504e0-4f89-41d3-9a0c-0305e82c330", 5, 3, &sealed},
      {"id with spaces", &keys, " " + id, 5, 3, &sealed},
      {"short ciphertext", &keys, id, 5, 3, nullptr},
  };
  const Bytes short_blob(39, 0);
  for (const auto& c : cases) {
    const Bytes& blob = c.blob ? *c.blob : short_blob;
    EXPECT_EQ(failure_of([&] { open_item(*c.keys, c.id, c.revision, c.key_version, blob); }),
              kDecryptionFailed)
        << c.label;
  }
}

// The id is the first 16 bytes of an HMAC over kind, colon and name, with the UUID version and
// variant bits written over it. In the first row byte 6 is 0x83, whose upper half is the version
// 8, and byte 8 is 0xb8, which begins with the variant bits 10.
TEST(ItemId, KnownAnswersFromHmacSha256) {
  VaultKeys keys = test_keys();
  Bytes id_key(32);
  for (std::size_t i = 0; i < id_key.size(); ++i) id_key[i] = static_cast<std::uint8_t>(i);
  keys.item_id_key = SecretBytes(id_key);
  // Each expected id:
  //   python3 -c "import hmac,hashlib; m=bytearray(hmac.new(bytes(range(32)),
  //     'KIND:NAME'.encode(),hashlib.sha256).digest()[:16]); m[6]=0x80|(m[6]&15);
  //     m[8]=0x80|(m[8]&63); print(m.hex())"
  struct Case {
    const char* kind;
    const char* name;
    const char* id;
  };
  // Names are hashed as they are written: a change of case gives another id, an empty name still
  // has one, and text outside ASCII goes in as UTF-8.
  const Case cases[] = {
      {"ssh_key", "work laptop", "5cd0204a-ce6d-83c8-b801-d4592667cf87"},
      {"ssh_key", "Work Laptop", "e8c1e47b-bcef-8faf-9a2b-c4f7267a186c"},
      {"org_ssh_key", "deploy", "aebaae03-6e64-86a8-b7f5-b1ff6ac3b808"},
      {"settings", "", "5515388b-7481-80f5-ae77-f5e8c40c031a"},
      {"ключ", "сервер", "58b1e2f6-2768-83c5-9477-5ca6a4faa0ca"},
  };
  // The digits 8, 9, a and b are the four whose upper two bits are 10, the variant that the id
  // must carry.
  const std::regex version8("[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& c : cases) {
    std::string text = uuid_text(item_id_for(keys, c.kind, c.name));
    EXPECT_EQ(text, c.id) << c.kind << ":" << c.name;
    EXPECT_TRUE(std::regex_match(text, version8)) << text;
  }
  // The id depends on the vault's item-id key, not on anything else of the key set.
  VaultKeys other = test_keys();
  other.item_id_key = SecretBytes(id_key);
  other.key_version = 9;
  EXPECT_EQ(item_id_for(other, "ssh_key", "work laptop"),
            item_id_for(keys, "ssh_key", "work laptop"));
  // One flipped bit in the item-id key has to give another id, so the same name in two vaults with
  // different keys does not show as the same item.
  other.item_id_key.bytes()[0] ^= 1;
  EXPECT_NE(item_id_for(other, "ssh_key", "work laptop"),
            item_id_for(keys, "ssh_key", "work laptop"));
}

}  // namespace
}  // namespace pel
