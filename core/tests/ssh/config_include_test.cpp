/*
 * Checks how the ssh config loader follows Include lines: which files it reads, in what order, and
 * which warnings or read error it reports. A test builds a temporary home, writes config text
 * under .ssh, runs the loader on the main file, then compares aliases, warnings and included
 * files, or resolves a host to see where an option landed. Trouble with an included file comes
 * back as a warning, while trouble that refuses the main file comes back as its read error. Lists
 * are compared in order, so they pin the order of reading too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ssh/config/ssh_config.h"
#include "support/temp_dir.h"

namespace pel {
namespace {

// A home folder with ~/.ssh, where relative Include paths land.
struct ConfigHome {
  test::TempDir dir;
  std::filesystem::path home() const { return dir.path(); }
  std::filesystem::path ssh() const { return dir.path() / ".ssh"; }
  std::filesystem::path main() const { return ssh() / "config"; }
  // dir is constructed before this body runs, so ssh() already has a path to build on. Tests that
  // put a FIFO, a folder or a symlink straight into ssh() rely on the folder made here.
  ConfigHome() { std::filesystem::create_directories(ssh()); }
  // The name may hold a subfolder, as in "conf.d/a.conf". The parent is made first, since writing
  // a file does not create the folders above it.
  void write(const std::string& name, const std::string& text) const {
    auto path = ssh() / name;
    std::filesystem::create_directories(path.parent_path());
    test::write_text(path, text);
  }
  // The home folder is passed beside the main file's path so that ~ in an Include line means the
  // temporary home and not that of whoever runs the tests.
  ParsedSshConfig load() const { return load_ssh_config(main(), home()); }
  // The "me" handed over here does not show up as the host's user: where no User line applies, the
  // tests expect user to be empty.
  HostConfig resolve(const ParsedSshConfig& parsed, const std::string& alias) const {
    return resolve_host_config(parsed.blocks, alias, home(), "me");
  }
};

bool any_warning_ends_with(const ParsedSshConfig& parsed, const std::string& tail) {
  return std::any_of(parsed.warnings.begin(), parsed.warnings.end(), [&](const std::string& w) {
    return w.size() >= tail.size() && w.compare(w.size() - tail.size(), tail.size(), tail) == 0;
  });
}

// Byte order puts capitals first: B is 0x42, a is 0x61, b is 0x62, hence B, a, b. The file system
// must tell b.conf from B.conf, or the second write would replace the first. The pattern that
// matches nothing is passed over without a warning.
TEST(ConfigInclude, GlobReadsMatchesSortedByByteOrder) {
  ConfigHome home;
  home.write("config", "Include conf.d/*.conf\nInclude nothing-here/*\n");
  home.write("conf.d/b.conf", "Host b\n");
  home.write("conf.d/B.conf", "Host B\n");
  home.write("conf.d/a.conf", "Host a\n");
  home.write("conf.d/a.txt", "Host not-included\n");
  auto parsed = home.load();
  EXPECT_EQ(parsed.aliases, (std::vector<std::string>{"B", "a", "b"}));
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(parsed.warnings.empty()) << parsed.warnings.front();
  EXPECT_EQ(parsed.included_files, (std::vector<std::filesystem::path>{
                                       home.ssh() / "conf.d/B.conf", home.ssh() / "conf.d/a.conf",
                                       home.ssh() / "conf.d/b.conf"}));
}

TEST(ConfigInclude, PathsFromTildeAbsoluteAndMissingFiles) {
  ConfigHome home;
  test::TempDir elsewhere;
  test::write_text(elsewhere / "abs.conf", "Host abs\n");
  // One Include line may name several paths, and they are read in the order written: the tilde
  // path first, then the absolute one outside the home.
  home.write("config", "Include ~/.ssh/tilde.conf " + (elsewhere / "abs.conf").string() +
                           "\nInclude missing.conf\n");
  home.write("tilde.conf", "Host tilde\n");
  auto parsed = home.load();
  EXPECT_EQ(parsed.aliases, (std::vector<std::string>{"tilde", "abs"}));
  ASSERT_EQ(parsed.warnings.size(), 1u);
  // A path without wildcards that leads nowhere is worth a warning, unlike a pattern without
  // matches. The relative name is reported as the full path under .ssh.
  EXPECT_EQ(parsed.warnings[0],
            (home.ssh() / "missing.conf").string() + ": No such file or directory");
}

TEST(ConfigInclude, BlocksFlowAcrossFileBoundaries) {
  ConfigHome home;
  // The included file's leading option joins the including file's open block, and the Host
  // block it opens stays current after the Include line.
  home.write("config", "Host web\nInclude part.conf\nUser after-include\n");
  // Read in place of the Include line, the text becomes Host web, Port 2200, Host db, User
  // after-include. So the port goes to web and the user to db, although each was written in the
  // other file.
  home.write("part.conf", "Port 2200\nHost db\n");
  auto parsed = home.load();
  auto web = home.resolve(parsed, "web");
  auto db = home.resolve(parsed, "db");
  EXPECT_EQ(web.port, 2200);
  EXPECT_EQ(web.user, std::nullopt);
  EXPECT_EQ(db.port, 22);
  EXPECT_EQ(db.user, "after-include");
}

TEST(ConfigInclude, ALeadingByteOrderMarkHidesNoHostLine) {
  ConfigHome home;
  // These three bytes are the UTF-8 byte order mark. Left in place they would stick to the word
  // Host, and the block would not open: the options below it would fall to whichever block was
  // open before.
  const std::string bom = "\xEF\xBB\xBF";
  home.write("config", bom + "Host first\n  HostName first.example\n  Port 2201\n" +
                           "Include part.conf\nHost other\n");
  home.write("part.conf", bom + "Host second\n  User bob\n");
  auto parsed = home.load();
  EXPECT_TRUE(parsed.warnings.empty()) << parsed.warnings.front();
  EXPECT_EQ(parsed.aliases, (std::vector<std::string>{"first", "second", "other"}));
  auto first = home.resolve(parsed, "first");
  EXPECT_EQ(first.hostname, "first.example");
  EXPECT_EQ(first.port, 2201);
  auto second = home.resolve(parsed, "second");
  // Without a HostName line the alias itself is the host name. Port 22 below also shows that the
  // 2201 of the first block did not leak into this one.
  EXPECT_EQ(second.hostname, "second");
  EXPECT_EQ(second.port, 22);
  EXPECT_EQ(second.user, "bob");
  auto other = home.resolve(parsed, "other");
  EXPECT_EQ(other.hostname, "other");
  EXPECT_EQ(other.user, std::nullopt);
}

TEST(ConfigInclude, FileIncludedTwiceIsParsedTwiceButListedOnce) {
  ConfigHome home;
  // The second Include comes after the first reading has ended, so it is a repeat and not a
  // circle. Were it skipped, b would be left without a user.
  home.write("config", "Host a\nInclude common.conf\nHost b\nInclude common.conf\n");
  home.write("common.conf", "User shared\n");
  auto parsed = home.load();
  EXPECT_EQ(home.resolve(parsed, "a").user, "shared");
  EXPECT_EQ(home.resolve(parsed, "b").user, "shared");
  // The list names files, not readings, so the second pass over common.conf adds no entry.
  EXPECT_EQ(parsed.included_files,
            (std::vector<std::filesystem::path>{home.ssh() / "common.conf"}));
}

// What counts is whether a file is still open further up the chain. With a.conf and b.conf, config
// opens a, a opens b, and b's Include of a is skipped because a has not ended. That gives one
// warning and the aliases a and b, both read once.
TEST(ConfigInclude, SelfAndCircularIncludesAreReadOnce) {
  struct Case {
    const char* label;
    // Pairs of a name under .ssh and the text to write there.
    std::vector<std::pair<std::string, std::string>> files;
    std::size_t expected_warnings;
    std::vector<std::string> aliases;
  };
  const Case cases[] = {
      {"main file includes itself", {{"config", "Host main\nInclude config\n"}}, 1, {"main"}},
      {"included file includes itself",
       {{"config", "Include self.conf\n"}, {"self.conf", "Host s\nInclude self.conf\n"}},
       1,
       {"s"}},
      {"two files include each other",
       {{"config", "Include a.conf\n"},
        {"a.conf", "Host a\nInclude b.conf\n"},
        {"b.conf", "Host b\nInclude a.conf\n"}},
       1,
       {"a", "b"}},
      {"a glob that matches its own file",
       {{"config", "Include g/*\n"}, {"g/one", "Host one\nInclude g/*\n"}},
       1,
       {"one"}},
  };
  for (const auto& c : cases) {
    ConfigHome home;
    for (const auto& [name, text] : c.files) home.write(name, text);
    auto parsed = home.load();
    EXPECT_EQ(parsed.aliases, c.aliases) << c.label;
    // A fatal check, because the next one reads warnings[0].
    ASSERT_EQ(parsed.warnings.size(), c.expected_warnings) << c.label;
    EXPECT_NE(parsed.warnings[0].find("skipped: the file is already being read"), std::string::npos)
        << c.label << ": " << parsed.warnings[0];
  }
}

TEST(ConfigInclude, SymlinkBackToTheMainFileIsCaught) {
  ConfigHome home;
  home.write("config", "Host main\nInclude link.conf\n");
  // The target comes first, then the link. The link's path differs from that of config though both
  // lead to one file, so comparing paths as written would not catch the circle.
  std::filesystem::create_symlink(home.main(), home.ssh() / "link.conf");
  auto parsed = home.load();
  ASSERT_EQ(parsed.warnings.size(), 1u);
  // The warning gives the place of the Include line, the second of config, and the path as that
  // line reached it, not the file behind the link.
  EXPECT_EQ(parsed.warnings[0], home.main().string() + ":2: Include of " +
                                    (home.ssh() / "link.conf").string() +
                                    " skipped: the file is already being read");
}

TEST(ConfigInclude, DeepChainStopsAtSixteenLevels) {
  ConfigHome home;
  home.write("config", "Include level1\n");
  for (int level = 1; level <= 17; ++level) {
    home.write(
        "level" + std::to_string(level),
        "Host h" + std::to_string(level) + "\nInclude level" + std::to_string(level + 1) + "\n");
  }
  auto parsed = home.load();
  ASSERT_EQ(parsed.warnings.size(), 1u);
  EXPECT_EQ(parsed.warnings[0], (home.ssh() / "level16").string() + ":2: Include nested too deep");
  EXPECT_EQ(parsed.aliases.size(), 16u);
  EXPECT_EQ(parsed.aliases.back(), "h16");
}

// Included files are read as ssh reads them, at any size, a folder as a file with no lines (ssh
// says nothing of one, named or matched); what is not a regular file of text is refused naming
// the file. Sync, whose items are files the editor can write, asks for none past the editor's
// limit.
TEST(ConfigInclude, OnlyRegularFilesOfTextAtAnySize) {
  ConfigHome home;
  // An ordinary open of a FIFO for reading waits for a writer, and none comes here. A loader that
  // opened it that way would hang instead of warning.
  ASSERT_EQ(::mkfifo((home.ssh() / "fifo.conf").c_str(), 0600), 0);
  std::filesystem::create_directories(home.ssh() / "folder.conf");
  std::filesystem::create_directories(home.ssh() / "globbed" / "sub.conf");
  home.write("globbed/x.conf", "Host globbed\n");
  // "Host exact\n" is 11 bytes, so the file is exactly 1048576 bytes, the most the editor's limit
  // lets through. big.conf below is 9 bytes over it.
  home.write("exact.conf", "Host exact\n" + std::string(1024 * 1024 - 11, '#'));
  home.write("big.conf", "Host big\n" + std::string(1024 * 1024, '#'));
  home.write("bad-utf8.conf", "Host bad\xFF\n");
  // 64 GiB that take no room on disk: text, then nothing but zeros. Refused at the first NUL,
  // never read whole.
  home.write("zeros.conf", "Host zeros\n");
  // The width of the type matters: 64 shifted left by 30 does not fit a 32-bit int.
  std::filesystem::resize_file(home.ssh() / "zeros.conf", std::uintmax_t{64} << 30);
  home.write("config",
             "Include fifo.conf folder.conf globbed/* exact.conf big.conf bad-utf8.conf "
             "zeros.conf\n");
  const auto ssh = home.ssh().string();

  auto parsed = home.load();
  // The host named zeros is missing although its line stands before the first NUL: a refused file
  // gives nothing, not even the part that was readable.
  EXPECT_EQ(parsed.aliases, (std::vector<std::string>{"globbed", "exact", "big"}));
  EXPECT_EQ(parsed.warnings, (std::vector<std::string>{
                                 ssh + "/fifo.conf: not a regular file",
                                 ssh + "/bad-utf8.conf is not UTF-8 text",
                                 ssh + "/zeros.conf holds a NUL character",
                             }));
  // A folder is no file sync could collect.
  EXPECT_EQ(parsed.included_files, (std::vector<std::filesystem::path>{
                                       home.ssh() / "globbed/x.conf", home.ssh() / "exact.conf",
                                       home.ssh() / "big.conf"}));

  // Under the editor's limit big.conf drops out, and the complaint about zeros.conf changes from
  // its NUL to its size, so size is judged before content.
  parsed = load_ssh_config(home.main(), home.home(), ConfigFileSizes::editorLimit);
  EXPECT_EQ(parsed.aliases, (std::vector<std::string>{"globbed", "exact"}));
  EXPECT_EQ(parsed.warnings, (std::vector<std::string>{
                                 ssh + "/fifo.conf: not a regular file",
                                 ssh + "/big.conf is larger than 1024 KiB",
                                 ssh + "/bad-utf8.conf is not UTF-8 text",
                                 ssh + "/zeros.conf is larger than 1024 KiB",
                             }));
}

// The files read through Include lines stop at the number the reach takes: as many as one
// path may match, and a file named again counts again.
TEST(ConfigInclude, IncludedFilesStopAtTheReachsCap) {
  struct Case {
    const char* label;
    int files;
    std::string config;
    std::size_t aliases;
    // Only the tails of the warnings: the main file's path is put in front below, since it differs
    // for each temporary home.
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"as many files as a path may match", 1024, "Include many/*\n", 1024, {}},
      {"files named again",
       600,
       "Include many/*\nInclude many/*\n",
       600,
       {":2: Include skipped: more than 1024 included files"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ConfigHome home;
    for (int i = 0; i < c.files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "many/%04d", i);
      home.write(name, "Host n" + std::to_string(i) + "\n");
    }
    home.write("config", c.config);
    auto parsed = home.load();
    EXPECT_EQ(parsed.aliases.size(), c.aliases);
    std::vector<std::string> warnings;
    for (const auto& warning : c.warnings) warnings.push_back(home.main().string() + warning);
    EXPECT_EQ(parsed.warnings, warnings);
  }
}

TEST(ConfigInclude, MainFileProblemIsTheReadError) {
  ConfigHome home;
  // 0xC3 opens a two-byte UTF-8 character, and a line break cannot be its second byte. The good
  // first line is lost with the bad one: the file is refused whole.
  home.write("config", "Host ok\nHost bad\xC3\n");
  auto parsed = home.load();
  EXPECT_TRUE(parsed.aliases.empty());
  EXPECT_TRUE(parsed.warnings.empty());
  ASSERT_TRUE(parsed.read_error.has_value());
  EXPECT_EQ(parsed.read_error->kind(), "other");
  EXPECT_EQ(parsed.read_error->message(), home.main().string() + " is not UTF-8 text");

  // A main file past the editor's limit is read all the same, and its size told; sync's reading
  // refuses it in the editor's words.
  const std::string big = "\xEF\xBB\xBFHost big\n" + std::string(2 * 1024 * 1024, '#');
  home.write("config", big);
  parsed = home.load();
  EXPECT_EQ(parsed.aliases, (std::vector<std::string>{"big"}));
  EXPECT_FALSE(parsed.read_error.has_value());
  // The size is that of the file on disk, byte order mark included: 3 + 9 + 2097152 = 2097164
  // bytes.
  EXPECT_EQ(parsed.main_file_bytes, big.size());
  parsed = load_ssh_config(home.main(), home.home(), ConfigFileSizes::editorLimit);
  EXPECT_TRUE(parsed.aliases.empty());
  ASSERT_TRUE(parsed.read_error.has_value());
  EXPECT_EQ(parsed.read_error->kind(), "other");
  EXPECT_EQ(parsed.read_error->message(), home.main().string() + " is larger than 1024 KiB");
}

// Lines of any length, against `ssh -G`: blanks that open a line are passed at any length, so an
// indented line still has its keyword read, as ssh reads it; a comment is passed over at any
// length; any other line longer than the reader holds refuses the file, naming the line.
TEST(ConfigInclude, LinesOfAnyLengthAreReadAsSshReadsThem) {
  const std::string kib300(300 * 1024, ' ');
  struct Case {
    const char* label;
    std::string config;
    // The host after the long line and the port ssh gives it; empty when the file is refused.
    std::string port;
  };
  // The bound is 256 KiB, and the long runs here are 300 KiB. In the case at the edge of one read,
  // the comment and its line break fill 65531 bytes, so "Host " ends at byte 65536 and "far"
  // starts after it: the line is cut in two if it is not joined again.
  const Case cases[] = {
      {"indented past the bound", kib300 + "Host far\n  Port 2301\nHost far\n", "2301"},
      {"indented by tabs and carriage returns past the bound",
       std::string(200 * 1024, '\t') + std::string(100 * 1024, '\r') + "\t Host far\n  Port 2302\n",
       "2302"},
      {"a comment past the bound",
       "# " + std::string(300 * 1024, 'c') + "\nHost far\n  Port 2303\n", "2303"},
      {"an indented comment past the bound",
       kib300 + "#" + std::string(300 * 1024, 'c') + "\nHost far\n  Port 2304\n", "2304"},
      {"a line across the edge of one read",
       "# " + std::string(65536 - 8, 'c') + "\nHost far\n  Port 2305\n", "2305"},
      {"a Host line past the bound", "Host far " + std::string(300 * 1024, 'h') + "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ConfigHome home;
    home.write("config", c.config);
    const auto parsed = home.load();
    if (c.port.empty()) {
      ASSERT_TRUE(parsed.read_error);
      EXPECT_EQ(parsed.read_error->message(),
                home.main().string() + ":1: a line longer than 256 KiB");
      continue;
    }
    EXPECT_FALSE(parsed.read_error);
    EXPECT_EQ(parsed.aliases, std::vector<std::string>{"far"});
    EXPECT_EQ(std::to_string(home.resolve(parsed, "far").port), c.port);
    // Where no ssh is found the case still tests the reader by its own expected port; only the
    // comparison is left out.
    if (std::system("command -v ssh >/dev/null 2>&1") == 0) {
      const std::string command =
          "ssh -G -F '" + home.main().string() + "' far 2>/dev/null | grep '^port '";
      // The pipe is closed by its owner, also when one of the fatal checks below leaves the test
      // early.
      std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
      ASSERT_TRUE(pipe);
      char line[64] = {};
      // Nothing to read means that grep found no port line, as when ssh refuses the file.
      ASSERT_NE(std::fgets(line, sizeof line, pipe.get()), nullptr);
      EXPECT_EQ(std::string(line), "port " + c.port + "\n");
    }
  }
}

TEST(ConfigInclude, MatchLinesWarnWithFileAndLine) {
  ConfigHome home;
  home.write("config", "# comment\n\nHost web\nMatch host x\n  Port 2200\nHost db\n  Port 2201\n");
  auto parsed = home.load();
  EXPECT_EQ(parsed.warnings,
            (std::vector<std::string>{home.main().string() +
                                      ":4: Match blocks are not supported and were skipped"}));
  EXPECT_EQ(home.resolve(parsed, "x").port, 22);
  EXPECT_EQ(home.resolve(parsed, "web").port, 22);
  EXPECT_EQ(home.resolve(parsed, "db").port, 2201);
}

// Blocks that never apply (Match, Host with no pattern but negated ones, Host with none at all)
// keep nothing: only the global block and the block of web are held.
TEST(ConfigInclude, BlocksThatNeverApplyAreNotKept) {
  ConfigHome home;
  // In "Host #none" the # starts a comment, which leaves the line without a pattern.
  home.write("config",
             "Match host web\n  Port 2200\nHost !web !db\n  User nobody\nHost #none\n  Port 2201\n"
             "Host web\n  Port 2202\nMatch all\n  User everyone\n");
  auto parsed = home.load();
  EXPECT_EQ(parsed.blocks.size(), 2u);
  // 2202 shows that the earlier Match block, though it names web, gave no port. The empty user
  // below shows the same for the later Match all.
  EXPECT_EQ(home.resolve(parsed, "web").port, 2202);
  EXPECT_EQ(home.resolve(parsed, "web").user, std::nullopt);
  EXPECT_EQ(home.resolve(parsed, "x").port, 22);
}

}  // namespace
}  // namespace pel
