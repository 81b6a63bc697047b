#include "ssh/known_hosts/host_key_lookup.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "ssh/known_hosts/known_hosts_file.h"
#include "ssh/support/keygen.h"
#include "support/peers.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace pel {
namespace {

using Status = HostKeyLookup::Status;

// Keys made once by ssh-keygen for the whole suite.
struct Keys {
  test::PublicKey server, old_server, other, ecdsa256, ecdsa384;
};

class HostKeyLookupTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::have_ssh_keygen()) return;
    folder_ = std::make_unique<test::TempDir>();
    keys_ = std::make_unique<Keys>(Keys{test::generate_key(folder_->path(), "ed25519"),
                                        test::generate_key(folder_->path(), "ed25519"),
                                        test::generate_key(folder_->path(), "ed25519"),
                                        test::generate_key(folder_->path(), "ecdsa", 256),
                                        test::generate_key(folder_->path(), "ecdsa", 384)});
  }
  static void TearDownTestSuite() {
    keys_.reset();
    folder_.reset();
  }
  void SetUp() override { PEL_NEED_PEER(keys_ != nullptr, "ssh-keygen"); }
  static ServerHostKey as_server(const test::PublicKey& key) {
    return ServerHostKey::from_base64(key.type, key.base64);
  }

  static std::unique_ptr<test::TempDir> folder_;
  static std::unique_ptr<Keys> keys_;
  test::TempDir dir_;
};
std::unique_ptr<test::TempDir> HostKeyLookupTest::folder_;
std::unique_ptr<Keys> HostKeyLookupTest::keys_;

TEST_F(HostKeyLookupTest, TableOfFiles) {
  const Keys& k = *keys_;
  const std::string server = k.server.line(), old = k.old_server.line();
  struct Case {
    const char* label;
    std::string app;
    std::string user;
    std::string host;
    std::uint16_t port;
    const test::PublicKey* presented;
    Status status;
    const char* file = "";  // "app" or "user"
    std::uint64_t line = 0;
  };
  const Case cases[] = {
      {"nothing recorded", "", "", "web", 22, &k.server, Status::unknown},
      {"plain entry, port 22", "web " + server + "\n", "", "web", 22, &k.server, Status::recorded},
      {"bracket form for another port", "[web]:2222 " + server + "\n", "", "web", 2222, &k.server,
       Status::recorded},
      {"bare name does not cover another port", "web " + server + "\n", "", "web", 2222, &k.server,
       Status::unknown},
      {"bracket form with port 22 does not match 22", "[web]:22 " + server + "\n", "", "web", 22,
       &k.server, Status::unknown},
      {"comma list", "db,web,10.0.0.7 " + server + "\n", "", "10.0.0.7", 22, &k.server,
       Status::recorded},
      {"host names are case-sensitive", "WEB " + server + "\n", "", "web", 22, &k.server,
       Status::unknown},
      {"no wildcards", "*.example.org " + server + "\n", "", "a.example.org", 22, &k.server,
       Status::unknown},
      {"changed in the app file", "web " + old + "\n", "", "web", 22, &k.server, Status::changed,
       "app", 1},
      {"a change wins over a match in the same file", "web " + server + "\nweb " + old + "\n", "",
       "web", 22, &k.server, Status::changed, "app", 2},
      {"the user file's change wins over the app file's match", "web " + server + "\n",
       "# one\n# two\nweb " + old + "\n", "web", 22, &k.server, Status::changed, "user", 3},
      {"another algorithm is not a change", "", "web " + k.ecdsa256.line() + "\n", "web", 22,
       &k.server, Status::unknown},
      {"another ECDSA curve is another algorithm", "web " + k.ecdsa384.line() + "\n", "", "web", 22,
       &k.ecdsa256, Status::unknown},
      {"a bad line is skipped, not the file",
       "web ssh-ed25519 not*base64\nweb\xFF ssh-ed25519 AAAA\nweb " + server, "", "web", 22,
       &k.server, Status::recorded},
      {"revoked whatever the host field", "web " + server + "\n",
       "\n@revoked elsewhere " + server + "\n", "web", 22, &k.server, Status::revoked, "user", 2},
      {"revoked other key does not refuse this one",
       "@revoked web " + old + "\nweb " + server + "\n", "", "web", 22, &k.server,
       Status::recorded},
      {"cert-authority lines are ignored", "@cert-authority web " + old + "\n", "", "web", 22,
       &k.server, Status::unknown},
      {"unknown markers never match", "@future web " + server + "\n", "", "web", 22, &k.server,
       Status::unknown},
  };
  for (const auto& c : cases) {
    test::write_text(dir_ / "app", c.app);
    test::write_text(dir_ / "user", c.user);
    const KnownHostsFiles files{dir_ / "app", dir_ / "user"};
    auto lookup = lookup_host_key(files, c.host, c.port, as_server(*c.presented));
    EXPECT_EQ(lookup.status, c.status) << c.label;
    if (c.status == Status::changed || c.status == Status::revoked) {
      EXPECT_EQ(lookup.file, dir_ / c.file) << c.label;
      EXPECT_EQ(lookup.line, c.line) << c.label;
    }
  }
}

