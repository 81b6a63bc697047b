// Collecting this PC's synced items from a home filled at test time: which files become items,
// which are skipped silently, which become warnings; the portable form of configuration paths;
// and the refusals of the single-item reader.
#include "sync/local_sources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "ssh/keys/key_fixtures.h"
#include "support/failure.h"
#include "sync/sync_fixtures.h"
#include "sync/sync_home_fixture.h"

namespace pel {
namespace {

using test::failure_of;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Keeps the map's own order, so tests compare against a list: kinds in groups, names in byte order
// within each. "conf.d/work" stands before "config" because '.' sorts before 'i'.
std::vector<ItemKey> keys_of(const LocalItems& items) {
  std::vector<ItemKey> keys;
  for (const auto& [key, item] : items.items) keys.push_back(key);
  return keys;
}

TEST(LocalSources, FixtureHomeGivesItsItemsWarningsAndUnreadable) {
  test::SyncHome h;
  test::fill_sync_home(h, "{ not json");
  const auto collected = collect_local_items(h.places());

  EXPECT_THAT(
      keys_of(collected),
      ElementsAre(
          ItemKey{ItemKind::sshConfig, "conf.d/home"}, ItemKey{ItemKind::sshConfig, "conf.d/work"},
          ItemKey{ItemKind::sshConfig, "config"}, ItemKey{ItemKind::sshKey, "id_crlf"},
          ItemKey{ItemKind::sshKey, "id_ecdsa"}, ItemKey{ItemKind::sshKey, "id_ed25519"},
          ItemKey{ItemKind::sshKey, "id_putty"}, ItemKey{ItemKind::sshKey, "id_rsa"},
          ItemKey{ItemKind::knownHosts, "known_hosts"}, ItemKey{ItemKind::hostMeta, "hosts"},
          ItemKey{ItemKind::appSettings, "terminal"}));
  // ASSERT rather than EXPECT, because the lines below index warnings[0], which is undefined on an
  // empty vector.
  ASSERT_EQ(collected.warnings.size(), 1u);
  EXPECT_THAT(collected.warnings[0].message, StartsWith("snippets: "));
  // The page words the cause itself; the item's name is its value and the failure its record.
  EXPECT_EQ(collected.warnings[0].cause, "localItemUnreadable");
  EXPECT_EQ(collected.warnings[0].values,
            (std::vector<std::pair<std::string, std::string>>{{"name", "snippets"}}));
  EXPECT_TRUE(collected.warnings[0].error.is_object());
  // An item that cannot be read is named here and is absent from the items above, which keeps
  // "could not be read" apart from "is not on this PC".
  EXPECT_THAT(collected.unreadable, ElementsAre(ItemKey{ItemKind::snippets, "snippets"}));

  const auto& items = collected.items;
  const auto config_text = items.at({ItemKind::sshConfig, "config"}).document["text"];
  EXPECT_NE(config_text.get<std::string>().find("  IdentityFile ~/.ssh/id_ed25519\n"),
            std::string::npos);
  EXPECT_NE(config_text.get<std::string>().find("FancyUnknownKeyword kept as it is"),
            std::string::npos);

  const auto& crlf = items.at({ItemKind::sshKey, "id_crlf"}).document;
  EXPECT_EQ(crlf["private"], test::read_text(h.ssh_dir / "id_ed25519"));
  // A key without a public half has JSON null here, not an empty string.
  EXPECT_TRUE(crlf["public"].is_null());
  const auto& ed25519 = items.at({ItemKind::sshKey, "id_ed25519"}).document;
  // The document holds the public line without the file's last character, its line end.
  EXPECT_EQ(ed25519["public"],
            test::read_text(h.ssh_dir / "id_ed25519.pub")
                .substr(0, test::read_text(h.ssh_dir / "id_ed25519.pub").size() - 1));
  EXPECT_EQ(ed25519["comment"], "fixture@test");
  EXPECT_EQ(items.at({ItemKind::sshKey, "id_putty"}).document["public"], nullptr);

  // The line in no entry's form stays out.
  EXPECT_EQ(items.at({ItemKind::knownHosts, "known_hosts"}).document["lines"],
            SyncDocument({test::known_host("a"), test::known_host("b"), test::known_host("c")}));
  EXPECT_EQ(items.at({ItemKind::hostMeta, "hosts"}).document["hosts"]["web"]["notes"],
            "front door");
  EXPECT_FALSE(items.at({ItemKind::appSettings, "terminal"}).document.contains("version"));
}

struct HomeCase {
  const char* name;
  std::function<void(const test::SyncHome&)> setup;
  std::vector<ItemKey> items;
  // Each warning's expected text, with {home} standing for the home folder.
  std::vector<std::string> warnings;
};

TEST(LocalSources, HomeVariants) {
  const std::vector<HomeCase> cases = {
      {"nothing at all", [](const test::SyncHome&) {}, {}, {}},
      {"a symlinked config is unreadable, the rest is read",
       [](const test::SyncHome& h) {
         // The target lies outside .ssh and holds plain config text, so the file is refused for
         // being a link and not for what it leads to.
         h.write(h.root / "real-config", "Host x\n");
         // create_symlink makes no parent folders, and a new SyncHome has no .ssh yet.
         std::filesystem::create_directories(h.ssh_dir);
         std::filesystem::create_symlink(h.root / "real-config", h.ssh_dir / "config");
         h.write(h.ssh_dir / "known_hosts", "k\n");
       },
       {{ItemKind::knownHosts, "known_hosts"}},
       {"config: {home}/.ssh/config is a symlink and is not synced"}},
      {"a config holding NUL is no text",
       [](const test::SyncHome& h) {
         // The length is given because a plain literal would end at the NUL and leave "Host a".
         // The 9 covers "Host a" (6), the NUL, "b" and the line end.
         h.write(h.ssh_dir / "config", std::string("Host a\0b\n", 9));
       },
       {},
       {"config: {home}/.ssh/config is not text"}},
      {"a config that is a folder",
       [](const test::SyncHome& h) { std::filesystem::create_directories(h.ssh_dir / "config"); },
       {},
       {"config: unsupported file type: {home}/.ssh/config"}},
      {"a symlinked private key is unreadable",
       [](const test::SyncHome& h) {
         const auto real =
             test::make_openssh_fixture(h.root.path(), "real_key", {.type = "ed25519"});
         std::filesystem::create_directories(h.ssh_dir);
         std::filesystem::create_symlink(real, h.ssh_dir / "id_link");
       },
       {},
       {"id_link: {home}/.ssh/id_link is a symlink and is not synced"}},
      {"only the user's known_hosts",
       [](const test::SyncHome& h) { h.write(h.ssh_dir / "known_hosts", "z\ny\nz\n"); },
       {{ItemKind::knownHosts, "known_hosts"}},
       {}},
      {"an include with an unsyncable name is skipped silently",
       [](const test::SyncHome& h) {
         // config stays an item, while the file it includes gives neither an item nor a warning
         // nor an unreadable entry.
         h.write(h.ssh_dir / "config", "Include extra.pub\n");
         h.write(h.ssh_dir / "extra.pub", "Host p\n");
       },
       {{ItemKind::sshConfig, "config"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SyncHome h;
    c.setup(h);
    const auto collected = collect_local_items(h.places());
    EXPECT_EQ(keys_of(collected), c.items);
    std::vector<std::string> warnings;
    std::set<ItemKey> unreadable;
    // Taken by value, as the placeholder is replaced in the copy. The expected key comes from the
    // warning itself: "id_link: {home}/..." begins with "id_" and gives the sshKey "id_link",
    // while "config: ..." gives the sshConfig "config". New rows must keep this "name: reason"
    // shape.
    for (auto text : c.warnings) {
      // A config file that is no text is no version of its item, yet no unreadable one either:
      // its item is listed with what stands in its place.
      if (!text.ends_with(" is not text"))
        unreadable.insert({text.starts_with("id_") ? ItemKind::sshKey : ItemKind::sshConfig,
                           text.substr(0, text.find(':'))});
      // 6 is the length of "{home}". A warning in the table has to contain the placeholder, since
      // replace throws out_of_range when find returns npos.
      text.replace(text.find("{home}"), 6, h.home.string());
      warnings.push_back(text);
    }
    std::vector<std::string> messages;
    for (const auto& line : collected.warnings) messages.push_back(line.message);
    EXPECT_EQ(messages, warnings);
    EXPECT_EQ(collected.unreadable, unreadable);
  }
}

// Every entry ssh reads in either file is sent in its sync form, or stays here and is named
// with why: a first word a config reader takes for a keyword, or a line that is not text.
TEST(LocalSources, KnownHostsEntriesAreSentOrNamedAsKept) {
  test::SyncHome h;
  const std::string key = test::kPublicKeyText;
  const auto kept = [](std::string text, KeptLineReason reason) {
    return KnownHostsLineForm{KnownHostsLineUse::kept, std::move(text), reason};
  };
  // In the app's file, a tab and a double space between host and key must both give way to the
  // form known_host builds; "tunnel" reads as a config keyword, and the comment is no entry at
  // all.
  h.write(h.app_data / "known_hosts", "fe80::1%eth0\t" + key + "\n" + "h\u00e9llo.example  " + key +
                                          "\n" + test::known_host("tunnel") + "\n# note\n");
  // The user's file adds a CRLF line end, a lone 0xE9 byte that is not valid UTF-8, the "tunnel"
  // entry once more, a control character after a key, and a line in no entry's form.
  h.write(h.ssh_dir / "known_hosts", test::known_host("a,,b") + "\r\n" + "lat\xe9n " + key + "\n" +
                                         test::known_host("tunnel") + "\n" + "web " + key +
                                         " \x01x\n" + "Match exec \"true\"\n");
  const auto collected = collect_local_items(h.places());
  const auto& item = collected.items.at({ItemKind::knownHosts, "known_hosts"});
  // Entries of the app's file come first, then those of the user's file.
  EXPECT_EQ(item.document["lines"],
            SyncDocument({test::known_host("fe80::1%eth0"), test::known_host("h\u00e9llo.example"),
                          test::known_host("a,,b")}));
  // "tunnel" stands in both files but is named once. The stray byte and the control character both
  // show as U+FFFD. The comment and the Match line are in neither list, because they are not
  // entries.
  EXPECT_EQ(
      collected.known_hosts_kept,
      (std::vector<KnownHostsLineForm>{kept(test::known_host("tunnel"), KeptLineReason::configWord),
                                       kept("lat\uFFFDn " + key, KeptLineReason::notText),
                                       kept("web " + key + " \uFFFDx", KeptLineReason::notText)}));
  // Both readers must agree, since either digest may be handed to apply_document as the expected
  // one, and a difference would be taken for another program's edit.
  EXPECT_EQ(read_local_document(h.places(), ItemKind::knownHosts, "known_hosts")->digest,
            item.digest);
}

TEST(LocalSources, KeyFileLimitIsInclusive) {
  test::SyncHome h;
  const auto path = h.root / "key";
  // Both sides of the limit: exactly kMaxPrivateKeyBytes is read whole, and one byte more is
  // refused with an error rather than cut short.
  for (std::size_t size : {kMaxPrivateKeyBytes, kMaxPrivateKeyBytes + 1}) {
    test::write_text(path, std::string(size, 'k'));
    if (size == kMaxPrivateKeyBytes) {
      EXPECT_EQ(read_file_limited(path, kMaxPrivateKeyBytes)->size(), size);
    } else {
      EXPECT_EQ(failure_of([&] { read_file_limited(path, kMaxPrivateKeyBytes); }),
                "other: " + path.string() + " is too large");
    }
  }
  // A missing file gives an empty result and no error, so callers can tell it from one that is too
  // large.
  EXPECT_FALSE(read_file_limited(h.root / "missing", 10));
}

TEST(LocalSources, PortableConfigText) {
  struct Case {
    const char* home;
    PathCase path_case;
    const char* text;
    const char* portable;
  };
  // The home counts as a prefix only when a separator and more follow: "C:\Users\mee\.ssh\id"
  // stays although it starts with "C:\Users\me", and so does the bare home path. In
  // "IdentityFile=C:\Users\me\.ssh\id" the home becomes "~" and the later backslashes become
  // slashes, while the "=" and the CRLF are kept. With ignoreAscii "c:/users/me" matches the home
  // too; with exact "/home/Me" does not match "/home/me". HostName lines and comments are left
  // alone.
  const std::vector<Case> cases = {
      {"C:\\Users\\me", PathCase::ignoreAscii, "  identityfile \"c:/users/me/.ssh/my key\"\n",
       "  identityfile \"~/.ssh/my key\"\n"},
      {"C:\\Users\\me", PathCase::ignoreAscii, "IdentityFile C:\\Users\\me\n",
       "IdentityFile C:\\Users\\me\n"},
      {"C:\\Users\\me", PathCase::ignoreAscii, "IdentityFile C:\\Users\\mee\\.ssh\\id\n",
       "IdentityFile C:\\Users\\mee\\.ssh\\id\n"},
      {"C:\\Users\\me", PathCase::ignoreAscii, "IdentityFile=C:\\Users\\me\\.ssh\\id\r\n",
       "IdentityFile=~/.ssh/id\r\n"},
      {"C:\\Users\\me\\", PathCase::ignoreAscii, "HostName C:\\Users\\me\\x\nInclude conf.d/*",
       "HostName C:\\Users\\me\\x\nInclude conf.d/*"},
      {"/home/me", PathCase::exact, "IdentityFile /home/me/.ssh/id\n", "IdentityFile ~/.ssh/id\n"},
      {"/home/me", PathCase::exact, "IdentityFile /home/Me/.ssh/id\n",
       "IdentityFile /home/Me/.ssh/id\n"},
      {"/home/me", PathCase::exact,
       "\tInclude /home/me/.ssh/a /etc/ssh/b\n# IdentityFile /home/me/x\n",
       "\tInclude ~/.ssh/a /etc/ssh/b\n# IdentityFile /home/me/x\n"},
      {"", PathCase::exact, "IdentityFile /x/y\n", "IdentityFile /x/y\n"},
      // The keyword as ssh reads it: quoted, or after a leading "="; a line whose keyword ssh
      // reads as another word (a non-breaking space is no blank to it) is left as it is.
      {"/home/me", PathCase::exact, "\"IdentityFile\" /home/me/.ssh/id\n",
       "\"IdentityFile\" ~/.ssh/id\n"},
      {"/home/me", PathCase::exact, "=CertificateFile /home/me/.ssh/c\n",
       "=CertificateFile ~/.ssh/c\n"},
      {"/home/me", PathCase::exact, "IdentityFile\u00a0/home/me/.ssh/id\n",
       "IdentityFile\u00a0/home/me/.ssh/id\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(portable_config_text(c.text, c.home, c.path_case), c.portable) << c.text;
}

TEST(LocalSources, SingleItemReaderRefusals) {
  test::SyncHome h;
  test::fill_sync_home(h, test::kSnippetsJson);
  // The name is taken by a file that is no version of a key item, so the reader throws instead of
  // reporting the item as absent.
  EXPECT_EQ(failure_of([&] { read_local_document(h.places(), ItemKind::sshKey, "notes"); }),
            "alreadyExists: already exists: " + (h.ssh_dir / "notes").string());
  // A name the kind does not accept is an error, unlike the acceptable but unused id_absent below,
  // which gives an empty result.
  EXPECT_THAT(failure_of([&] { read_local_document(h.places(), ItemKind::knownHosts, "hosts"); }),
              StartsWith("invalidName: "));
  EXPECT_FALSE(read_local_document(h.places(), ItemKind::sshKey, "id_absent"));
  const auto key = read_local_document(h.places(), ItemKind::sshKey, "id_ecdsa");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->digest,
            collect_local_items(h.places()).items.at({ItemKind::sshKey, "id_ecdsa"}).digest);
}

}  // namespace
}  // namespace pel
