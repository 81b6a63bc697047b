/*
 * Checks the path from a public key to the short text people compare: the bytes are hashed to
 * lower-case hex, the first 32 characters are set in groups of four, and two such texts are
 * matched whatever their spacing or capitals. Each step is tested on its own against fixed
 * answers. The key's fingerprint from the first test is also the text that the matching test
 * starts from.
 */
#include "sync/crypto/fingerprint.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace pel {
namespace {

using test::hex_bytes;

TEST(Fingerprint, Sha256HexAndKeyFingerprintKnownAnswers) {
  struct Case {
    const char* label;
    Bytes data;
    const char* digest;
  };
  const Case cases[] = {
      // printf '' | openssl dgst -sha256
      {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      // printf 'abc' | openssl dgst -sha256
      {"abc", {'a', 'b', 'c'}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // The X25519 public key of RFC 7748 section 6.1 (Alice):
      // printf '8520f0…4e6a' | xxd -r -p | openssl dgst -sha256
      {"public key", hex_bytes("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"),
       "300c9c9603b92a4b39ed3958bf9240114804db4fd373012c0ca47432d63425ae"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.data), c.digest) << c.label;
  }
  // Takes the public key row by its index, so that row must stay third. The expected text is the
  // first half of its digest, 32 of 64 digits.
  EXPECT_EQ(key_fingerprint(cases[2].data), "300c 9c96 03b9 2a4b 39ed 3958 bf92 4011");
}

TEST(Fingerprint, GroupsOfFourFromTheFirstThirtyTwoCharacters) {
  struct Case {
    std::string text;
    std::string grouped;
  };
  // Each "ж" is two bytes in UTF-8, so grouping by bytes would put two letters in a group, not
  // four.
  const Case cases[] = {
      {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "e3b0 c442 98fc 1c14 9afb f4c8 996f b924"},
      {"0123456789", "0123 4567 89"},
      {"0123", "0123"},
      {"01234", "0123 4"},
      {"", ""},
      // Characters, not bytes: a multi-byte character is never cut.
      {"жжжжжж", "жжжж жж"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fingerprint_groups(c.text), c.grouped) << c.text;
  }
  // 32 characters make 8 groups with 7 spaces between them: 39, with none at the end.
  EXPECT_EQ(fingerprint_groups(std::string(64, 'a')).size(), 39u);
}

TEST(Fingerprint, MatchingIgnoresWhiteSpaceAndLetterCase) {
  const std::string shown = "300c 9c96 03b9 2a4b 39ed 3958 bf92 4011";
  struct Case {
    const char* label;
    std::string a;
    std::string b;
    bool matches;
  };
  // Equal texts are not enough: when nothing is left after the white space goes, the answer is no
  // match, even for two blanks.
  const Case cases[] = {
      {"same text", shown, shown, true},
      {"capitals without spaces", "300C9C9603B92A4B39ED3958BF924011", shown, true},
      {"tabs and line breaks", "300c\t9c96\n03b9 2a4b\r\n39ed 3958 bf92 4011 ", shown, true},
      {"non-breaking and ideographic spaces",
       "300c\xC2\xA0"
       "9c96\xE3\x80\x80"
       "03b92a4b39ed3958bf924011",
       shown, true},
      {"one digit differs", "300c 9c96 03b9 2a4b 39ed 3958 bf92 4012", shown, false},
      {"a digit missing", "300c 9c96 03b9 2a4b 39ed 3958 bf92 401", shown, false},
      {"zero-width space is not white space",
       "300c\xE2\x80\x8B"
       "9c9603b92a4b39ed3958bf924011",
       shown, false},
      {"Cyrillic capitals", "КЛЮЧ", "ключ", true},
      {"empty first text", "", "", false},
      {"blank texts", " \t", "\n", false},
      {"blank first text against a fingerprint", "  ", shown, false},
      {"fingerprint against empty", shown, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fingerprint_matches(c.a, c.b), c.matches) << c.label;
  }
  // U+0130 lowers to two code points, "i" and U+0307, and the line separator U+2028 is dropped as
  // white space. The literal is split because "c" would otherwise be read as another digit of the
  // \x87 escape.
  EXPECT_EQ(fingerprint_normalize(" AB\xC4\xB0 c\xE2\x80\xA8"),
            "abi\xCC\x87"
            "c");
}

}  // namespace
}  // namespace pel