TEST_F(HostKeyLookupTest, HashedEntriesFromSshKeygenMatch) {
  const Keys& k = *keys_;
  const auto file = dir_ / "hashed";
  test::write_text(file, "# kept\nweb " + k.server.line() + "\n[db.internal]:2200,10.1.1.1 " +
                             k.other.line() + "\nmail " + k.old_server.line());
  test::hash_known_hosts(file);
  const std::string hashed = test::read_text(file);
  ASSERT_EQ(hashed.find("web"), std::string::npos) << hashed;
  ASSERT_NE(hashed.find("|1|"), std::string::npos) << hashed;

  struct Case {
    const char* host;
    std::uint16_t port;
    const test::PublicKey* presented;
    Status status;
  };
  const Case cases[] = {
      {"web", 22, &k.server, Status::recorded},
      {"web", 22, &k.other, Status::changed},
      {"db.internal", 2200, &k.other, Status::recorded},
      {"db.internal", 22, &k.other, Status::unknown},
      {"10.1.1.1", 22, &k.other, Status::recorded},
      {"mail", 22, &k.old_server, Status::recorded},
      {"Web", 22, &k.server, Status::unknown},
  };
  for (const auto& c : cases) {
    auto lookup = lookup_host_key({file, std::nullopt}, c.host, c.port, as_server(*c.presented));
    EXPECT_EQ(lookup.status, c.status) << c.host << ":" << c.port;
  }

  // Entry by entry, the matcher agrees with ssh-keygen -F on which lines name a pattern.
  for (const std::string pattern :
       {"web", "[db.internal]:2200", "10.1.1.1", "mail", "db.internal", "nothing"}) {
    std::set<std::uint64_t> ours;
    for (const auto& line : split_known_hosts_lines(hashed)) {
      auto record = parse_known_hosts_line(line.text, line.number);
      if (!record) continue;
      std::string_view hosts = record->hosts;
      for (std::size_t start = 0; start <= hosts.size();) {
        auto comma = hosts.find(',', start);
        if (comma == std::string_view::npos) comma = hosts.size();
        if (known_host_entry_matches(hosts.substr(start, comma - start), pattern))
          ours.insert(line.number);
        start = comma + 1;
      }
    }
    std::set<std::uint64_t> theirs;
    const std::string found = test::ssh_keygen_find(file, pattern);
    for (std::size_t at = found.find("found: line "); at != std::string::npos;
         at = found.find("found: line ", at + 1)) {
      theirs.insert(std::stoull(found.substr(at + 12)));
    }
    EXPECT_EQ(ours, theirs) << pattern;
  }
}

TEST_F(HostKeyLookupTest, MalformedHashedEntriesNeverMatch) {
  for (const char* entry :
       {"|1|", "|1|AAAA", "|1|not*b64|AAAAAAAAAAAAAAAAAAAAAAAAAAA=", "|1|AAAA|AAAA"}) {
    EXPECT_FALSE(known_host_entry_matches(entry, "web")) << entry;
    EXPECT_FALSE(known_host_entry_matches(entry, entry)) << entry;
  }
}

