/*
 * Checks the recovery phrase in both directions: 32 bytes of entropy become 24 English words, and
 * typed words become the same bytes again. Fixed vectors anchor the encoding and random phrases
 * test the round trip. The last two tests mark out how freely a phrase may be typed: letter case
 * and the kind of white space do not matter, while word count, spelling and checksum do.
 */
#include "sync/crypto/recovery_phrase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "support/failure.h"
#include "sync/crypto/bip39_english.h"
#include "util/text_checks.h"

namespace pel {
namespace {

// Puts one space between the copies and none at either end, so callers add their own space before
// a last word.
std::string repeat(const std::string& words, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? " " : "") + words;
  return out;
}

// The BIP-39 test vectors for 32-byte entropies.
struct Vector {
  std::uint8_t fill;
  std::string phrase;
};
// A word stands for 11 bits, so 24 words hold 264: 256 of entropy and 8 of checksum. The last word
// carries the final 3 bits of entropy and the whole checksum, which is why it breaks the pattern
// of the words before it.
const Vector kVectors[] = {
    {0x00, repeat("abandon", 23) + " art"},
    {0xff, repeat("zoo", 23) + " vote"},
    {0x7f, repeat("legal winner thank year wave sausage worth useful", 2) +
               " legal winner thank year wave sausage worth title"},
    {0x80, repeat("letter advice cage absurd amount doctor acoustic avoid", 2) +
               " letter advice cage absurd amount doctor acoustic bless"},
};

TEST(RecoveryPhrase, CompiledInWordListIsTheDataFile) {
  std::ifstream in(std::string(PELLMORA_SOURCE_DIR) + "/core/data/bip39/english.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A file that cannot be opened gives no lines and stops here. The check also keeps the index in
  // the loop below within the 2048 words, which are 2 to the power of 11.
  ASSERT_EQ(lines.size(), 2048u);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(kBip39English[i], lines[i]) << i;
  // The binary search in the round-trip test gives right answers only on a sorted list.
  EXPECT_TRUE(std::is_sorted(kBip39English.begin(), kBip39English.end()));
}

TEST(RecoveryPhrase, KnownAnswersBothWays) {
  for (const auto& v : kVectors) {
    const Bytes entropy(32, v.fill);
    EXPECT_EQ(recovery_phrase_for(entropy).view(), v.phrase) << int(v.fill);
    EXPECT_EQ(recovery_phrase_entropy(v.phrase).bytes(), entropy) << int(v.fill);
  }
}

TEST(RecoveryPhrase, NewPhraseIsTwentyFourListWordsThatDecodeBack) {
  for (int round = 0; round < 20; ++round) {
    auto made = new_recovery_phrase();
    ASSERT_EQ(made.entropy.size(), 32u);
    std::string phrase(made.phrase.view());
    auto words = split_white_space(phrase);
    ASSERT_EQ(words.size(), 24u) << phrase;
    EXPECT_NE(phrase.front(), ' ');
    EXPECT_NE(phrase.back(), ' ');
    EXPECT_EQ(phrase.find("  "), std::string::npos) << phrase;
    for (auto word : words) {
      EXPECT_TRUE(std::binary_search(kBip39English.begin(), kBip39English.end(), word)) << word;
    }
    EXPECT_EQ(recovery_phrase_entropy(phrase).bytes(), made.entropy.bytes()) << phrase;
  }
  EXPECT_NE(new_recovery_phrase().entropy.bytes(), new_recovery_phrase().entropy.bytes());
}

TEST(RecoveryPhrase, TypedPhrasesAreReadLeniently) {
  const std::string phrase = kVectors[2].phrase;
  std::string capitals = phrase;
  // toupper is undefined for negative values other than EOF, and char may be signed, hence the
  // inner cast.
  for (auto& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string mixed_spacing;
  {
    std::istringstream words(phrase);
    int i = 0;
    for (std::string word; words >> word; ++i) {
      // The separators take turns from the second word on. Two of them contain a no-break space
      // and an ideographic space in UTF-8, so splitting at ASCII white space alone would not be
      // enough.
      static const char* separators[] = {"  ", "\t", "\n", "\r\n", " \xC2\xA0 ", "\xE3\x80\x80"};
      mixed_spacing += (i ? separators[i % 6] : "") + word;
    }
  }
  const std::string cases[] = {
      capitals,
      mixed_spacing,
      " \t\n" + phrase + "\n\n ",
  };
  for (const auto& typed : cases) {
    EXPECT_EQ(recovery_phrase_entropy(typed).bytes(), Bytes(32, 0x7f)) << typed;
  }
}

TEST(RecoveryPhrase, EveryRefusalIsWrongPassword) {
  std::string changed = kVectors[0].phrase;
  changed.replace(changed.rfind("art"), 3, "zoo");  // a list word, the checksum fails
  // All these causes share one text, which also covers a wrong password, so the message does not
  // tell the user which rule the phrase broke.
  const std::string cases[] = {
      repeat("abandon", 11) + " about",            // a valid 12-word phrase (16 bytes)
      repeat("abandon", 17) + " agent",            // a valid 18-word phrase (24 bytes)
      changed,                                     // one word changed
      kVectors[0].phrase + " abandon",             // 25 words
      repeat("abandon", 23),                       // 23 words
      repeat("abandon", 23) + " artist",           // a word not in the list
      repeat("abandon", 23) + " art,",             // punctuation is part of the word
      repeat("abandon", 23) + " a\xE2\x80\x8Brt",  // a zero-width space does not separate
      repeat("abandon", 9),                        // 9 words
      "",
      "   ",
  };
  for (const auto& typed : cases) {
    EXPECT_EQ(test::failure_of([&] { recovery_phrase_entropy(typed); }),
              "wrongPassword: wrong password or recovery phrase")
        << typed;
  }
}

}  // namespace
}  // namespace pel
