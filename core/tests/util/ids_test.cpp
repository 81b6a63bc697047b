/*
 * Checks the text forms of binary ids: Z85 encoding, fresh IPC keys, and UUIDs that are random,
 * parsed from text or derived from a name. Fixed inputs are compared with exact results. Random
 * ones can only be checked for their form and for two calls giving different values.
 */
#include "util/ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <vector>

namespace pel {
namespace {

// Used only as a set of allowed characters, so the order does not matter to the test here.
constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(Z85, KnownVectors) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  // Four bytes, read as one big-endian number, become five base-85 digits. 0xFFFFFFFF is
  // 4294967295, with digits 82, 23, 54, 12 and 0, which gives "%nSc0".
  const Case cases[] = {
      {bytes_of({0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}), "HelloWorld"},
      {bytes_of({0, 0, 0, 0}), "00000"},
      {bytes_of({0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0"},
      {bytes_of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), "009c61o!#m2NH?C3>iWS"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(z85_encode(c.bytes), c.text);
  }
  // Z85 has no padding, so a length that is not a multiple of four is refused, while the empty
  // input above is valid.
  EXPECT_THROW(z85_encode(bytes_of({1, 2, 3})), std::invalid_argument);
}

TEST(Ids, IpcKeyIsTwentyZ85CharactersAndFreshEachTime) {
  const std::string first = new_ipc_key();
  const std::string second = new_ipc_key();
  EXPECT_EQ(first.size(), 20u);
  EXPECT_EQ(first.find_first_not_of(kZ85Alphabet), std::string::npos) << first;
  EXPECT_NE(first, second);
}

TEST(Ids, NewUuidIsARandomVersionFourUuid) {
  // The fixed 4 is the version; the digit after the next hyphen is 8, 9, a or b because its top
  // two bits must be 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string first = new_uuid_v4();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(is_uuid_text(first));
  EXPECT_NE(first, new_uuid_v4());
}

TEST(Ids, UuidTextInItsFourForms) {
  struct Case {
    const char* label;
    const char* text;
    bool valid;
  };
  // Some bad texts keep the length of a valid form, so a length check alone cannot reject them:
  // both hyphen cases have 36 characters, the second thanks to its trailing x, and the other
  // prefix has nine, like "urn:uuid:".
  const Case cases[] = {
      {"simple", "67e5504410b1426f9247bb680e5fe0c8", true},
      {"hyphenated", "67e55044-10b1-426f-9247-bb680e5fe0c8", true},
      {"upper case", "67E55044-10B1-426F-9247-BB680E5FE0C8", true},
      {"braced", "{67e55044-10b1-426f-9247-bb680e5fe0c8}", true},
      {"URN", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
      {"any version", "00000000-0000-0000-0000-000000000000", true},
      {"empty", "", false},
      {"31 digits", "67e5504410b1426f9247bb680e5fe0c", false},
      {"33 digits", "67e5504410b1426f9247bb680e5fe0c88", false},
      {"non-hex digit", "67e5504410b1426f9247bb680e5fe0cg", false},
      {"hyphen misplaced", "67e5504-410b1-426f-9247-bb680e5fe0c8", false},
      {"hyphen missing", "67e55044-10b1-426f-9247bb680e5fe0c8x", false},
      {"braced simple form", "{67e5504410b1426f9247bb680e5fe0c8}", false},
      {"one brace", "{67e55044-10b1-426f-9247-bb680e5fe0c8", false},
      {"URN with braces", "urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}", false},
      {"URN of the simple form", "urn:uuid:67e5504410b1426f9247bb680e5fe0c8", false},
      {"other prefix", "urn:uid:-67e55044-10b1-426f-9247-bb680e5fe0c8", false},
      {"surrounding space", " 67e55044-10b1-426f-9247-bb680e5fe0c8", false},
  };
  const Uuid expected = {0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                         0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};
  for (const auto& c : cases) {
    EXPECT_EQ(is_uuid_text(c.text), c.valid) << c.label;
    auto parsed = parse_uuid(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.label;
    // The all-zero text is valid but holds other bytes than the rest, so it is left out of the
    // value checks.
    if (parsed && std::string_view(c.label) != "any version") {
      EXPECT_EQ(*parsed, expected) << c.label;
      // Whatever form was read, the text written back is lower case and hyphenated, without braces
      // or prefix.
      EXPECT_EQ(uuid_text(*parsed), "67e55044-10b1-426f-9247-bb680e5fe0c8") << c.label;
    }
  }
}

TEST(Ids, NameBasedUuidsAreVersionFiveAndMatchTheirKnownValues) {
  struct Case {
    const char* namespace_uuid;
    std::string name;
    const char* uuid;
  };
  // Values of Python's uuid.uuid5.
  const Case cases[] = {
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "python.org",
       "886313e1-3b8a-5372-9b90-0c9aee199e5d"},
      {"6ba7b811-9dad-11d1-80b4-00c04fd430c8", "", "1b4db7eb-4057-5ddf-91e0-36dec72071f5"},
      {"2b8f6f1c-7d4e-4b8a-9a63-1F0C5E7D3A91", "Привет", "83c18de2-7b5c-54d5-8956-2c5de8f7b2fd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uuid_v5(c.namespace_uuid, c.name), c.uuid) << c.name;
  }
  // A namespace that does not parse throws here, whereas parse_uuid reports bad text with an empty
  // result.
  EXPECT_THROW(uuid_v5("not a uuid", "x"), std::invalid_argument);
}

}  // namespace
}  // namespace pel
