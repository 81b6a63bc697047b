// Applying synced documents to this PC: one home's collection rebuilt in an empty home, the
// checks that keep another program's edits, the line endings and folders of configuration
// files, key pairs and their rights, the known_hosts merge, the store limits, deletions, and
// the own-writes map the watcher consults.
#include "sync/local_writers.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "fs/file_locks.h"
#include "stores/snippets.h"
#include "stores/terminal_settings.h"
#include "support/failure.h"
#include "support/process.h"
#include "sync/digest.h"
#include "sync/sync_fixtures.h"
#include "sync/sync_home_fixture.h"

namespace pel {
namespace {

using test::failure_of;
using test::file_mode;
using test::read_text;
using ::testing::StartsWith;

// Sets the umask for one scope and puts the former one back, also when an assertion leaves the
// test early. The umask belongs to the whole process, so without this a test's mask would leak
// into the tests after it.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, so one call both sets the new value and fetches the one to
  // restore.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// Applies the document over what the item has now, as the user's own choice would.
void apply_chosen(const SyncPlaces& places, OwnWrites& own, ItemKind kind, const std::string& name,
                  const SyncDocument& document) {
  // The digest read here is the expected state given to apply_document. For an absent item the
  // expectation is nullopt, which states that the item must not exist yet; with an existing item
  // it would be a conflict.
  const auto current = read_local_document(places, kind, name);
  // The gate's approval is the digest of this very document, so it covers this content and no
  // other. The false forbids replacing an existing key pair. The ASSERT that follows returns from
  // this helper only; the calling test goes on.
  const auto hold = apply_document(places, own, kind, name, document,
                                   current ? std::optional(current->digest) : std::nullopt, false,
                                   WriteGate{.approved = document_digest(kind, document)});
  ASSERT_TRUE(hold.empty());
}

// Reduces a collection to one digest per item, so the collections of two homes can be compared as
// plain maps, missing or extra items included.
std::map<ItemKey, std::string> digests_of(const LocalItems& items) {
  std::map<ItemKey, std::string> digests;
  for (const auto& [key, item] : items.items) digests[key] = item.digest;
  return digests;
}

TEST(LocalWriters, CollectionOfOneHomeRebuildsAnother) {
  // With mask 022 new files would by default come out as 0644 and new folders as 0755. The 0600
  // and 0700 expected further down can therefore only come from the writers themselves.
  ScopedUmask umask(022);
  test::SyncHome a;
  test::fill_sync_home(a, test::kSnippetsJson);
  const auto collected = collect_local_items(a.places());
  // The streamed message is evaluated only when the assertion fails, so warnings[0] is not touched
  // while the list is empty.
  ASSERT_TRUE(collected.warnings.empty()) << collected.warnings[0].message;

  test::SyncHome b;
  OwnWrites own;
  // The key is a pair of kind and name. All items share one OwnWrites, which the checks below
  // consult for files of different kinds.
  for (const auto& [key, item] : collected.items)
    apply_chosen(b.places(), own, key.first, key.second, item.document);

  // Collecting the rebuilt home again must give the same items with the same digests, or the next
  // comparison would see changes where nobody made one.
  EXPECT_EQ(digests_of(collect_local_items(b.places())), digests_of(collected));
  // Equal digests speak for the documents; these two lines also compare the bytes on disk.
  EXPECT_EQ(read_text(b.ssh_dir / "conf.d" / "work"), read_text(a.ssh_dir / "conf.d" / "work"));
  EXPECT_EQ(read_text(b.ssh_dir / "id_ed25519"), read_text(a.ssh_dir / "id_ed25519"));
  // The synced entries all land in the app's file, one per line, and not in the user's own
  // known_hosts.
  EXPECT_EQ(
      read_text(b.app_data / "known_hosts"),
      test::known_host("a") + "\n" + test::known_host("b") + "\n" + test::known_host("c") + "\n");
  // The stores are compared by what they read back, not by their bytes.
  EXPECT_EQ(snippets_store(b.app_data).read(), snippets_store(a.app_data).read());
  EXPECT_EQ(terminal_settings_store(b.app_data).read(), terminal_settings_store(a.app_data).read());

  const std::vector<std::pair<std::filesystem::path, mode_t>> modes = {
      {b.ssh_dir, 0700},
      {b.ssh_dir / "config", 0600},
      {b.ssh_dir / "conf.d", 0700},
      {b.ssh_dir / "id_ed25519", 0600},
      {b.ssh_dir / "id_ed25519.pub", 0644},
      {b.ssh_dir / "id_putty", 0600}};
  for (const auto& [path, mode] : modes) EXPECT_EQ(file_mode(path), mode) << path;
  // The document of id_crlf has a null public half, so no .pub file may be made for it.
  EXPECT_FALSE(std::filesystem::exists(b.ssh_dir / "id_crlf.pub"));
  EXPECT_TRUE(own_write_hash(own, b.ssh_dir / "id_rsa"));
  EXPECT_TRUE(own_write_hash(own, b.app_data / "known_hosts"));

  // Stale expectations change nothing.
  const auto config_before = read_text(b.ssh_dir / "config");
  const SyncDocument other{{"text", "Host other\n"}};
  // Plays the part of a digest read before somebody else's edit: it matches nothing the items
  // below hold.
  const std::string stale(64, '0');
  EXPECT_EQ(failure_of([&] {
              (void)apply_document(b.places(), own, ItemKind::sshConfig, "config", other, stale,
                                   false, {});
            }),
            "conflict: config was changed by another program");
  // Expecting the item to be absent while it exists is a conflict too, so a file made meanwhile by
  // another program is not overwritten.
  EXPECT_EQ(failure_of([&] {
              (void)apply_document(b.places(), own, ItemKind::sshConfig, "config", other,
                                   std::nullopt, false, {});
            }),
            "conflict: config was changed by another program");
  // The reverse case: a digest was expected but the item is gone. It is not created anew, since
  // its deletion may have been another program's doing.
  EXPECT_EQ(failure_of([&] {
              (void)apply_document(b.places(), own, ItemKind::sshConfig, "conf.d/new", other, stale,
                                   false, {});
            }),
            "conflict: conf.d/new was changed by another program");
  EXPECT_EQ(read_text(b.ssh_dir / "config"), config_before);
  EXPECT_FALSE(std::filesystem::exists(b.ssh_dir / "conf.d" / "new"));

  // A key pair that exists is replaced only when overwriting is allowed, backed up first.
  const auto& rsa = collected.items.at({ItemKind::sshKey, "id_rsa"});
  const auto& ecdsa = collected.items.at({ItemKind::sshKey, "id_ecdsa"});
  // The expected digest is right here, and the refusal comes from the false alone: a matching
  // digest is not enough to replace a key pair.
  EXPECT_EQ(failure_of([&] {
              (void)apply_document(b.places(), own, ItemKind::sshKey, "id_rsa", ecdsa.document,
                                   rsa.digest, false, {});
            }),
            "conflict: id_rsa was changed by another program");
  EXPECT_EQ(read_text(b.ssh_dir / "id_rsa"), read_text(a.ssh_dir / "id_rsa"));
  EXPECT_TRUE(apply_document(b.places(), own, ItemKind::sshKey, "id_rsa", ecdsa.document,
                             rsa.digest, true, {})
                  .empty());
  EXPECT_EQ(read_text(b.ssh_dir / "id_rsa"), read_text(a.ssh_dir / "id_ecdsa"));
  EXPECT_EQ(read_text(b.ssh_dir / "id_rsa.pub"), read_text(a.ssh_dir / "id_ecdsa.pub"));
  EXPECT_EQ(file_mode(b.ssh_dir / "id_rsa"), 0600);
  std::size_t backups = 0;
  // Each half has its own backup. The prefixes do not overlap, as "key-id_rsa.pub-" has a '.'
  // where "key-id_rsa-" has a '-', so a file is counted once and a full pair gives 2.
  for (const auto& entry : std::filesystem::directory_iterator(b.ssh_dir / ".pel-backup")) {
    const auto name = entry.path().filename().string();
    backups += name.starts_with("key-id_rsa-") || name.starts_with("key-id_rsa.pub-");
  }
  EXPECT_EQ(backups, 2u);
  EXPECT_EQ(file_mode(b.ssh_dir / ".pel-backup"), 0700);
}

TEST(LocalWriters, ConfigFileLineEndsAndFolders) {
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    std::string text;
    std::string written;
  };
  // A new file gets LF ends even if the document brings CRLF. An existing file keeps its own ends:
  // the second document has LF only, yet "Port 2" and the untouched lines are written with CRLF,
  // because that is what the file had.
  const std::vector<Case> cases = {
      {"config", std::nullopt, "Host a\r\n  Port 1\n", "Host a\n  Port 1\n"},
      // Only the touched line changes; comments and unknown keywords come back as they were.
      {"config", "# keep\r\nHost a\r\n  Frobnicate yes\r\n  Port 1\r\n",
       "# keep\nHost a\n  Frobnicate yes\n  Port 2\n",
       "# keep\r\nHost a\r\n  Frobnicate yes\r\n  Port 2\r\n"},
      {"conf.d/work", "Host w\n", "Host w\n  User x\n", "Host w\n  User x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedUmask umask(022);
    test::SyncHome h;
    OwnWrites own;
    const auto path = config_item_path(h.home, c.name);
    if (c.existing) h.write(path, *c.existing);
    apply_chosen(h.places(), own, ItemKind::sshConfig, c.name, SyncDocument{{"text", c.text}});
    EXPECT_EQ(read_text(path), c.written);
    // A file that existed keeps the 0644 it had under mask 022; a new one is made 0600 whatever
    // the mask would allow.
    EXPECT_EQ(file_mode(path), c.existing ? 0644 : 0600);
    // A backup is made only when there was a file to replace.
    EXPECT_EQ(std::filesystem::exists(h.ssh_dir / ".pel-backup"), c.existing.has_value());
    EXPECT_TRUE(own_write_hash(own, path));
  }

  test::SyncHome h;
  OwnWrites own;
  const SyncDocument work{{"text", "Host w\n"}};
  // A plain file stands where the folder is needed. It has to be reported and left in place, not
  // removed to make room.
  h.write(h.ssh_dir / "conf.d", "a file\n");
  const auto write_work = [&] {
    apply_chosen(h.places(), own, ItemKind::sshConfig, "conf.d/work", work);
  };
  EXPECT_EQ(failure_of(write_work),
            "notADirectory: not a folder: " + (h.ssh_dir / "conf.d").string());
  std::filesystem::remove(h.ssh_dir / "conf.d");
  std::filesystem::create_directories(h.root / "real");
  // A link to a real folder is refused just like a plain file, since writing through it would put
  // the item outside .ssh. The empty "real" folder below shows that nothing went through.
  std::filesystem::create_directory_symlink(h.root / "real", h.ssh_dir / "conf.d");
  EXPECT_EQ(failure_of(write_work),
            "notADirectory: not a folder: " + (h.ssh_dir / "conf.d").string());
  EXPECT_TRUE(std::filesystem::is_empty(h.root / "real"));
  EXPECT_EQ(failure_of([&] {
              // The explicit length 3 carries the NUL into the text; a plain literal would give
              // just "a", which holds no NUL to refuse.
              apply_chosen(h.places(), own, ItemKind::sshConfig, "config",
                           SyncDocument{{"text", std::string("a\0b", 3)}});
            }),
            "invalidName: ~/.ssh/config: not a config text");
}

TEST(LocalWriters, NewKeyPairAgainstAnExistingPublicFile) {
  // The blanks around the public text are there to be trimmed: public_key_text turns it into the
  // bare line with exactly one line end.
  const SyncDocument pair{{"private", test::kPrivateKeyText},
                          {"public", "  " + test::kPublicKeyText + " me  \n"}};
  struct Case {
    std::string existing_public;
    const char* failure;
  };
  // The first file holds the same key line with an extra empty line, so it counts as the same
  // public half and is left as it is. The second holds another key, which must not be overwritten.
  const std::vector<Case> cases = {{test::kPublicKeyText + " me\n\n", "none"},
                                   {test::kEncryptedPublicText + " me\n", "alreadyExists"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing_public);
    test::SyncHome h;
    OwnWrites own;
    h.write(h.ssh_dir / "id_new.pub", c.existing_public);
    auto failure = failure_of([&] { install_key_pair(h.places(), "id_new", pair, own, {}); });
    // Only the kind before the colon is compared. "none" has no colon, so find gives npos and
    // substr returns it whole.
    EXPECT_EQ(failure.substr(0, failure.find(':')), c.failure);
    EXPECT_EQ(read_text(h.ssh_dir / "id_new.pub"), c.existing_public);
    // On a refusal the private file must not be left behind, or it would stand beside a public
    // file of another key.
    EXPECT_EQ(std::filesystem::exists(h.ssh_dir / "id_new"), failure == "none");
  }
  EXPECT_EQ(public_key_text(pair), test::kPublicKeyText + " me\n");
  // A public text of blanks only counts as no public half, so no file with an empty line comes of
  // it.
  EXPECT_EQ(public_key_text(SyncDocument{{"public", " \n"}}), std::nullopt);
}

TEST(LocalWriters, KnownHostsMergeWritesTheAppFileOnly) {
  const auto e = [](const char* hosts) { return test::known_host(hosts); };
  const std::string exec = "Match exec \"touch x\"";
  const std::string spaced = "web  " + test::kPublicKeyText;
  struct Case {
    const char* label;
    std::string app;
    std::string user;
    std::vector<std::string> synced;
    std::string app_after;
  };
  // In the first row the app's file has a and b, the user's has c, and b, c and d come in. a is
  // dropped as it is no longer synced, b stays, c is not copied because the user's file already
  // has it, and d is appended, leaving b and d. In the second row c survives an empty document,
  // since the user's file is not written.
  const std::vector<Case> cases = {
      {"dropped, kept, added",
       e("a") + "\n" + e("b") + "\n",
       e("c") + "\n",
       {e("b"), e("c"), e("d")},
       e("b") + "\n" + e("d") + "\n"},
      {"emptied", e("a") + "\n" + e("b") + "\n", e("c") + "\n", {}, ""},
      {"repeated", "", "", {e("x"), e("x"), e("y")}, e("x") + "\n" + e("y") + "\n"},
      // The app file's comments and empty lines are its own: never sent, never dropped.
      {"a marker, a comment and an empty line",
       "@cert-authority " + e("*.example") + "\n# note\n\n" + e("b") + "\n",
       "",
       {e("b"), "@cert-authority " + e("*.example")},
       "@cert-authority " + e("*.example") + "\n# note\n\n" + e("b") + "\n"},
      // Never sent, so never dropped for missing from what came back: text in no entry's form,
      // and an entry that stays on this PC because its host reads as a config keyword.
      {"lines that were not sent stay",
       exec + "\n" + e("a") + "\n" + e("tunnel") + "\n",
       "",
       {e("b")},
       exec + "\n" + e("tunnel") + "\n" + e("b") + "\n"},
      // An entry is known by its sync form: it stays as written here while the document holds
      // it, and goes when the document no longer does.
      {"entries spaced otherwise",
       spaced + "\n" + "db\t" + test::kPublicKeyText + "\n",
       "",
       {e("web")},
       spaced + "\n"},
      {"an entry the user's file holds otherwise spaced",
       "",
       "x\t" + test::kPublicKeyText + "\n",
       {e("x"), e("y")},
       e("y") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::SyncHome h;
    OwnWrites own;
    h.write(h.app_data / "known_hosts", c.app);
    h.write(h.ssh_dir / "known_hosts", c.user);
    // Made as an array from the start: a default document is null and would stay so in the
    // "emptied" row, where nothing is pushed.
    SyncDocument lines = SyncDocument::array();
    for (const auto& line : c.synced) lines.push_back(line);
    apply_chosen(h.places(), own, ItemKind::knownHosts, "known_hosts",
                 SyncDocument{{"lines", lines}});
    EXPECT_EQ(read_text(h.app_data / "known_hosts"), c.app_after);
    EXPECT_EQ(read_text(h.ssh_dir / "known_hosts"), c.user);
  }
}

// Builds count hosts named h0, h1 and so on. Each has a note and a tag, because an entry with only
// empty values would be dropped on applying and would not count.
SyncDocument hosts_document(std::size_t count) {
  SyncDocument hosts = SyncDocument::object();
  for (std::size_t i = 0; i < count; ++i)
    hosts["h" + std::to_string(i)] = SyncDocument{{"notes", "n"}, {"tags", {"t"}}};
  return SyncDocument{{"hosts", hosts}, {"groups", SyncDocument::array()}, {"updatedAt", 5}};
}

// The id is taken as given, blanks included, so tests can pass ids that become equal only once
// trimmed.
SyncDocument snippet(const std::string& id, std::int64_t updated_at) {
  return SyncDocument{{"id", id},
                      {"name", "N " + id},
                      {"command", "uptime"},
                      {"description", ""},
                      {"hosts", SyncDocument::array()},
                      {"updatedAt", updated_at}};
}

TEST(LocalWriters, WriteCutOffLeavesTheFileWhole) {
  // Twice the 4096-byte file limit set in the child, so a write that contains it cannot be
  // completed.
  const std::string big(8192, 'x');
  struct Case {
    const char* name;
    // The file the write would replace or create, relative to the root, and what it holds.
    const char* file;
    std::optional<std::string> before;
    std::function<void(const test::SyncHome&, OwnWrites&)> write;
  };
  const std::vector<Case> cases = {
      {"config", "home/.ssh/config", "Host old\n",
       [&](const test::SyncHome& h, OwnWrites& own) {
         apply_chosen(h.places(), own, ItemKind::sshConfig, "config",
                      SyncDocument{{"text", "# " + big + "\n"}});
       }},
      {"snippets", "data/snippets.json", R"({"version":1,"snippets":[]})",
       [&](const test::SyncHome& h, OwnWrites&) {
         auto long_one = snippet("s1", 1);
         // 5000 characters are still more than the 4096 bytes a file may have, so the store's
         // write is cut off as well.
         long_one["command"] = big.substr(0, 5000);
         apply_store_document(h.app_data, ItemKind::snippets,
                              SyncDocument{{"snippets", {long_one}}});
       }},
      {"known_hosts", "data/known_hosts", test::known_host("a") + "\n",
       [&](const test::SyncHome& h, OwnWrites& own) {
         apply_chosen(h.places(), own, ItemKind::knownHosts, "known_hosts",
                      SyncDocument{{"lines", {test::known_host("a"), test::known_host(big)}}});
       }},
      // The public half does not fit: the private file just made goes too.
      {"key pair", "home/.ssh/id_cut", std::nullopt,
       [&](const test::SyncHome& h, OwnWrites& own) {
         install_key_pair(h.places(), "id_cut",
                          SyncDocument{{"private", test::kPrivateKeyText},
                                       {"public", test::kPublicKeyText + " " + big}},
                          own, {});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SyncHome h;
    std::filesystem::create_directories(h.ssh_dir);
    if (c.before) h.write(h.root / c.file, *c.before);
    // Runs in a child process because the signal setting and the limit hold for a whole process;
    // set here, they would break later tests. The files are checked by the parent, which has no
    // such limit.
    const auto report = test::run_in_child([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      // Soft and hard limit, in bytes. With SIGXFSZ ignored, a write beyond it fails with an error
      // code instead of killing the child, so the writer's own error handling is what runs.
      rlimit limit{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      OwnWrites own;
      const auto failure = failure_of([&] { c.write(h, own); });
      return failure.substr(0, failure.find(':'));
    });
    EXPECT_EQ(report, "io");
    // The earlier content must be intact byte for byte, and a file that did not exist must not
    // remain half written.
    if (c.before) {
      EXPECT_EQ(read_text(h.root / c.file), *c.before);
    } else {
      EXPECT_FALSE(std::filesystem::exists(h.root / c.file));
    }
  }
}

TEST(LocalWriters, HostKeysAcceptedDuringMergesSurvive) {
  test::SyncHome h;
  OwnWrites own;
  const auto app_file = h.app_data / "known_hosts";
  // The file has to exist before the thread starts, as the thread opens it without O_CREAT.
  h.write(app_file, "");
  constexpr int kAccepted = 200;
  std::atomic<bool> done{false};
  // Appends as host-key acceptance does: under the known_hosts lock, to the app's file.
  std::thread acceptor([&] {
    for (int i = 0; i < kAccepted; ++i) {
      // The lock covers opening as well as writing. Were the file replaced between the two, the
      // descriptor would still point to the old one and the line would be lost.
      std::lock_guard lock(file_locks::known_hosts());
      int fd = ::open(app_file.c_str(), O_WRONLY | O_APPEND);
      const auto line = test::known_host("host" + std::to_string(i)) + "\n";
      EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      ::close(fd);
    }
    done = true;
  });
  int merges = 0;
  // At least five merges run even if the thread finishes first; otherwise they go on for as long
  // as lines are being accepted.
  while (!done || merges < 5) {
    // Read without holding the lock across the apply below, so a host key may be accepted in
    // between. The digest is then out of date, and the merge must refuse rather than drop the new
    // line.
    const auto current = read_local_document(h.places(), ItemKind::knownHosts, "known_hosts");
    SyncDocument document = current ? current->document : SyncDocument{{"lines", {}}};
    document["lines"].push_back(test::known_host("synced" + std::to_string(merges)));
    try {
      (void)apply_document(h.places(), own, ItemKind::knownHosts, "known_hosts", document,
                           current ? std::optional(current->digest) : std::nullopt, false, {});
    } catch (const AppError& e) {
      // A conflict is the one failure allowed here, as it means the merge noticed the new line and
      // wrote nothing. Synced entries may therefore be missing at the end, and only the accepted
      // ones are checked.
      EXPECT_EQ(e.kind(), std::string("conflict"));
    }
    ++merges;
  }
  // Joined before the last read, so all 200 appends are in the file.
  acceptor.join();
  const auto text = read_text(app_file);
  // The blank after the number matters: "host1 " is not found inside "host10 ", so each host has
  // to be there itself.
  for (int i = 0; i < kAccepted; ++i)
    EXPECT_NE(text.find("host" + std::to_string(i) + " "), std::string::npos) << i;
}

TEST(LocalWriters, StoreDocumentsAreCheckedAndKeepTheirStamps) {
  struct Case {
    const char* name;
    ItemKind kind;
    SyncDocument document;
    const char* failure;
  };
  // The limit is inclusive: 5,000 entries pass and 5,001 do not. " s1" and "s1 " differ as sent
  // but both trim to "s1", so the document as a whole is refused instead of one snippet replacing
  // the other.
  const std::vector<Case> cases = {
      {"5,000 hosts", ItemKind::hostMeta, hosts_document(5000), "none"},
      {"5,001 hosts", ItemKind::hostMeta, hosts_document(5001),
       "invalidName: hosts: too many entries"},
      {"ids equal once trimmed", ItemKind::snippets,
       SyncDocument{{"snippets", {snippet(" s1", 1), snippet("s1 ", 2)}}},
       "invalidName: snippet id"},
      {"hosts document of the wrong shape", ItemKind::hostMeta, SyncDocument{{"hosts", 3}},
       "invalidName: host_meta: bad document"},
      {"settings of the wrong shape", ItemKind::appSettings, SyncDocument{{"fontSize", "big"}},
       "invalidName: app_settings: bad document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SyncHome h;
    EXPECT_EQ(failure_of([&] { apply_store_document(h.app_data, c.kind, c.document); }), c.failure);
  }

  test::SyncHome h;
  // An entry with only empty values is not kept.
  auto hosts = hosts_document(1);
  hosts["hosts"]["empty"] = SyncDocument{{"notes", ""}, {"tags", SyncDocument::array()}};
  apply_store_document(h.app_data, ItemKind::hostMeta, hosts);
  EXPECT_EQ(hosts_meta_store(h.app_data).read().hosts.count("empty"), 0u);

  apply_store_document(h.app_data, ItemKind::snippets,
                       SyncDocument{{"snippets", {snippet(" s1 ", 1234)}}});
  const auto snippets = snippets_store(h.app_data).read();
  // ASSERT, because the next lines index the first snippet.
  ASSERT_EQ(snippets.size(), 1u);
  EXPECT_EQ(snippets[0].id, "s1");
  // The stamp is the document's 1234 and not the time of writing; a new stamp would make the
  // applied item look edited on this PC.
  EXPECT_EQ(snippets[0].updated_at, 1234);

  TerminalSettings mine;
  mine.font_family = "Fira Code";
  mine.scrollback = 500;
  terminal_settings_store(h.app_data).replace(mine);
  // Names only the font size and the stamp. The font family and the scrollback of 500 set above
  // must survive, so a field the document lacks keeps this PC's value instead of going back to a
  // default.
  const SyncDocument font_only{{"fontSize", 15.0}, {"updatedAt", 777}};
  apply_store_document(h.app_data, ItemKind::appSettings, font_only);
  auto expected = mine;
  expected.font_size = 15.0;
  expected.updated_at = 777;
  EXPECT_EQ(terminal_settings_store(h.app_data).read(), expected);
  // What was written completes the applied document, so it is the record's base.
  const auto record =
      record_after_apply(h.places(), ItemKind::appSettings, "terminal", 3, font_only);
  EXPECT_EQ(record.base, terminal_settings_document(expected));
  // The revision passed in, 3, is stored unchanged.
  EXPECT_EQ(record.revision, 3);

  // A damaged store on this PC is never replaced.
  h.write(h.app_data / "hosts-meta.json", "{ damaged");
  EXPECT_THAT(
      failure_of([&] { apply_store_document(h.app_data, ItemKind::hostMeta, hosts_document(1)); }),
      StartsWith("other: "));
  // The refusal leaves the damaged bytes as they were, so whatever can still be recovered from
  // them is not lost.
  EXPECT_EQ(read_text(h.app_data / "hosts-meta.json"), "{ damaged");
}

TEST(LocalWriters, DeletingItems) {
  struct Case {
    ItemKind kind;
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> removed;
    // "{ssh}" stands for ~/.ssh.
    const char* failure;
    // What the files hold; nothing: a comment naming the file.
    const char* text = nullptr;
  };
  // removed names the files that must vanish and also sets the number of backups expected. A key
  // goes with its .pub when there is one, and a missing .pub is no error. Where removed is empty,
  // the files must all still be there after the refusal.
  const std::vector<Case> cases = {
      {ItemKind::sshKey, "id_work", {"id_work", "id_work.pub"}, {"id_work", "id_work.pub"}, "none"},
      {ItemKind::sshKey, "id_work", {"id_work"}, {"id_work"}, "none"},
      {ItemKind::sshConfig, "conf.d/work", {"conf.d/work"}, {"conf.d/work"}, "none"},
      // A key, or a file that is not config, that took a config file's name is no version of
      // the config item.
      {ItemKind::sshConfig,
       "np3",
       {"np3"},
       {},
       "alreadyExists: already exists: {ssh}/np3",
       test::kPrivateKeyText.c_str()},
      {ItemKind::sshConfig,
       "np4",
       {"np4"},
       {},
       "alreadyExists: already exists: {ssh}/np4",
       "MIIBszCCAVmgAwIBAgIUMK0wEAYHKoZIzj0CAQ\n"},
      {ItemKind::sshConfig,
       "config",
       {"config"},
       {},
       "notSupported: deleting ssh_config from this PC is not supported yet"},
      {ItemKind::snippets,
       "snippets",
       {},
       {},
       "notSupported: deleting snippets from this PC is not supported yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SyncHome h;
    for (const auto& file : c.files)
      h.write(h.ssh_dir / file, c.text ? std::string(c.text) : "# " + file + "\n");
    std::string failure = c.failure;
    // 5 is the length of "{ssh}". Rows without the placeholder are compared as they stand.
    if (const auto at = failure.find("{ssh}"); at != std::string::npos)
      failure.replace(at, 5, h.ssh_dir.string());
    EXPECT_EQ(failure_of([&] { delete_local_item(h.home, c.kind, c.name); }), failure);
    for (const auto& file : c.files) {
      const bool removed = std::find(c.removed.begin(), c.removed.end(), file) != c.removed.end();
      EXPECT_EQ(std::filesystem::exists(h.ssh_dir / file), !removed) << file;
    }
    std::size_t backups = 0;
    // The backup folder need not exist when nothing was removed, and iterating over a missing one
    // would throw. The listing does not descend, so the copy of conf.d/work has to lie directly in
    // it.
    if (std::filesystem::exists(h.ssh_dir / ".pel-backup"))
      for (const auto& entry : std::filesystem::directory_iterator(h.ssh_dir / ".pel-backup"))
        backups += entry.is_regular_file();
    // One backup for each deleted file, and none after a refusal.
    EXPECT_EQ(backups, c.removed.size());
  }
}

TEST(LocalWriters, OwnWritesAreKeyedByTheRealFolder) {
  test::SyncHome h;
  OwnWrites own;
  std::filesystem::create_directories(h.root / "real-ssh");
  // Here .ssh itself is the link, and the write is accepted, unlike a linked conf.d, which is
  // refused.
  std::filesystem::create_directory_symlink(h.root / "real-ssh", h.ssh_dir);
  apply_chosen(h.places(), own, ItemKind::sshConfig, "config", SyncDocument{{"text", "Host a\n"}});
  // canonical also resolves links in the path to the test root, so this is the key under which the
  // map must hold the write.
  const auto real = std::filesystem::canonical(h.root / "real-ssh") / "config";
  // Two empty results would be equal as well, which is why the map is looked into directly below.
  EXPECT_EQ(own_write_hash(own, real), own_write_hash(own, h.ssh_dir / "config"));
  // Held while the hashes are read directly, as the map is shared state guarded by this lock.
  std::lock_guard lock(own.lock);
  ASSERT_EQ(own.hashes.count(real), 1u);
  // A fixed value for the text "Host a\n" rather than one computed here, so a change in how writes
  // are hashed shows up.
  EXPECT_EQ(own.hashes.at(real),
            "7375e327b3b6934f7dcfc11831e57d554a5ab8aedd98c78c0f9e5b6cec91f474");
}

TEST(LocalWriters, KeyAclArguments) {
  // /inheritance:r drops the rights inherited from the folder and /grant:r replaces earlier grants
  // to this user, leaving "me" with full control (F).
  EXPECT_EQ(key_acl_arguments("C:\\k", "me", std::nullopt),
            (std::vector<std::string>{"C:\\k", "/inheritance:r", "/grant:r", "me:F"}));
  EXPECT_EQ(key_acl_arguments("C:\\k", "me", ""),
            (std::vector<std::string>{"C:\\k", "/inheritance:r", "/grant:r", "me:F"}));
  // With a domain the account is written as domain, backslash, user, so a local account of the
  // same name is not meant.
  EXPECT_EQ(key_acl_arguments("C:\\k", "me", "CORP"),
            (std::vector<std::string>{"C:\\k", "/inheritance:r", "/grant:r", "CORP\\me:F"}));
  // Without a user there is nobody to grant to, and dropping the inherited rights alone could lock
  // everyone out of the key. The result is therefore no arguments at all, even though a domain is
  // known.
  EXPECT_EQ(key_acl_arguments("C:\\k", std::nullopt, "CORP"), std::nullopt);
}

}  // namespace
}  // namespace pel
