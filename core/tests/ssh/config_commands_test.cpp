/*
 * Drives the ssh config commands through a test application and checks both the answers and what
 * they leave on disk. A test puts bytes in `.ssh/config`, calls a command, then compares the JSON
 * answer or error record with the file, its mode and the backup folder. A write sends the text the
 * caller last saw along with the new one, so the tests choose that original to match, to differ,
 * or to be overridden. The read, the write and the host list are held against one another, because
 * they must give the same reason for the same file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>

#include "ssh/backup_file.h"
#include "support/many_hosts_config.h"
#include "support/process.h"
#include "support/test_app.h"

namespace pel {
namespace {

// The mask drops the file type bits, so the result compares directly with a value such as 0600.
// `stat` follows symlinks, so a link gives the mode of its target. `info` starts zeroed: a failed
// call is recorded as a test failure and yields 0 rather than stray memory.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Neither the `.ssh` folder nor the config is made by the fixture itself, so a fresh one stands
// for a user who has no config yet. The paths are worked out from the application's home on each
// call.
struct ConfigApp {
  test::TestApp app;
  std::filesystem::path ssh() const { return app.home() / ".ssh"; }
  std::filesystem::path config() const { return ssh() / "config"; }
  std::filesystem::path backups() const { return ssh() / ".pel-backup"; }
  // Writes the bytes straight to disk without the write command, so after a first read it acts as
  // a change by another program. The folder is made first because the file could not be created
  // without it; a folder already there is no error, so a test may call this repeatedly.
  void put(const std::string& bytes) {
    std::filesystem::create_directories(ssh());
    test::write_text(config(), bytes);
  }
  // `original` is what the caller believes is on disk. The call leaves out `keepRefusedLines`, so
  // a text with lines ssh refuses is held back, even when `overwrite` is true.
  CallAnswer write(const std::string& text, const std::string& original, bool overwrite = false) {
    return app.call("ssh_config_write",
                    {{"text", text}, {"original", original}, {"overwrite", overwrite}});
  }
  // `overwrite` stays false here: agreeing to refused lines does not lift the conflict check, so
  // `original` must still match the disk.
  CallAnswer write_keeping_refused_lines(const std::string& text, const std::string& original) {
    return app.call(
        "ssh_config_write",
        {{"text", text}, {"original", original}, {"overwrite", false}, {"keepRefusedLines", true}});
  }
  // The error code overload turns a missing backup folder into an empty list instead of an
  // exception. The names are sorted because a directory is read in no fixed order.
  std::vector<std::string> backup_names() const {
    std::vector<std::string> names;
    std::error_code error;
    for (auto& entry : std::filesystem::directory_iterator(backups(), error))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A missing file is a successful read with `exists` false, not an error. Whole dumps are compared,
// so a field added to or dropped from the answer fails the test too.
TEST(SshConfigCommands, ReadReportsMissingFileAndNormalisedText) {
  ConfigApp c;
  auto missing = c.app.call("ssh_config_read");
  ASSERT_TRUE(missing.ok()) << missing.error_message();
  EXPECT_EQ(
      missing.value.dump(),
      ojson({{"path", c.config().string()}, {"text", ""}, {"exists", false}, {"lineEnding", "lf"}})
          .dump());

  struct Case {
    const char* label;
    std::string bytes;
    std::string text;
    const char* line_ending;
  };
  // The second case mixes endings: a single CR LF pair is enough to report `crlf`, while the text
  // itself comes back with LF alone. A CR without an LF after it is ordinary text and marks
  // nothing.
  const Case cases[] = {
      {"plain", "Host a\n", "Host a\n", "lf"},
      {"one CRLF pair marks the file", "Host a\r\nHost b\n", "Host a\nHost b\n", "crlf"},
      {"byte-order mark dropped", "\xEF\xBB\xBFHost a\n", "Host a\n", "lf"},
      {"lone CR stays", "Host a\rb\n", "Host a\rb\n", "lf"},
  };
  for (const auto& k : cases) {
    c.put(k.bytes);
    auto answer = c.app.call("ssh_config_read");
    ASSERT_TRUE(answer.ok()) << k.label << ": " << answer.error_message();
    EXPECT_EQ(answer.value["text"], k.text) << k.label;
    EXPECT_EQ(answer.value["exists"], true) << k.label;
    EXPECT_EQ(answer.value["lineEnding"], k.line_ending) << k.label;
  }
}

// An empty original matches a file that does not exist, so no overwrite is needed. The text sent
// has one CR LF pair, yet the new file gets LF throughout: the endings come from the file on disk,
// not from the text, and a new file uses LF. With nothing to copy, no backup folder is made
// either.
TEST(SshConfigCommands, FirstWriteCreatesAPrivateFolderAndFile) {
  ConfigApp c;
  auto answer = c.write("Host web\r\nHost db\n", "");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(test::read_text(c.config()), "Host web\nHost db\n");
  EXPECT_EQ(mode_of(c.ssh()), 0700u);
  EXPECT_EQ(mode_of(c.config()), 0600u);
  EXPECT_EQ(answer.value["hosts"], 2);
  EXPECT_TRUE(answer.value["backup"].is_null());
  EXPECT_EQ(answer.value["file"]["lineEnding"], "lf");
  EXPECT_EQ(answer.value["warnings"], ojson::array());
  EXPECT_FALSE(std::filesystem::exists(c.backups()));
}

// The file on disk has one CR LF and one bare LF. The rewrite turns every line end into CR LF,
// drops the byte-order mark and keeps mode 0640 instead of the 0600 a new file gets.
TEST(SshConfigCommands, RewriteKeepsLineEndingsModeAndMakesABackup) {
  ConfigApp c;
  c.put("\xEF\xBB\xBFHost old\r\nPort 22\n");
  ::chmod(c.config().c_str(), 0640);
  // The original still carries the mark and CRLF pairs: both sides are normalised.
  auto answer = c.write("Host new\nInclude missing.conf\n", "\xEF\xBB\xBFHost old\r\nPort 22\r\n");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(test::read_text(c.config()), "Host new\r\nInclude missing.conf\r\n");
  EXPECT_EQ(mode_of(c.config()), 0640u);
  EXPECT_EQ(answer.value["file"]["lineEnding"], "crlf");
  EXPECT_EQ(answer.value["hosts"], 1);
  // The Include names a file that is not there. That gives a warning, and the write still goes
  // through.
  ASSERT_EQ(answer.value["warnings"].size(), 1u);

  // The backup must hold the old bytes exactly, mark and mixed endings included, not the
  // normalised text used for the comparison. It also takes the old file's mode, while its folder
  // is private to the user.
  const std::string backup = answer.value["backup"];
  EXPECT_EQ(std::filesystem::path(backup).parent_path(), c.backups());
  EXPECT_TRUE(is_backup_name(std::filesystem::path(backup).filename().native(), "config-"));
  EXPECT_EQ(test::read_text(backup), "\xEF\xBB\xBFHost old\r\nPort 22\n");
  EXPECT_EQ(mode_of(backup), 0640u);
  EXPECT_EQ(mode_of(c.backups()), 0700u);
}

// Many users keep the config as a link into another folder. Renaming a new file over the link
// would replace it with a plain file and leave the target with its old text, so both the link and
// the target are checked.
TEST(SshConfigCommands, WriteGoesThroughASymlinkToItsTarget) {
  ConfigApp c;
  auto dotfiles = c.app.home() / "dotfiles";
  std::filesystem::create_directories(dotfiles);
  std::filesystem::create_directories(c.ssh());
  test::write_text(dotfiles / "ssh_config", "Host a\n");
  ::chmod((dotfiles / "ssh_config").c_str(), 0600);
  // A relative link is resolved from the folder that holds it: from `.ssh`,
  // `../dotfiles/ssh_config` leads to `dotfiles` in the home folder.
  std::filesystem::create_symlink("../dotfiles/ssh_config", c.config());
  auto answer = c.write("Host b\n", "Host a\n");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_TRUE(std::filesystem::is_symlink(c.config()));
  EXPECT_EQ(test::read_text(dotfiles / "ssh_config"), "Host b\n");
  EXPECT_EQ(mode_of(dotfiles / "ssh_config"), 0600u);
}

// `overwrite` is true in both writes, so the refusal cannot come from the conflict check. A plain
// open of a fifo waits until something opens its other end, so a write that did not look at the
// file type first could hang here.
TEST(SshConfigCommands, AWriteThroughALinkToAFifoOrIntoAMissingFolderChangesNothing) {
  ConfigApp c;
  std::filesystem::create_directories(c.ssh());
  const auto fifo = c.app.home() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(fifo, c.config());
  auto answer = c.write("Host b\n", "", true);
  EXPECT_EQ(answer.error_kind(), "io");
  EXPECT_EQ(answer.error_message(), c.config().string() + ": not a regular file");
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);

  const auto elsewhere = c.app.home() / "missing" / "config";
  // This removes the link, not the fifo it points to. The new link leads into a folder that does
  // not exist; the write must report that folder's absence and must not create it.
  std::filesystem::remove(c.config());
  std::filesystem::create_symlink(elsewhere, c.config());
  answer = c.write("Host b\n", "", true);
  EXPECT_EQ(answer.error_kind(), "notFound");
  EXPECT_EQ(answer.error_message(), c.config().string() + ": links to " + elsewhere.string() +
                                        ": " + std::strerror(ENOENT));
  EXPECT_TRUE(std::filesystem::is_symlink(c.config()));
  EXPECT_FALSE(std::filesystem::exists(elsewhere.parent_path()));
  // The link is the one entry left in `.ssh`: neither refused write left a temporary file or a
  // backup folder behind.
  EXPECT_EQ(std::vector<std::string>{"config"}, [&] {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(c.ssh()))
      names.push_back(entry.path().filename());
    return names;
  }());
}

TEST(SshConfigCommands, ConflictsAndLimits) {
  // A run of `#` is one comment line, so ssh has nothing to refuse in it and size alone decides
  // the case. One more `#` makes the smallest text over the limit.
  const std::string mebibyte(1024 * 1024, '#');
  // 524,288 lines of two bytes make exactly 1,048,576 bytes, which is allowed as it stands.
  // Written to a CR LF file, each line takes three bytes, 1,572,864 in all, so the limit has to be
  // applied to the bytes to be written and not to the text sent.
  std::string short_lines;
  for (int i = 0; i < 512 * 1024; ++i) short_lines += "#\n";
  struct Case {
    const char* label;
    std::optional<std::string> on_disk;
    std::string text;
    std::string original;
    bool overwrite;
    const char* kind;  // nullptr: succeeds
    // Only the end of the message is compared, because it opens with a path that depends on the
    // test's home folder.
    std::string message_tail;
  };
  // The strings with a NUL need their length given, since otherwise they would end at the NUL. The
  // last two cases set `overwrite` to show that it skips only the comparison with the original:
  // the file on disk is still read, and one that cannot be read as text is not replaced.
  const Case cases[] = {
      {"changed on disk", "Host a\n", "Host b\n", "Host z\n", false, "conflict",
       "/.ssh/config was changed by another program"},
      {"changed on disk but overwrite", "Host a\n", "Host b\n", "Host z\n", true, nullptr, ""},
      {"missing file needs an empty original", std::nullopt, "Host b\n", "Host a\n", false,
       "conflict", " was changed by another program"},
      {"text of exactly 1 MiB", std::nullopt, mebibyte, "", false, nullptr, ""},
      {"text over 1 MiB", std::nullopt, mebibyte + "#", "", false, "other",
       "the config is larger than 1024 KiB"},
      {"CR LF line endings push the text over 1 MiB", "Host a\r\n", short_lines, "Host a\n", false,
       "other", "the config is larger than 1024 KiB"},
      {"a NUL in the text", std::nullopt, std::string("Host a\0b\n", 9), "", false, "other",
       "the config holds a NUL character"},
      {"disk file over 1 MiB, even with overwrite", mebibyte + "#", "Host b\n", "", true, "other",
       "/.ssh/config is larger than 1024 KiB"},
      {"disk file not UTF-8, even with overwrite", "Host \xFF\n", "Host b\n", "", true, "other",
       "/.ssh/config is not UTF-8 text"},
  };
  for (const auto& k : cases) {
    ConfigApp c;
    if (k.on_disk) c.put(*k.on_disk);
    auto answer = c.write(k.text, k.original, k.overwrite);
    // The cases that succeed either start without a file or with one that uses LF, so the bytes on
    // disk equal the text sent.
    if (k.kind == nullptr) {
      EXPECT_TRUE(answer.ok()) << k.label << ": " << answer.error_message();
      EXPECT_EQ(test::read_text(c.config()), k.text) << k.label;
      continue;
    }
    EXPECT_EQ(answer.error_kind(), k.kind) << k.label;
    const auto message = answer.error_message();
    EXPECT_TRUE(message.ends_with(k.message_tail)) << k.label << ": " << message;
    // A refusal must come before any change: the old bytes stay, a missing file stays missing, and
    // no backup folder appears.
    if (k.on_disk) EXPECT_EQ(test::read_text(c.config()), *k.on_disk) << k.label;
    if (!k.on_disk) EXPECT_FALSE(std::filesystem::exists(c.config())) << k.label;
    EXPECT_FALSE(std::filesystem::exists(c.backups())) << k.label;
  }
}

// A text ssh would refuse is written only on the user's word: without it nothing is written, no
// backup is made, and the refusal names every refused line (the first hundred of them, and how
// many there are), as the line stands in the file the write would have made.
TEST(SshConfigCommands, HoldsATextSshRefusesUntilTheUserAgrees) {
  struct Case {
    const char* label;
    std::optional<std::string> on_disk;
    std::string text;
    ojson lines;
    std::size_t count;
  };
  std::string many;
  for (int i = 0; i < 150; ++i) many += "User\n";
  ojson first_hundred = ojson::array();
  for (int i = 1; i <= 100; ++i)
    first_hundred.push_back({{"keyword", "User"}, {"line", i}, {"reason", "noValue"}});
  const Case cases[] = {
      {"an empty Host pattern and a User without a value", "Host web\n",
       "Host \"\"\nHost web\n  User\n",
       ojson::array({ojson{{"keyword", "Host"}, {"line", 1}, {"reason", "noValue"}},
                     ojson{{"keyword", "User"}, {"line", 3}, {"reason", "noValue"}}}),
       2},
      {"lines of a CR LF file counted as the editor shows them", "Host web\r\n",
       "Host web\n\n  Port none\n",
       ojson::array({ojson{{"keyword", "Port"}, {"line", 3}, {"reason", "badValue"}}}), 1},
      {"a new file", std::nullopt, "Colour blue\n",
       ojson::array({ojson{{"keyword", "Colour"}, {"line", 1}, {"reason", "unknownKeyword"}}}), 1},
      {"more lines than the record lists", std::nullopt, many, first_hundred, 150},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    ConfigApp c;
    if (k.on_disk) c.put(*k.on_disk);
    // The raw bytes serve as the original, CR LF included. They match after normalising, so no
    // conflict hides the refusal under test.
    const std::string original = k.on_disk ? *k.on_disk : "";
    auto held = c.write(k.text, original);
    ASSERT_FALSE(held.ok());
    EXPECT_EQ(held.error_kind(), "invalidName");
    EXPECT_EQ(held.record["cause"], "sshRefusesLines");
    EXPECT_EQ(held.record["refusedLines"].dump(), k.lines.dump());
    EXPECT_EQ(held.record["refusedLineCount"], k.count);
    EXPECT_TRUE(held.error_message().starts_with("ssh refuses " + std::to_string(k.count) +
                                                 (k.count == 1 ? " line" : " lines")))
        << held.error_message();
    if (k.on_disk) EXPECT_EQ(test::read_text(c.config()), *k.on_disk);
    if (!k.on_disk) EXPECT_FALSE(std::filesystem::exists(c.config()));
    EXPECT_FALSE(std::filesystem::exists(c.backups()));

    // The same original is sent again and still matches, which holds only because the held write
    // left the file alone. The answer gives the text with LF, even where the file is written with
    // CR LF.
    auto kept = c.write_keeping_refused_lines(k.text, original);
    ASSERT_TRUE(kept.ok()) << kept.error_message();
    EXPECT_EQ(kept.value["file"]["text"], k.text);
  }
}

// ssh reads a config of any size, and so do the host list and connecting; the editor alone
// refuses one past 1 MiB, in the words of its read, which the host list passes on so that the
// page can say so before the user opens the file there.
TEST(SshConfigCommands, TheEditorAloneRefusesAFilePastOneMebibyte) {
  const std::string body = "Host big\n";
  struct Case {
    const char* label;
    std::string bytes;
    std::size_t hosts;
    bool editable;
  };
  // `body` is 9 bytes, so the fill brings the first file to exactly 1,048,576 bytes and the second
  // to one more. The fill is a single comment line and adds no host.
  const Case cases[] = {
      {"exactly 1 MiB", body + std::string(1024 * 1024 - body.size(), '#'), 1, true},
      {"one byte more", body + std::string(1024 * 1024 - body.size() + 1, '#'), 1, false},
      {"13,808 hosts in 1.1 MB", test::many_hosts_config(13808), 13808, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    ConfigApp c;
    c.put(k.bytes);
    auto read = c.app.call("ssh_config_read");
    auto hosts = c.app.call("ssh_hosts");
    ASSERT_TRUE(hosts.ok()) << hosts.error_message();
    EXPECT_EQ(hosts.value["hosts"].size(), k.hosts);
    EXPECT_TRUE(hosts.value["configError"].is_null());
    EXPECT_TRUE(hosts.value["warnings"].empty()) << hosts.value["warnings"].dump();
    // At the limit both commands accept the file. One byte past it the read fails, while the host
    // list still lists the hosts and carries the read's error record in `editError`, leaving
    // `configError` null.
    if (k.editable) {
      EXPECT_TRUE(read.ok()) << read.error_message();
      EXPECT_TRUE(hosts.value["editError"].is_null());
      continue;
    }
    EXPECT_EQ(read.error_kind(), "other");
    EXPECT_EQ(read.error_message(), c.config().string() + " is larger than 1024 KiB");
    EXPECT_EQ(read.record.value("cause", ""), "fileTooLarge");
    EXPECT_EQ(hosts.value["editError"].dump(), ojson(read.record).dump());
    // Not replaced either, whatever the page sends.
    auto write = c.write("Host small\n", "", true);
    EXPECT_EQ(write.error_message(), read.error_message());
    EXPECT_EQ(test::read_text(c.config()), k.bytes);
  }

  // Every host of the large file, resolved as a small file's would be.
  ConfigApp c;
  // Checks the last host and an early one, so a list that was cut short or put in another order
  // would show. The address fits the index: 53 * 256 + 239 = 13807.
  c.put(test::many_hosts_config(13808));
  auto hosts = c.app.call("ssh_hosts");
  ASSERT_TRUE(hosts.ok()) << hosts.error_message();
  const auto& listed = hosts.value["hosts"];
  ASSERT_EQ(listed.size(), 13808u);
  const auto key = (c.ssh() / "id_team").string();
  EXPECT_EQ(listed[13807].dump(),
            ojson::parse(R"({"alias":"team-13807","hostname":"10.0.53.239","port":22,)"
                         R"("user":"deploy","identityFiles":[")" +
                         key +
                         R"("],"identitiesOnly":false,"proxyJump":null,"proxyCommand":null,)"
                         R"("serverAliveInterval":30,"serverAliveCountMax":4})")
                .dump());
  EXPECT_EQ(listed[12]["alias"], "team-00012");
  EXPECT_EQ(listed[12]["user"], "staging");
}

// One file changed under the program again and again: each read of the host list and of the
// editor names the file as it is at that moment, with one record for both, never the reason an
// earlier state of the file had.
TEST(SshConfigCommands, EachReadGivesTheReasonOfTheFileAsItIsNow) {
  struct Step {
    const char* label;
    std::string bytes;
    const char* reason;  // after the path; nullptr: read
    // The host list reads the file all the same (only the editor has a size limit).
    bool listed = false;
  };
  const std::string good = "Host web\n  HostName 127.0.0.1\n";
  // The order matters, as the steps share one file. The oversize step comes once after an
  // unreadable state and once after a repaired one, so a reason or a host list kept from the step
  // before would be caught. At over 1,228,800 bytes it is well past the limit of 1,048,576.
  const Step steps[] = {
      {"a NUL", good + std::string(1, '\0') + "\n", " holds a NUL character"},
      {"then not UTF-8", "Host web\n  HostName 127.0.0.\xF6\n", " is not UTF-8 text"},
      {"then over the size limit", good + std::string(1200 * 1024, '#'), " is larger than 1024 KiB",
       true},
      {"then repaired", good, nullptr},
      {"then over the size limit again", good + std::string(1200 * 1024, '#'),
       " is larger than 1024 KiB", true},
  };
  // One application serves all the steps. A new one for each step would start without any
  // remembered state and could not show a stale answer.
  ConfigApp c;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    c.put(step.bytes);
    auto read = c.app.call("ssh_config_read");
    auto hosts = c.app.call("ssh_hosts");
    ASSERT_TRUE(hosts.ok()) << hosts.error_message();
    if (step.reason == nullptr) {
      ASSERT_TRUE(read.ok()) << read.error_message();
      EXPECT_EQ(read.value["text"], step.bytes);
    } else {
      EXPECT_EQ(read.error_kind(), "other");
      EXPECT_EQ(read.error_message(), c.config().string() + step.reason);
    }
    // A file that cannot be read as text gives `configError` and no hosts. The other steps fall
    // through: an oversize file has its hosts listed and only `editError` set, and a repaired file
    // has both errors null.
    if (step.reason != nullptr && !step.listed) {
      EXPECT_EQ(hosts.value["configError"].dump(), ojson(read.record).dump());
      EXPECT_TRUE(hosts.value["editError"].is_null());
      EXPECT_EQ(hosts.value["hosts"], ojson::array());
      continue;
    }
    EXPECT_TRUE(hosts.value["configError"].is_null());
    EXPECT_EQ(hosts.value["editError"].dump(),
              step.reason == nullptr ? "null" : ojson(read.record).dump());
    ASSERT_EQ(hosts.value["hosts"].size(), 1u);
    EXPECT_EQ(hosts.value["hosts"][0]["hostname"], "127.0.0.1");
  }
}

// Twenty stamped copies are already at the limit, so the copy made by this write is the
// twenty-first and the one stamped 1 must go. The three other names do not count: one has no
// digits, one has 14 instead of 15, and one has another prefix.
TEST(SshConfigCommands, BackupsKeepTheNewestTwentyOfTheirPrefix) {
  ConfigApp c;
  c.put("Host a\n");
  std::filesystem::create_directories(c.backups());
  std::vector<std::string> old;
  for (int i = 1; i <= 20; ++i) {
    old.push_back(backup_name("config-", i));
    test::write_text(c.backups() / old.back(), "old");
  }
  for (const char* other : {"config-keep", "config-00000000000001", "key-000000000000001"}) {
    test::write_text(c.backups() / other, "other");
  }
  auto answer = c.write("Host b\n", "Host a\n");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  auto names = c.backup_names();
  // The oldest stamped copy went; the new copy and every unrelated name stayed.
  EXPECT_EQ(std::count(names.begin(), names.end(), old.front()), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), old.back()), 1);
  EXPECT_EQ(names.size(), 20u + 3u);
  EXPECT_EQ(
      std::count(
          names.begin(), names.end(),
          std::filesystem::path(answer.value["backup"].get<std::string>()).filename().string()),
      1);
}

// The fixed width makes the names sort by age as plain text. A stamp of 13 digits, 1700000000123,
// gets two zeros in front, and a negative time is written as 0. The names refused have 14 digits,
// 16 digits, a letter at the end, and text before the prefix.
TEST(SshConfigCommands, BackupNamesHaveFifteenDigits) {
  struct Case {
    std::int64_t ms;
    const char* name;
  };
  const Case cases[] = {
      {1700000000123, "config-001700000000123"},
      {0, "config-000000000000000"},
      {-5, "config-000000000000000"},
  };
  for (const auto& k : cases) EXPECT_EQ(backup_name("config-", k.ms), k.name);
  EXPECT_TRUE(is_backup_name("config-001700000000123", "config-"));
  for (const char* name : {"config-01700000000123", "config-0017000000001234",
                           "config-00170000000012x", "xconfig-001700000000123"}) {
    EXPECT_FALSE(is_backup_name(name, "config-")) << name;
  }
}

TEST(SshConfigCommands, HostsListCarriesReaderWarnings) {
  ConfigApp c;
  c.put("Host web\n  HostName web.example.org\n  Port 2200\nInclude locked.conf\nHost db\n");
  test::write_text(c.ssh() / "locked.conf", "Host hidden\n");
  ::chmod((c.ssh() / "locked.conf").c_str(), 0);
  auto answer = c.app.call("ssh_hosts");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value["configPath"], c.config().string());
  // Root reads the file in spite of mode 0, so `Host hidden` is listed as a third host and the
  // warning is not checked. For other users the file is skipped with a warning, and `Host db`
  // after the Include is still read.
  ASSERT_EQ(answer.value["hosts"].size(), ::geteuid() == 0 ? 3u : 2u);
  EXPECT_EQ(answer.value["hosts"][0]["hostname"], "web.example.org");
  EXPECT_EQ(answer.value["hosts"][0]["port"], 2200);
  if (::geteuid() != 0) {
    EXPECT_EQ(answer.value["warnings"],
              ojson::array({(c.ssh() / "locked.conf").string() + ": Permission denied"}));
  }
}

// Each warning comes again as an error record the page words in its own language: why, the file
// (the one whose line it is) and the line, and the value the words quote.
TEST(SshConfigCommands, HostsListGivesEachWarningAsARecordWithItsCauseFileAndLine) {
  ConfigApp c;
  const auto loop = c.ssh() / "loop.conf";
  const auto unreadable = c.ssh() / "latin1.conf";
  c.put("Host web\n  User\n  Port eighty\nMatch user x\nInclude loop.conf latin1.conf\n");
  test::write_text(loop, "Host again\nInclude loop.conf\n");
  test::write_text(unreadable, "Host caf\xe9\n");
  auto answer = c.app.call("ssh_hosts");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  const auto& warnings = answer.value["warnings"];
  const auto& problems = answer.value["problems"];
  struct Row {
    const char* cause;
    std::filesystem::path file;
    std::optional<int> line;
    const char* key;  // the quoted value's record key, or nullptr
    const char* value;
  };
  const Row rows[] = {
      {"missingValue", c.config(), 2, "keyword", "user"},
      {"badPort", c.config(), 3, "value", "eighty"},
      {"matchSkipped", c.config(), 4, nullptr, nullptr},
      {"includeLoop", loop, 2, nullptr, nullptr},
      {"textNotUtf8", unreadable, std::nullopt, nullptr, nullptr},
  };
  // The sizes are asserted before the loop because it indexes the problems and the warnings by
  // row. The three lists run in parallel, in the order the reader meets the problems.
  ASSERT_EQ(problems.size(), std::size(rows)) << problems.dump(1);
  ASSERT_EQ(warnings.size(), problems.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    const auto& record = problems[i];
    SCOPED_TRACE(row.cause);
    EXPECT_EQ(record["cause"], row.cause);
    EXPECT_EQ(record["message"], warnings[i]);
    EXPECT_EQ(record["path"], path_text(row.file));
    if (row.line) {
      EXPECT_EQ(record["line"], *row.line);
    } else {
      EXPECT_FALSE(record.contains("line"));
    }
    if (row.key) EXPECT_EQ(record[row.key], row.value);
  }
  // A host that meets the line ssh refuses is refused with the same record.
  auto events = c.app.host().new_channel();
  auto refused = c.app.call("ssh_connect", {{"alias", "web"}, {"onEvent", events.second}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.record, nlohmann::json::parse(problems[0].dump()));
}

// The host list names every line of the file that ssh refuses, as a write holding it would,
// beside the few its own reader warns of; a file without one names none.
TEST(SshConfigCommands, HostsListNamesEveryLineSshRefuses) {
  ConfigApp c;
  c.put(
      "Host web\n  HostName 10.0.0.1\n  Port eighty\n  User\n  Bogus yes\n  Port 99999\n"
      "  Compression maybe\n  IdentityFile\n  StrictHostKeyChecking perhaps\n  Ciphers\n"
      "  ConnectTimeout soon\n  ServerAliveInterval x\nHost db\n  HostName db.example\n");
  auto answer = c.app.call("ssh_hosts");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  const auto& refused = answer.value["refusedLines"];
  ASSERT_EQ(answer.value["refusedLineCount"], 10) << refused.dump(1);
  ASSERT_EQ(refused.size(), 10u);
  for (std::size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(refused[i]["line"], i + 3);
  EXPECT_EQ(refused[2]["keyword"], "Bogus");
  EXPECT_EQ(refused[2]["reason"], "unknownKeyword");
  // Fewer than these are the reader's own warnings.
  EXPECT_LT(answer.value["warnings"].size(), 10u);

  // The same application reads the corrected file, so the refused lines of the earlier one must
  // not linger.
  c.put("Host web\n  HostName 10.0.0.1\n");
  answer = c.app.call("ssh_hosts");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value["refusedLines"], ojson::array());
  EXPECT_EQ(answer.value["refusedLineCount"], 0);
}

// The host list and the editor name one reason for one file they cannot read: the host list
// answers the very record the editor's read is refused with, and lists nothing of the file. (A
// file too large for the editor is listed: see TheEditorAloneRefusesAFilePastOneMebibyte.)
TEST(SshConfigCommands, HostsListGivesTheEditorsReasonForAnUnreadableFile) {
  struct Case {
    const char* label;
    std::optional<std::string> bytes;  // nothing: a folder in the file's place
    const char* kind;                  // nullptr: the host list has no error
  };
  const std::string mebibyte(1024 * 1024, '#');
  // The lengths, 18 and 8, count the NUL, which would otherwise end the string. The last file is
  // exactly 1 MiB, as its first line takes the place of 9 of the `#` characters; it is still
  // within the editor's limit.
  const Case cases[] = {
      {"not UTF-8", "Host web\nHost bad\xFF\n", "other"},
      {"a NUL", std::string("Host web\nHost b\0d\n", 18), "other"},
      {"a NUL that is not UTF-8 either", std::string("Host \xFF\0\n", 8), "other"},
      {"a folder", std::nullopt, "io"},
      {"a file of 1 MiB", "Host big\n" + mebibyte.substr(9), nullptr},
  };
  for (const auto& k : cases) {
    ConfigApp c;
    if (k.bytes) {
      c.put(*k.bytes);
    } else {
      std::filesystem::create_directories(c.config());
    }
    auto read = c.app.call("ssh_config_read");
    auto hosts = c.app.call("ssh_hosts");
    ASSERT_TRUE(hosts.ok()) << k.label << ": " << hosts.error_message();
    if (k.kind == nullptr) {
      EXPECT_TRUE(hosts.value["configError"].is_null()) << k.label;
      EXPECT_EQ(hosts.value["hosts"].size(), 1u) << k.label;
      continue;
    }
    ASSERT_EQ(read.error_kind(), k.kind) << k.label;
    EXPECT_EQ(hosts.value["configError"].dump(), ojson(read.record).dump()) << k.label;
    EXPECT_EQ(hosts.value["hosts"], ojson::array()) << k.label;
    EXPECT_EQ(hosts.value["warnings"], ojson::array()) << k.label;
  }

  // A config that does not exist is no error for the host list, unlike one that cannot be read.
  ConfigApp missing;
  auto answer = missing.app.call("ssh_hosts");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_TRUE(answer.value["configError"].is_null());
}

// Runs the commands through the separate tool, so the file in the temporary home is what carries
// one call's result to the next. The order matters: the second write conflicts because the first
// has filled the file, and the final read shows that the refused write changed nothing.
TEST(SshConfigCommands, EndToEndThroughTheInvokeTool) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "home");
  auto invoke = [&](const std::string& command, const nlohmann::json& args) {
    // With exceptions turned off, output that is not JSON gives a discarded value, so a failed run
    // reaches the checks on its exit code instead of ending the test with a parse error.
    auto run = test::run_invoke(dir.path().string(), {command, args.dump()});
    return std::make_pair(run.exit_code, nlohmann::json::parse(run.out, nullptr, false));
  };
  auto [written_status, written] =
      invoke("ssh_config_write",
             {{"text", "Host web\n  User deploy\n"}, {"original", ""}, {"overwrite", false}});
  ASSERT_EQ(written_status, 0) << written;
  EXPECT_EQ(written["hosts"], 1);
  auto [hosts_status, hosts] = invoke("ssh_hosts", nlohmann::json::object());
  ASSERT_EQ(hosts_status, 0) << hosts;
  EXPECT_EQ(hosts["hosts"][0]["user"], "deploy");
  auto [conflict_status, conflict] =
      invoke("ssh_config_write", {{"text", "Host x\n"}, {"original", ""}, {"overwrite", false}});
  EXPECT_EQ(conflict_status, 1);
  EXPECT_EQ(conflict["kind"], "conflict");
  auto [read_status, read] = invoke("ssh_config_read", nlohmann::json::object());
  EXPECT_EQ(read_status, 0);
  EXPECT_EQ(read["text"], "Host web\n  User deploy\n");
}

}  // namespace
}  // namespace pel
