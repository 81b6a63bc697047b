// Public key lines and blobs: parsing, the facts shown for each algorithm, fingerprints.
#include "ssh/keys/public_key.h"

#include <gtest/gtest.h>

#include "ssh/keys/key_fixtures.h"
#include "support/temp_dir.h"

namespace pel::ssh {
namespace {

// A blob of the given type with a 32-byte key, and for security keys an application string.
Bytes made_blob(const std::string& type, bool security_key_ecdsa = false) {
  // Each `string` call writes a four-byte length and then the bytes, the layout SSH uses for key
  // blobs. The fields must come in this order, since a reader has nothing but the lengths to tell
  // them apart.
  WireWriter blob;
  blob.string(type);
  if (security_key_ecdsa) {
    blob.string("nistp256");
    // An uncompressed P-256 point is one marker byte, 4, and two 32-byte coordinates: 1 + 32 + 32
    // = 65. The coordinates are filler.
    Bytes point(65, 7);
    point[0] = 4;
    blob.string(point);
  } else {
    blob.string(Bytes(32, 9));
  }
  if (type.starts_with("sk-")) blob.string("ssh:");
  return blob.byte_vector();
}

TEST(PublicKeyFacts, FollowTheAlgorithmTable) {
  using test::KeyParams;
  struct Case {
    std::string label;
    KeyParams params;
    std::string kind;
    std::string algorithm;
    std::optional<std::uint32_t> bits;
  };
  // Ed25519 and DSA are made without a size, and their bits must still be reported.
  const std::vector<Case> made_by_keygen = {
      {"ed25519", {"ed25519", "", "", ""}, "Ed25519", "ssh-ed25519", 256},
      {"p256", {"ecdsa", "256", "", ""}, "ECDSA", "ecdsa-sha2-nistp256", 256},
      {"p384", {"ecdsa", "384", "", ""}, "ECDSA", "ecdsa-sha2-nistp384", 384},
      {"p521", {"ecdsa", "521", "", ""}, "ECDSA", "ecdsa-sha2-nistp521", 521},
      {"rsa 3072", {"rsa", "3072", "", ""}, "RSA", "ssh-rsa", 3072},
      {"dsa", {"dsa", "", "", ""}, "DSA", "ssh-dss", 1024},
  };
  test::TempDir dir;
  for (const auto& c : made_by_keygen) {
    // Type and bits make up the file name, such as "ecdsa384", so the keys do not overwrite each
    // other in the shared folder.
    auto path = test::make_openssh_fixture(dir.path(), c.params.type + c.params.bits, c.params);
    auto key = parse_public_key_line(test::read_text(path.string() + ".pub"));
    ASSERT_TRUE(key) << c.label;
    auto facts = public_key_facts(*key);
    EXPECT_EQ(facts.kind, c.kind) << c.label;
    EXPECT_EQ(facts.algorithm, c.algorithm) << c.label;
    EXPECT_EQ(facts.bits, c.bits) << c.label;
    // ssh-keygen -l "256 SHA256:xxx comment (ED25519)": our fingerprint is its second word.
    auto line = test::keygen_fingerprint_line(path.string() + ".pub");
    // For "256 SHA256:..." the comparison starts at index 4, after the first space, and runs for
    // the length of our fingerprint.
    EXPECT_EQ(line.substr(line.find(' ') + 1, sha256_fingerprint(key->blob).size()),
              sha256_fingerprint(key->blob));
  }

  struct HandMade {
    std::string line;
    std::string kind;
    std::optional<std::uint32_t> bits;
  };
  // Security keys need a hardware device to generate, so their lines are put together by hand. The
  // ssh-ed448 row covers an algorithm outside the table: its own name serves as the kind and the
  // bits stay empty.
  const std::vector<HandMade> hand_made = {
      {std::string(kSkEd25519) + " " + base64_encode(made_blob(std::string(kSkEd25519))) + " yubi",
       "Ed25519-SK", 256},
      {std::string(kSkEcdsaP256) + " " + base64_encode(made_blob(std::string(kSkEcdsaP256), true)),
       "ECDSA-SK", 256},
      {"ssh-ed448 " + base64_encode(made_blob("ssh-ed448")), "ssh-ed448", std::nullopt},
  };
  for (const auto& c : hand_made) {
    auto key = parse_public_key_line(c.line);
    ASSERT_TRUE(key) << c.line;
    auto facts = public_key_facts(*key);
    EXPECT_EQ(facts.kind, c.kind);
    EXPECT_EQ(facts.algorithm, key->algorithm);
    EXPECT_EQ(facts.bits, c.bits);
  }
}

TEST(PublicKeyLine, ParsesOnlyWellFormedLines) {
  // The blob is 4 + 11 + 4 + 32 = 51 bytes, or 68 base64 characters without padding. Dropping one
  // character below leaves 67, which is no multiple of four.
  const std::string blob = base64_encode(made_blob("ssh-ed25519"));
  struct Case {
    std::string line;
    bool parses;
    std::string comment;
  };
  // Blanks around the fields are skipped, and the comment is trimmed and ends with its line. In
  // the last row the length 24 keeps the zero bytes in the string; its blob is well formed, but
  // its key is 5 bytes long instead of 32.
  const std::vector<Case> cases = {
      {"ssh-ed25519 " + blob, true, ""},
      {"  ssh-ed25519\t" + blob + "  my key  \r\n", true, "my key"},
      {"ssh-ed25519 " + blob + " first\nsecond line", true, "first"},
      {"ssh-rsa " + blob, false, ""},                // type differs from the blob's
      {"ssh-ed25519 " + blob.substr(1), false, ""},  // broken base64
      {"ssh-ed25519", false, ""},
      {"", false, ""},
      {"ssh-ed25519 " + base64_encode(std::string("\0\0\0\x0bssh-ed25519\0\0\0\x05short", 24)),
       false, ""},
  };
  for (const auto& c : cases) {
    auto key = parse_public_key_line(c.line);
    EXPECT_EQ(key.has_value(), c.parses) << c.line;
    if (key) EXPECT_EQ(key->comment, c.comment);
  }
}

TEST(PublicKeyLine, EmptyCommentLeavesNoTrailingSpace) {
  PublicKey key{"ssh-ed25519", made_blob("ssh-ed25519"), ""};
  EXPECT_EQ(public_key_line(key), "ssh-ed25519 " + base64_encode(key.blob));
  // The comment may hold spaces and is written as it stands, after one separating space.
  key.comment = "a b";
  EXPECT_EQ(public_key_line(key), "ssh-ed25519 " + base64_encode(key.blob) + " a b");
}

TEST(LoadPublicKeyFile, TakesTheKeyWordBesideTheIdentityFile) {
  test::TempDir dir;
  const Bytes blob = made_blob("ssh-ed25519");
  const std::string encoded = base64_encode(blob);
  struct Case {
    std::string content;
    bool found;
  };
  // The key is the second word when there are several, and the first when it stands alone. A bad
  // byte after a complete key still rejects the whole file.
  const std::vector<Case> cases = {
      {"ssh-ed25519 " + encoded + " comment words\n", true},
      {encoded + "\n", true},  // only the blob
      {"\n  ssh-ed25519   " + encoded, true},
      {"", false},
      {"ssh-ed25519 notbase64!", false},
      {std::string("ssh-ed25519 ") + encoded + " \xff\xfe", false},  // not UTF-8
  };
  for (const auto& c : cases) {
    test::write_text(dir / "id.pub", c.content);
    // The caller passes the identity path "id", and the function itself adds the ".pub" suffix.
    auto key = load_public_key_file(dir / "id");
    EXPECT_EQ(key.has_value(), c.found) << c.content;
    if (key) {
      EXPECT_EQ(key->blob, blob);
      // Even the first row, whose line has a comment, gives an empty one: this loader takes
      // nothing but the blob.
      EXPECT_TRUE(key->comment.empty());
    }
  }
  EXPECT_FALSE(load_public_key_file(dir / "missing"));
}

TEST(IsCertificateKey, ChecksTheLeadingTypeName) {
  // The length is passed apart from the name so that a case can declare one that does not fit.
  auto with_name = [](std::string_view name, std::uint32_t declared) {
    WireWriter writer;
    writer.u32(declared);
    writer.raw(name);
    writer.raw("rest");
    return writer.byte_vector();
  };
  const std::string cert = "ssh-ed25519-cert-v01@openssh.com";
  // The full name is 32 characters, 11 for "ssh-ed25519" and 21 for the suffix. The next line
  // shows that the suffix alone is enough.
  EXPECT_TRUE(is_certificate_key(with_name(cert, cert.size())));
  EXPECT_TRUE(is_certificate_key(with_name("-cert-v01@openssh.com", 21)));
  EXPECT_FALSE(is_certificate_key(with_name("ssh-ed25519", 11)));
  EXPECT_FALSE(is_certificate_key(with_name(cert, 1000)));  // length runs past the blob
  // The declared length 22 is right here, so the byte that is not UTF-8 is the sole reason to
  // refuse.
  EXPECT_FALSE(is_certificate_key(with_name("\xff-cert-v01@openssh.com", 22)));
  // Two bytes cannot hold the four-byte length, so the check must stop before it reads one.
  EXPECT_FALSE(is_certificate_key(Bytes{0, 0}));
}

}  // namespace
}  // namespace pel::ssh
