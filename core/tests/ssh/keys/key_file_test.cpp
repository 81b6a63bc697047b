// Private key files of every format, made by ssh-keygen and puttygen, read back by our readers.
#include "ssh/keys/key_file.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <set>
#include <sstream>

#include "ssh/config/ssh_config.h"
#include "ssh/config_file.h"
#include "ssh/keys/key_fixtures.h"
#include "ssh/keys/key_material.h"
#include "ssh/keys/openssh_key_file.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_edits.h"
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

// Sync tells keys from config files by this test: every shape a tool writes a key in counts,
// wherever its key begins, and config texts whose comments talk about keys do not.
TEST(PrivateKeyMaterial, IsFoundOnAnyLineOfTheText) {
  test::TempDir dir;
  for (const auto& shape : test::make_key_shapes(dir.path())) {
    EXPECT_FALSE(detect_key_format(shape.text)) << shape.label << ": the key list's own test";
    EXPECT_TRUE(holds_private_key_material(shape.text)) << shape.label;
  }
  const std::string config = "Host web\n  HostName web.example.org\n  User deploy\n";
  const std::string far_down = std::string(1 << 20, '#') + "\n-----BEGIN PRIVATE KEY-----\n";
  // Each block's body is a DER sequence the key decoders are tried on.
  std::string many_blocks;
  for (int i = 0; i < 1001; ++i)
    many_blocks += "-----BEGIN NOTES-----\nMAA=\n-----END NOTES-----\n";
  const struct {
    const char* label;
    std::string text;
    bool key;
  } cases[] = {
      {"openssh key", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n", true},
      {"boundary after a config", config + "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n", true},
      {"a text past 1 MiB, not searched", far_down, true},
      {"more block bodies to decode than any config file has", many_blocks, true},
      {"a key label over a body that does not decode", "-----BEGIN EC PRIVATE KEY-----\r\n", true},
      {"PGP key block", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n", true},
      {"legacy encryption header under any label",
       "-----BEGIN NOTES-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,"
       "00112233445566778899AABBCCDDEEFF\n\nAAAA\n-----END NOTES-----\n",
       true},
      {"PuTTY header at a line's start", config + "  PuTTY-User-Key-File-2: ssh-rsa\n", true},
      {"SSH2 header", config + "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\n", true},
      {"OpenSSL text dump alone", "ED25519 Private-Key:\npriv:\n    3a:4c\n", true},
      {"OpenSSL text dump of RSA", "  RSA Private-Key: (2048 bit, 2 primes)\n", true},
      {"plain config", config, false},
      {"a comment with a begin line's words",
       "# ---- Begin: hosts that log in with a private key ----\n" + config, false},
      {"a comment with the text dump's heading", "# Private-Key: kept in the team vault\n" + config,
       false},
      {"a comment quoting a boundary",
       "# keys start with -----BEGIN OPENSSH PRIVATE KEY----- \xE2\x80\xA6\n" + config, false},
      {"a comment naming PuTTY's header", "# converted from PuTTY-User-Key-File-3\n" + config,
       false},
      {"a comment quoting the SSH2 header",
       "# ---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ---- files: ssh-keygen -i\n" + config, false},
      {"a boundary inside a comment", "# -----BEGIN PRIVATE KEY----- goes in id_rsa\n", false},
      {"a boundary no reader takes: indented, lower case, spaced",
       "  ----- begin ec private  key -----\r\n", false},
      {"a block whose body is no key",
       "-----BEGIN NOTES-----\nMAA=\n-----END NOTES-----\n" + config, false},
      {"a comment about keys", "# BEGIN: the private key of web is id_web\n" + config, false},
      {"boundary words on two lines", "# -----BEGIN\n# PRIVATE KEY-----\n", false},
      {"public key block", "-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----\n", false},
      {"SSH2 public key", "---- BEGIN SSH2 PUBLIC KEY ----\nAAAA\n", false},
      {"key file named like one", "IdentityFile ~/.ssh/private-key\n", false},
      {"no text", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(holds_private_key_material(c.text), c.key) << c.label;
}

// OpenSSL's PEM reader tries a block's body as a private key whatever its label says, and ssh
// loads keys through it: a key is known by what a block holds. Every body under every label is a
// key, also where OpenSSL's reader alone sees the block begin (its line buffer ends a long line
// at 254 bytes); the blocks OpenSSL writes for what is no private key are not.
TEST(PrivateKeyMaterial, IsKnownByWhatABlockHoldsWhateverItsLabel) {
  test::TempDir dir;
  const auto keys = test::make_relabelled_keys(dir.path());
  const std::string config = "Host web\n  HostName web.example.org\n";
  // "# " and 252 more bytes: the begin line starts OpenSSL's second piece of the line.
  const std::string long_line = "# " + std::string(252, 'x');
  std::set<std::string> loaded;
  for (const auto& key : keys) {
    SCOPED_TRACE(key.body + " under " + key.label);
    if (key.ssh_loads || key.openssl_loads) loaded.insert(key.body + " under " + key.label);
    EXPECT_TRUE(holds_private_key_material(key.text));
    EXPECT_TRUE(holds_private_key_material(config + "\n" + test::with_crlf(key.text)));
    EXPECT_TRUE(holds_private_key_material(long_line + key.text));
  }
  // The readers load the shapes that made this matter.
  for (const auto* shape : {"ec_sec1 under EC PARAMETERS", "rsa_pkcs1 under RSA PUBLIC KEY",
                            "rsa_pkcs8 under PUBLIC KEY", "ec_pkcs8 under DSA PARAMETERS",
                            "ed25519_pkcs8 under DH PARAMETERS"})
    EXPECT_TRUE(loaded.contains(shape)) << shape;

  // OpenSSL's own blocks of what is no private key, and a begin line one byte off its piece.
  const auto made = dir.path() / "not_keys";
  std::filesystem::create_directories(made);
  test::run_tool({"/bin/sh", "-c",
                  "set -e; cd \"$1\"; o=/usr/bin/openssl; "
                  "$o ecparam -name prime256v1 -out ec_parameters; "
                  "$o ecparam -name prime256v1 -genkey -noout -out ec_key; "
                  "$o pkey -in ec_key -pubout -out public_key; "
                  "$o genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa 2>/dev/null; "
                  "$o rsa -in rsa -RSAPublicKey_out -out rsa_public_key 2>/dev/null; "
                  "$o genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh_parameters; "
                  "$o req -x509 -key ec_key -subj /CN=pellmora-test -days 1 -out certificate",
                  "not_keys", made.string()});
  for (const auto* name :
       {"ec_parameters", "public_key", "rsa_public_key", "dh_parameters", "certificate"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(holds_private_key_material(config + test::read_text(made / name)));
  }
  const auto off_by_one = "#" + std::string(252, 'x') + keys.front().text;
  EXPECT_FALSE(holds_private_key_material(off_by_one)) << "no reader starts a block mid-line";
}

// OpenSSL's PEM reader runs a block from its begin line to the first END line after it and
// passes every begin line between them into the body, where its base64 reader stops: a stray
// begin line before the END line leaves the key loadable. Such a key is held wherever its block
// begins, a line's start or a piece's start of a long line, and inside one comment line of a
// config that ssh reads whole, where only the block reader can find it.
TEST(PrivateKeyMaterial, HoldsABlockAcrossTheBeginLinesInsideIt) {
  test::TempDir dir;
  const auto keys = test::make_hidden_block_keys(dir.path());
  std::vector<std::string> texts;
  for (const auto& key : keys) texts.push_back(key.text);
  const auto loads = test::readers_load_texts(dir.path() / "read", texts);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto& key = keys[i];
    SCOPED_TRACE(key.name());
    EXPECT_TRUE(loads[i].either()) << "neither ssh-keygen -y nor openssl pkey loads\n" << key.text;
    EXPECT_TRUE(holds_private_key_material(key.text));
    EXPECT_EQ(reads_as_ssh_config(key.text), key.layout == test::BlockLayout::oneCommentLine);
  }
}

// Each begin line starts a block that runs to the next END line, however many begin lines stand
// between: every block is read only up to the next begin line, so the text OpenSSL's reader is
// handed grows with the text, not with its begin lines times its length.
TEST(PrivateKeyMaterial, ReadsEachByteOfTheTextAboutOnce) {
  const auto repeated = [](const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"begin lines before one END line",
       repeated("-----BEGIN X-----\nAAAA\n", 20000) + "-----END X-----\n"},
      {"begin pieces of one long line",
       "#" + std::string(253, ' ') +
           repeated(std::string("-----BEGIN X-----").append(237, ' '), 2000) + "-----END X-----\n"},
  };
  for (const auto& c : cases) {
    const auto before = key_material_bytes_read();
    EXPECT_FALSE(holds_private_key_material(c.text)) << c.label;
    EXPECT_LE(key_material_bytes_read() - before, 2 * c.text.size()) << c.label;
  }
}

// Puts key files together at random from the parts OpenSSL's reader weighs (labels, stray begin
// and END lines, blank and header lines, comment lines of lengths around its 254-byte pieces,
// lines cut into pieces or joined into one, a byte-order mark, CR LF, trailing blanks).
class KeyLayoutGenerator {
 public:
  KeyLayoutGenerator(unsigned seed, std::vector<test::KeyBody> bodies)
      : random_(seed), bodies_(std::move(bodies)) {}

  std::string text() {
    const auto& body = bodies_[pick(bodies_.size())];
    std::vector<std::string> header;
    std::string base64;
    std::string own;
    std::istringstream lines(body.text);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("-----BEGIN ")) {
        own = line.substr(11, line.size() - 16);
      } else if (line.find(':') != std::string::npos || (line.empty() && !header.empty())) {
        header.push_back(line);
      } else if (!line.starts_with("-----END ")) {
        base64 += line;
      }
    }
    const std::string label = pick(2) == 0
                                  ? own
                                  : pick_of({"EC PARAMETERS", "PUBLIC KEY", "RSA PUBLIC KEY",
                                             "DH PARAMETERS", "CERTIFICATE", "X"});
    // A legacy header's body keeps the 64-column lines it must have.
    const std::size_t width = header.empty() ? pick_of<std::size_t>({64, 76, 40, 254, 300}) : 64;
    std::vector<std::string> block = {"-----BEGIN " + label + "-----"};
    block.insert(block.end(), header.begin(), header.end());
    for (std::size_t at = 0; at < base64.size(); at += width)
      block.push_back(base64.substr(at, width));
    // Lines OpenSSL passes into the body: most often after the base64, where they leave the
    // key whole.
    const auto strays = pick(3);
    for (std::size_t i = 0; i < strays; ++i) {
      const auto at = pick(2) == 0 ? block.size() : 1 + pick(block.size());
      block.insert(block.begin() + static_cast<std::ptrdiff_t>(std::min(at, block.size())),
                   pick(4) != 0 ? pick_of({"-----BEGIN X-----", "-----BEGIN " + label + "-----",
                                           "-----BEGIN CERTIFICATE-----"})
                                : pick_of({"-----END X-----", "", "# note"}));
    }
    block.push_back("-----END " + label + "-----");
    for (auto& line : block)
      if (pick(6) == 0) line += std::string(1 + pick(3), pick(2) == 0 ? ' ' : '\t');

    std::string text = pick(2) == 0 ? "Host build\n  User deploy\n" : "";
    // A comment line before the block, or running into it where OpenSSL starts a piece: at 254
    // or 508 bytes, or 3 bytes before them in the first line of a file that starts with a
    // byte-order mark.
    bool marked = pick(5) == 0;
    switch (pick(5)) {
      case 0:
        text += "#" + std::string(pick(600), 'x') + "\n";
        break;
      case 1:
        text += "#" + std::string(pick_of<std::size_t>({253, 507}), 'x');
        break;
      case 2:
        text = "#" + std::string(pick_of<std::size_t>({250, 504}), 'x');
        marked = true;
        break;
      default:
        break;
    }
    if (pick(5) == 0) {
      // Every line of the block a piece of its own, all in the one line.
      for (auto& line : block) {
        if (line.size() < 254) line.resize(254, ' ');
        text += line;
      }
      text += "\n";
    } else {
      for (const auto& line : block) text += line + "\n";
    }
    if (pick(2) == 0) text += "Host after\n";
    if (pick(4) == 0) text = test::with_crlf(text);
    if (marked) text = "\xEF\xBB\xBF" + text;
    return text;
  }

 private:
  std::size_t pick(std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
  }
  template <class T>
  T pick_of(std::initializer_list<T> list) {
    return *(list.begin() + pick(list.size()));
  }
  std::string pick_of(std::initializer_list<std::string> list) {
    return *(list.begin() + pick(list.size()));
  }

  std::mt19937 random_;
  std::vector<test::KeyBody> bodies_;
};

unsigned environment_number(const char* name, unsigned otherwise) {
  const char* given = std::getenv(name);
  return given ? static_cast<unsigned>(std::stoul(given)) : otherwise;
}

// Whatever layout ssh-keygen -y or openssl pkey loads a key from is held, as the file is and as
// the config reader hands its text over. PELLMORA_KEY_LAYOUT_SEED and PELLMORA_KEY_LAYOUT_COUNT
// run other and longer batches by hand.
TEST(PrivateKeyMaterial, HoldsEveryGeneratedLayoutTheReadersLoad) {
  const auto seed = environment_number("PELLMORA_KEY_LAYOUT_SEED", 20250611);
  const auto count = environment_number("PELLMORA_KEY_LAYOUT_COUNT", 80);
  test::TempDir dir;
  KeyLayoutGenerator generator(seed, test::make_key_bodies(dir.path() / "bodies"));
  std::vector<std::string> texts;
  for (unsigned i = 0; i < count; ++i) texts.push_back(generator.text());
  const auto loads = test::readers_load_texts(dir.path() / "layouts", texts);
  std::size_t loaded = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!loads[i].either()) continue;
    ++loaded;
    EXPECT_TRUE(holds_private_key_material(texts[i]) &&
                holds_private_key_material(normalize_newlines(texts[i])))
        << "seed " << seed << ", layout " << i << " (ssh-keygen " << loads[i].ssh << ", openssl "
        << loads[i].openssl << "):\n"
        << texts[i];
  }
  // The generator keeps making keys the readers load, not only texts they refuse.
  EXPECT_GE(loaded * 4, texts.size()) << loaded << " of " << texts.size() << " load";
}