TEST_F(HostKeyLookupTest, RefusalsCarryFileLineAndFingerprints) {
  const Keys& k = *keys_;
  test::write_text(dir_ / "app", "# head\n[web]:2222 " + k.old_server.line() + "\n@revoked x " +
                                     k.other.line() + "\n");
  const KnownHostsFiles files{dir_ / "app", std::nullopt};
  const auto server = as_server(k.server);

  auto changed = lookup_host_key(files, "web", 2222, server);
  ASSERT_EQ(changed.status, Status::changed);
  auto error = host_key_refusal(changed, "web", 2222, server);
  EXPECT_EQ(error.kind(), "hostKeyChanged");
  EXPECT_EQ(error.message(),
            "host key for web changed: recorded " + openssh_fingerprint(k.old_server.blob) + " (" +
                (dir_ / "app").string() + ":2), server sent " + server.fingerprint());

  const auto revoked_key = as_server(k.other);
  auto revoked = lookup_host_key(files, "web", 2222, revoked_key);
  ASSERT_EQ(revoked.status, Status::revoked);
  error = host_key_refusal(revoked, "web", 2222, revoked_key);
  EXPECT_EQ(error.kind(), "connect");
  EXPECT_EQ(error.message(), "could not connect to web:2222: host key " +
                                 revoked_key.fingerprint() + " is marked @revoked in " +
                                 (dir_ / "app").string() + ":3");
}

TEST_F(HostKeyLookupTest, AFileThatCannotBeReadWholeRefuses) {
  const auto server = as_server(keys_->server);
  std::filesystem::create_directories(dir_ / "folder");
  test::write_text(dir_ / "huge", std::string(8 * 1024 * 1024 + 1, '#'));
  for (const auto& bad : {dir_ / "folder", dir_ / "huge"}) {
    try {
      lookup_host_key({dir_ / "missing-app-file", bad}, "web", 22, server);
      FAIL() << bad;
    } catch (const AppError& error) {
      EXPECT_EQ(error.kind(), "connect");
      EXPECT_NE(error.message().find(bad.string()), std::string::npos) << error.message();
    }
  }
}

TEST_F(HostKeyLookupTest, AppendedKeysAreFoundAgainAndByOpenSsh) {
  const Keys& k = *keys_;
  const auto file = dir_ / "data" / "net.ternwick.pellmora" / "known_hosts";
  append_known_host(file, "web", 22, as_server(k.server));
  EXPECT_EQ(test::read_text(file), "\nweb " + k.server.line() + "\n");
  append_known_host(file, "web", 2222, as_server(k.other));
  EXPECT_EQ(test::read_text(file),
            "\nweb " + k.server.line() + "\n[web]:2222 " + k.other.line() + "\n");

  EXPECT_EQ(lookup_host_key({file, std::nullopt}, "web", 22, as_server(k.server)).status,
            Status::recorded);
  EXPECT_EQ(lookup_host_key({file, std::nullopt}, "web", 2222, as_server(k.other)).status,
            Status::recorded);
  EXPECT_NE(test::ssh_keygen_find(file, "[web]:2222").find("found: line 3"), std::string::npos);

  // A file without a final line feed gets one before the new line.
  test::write_text(file, "db " + k.old_server.line());
  append_known_host(file, "mail", 22, as_server(k.server));
  EXPECT_EQ(test::read_text(file),
            "db " + k.old_server.line() + "\nmail " + k.server.line() + "\n");
}

TEST_F(HostKeyLookupTest, ConcurrentAppendsStayWholeLines) {
  const auto file = dir_ / "known_hosts";
  const auto key = as_server(keys_->server);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
        append_known_host(file, "h" + std::to_string(t) + "-" + std::to_string(i), 22, key);
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> hosts;
  const std::string bytes = test::read_text(file);
  for (const auto& line : split_known_hosts_lines(bytes)) {
    if (line.text.empty()) continue;
    auto record = parse_known_hosts_line(line.text, line.number);
    ASSERT_TRUE(record) << line.text;
    hosts.insert(record->hosts);
  }
  EXPECT_EQ(hosts.size(), 8u * 25u);
}

TEST(HostKeyPattern, CertificatesAndPatterns) {
  EXPECT_TRUE(is_host_certificate("ssh-ed25519-cert-v01@openssh.com"));
  EXPECT_FALSE(is_host_certificate("ssh-ed25519"));
  EXPECT_EQ(known_host_pattern("web", 22), "web");
  EXPECT_EQ(known_host_pattern("web", 2222), "[web]:2222");
  EXPECT_EQ(known_host_pattern("::1", 0), "[::1]:0");
  EXPECT_THROW(ServerHostKey::from_base64("ssh-ed25519", "AAA"), AppError);
}

}  // namespace
}  // namespace pel
