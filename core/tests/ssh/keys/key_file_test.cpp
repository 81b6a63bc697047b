// Private key files of every format, made by ssh-keygen and puttygen, read back by our readers.
#include "ssh/keys/key_file.h"

#include <gtest/gtest.h>

#include "ssh/keys/key_fixtures.h"
#include "ssh/keys/openssh_key_file.h"
#include "support/temp_dir.h"
#include "util/app_error.h"

namespace pel::ssh {
namespace {

using test::KeyParams;

struct FixtureCase {
  std::string label;
  KeyParams params;
  int putty_version = 0;         // 0: the ssh-keygen file itself
  std::string putty_passphrase;  // for PuTTY files
  KeyFileFormat format;
  bool decodable = true;  // false: a format we recognise but do not decode
};

void PrintTo(const FixtureCase& c, std::ostream* out) {
  *out << c.label;
}

std::vector<FixtureCase> fixture_cases() {
  return {
      {"openssh ed25519", {"ed25519", "", "", ""}, 0, "", KeyFileFormat::openssh},
      {"openssh ecdsa p256", {"ecdsa", "256", "", ""}, 0, "", KeyFileFormat::openssh},
      {"openssh ecdsa p384", {"ecdsa", "384", "", ""}, 0, "", KeyFileFormat::openssh},
      {"openssh ecdsa p521", {"ecdsa", "521", "", ""}, 0, "", KeyFileFormat::openssh},
      {"openssh rsa 2048", {"rsa", "2048", "", ""}, 0, "", KeyFileFormat::openssh},
      {"openssh dsa", {"dsa", "", "", ""}, 0, "", KeyFileFormat::openssh},
      {"openssh ed25519 encrypted", {"ed25519", "", "s3cret", ""}, 0, "", KeyFileFormat::openssh},
      {"openssh rsa encrypted", {"rsa", "2048", "s3cret", ""}, 0, "", KeyFileFormat::openssh},
      {"openssh ecdsa encrypted", {"ecdsa", "256", "s3cret", ""}, 0, "", KeyFileFormat::openssh},
      {"pkcs1 rsa", {"rsa", "2048", "", "PEM"}, 0, "", KeyFileFormat::pem},
      {"pkcs1 rsa legacy encryption", {"rsa", "2048", "s3cret", "PEM"}, 0, "", KeyFileFormat::pem},
      {"sec1 ecdsa", {"ecdsa", "256", "", "PEM"}, 0, "", KeyFileFormat::pem},
      {"sec1 ecdsa p384 encrypted", {"ecdsa", "384", "s3cret", "PEM"}, 0, "", KeyFileFormat::pem},
      {"pkcs8 rsa", {"rsa", "2048", "", "PKCS8"}, 0, "", KeyFileFormat::pem},
      {"pkcs8 rsa encrypted", {"rsa", "2048", "s3cret", "PKCS8"}, 0, "", KeyFileFormat::pem},
      {"pkcs8 ecdsa", {"ecdsa", "521", "", "PKCS8"}, 0, "", KeyFileFormat::pem},
      {"dsa pem label", {"dsa", "", "", "PEM"}, 0, "", KeyFileFormat::pem, false},
      {"ppk v3 ed25519", {"ed25519", "", "", ""}, 3, "", KeyFileFormat::putty},
      {"ppk v3 ed25519 encrypted", {"ed25519", "", "", ""}, 3, "pp-pass", KeyFileFormat::putty},
      {"ppk v3 rsa encrypted", {"rsa", "2048", "", ""}, 3, "pp-pass", KeyFileFormat::putty},
      {"ppk v3 ecdsa", {"ecdsa", "384", "", ""}, 3, "", KeyFileFormat::putty},
      {"ppk v2 rsa", {"rsa", "2048", "", ""}, 2, "", KeyFileFormat::putty},
      {"ppk v2 ecdsa encrypted", {"ecdsa", "256", "", ""}, 2, "pp-pass", KeyFileFormat::putty},
      {"ppk v2 ed25519 encrypted", {"ed25519", "", "", ""}, 2, "pp-pass", KeyFileFormat::putty},
      {"ppk v3 dsa", {"dsa", "", "", ""}, 3, "", KeyFileFormat::putty},
  };
}

std::string file_passphrase(const FixtureCase& c) {
  return c.putty_version != 0 ? c.putty_passphrase : c.params.passphrase;
}

class KeyFileFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(KeyFileFixtures, AreClassifiedDescribedAndLoaded) {
  const auto& c = GetParam();
  test::TempDir dir;
  auto made = test::make_openssh_fixture(dir.path(), "key", c.params);
  auto expected = parse_public_key_line(test::read_text(made.string() + ".pub"));
  ASSERT_TRUE(expected);
  auto key_path = made;
  if (c.putty_version != 0) {
    key_path = test::make_putty_fixture(made, dir / "key.ppk", c.putty_version, c.putty_passphrase);
  }
  const std::string text = test::read_text(key_path);
  const std::string passphrase = file_passphrase(c);
  const bool encrypted = !passphrase.empty();

  EXPECT_EQ(detect_key_format(text), c.format);

  auto inspection = inspect_private_key(text, c.format);
  if (!c.decodable) {
    EXPECT_FALSE(inspection.encrypted);
    EXPECT_FALSE(inspection.public_key);
    EXPECT_EQ(load_private_key(text, std::nullopt).status, KeyLoad::Status::failed);
    return;
  }
  EXPECT_EQ(inspection.encrypted, encrypted);
  // Only an OpenSSH file shows its public half without the passphrase.
  if (c.format == KeyFileFormat::openssh || !encrypted) {
    ASSERT_TRUE(inspection.public_key);
    EXPECT_EQ(inspection.public_key->blob, expected->blob);
  } else {
    EXPECT_FALSE(inspection.public_key);
  }