TEST(KeyFileReads, OnlyRegularFilesUpToTheirCapAreRead) {
  // Each stands where a key or its ".pub" is looked for; none may hang or read without end.
  enum class Node { fifo, endless_device, too_large };
  struct Case {
    const char* label;
    Node node;
    const char* why;  // the private key reader's error after "cannot read {path}: "
  } cases[] = {
      {"a FIFO", Node::fifo, "not a regular file"},
      {"a device that reads without end", Node::endless_device, "not a regular file"},
      {"a regular file past 64 KiB", Node::too_large, "larger than 64 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.node == Node::endless_device && ::geteuid() != 0) {
      ADD_FAILURE() << "device nodes are made with mknod, which needs root";
      continue;
    }
    test::TempDir dir;
    const auto key = dir / "id_test";
    for (const auto& path : {key, dir / "id_test.pub"}) {
      if (c.node == Node::fifo) ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      // The zero device's numbers, made inside the temporary folder.
      if (c.node == Node::endless_device)
        ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
      if (c.node == Node::too_large) test::write_text(path, std::string(64 * 1024 + 1, 'A'));
    }
    // In a child with an alarm, so a reader that hangs fails the case instead of the run.
    const std::string report = test::run_in_child([&] {
      ::alarm(60);
      const bool public_read = load_public_key_file(key).has_value();
      const auto load = load_private_key_file(key, std::nullopt);
      return std::string(public_read ? "a public key" : "no public key") + " | " + load.error;
    });
    EXPECT_EQ(report, "no public key | cannot read " + key.string() + ": " + c.why);
  }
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

// The binary body of an OpenSSH key file's text.
std::string openssh_body(const std::string& text) {
  const auto begin = text.find('\n') + 1;
  const auto end = text.find("-----END");
  std::string encoded;
  for (char c : text.substr(begin, end - begin))
    if (c != '\n') encoded.push_back(c);
  const auto whole = base64_decode(encoded);
  EXPECT_TRUE(whole);
  return whole ? std::string(as_text(*whole)) : std::string();
}

// An ssh-keygen file encrypted with `passphrase`, its bcrypt rounds then set to `rounds` (the
// last field of the derivation's options: made cheaply, asking for much).
std::string openssh_with_rounds(const std::filesystem::path& dir, const std::string& passphrase,
                                std::uint32_t rounds) {
  auto made = test::make_openssh_fixture(dir, "bcrypt-" + std::to_string(rounds),
                                         {"ed25519", "", passphrase, ""});
  std::string body = openssh_body(test::read_text(made));
  std::size_t at = 15;  // after the magic
  for (int field = 0; field < 3; ++field) {
    const auto size = static_cast<std::uint32_t>(static_cast<unsigned char>(body[at])) << 24 |
                      static_cast<unsigned char>(body[at + 1]) << 16 |
                      static_cast<unsigned char>(body[at + 2]) << 8 |
                      static_cast<unsigned char>(body[at + 3]);
    at += 4 + size;
  }
  for (int i = 0; i < 4; ++i) body[at - 4 + i] = static_cast<char>(rounds >> (24 - 8 * i));
  return openssh_text(body);
}

// An encrypted PKCS#8 block whose PBKDF2 asks for `iterations`; only its parameters are made
// (nothing is derived), and its encrypted part is filler.
std::string pkcs8_with_iterations(int iterations) {
  unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const unsigned char filler[48] = {};
  X509_ALGOR* made = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), iterations, salt, sizeof salt, nullptr,
                                       NID_hmacWithSHA256);
  X509_SIG* sig = X509_SIG_new();
  X509_ALGOR* algorithm = nullptr;
  ASN1_OCTET_STRING* data = nullptr;
  X509_SIG_getm(sig, &algorithm, &data);
  X509_ALGOR_copy(algorithm, made);
  ASN1_OCTET_STRING_set(data, filler, sizeof filler);
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8(out, sig);
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(out, &bytes);
  std::string text(bytes, static_cast<std::size_t>(size));
  BIO_free(out);
  X509_SIG_free(sig);
  X509_ALGOR_free(made);
  return text;
}

