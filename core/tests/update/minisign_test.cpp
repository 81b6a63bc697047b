/*
 * Runs minisign_verify over one table of signatures, one accepted pair and a series of forgeries,
 * each with the exact refusal it must give. Real signatures come from the fixture's SigningKey;
 * forged ones are made by decoding the signature text, swapping one line and encoding it again.
 * Each row hashes its package, verifies it against a key and an expected version, and compares the
 * thrown AppError.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "update/update_fixture.h"
#include "util/app_error.h"
#include "util/base64.h"

namespace pel {
namespace {

std::array<unsigned char, 64> hash_of(const std::string& bytes) {
  PackageHash hash;
  // In two pieces, as a download delivers it.
  hash.update(std::string_view(bytes).substr(0, bytes.size() / 2));
  hash.update(std::string_view(bytes).substr(bytes.size() / 2));
  return hash.finish();
}

std::string decoded(const std::string& base64) {
  return base64_decode(base64).value();
}

// The signature's .minisig text with line `index` replaced.
std::string with_line(const std::string& signature, std::size_t index, const std::string& line) {
  // Lines count from 0: 1 is the signature, 2 the trusted comment, 3 the global signature. The
  // other lines stay as they were, so a forged row differs from a good signature in one place.
  std::string text = decoded(signature);
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  text.replace(start, text.find('\n', start) - start, line);
  return base64_encode(text);
}

TEST(Minisign, SignaturesOfTheReferenceToolAndTheirForgeries) {
  const test::SigningKey key, other_key;
  const std::string package = "MZ installer bytes \x01\x02\x03";
  const std::string good = key.sign(package, "version:0.3.0");
  const std::string legacy = [&] {
    // The signature line with the legacy "Ed" algorithm bytes instead of "ED".
    std::string text = decoded(good);
    auto start = text.find('\n') + 1;
    auto line = text.substr(start, text.find('\n', start) - start);
    std::string blob = decoded(line);
    // The signature line holds a second layer of Base64, so the byte is changed in the decoded
    // blob. The key id and signature bytes after it are untouched.
    blob[1] = 'd';
    return with_line(good, 1, base64_encode(blob));
  }();
  std::string changed = package;
  // Turns the 'i' of "installer" (0x69) into 'h' (0x68), so the length stays the same and just the
  // hash differs.
  changed[3] ^= 0x01;
  struct Case {
    const char* label;
    std::string public_key, signature, package, version;
    std::string refusal;  // empty: accepted
  };
  // The forged comment row also asks for 0.4.0, so the version matches and the global signature
  // alone can refuse it. The 86 'A's and "==" decode to 64 bytes, the proper signature length, so
  // that row fails on verification and not on decoding.
  const Case cases[] = {
      {"a good signature", key.public_key(), good, package, "0.3.0", ""},
      {"more words in the comment", key.public_key(),
       key.sign(package, "timestamp:1767225600\tversion:0.3.0 file:setup.exe"), package, "0.3.0",
       ""},
      {"a changed byte", key.public_key(), good, changed, "0.3.0",
       "the package does not match its signature"},
      {"another key", other_key.public_key(), good, package, "0.3.0",
       "the signature was made with another key"},
      {"a comment for 0.2.9", key.public_key(), key.sign(package, "version:0.2.9"), package,
       "0.3.0", "the signature was made for version 0.2.9, not 0.3.0"},
      {"no version in the comment", key.public_key(), key.sign(package, "file:setup.exe"), package,
       "0.3.0", "the signature names no version"},
      {"a forged trusted comment", key.public_key(),
       with_line(good, 2, "trusted comment: version:0.4.0"), package, "0.4.0",
       "the trusted comment does not match its signature"},
      {"a bad global signature", key.public_key(), with_line(good, 3, std::string(86, 'A') + "=="),
       package, "0.3.0", "the trusted comment does not match its signature"},
      {"a legacy signature", key.public_key(), legacy, package, "0.3.0",
       "the signature algorithm is not supported"},
      {"not Base64", key.public_key(), "not base64!", package, "0.3.0",
       "the signature is not valid Base64"},
      {"a truncated signature file", key.public_key(), base64_encode("untrusted comment: x\n"),
       package, "0.3.0", "the signature text cannot be decoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      minisign_verify(c.public_key, c.signature, hash_of(c.package), c.version);
      // Reached when nothing was thrown, so a forgery that gets accepted fails here.
      EXPECT_EQ(c.refusal, "");
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), "updateSignature");
      EXPECT_EQ(e.message(), "the update signature is invalid: " + c.refusal);
    }
  }
}

}  // namespace
}  // namespace pel