  auto without = load_private_key(text, std::nullopt);
  if (encrypted) {
    EXPECT_EQ(without.status, KeyLoad::Status::encrypted);
    EXPECT_EQ(without.error, kKeyIsEncrypted);
    EXPECT_EQ(load_private_key(text, std::string("wrong")).status, KeyLoad::Status::failed);
  }
  auto loaded = load_private_key(
      text, encrypted ? std::optional<std::string_view>(passphrase) : std::nullopt);
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  EXPECT_EQ(loaded.key->public_blob, expected->blob);
  if (c.format != KeyFileFormat::pem) EXPECT_EQ(loaded.key->comment, c.params.comment);

  // libssh gets a working private key of the same public key.
  if (loaded.key->algorithm == "ssh-dss") return;  // libssh is built without DSA
  auto handle = to_libssh_key(*loaded.key);
  EXPECT_EQ(ssh_key_is_private(handle.get()), 1);
  char* base64 = nullptr;
  ASSERT_EQ(ssh_pki_export_pubkey_base64(handle.get(), &base64), SSH_OK);
  EXPECT_EQ(std::string(base64), base64_encode(expected->blob));
  ssh_string_free_char(base64);
}

INSTANTIATE_TEST_SUITE_P(Formats, KeyFileFixtures, ::testing::ValuesIn(fixture_cases()),
                         [](const auto& info) {
                           std::string name = info.param.label;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(DetectKeyFormat, ReadsOnlyTheOpeningOfTheText) {
  struct Case {
    std::string text;
    std::optional<KeyFileFormat> format;
  };
  const std::vector<Case> cases = {
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n", KeyFileFormat::openssh},
      {" \n\t-----BEGIN OPENSSH PRIVATE KEY-----  \r\n", KeyFileFormat::openssh},
      {"-----BEGIN RSA PRIVATE KEY-----\n", KeyFileFormat::pem},
      {"-----BEGIN PRIVATE KEY-----", KeyFileFormat::pem},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----\n", KeyFileFormat::pem},
      {"-----BEGIN DSA PRIVATE KEY-----\n", KeyFileFormat::pem},
      {"-----BEGIN PUBLIC KEY-----\n", std::nullopt},
      {"-----BEGIN OPENSSH PRIVATE KEY----- trailing\n", std::nullopt},
      {"-----BEGIN PRIVATE KEY-----x\n", std::nullopt},
      {"\n  PuTTY-User-Key-File-3: ssh-ed25519\n", KeyFileFormat::putty},
      {"PuTTY-User-Key-File", std::nullopt},
      {"ssh-ed25519 AAAA comment\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_key_format(c.text), c.format) << c.text;
}

TEST(PuttyKeyFile, RefusesATamperedFile) {
  test::TempDir dir;
  auto made = test::make_openssh_fixture(dir.path(), "key", {"ed25519", "", "", ""});
  auto ppk = test::read_text(test::make_putty_fixture(made, dir / "key.ppk", 3, ""));
  auto comment_at = ppk.find("Comment: fixture@test");
  ASSERT_NE(comment_at, std::string::npos);
  ppk.replace(comment_at, 21, "Comment: fixture@TEST");
  auto loaded = load_private_key(ppk, std::nullopt);
  EXPECT_EQ(loaded.status, KeyLoad::Status::failed);
}

TEST(OpenSshKeyFile, DecryptsWhatSshKeygenEncryptedWithManyRounds) {
  // ssh-keygen's own salt and round count (not ours) exercise the bcrypt derivation.
  test::TempDir dir;
  auto made = test::make_openssh_fixture(dir.path(), "key", {"ed25519", "", "", ""});
  test::run_tool({"/usr/bin/ssh-keygen", "-q", "-p", "-a", "20", "-P", "", "-N",
                  "long passphrase ü", "-f", made.string()});
  auto file = parse_openssh_key_file(test::read_text(made));
  EXPECT_EQ(file.cipher, "aes256-ctr");
  EXPECT_NO_THROW(open_openssh_key(file, std::string_view("long passphrase ü")));
  EXPECT_THROW(open_openssh_key(file, std::string_view("long passphrase u")), AppError);
}

}  // namespace
}  // namespace pel::ssh

namespace pel::ssh {
namespace {

std::string openssh_text(std::string_view body) {
  return "-----BEGIN OPENSSH PRIVATE KEY-----\n" + base64_encode(body) +
         "\n-----END OPENSSH PRIVATE KEY-----\n";
}

TEST(OpenSshKeyFile, KeyDataCutShortIsOneInvalidFormatFailure) {
  test::TempDir dir;
  auto made = test::make_openssh_fixture(dir.path(), "key", {"ed25519", "", "", ""});
  const std::string text = test::read_text(made);
  const auto begin = text.find('\n') + 1;
  const auto end = text.find("-----END");
  std::string encoded;
  for (char c : text.substr(begin, end - begin))
    if (c != '\n') encoded.push_back(c);
  const auto whole = base64_decode(encoded);
  ASSERT_TRUE(whole);
  const std::string_view bytes = as_text(*whole);
  const std::string cases[] = {
      // The cipher name claims 100 bytes; none follow.
      std::string("openssh-key-v1\0\0\0\0\x64", 19),
      // Every field up to the private section, which is cut in the middle.
      std::string(bytes.substr(0, bytes.size() - 40)),
  };
  for (const auto& body : cases) {
    auto loaded = load_private_key(openssh_text(body), std::nullopt);
    EXPECT_EQ(loaded.status, KeyLoad::Status::failed);
    EXPECT_EQ(loaded.error, "key: invalid format");
  }
}

}  // namespace
}  // namespace pel::ssh