TEST(KeyFileCost, FilesAskingTooMuchOfTheKeyDerivationAreRefusedBeforeAnyWork) {
  test::TempDir dir;
  auto plain = test::make_openssh_fixture(dir.path(), "plain", {"ed25519", "", "", ""});
  const std::string ppk = test::read_text(test::make_putty_fixture(plain, dir / "k.ppk", 3, "pw"));
  auto ppk_with = [&](const std::string& header, const std::string& value) {
    std::string text = ppk;
    const auto at = text.find(header + ": ");
    const auto end = text.find_first_of("\r\n", at);
    EXPECT_NE(at, std::string::npos) << header;
    return text.replace(at, end - at, header + ": " + value);
  };
  struct Case {
    const char* label;
    std::string text;
    const char* refusal;  // nullptr: within the limits, so only encrypted
  };
  const Case cases[] = {
      {"bcrypt rounds past 1024", openssh_with_rounds(dir.path(), "pw", 2000),
       "key: too costly to open: 2000 bcrypt rounds (at most 1024)"},
      {"bcrypt rounds at 1024", openssh_with_rounds(dir.path(), "pw", 1024), nullptr},
      {"Argon2 memory past 1 GiB", ppk_with("Argon2-Memory", "1048577"),
       "key: too costly to open: 1048577 KiB of Argon2 memory (at most 1048576)"},
      {"Argon2 memory at 1 GiB", ppk_with("Argon2-Memory", "1048576"), nullptr},
      {"Argon2 passes past 64", ppk_with("Argon2-Passes", "65"),
       "key: too costly to open: 65 Argon2 passes (at most 64)"},
      {"Argon2 passes at 64", ppk_with("Argon2-Passes", "64"), nullptr},
      {"PBKDF2 past ten million", pkcs8_with_iterations(20'000'000),
       "key: too costly to open: 20000000 PBKDF2 iterations (at most 10000000)"},
      {"PBKDF2 at ten million", pkcs8_with_iterations(10'000'000), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto asked = load_private_key(c.text, std::nullopt);
    if (c.refusal == nullptr) {
      EXPECT_EQ(asked.status, KeyLoad::Status::encrypted) << asked.error;
      continue;
    }
    // Refused before a passphrase is asked for, and when one is given, before it is tried.
    EXPECT_EQ(asked.status, KeyLoad::Status::failed);
    EXPECT_EQ(asked.error, c.refusal);
    const auto tried = load_private_key(c.text, std::string_view("pw"));
    EXPECT_EQ(tried.status, KeyLoad::Status::failed);
    EXPECT_EQ(tried.error, c.refusal);
  }
}

TEST(OpenSshKeyFile, KeyDataCutShortIsOneInvalidFormatFailure) {
  test::TempDir dir;
  auto made = test::make_openssh_fixture(dir.path(), "key", {"ed25519", "", "", ""});
  const std::string whole = openssh_body(test::read_text(made));
  const std::string_view bytes = whole;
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
