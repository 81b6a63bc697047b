// The key list over a ~/.ssh folder holding keys of every kind, and the files it must pass over.
#include "ssh/keys/key_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "ssh/keys/key_fixtures.h"
#include "support/temp_dir.h"

namespace pel::ssh {
namespace {

namespace fs = std::filesystem;
using test::KeyParams;

// The extra 123 ns sit below the millisecond, so the expected `modified` values hold only if the
// listing drops the finer part: 2000042 ms becomes 2000 s and 42000123 ns. It returns void because
// ASSERT_EQ needs that, and a failure leaves just this helper, not the test that called it.
void set_mtime_ms(const fs::path& path, std::int64_t ms) {
  timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000 + 123},
                       {ms / 1000, (ms % 1000) * 1000000 + 123}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The pointer leads into the caller's vector, so that vector must outlive it unchanged. A name
// that is not listed gives nullptr.
const SshKeyInfo* find_key(const std::vector<SshKeyInfo>& keys, const std::string& name) {
  for (const auto& key : keys) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// temporary folder in the role of ~/.ssh.
class KeyListFolder : public ::testing::Test {
 protected:
  fs::path ssh() const { return dir_.path(); }
  test::TempDir dir_;
};

// Each key lacks a different part, so the assertions show which facts can still be found from what
// is left on disk.
TEST_F(KeyListFolder, DescribesEachKindOfKey) {
  auto pair =
      test::make_openssh_fixture(ssh(), "id_ed25519", {"ed25519", "", "", "", "inside@private"});
  // The public file's facts win over the private key's.
  auto pub_line = test::read_text(pair.string() + ".pub");
  // Cutting at the last space drops the old comment and keeps the algorithm and blob. This works
  // because "inside@private" has no space of its own.
  test::write_text(pair.string() + ".pub",
                   pub_line.substr(0, pub_line.rfind(' ')) + " from-public-file\n");
  // The times are set after the last write, which would otherwise replace them. The two halves
  // differ so that the 2000042 expected below can come only from the private file.
  set_mtime_ms(pair.string() + ".pub", 1000000);
  set_mtime_ms(pair, 2000042);

  auto lone_public = test::make_openssh_fixture(ssh(), "work", {"rsa", "3072", "", ""});
  // The fixture's path is the private half. Without it, the entry has to be built from work.pub
  // alone.
  fs::remove(lone_public);
  set_mtime_ms(lone_public.string() + ".pub", 3000007);

  // With the .pub files removed from here on, the private file is the sole source of facts for
  // these four keys.
  test::make_openssh_fixture(ssh(), "enc_openssh", {"ecdsa", "384", "pw-long", "", "lost comment"});
  fs::remove(ssh() / "enc_openssh.pub");
  test::make_openssh_fixture(ssh(), "enc_pem", {"rsa", "2048", "pw-long", "PEM"});
  fs::remove(ssh() / "enc_pem.pub");
  test::make_openssh_fixture(ssh(), "plain_pem", {"ecdsa", "256", "", "PEM"});
  fs::remove(ssh() / "plain_pem.pub");
  test::make_openssh_fixture(ssh(), "nocomment", {"ed25519", "", "", "", ""});
  fs::remove(ssh() / "nocomment.pub");

  auto keys = list_ssh_keys(ssh(), {});
  std::vector<std::string> names;
  for (const auto& key : keys) names.push_back(key.name);
  // The files were created in another order, so this order comes from the sort.
  EXPECT_EQ(names, (std::vector<std::string>{"enc_openssh", "enc_pem", "id_ed25519", "nocomment",
                                             "plain_pem", "work"}));

  const auto* id = find_key(keys, "id_ed25519");
  EXPECT_EQ(id->private_path, (ssh() / "id_ed25519").string());
  EXPECT_EQ(id->public_path, (ssh() / "id_ed25519.pub").string());
  EXPECT_EQ(id->comment, "from-public-file");
  EXPECT_EQ(id->format, KeyFileFormat::openssh);
  EXPECT_EQ(id->encrypted, false);
  EXPECT_EQ(id->modified, 2000042u);
  EXPECT_EQ(id->kind, "Ed25519");
  EXPECT_EQ(id->bits, 256u);
  // ssh-keygen's own output is the reference, so the fingerprint is not checked against the code
  // that made it.
  auto keygen = test::keygen_fingerprint_line(pair);
  EXPECT_NE(keygen.find(*id->fingerprint), std::string::npos) << keygen;
  // "SHA256:" takes 7 characters. A 32-byte hash is 44 characters in base64, 43 once the padding
  // sign is dropped.
  EXPECT_EQ(id->fingerprint->size(), 7u + 43u);

  const auto* work = find_key(keys, "work");
  EXPECT_FALSE(work->private_path);
  EXPECT_FALSE(work->format);
  EXPECT_FALSE(work->encrypted);
  EXPECT_TRUE(work->used_by.empty());
  // With no private file to date the entry, the time falls back to that of the .pub file.
  EXPECT_EQ(work->modified, 3000007u);
  EXPECT_EQ(work->bits, 3072u);

  const auto* enc_openssh = find_key(keys, "enc_openssh");
  EXPECT_EQ(enc_openssh->encrypted, true);
  // An OpenSSH private file keeps its public key outside the encrypted part, so these facts need
  // no passphrase.
  EXPECT_EQ(enc_openssh->algorithm, "ecdsa-sha2-nistp384");
  EXPECT_TRUE(enc_openssh->fingerprint && enc_openssh->public_key);
  EXPECT_FALSE(enc_openssh->comment);  // sealed inside the encrypted part

  const auto* enc_pem = find_key(keys, "enc_pem");
  EXPECT_EQ(enc_pem->encrypted, true);
  EXPECT_EQ(enc_pem->format, KeyFileFormat::pem);
  // An encrypted PEM file shows nothing of the key without its passphrase, so even the kind must
  // stay unset instead of being guessed.
  EXPECT_FALSE(enc_pem->kind || enc_pem->algorithm || enc_pem->bits || enc_pem->fingerprint ||
               enc_pem->comment || enc_pem->public_key);

  const auto* plain_pem = find_key(keys, "plain_pem");
  EXPECT_EQ(plain_pem->encrypted, false);
  // PEM carries no SSH algorithm name, so it has to be worked out from the unencrypted key itself.
  EXPECT_EQ(plain_pem->algorithm, "ecdsa-sha2-nistp256");

  const auto* nocomment = find_key(keys, "nocomment");
  EXPECT_FALSE(nocomment->comment);
  ASSERT_TRUE(nocomment->public_key);
  EXPECT_NE(nocomment->public_key->back(), ' ');
  // The one space stands between algorithm and blob. A second would mean that the empty comment
  // had left a separator behind.
  EXPECT_EQ(std::count(nocomment->public_key->begin(), nocomment->public_key->end(), ' '), 1);

  auto json = id->to_json();
  std::vector<std::string> fields;
  for (auto& [key, value] : json.items()) fields.push_back(key);
  // The expected order is not alphabetical, so a JSON type that sorts its keys would fail here.
  EXPECT_EQ(fields,
            (std::vector<std::string>{"name", "privatePath", "publicPath", "kind", "algorithm",
                                      "bits", "fingerprint", "comment", "publicKey", "encrypted",
                                      "format", "modified", "usedBy"}));
  EXPECT_EQ(json["format"], "openssh");
  EXPECT_TRUE(work->to_json()["privatePath"].is_null());

  // One key read by its name is the list's entry for it.
  for (const auto& key : keys) {
    SCOPED_TRACE(key.name);
    // The host list is empty here as in the listing above; a different one could change `usedBy`
    // and break the comparison.
    auto one = describe_ssh_key(ssh(), key.name, {});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->to_json(), key.to_json());
  }
}

TEST_F(KeyListFolder, PassesOverFilesThatAreNotKeys) {
  // The text of a real private key goes into most of the files below, so a file is refused for its
  // name, size or stray byte and not for lacking a key.
  auto key = test::make_openssh_fixture(ssh(), "source", {"ed25519", "", "", ""});
  std::string private_text = test::read_text(key);
  fs::remove(key);
  fs::remove(key.string() + ".pub");
  for (const char* name : {"config", "known_hosts", "rc", ".hidden"})
    test::write_text(ssh() / name, private_text);
  // 70000 bytes is above the 65536 limit. The padding is newlines, so size is the one thing wrong
  // with this file.
  test::write_text(ssh() / "huge", private_text + std::string(70000 - private_text.size(), '\n'));
  test::write_text(ssh() / "public.pem",
                   "-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----\n");
  // A lone 0xE9 byte before a newline is not valid UTF-8, although a complete key stands in front
  // of it.
  test::write_text(ssh() / "latin1", private_text + "\xe9\n");
  // Taking the suffix off ".pub" leaves an empty name, which must not become an entry. The lookup
  // of "" below checks the same rule.
  test::write_text(ssh() / ".pub", "ssh-ed25519 AAAA\n");
  fs::create_directory(ssh() / "folder.pub");
  EXPECT_TRUE(list_ssh_keys(ssh(), {}).empty());
  // Lookup by name has to refuse what the listing passes over; otherwise a caller could open a key
  // that was never listed.
  for (const char* name : {"config", "known_hosts", "rc", ".hidden", "huge", "public.pem", "latin1",
                           "", "folder", "absent", "source.pub"}) {
    EXPECT_FALSE(describe_ssh_key(ssh(), name, {})) << name;
  }

  // Exactly 64 KiB is still read.
  test::write_text(ssh() / "limit", private_text + std::string(65536 - private_text.size(), '\n'));
  ASSERT_EQ(fs::file_size(ssh() / "limit"), 65536u);
  auto keys = list_ssh_keys(ssh(), {});
  // Acceptance here also shows that trailing newlines do no harm, so "huge" above was refused for
  // its length.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].name, "limit");
}

TEST_F(KeyListFolder, SortsByLowerCaseAndListsEachNameOnce) {
  const std::string line =
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJ\n";
  // Public files alone are enough for an entry, so one valid line can serve all five names.
  for (const char* name : {"Zeta.pub", "alpha.pub", "Beta.pub", "Émile.pub", "beta.pub"}) {
    test::write_text(ssh() / name, line);
  }
  std::vector<std::string> names;
  for (const auto& key : list_ssh_keys(ssh(), {})) names.push_back(key.name);
  // Plain byte order would put Beta and Zeta before alpha. Beta and beta are equal in lower case,
  // and the upper-case one comes first. Émile is last because its first UTF-8 byte, 0xC3, is above
  // any ASCII letter.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "beta", "Zeta", "Émile"}));
}

TEST_F(KeyListFolder, UsedByFollowsHostOrderAndCanonicalPaths) {
  auto key = test::make_openssh_fixture(ssh(), "id_work", {"ed25519", "", "", ""});
  test::TempDir elsewhere;
  // The link lives in another folder under another name, so its text cannot match and it must be
  // resolved to the key.
  fs::create_symlink(key, elsewhere / "link_to_key");
  auto host = [](std::string alias, std::vector<std::string> identity_files) {
    HostConfig config;
    config.alias = std::move(alias);
    // This reads `config.alias` because the parameter `alias` has already been moved from.
    config.hostname = config.alias;
    config.identity_files = std::move(identity_files);
    return config;
  };
  const std::vector<HostConfig> hosts = {
      host("second-listed", {(elsewhere / "link_to_key").string()}),
      host("dotted", {(ssh() / "." / "id_work").string(), key.string()}),  // counted once
      host("other", {(ssh() / "id_other").string()}),
      host("case-differs", {(ssh() / "ID_WORK").string()}),
  };
  auto keys = list_ssh_keys(ssh(), hosts);
  ASSERT_EQ(keys.size(), 1u);
  // The hosts' own order is kept; sorting would put "dotted" first. "case-differs" stays out
  // because paths are compared here with case.
  EXPECT_EQ(keys[0].used_by, (std::vector<std::string>{"second-listed", "dotted"}));

  // A missing key file falls back to exact text.
  EXPECT_TRUE(identity_matches_key(ssh() / "gone", {(ssh() / "gone").string()}));
  EXPECT_FALSE(identity_matches_key(ssh() / "gone", {(ssh() / "GONE").string()}));
}

// A user without the folder is a normal state, so the answer is an empty list and not an
// exception.
TEST(KeyList, MissingFolderListsNothing) {
  test::TempDir dir;
  EXPECT_TRUE(list_ssh_keys(dir / "absent", {}).empty());
}

// The function compares plain text without touching the disk, so the Windows rules can be tested
// on any platform.
TEST(IdentityTextMatchesWindows, IgnoresSeparatorsAndCase) {
  EXPECT_TRUE(identity_text_matches_windows("C:\\Users\\Dev\\.ssh\\id_ed25519",
                                            "c:/users/dev/.ssh/ID_ED25519"));
  // Case folding has to reach beyond ASCII, since user names in Windows paths can hold such
  // letters.
  EXPECT_TRUE(identity_text_matches_windows("C:\\Users\\Ärger\\k", "c:/users/ärger/k"));
  EXPECT_FALSE(identity_text_matches_windows("C:\\Users\\Dev\\.ssh\\id_ed25519",
                                             "C:\\Users\\Dev\\.ssh\\id_rsa"));
}

TEST(DefaultKeyComment, UsesTheMachineNameWhenThereIsOne) {
  test::TempDir dir;
  // The blanks, newline and capitals are there to be trimmed and lowered: the expected result is
  // "build-box".
  test::write_text(dir / "hostname", "  Build-Box\n");
  struct Case {
    // An empty optional means that the variable is unset, which the cases keep apart from a
    // variable set to "".
    std::optional<std::string> computer_name;
    std::optional<std::string> host_name;
    bool hostname_file;
    std::string expected;
  };
  // The order of preference is COMPUTERNAME, then HOSTNAME, then the file. Each row removes one
  // more source, and when none is left the comment is the bare user name without "@".
  const std::vector<Case> cases = {
      {"DESKTOP-7Q", "ignored", true, "dev@desktop-7q"},
      {"", "ignored", true, "dev"},  // set but empty still counts
      {std::nullopt, "ÉCOLE", true, "dev@école"},
      {std::nullopt, std::nullopt, true, "dev@build-box"},
      {std::nullopt, std::nullopt, false, "dev"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    // Both variables are set or unset for every case, so the values of the machine running the
    // test cannot leak in.
    c.computer_name ? env.set("COMPUTERNAME", *c.computer_name) : env.unset("COMPUTERNAME");
    c.host_name ? env.set("HOSTNAME", *c.host_name) : env.unset("HOSTNAME");
    EXPECT_EQ(default_key_comment("dev", c.hostname_file ? dir / "hostname" : dir / "absent"),
              c.expected);
  }
}

}  // namespace
}  // namespace pel::ssh
