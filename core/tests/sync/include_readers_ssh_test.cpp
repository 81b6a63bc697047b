// Every reader of Include lines against `ssh -G` itself: the host list, connecting, sync's
// collection of config files and the "keys read as config" warning each take exactly the files
// ssh reads for the shapes where a matcher of its own parts from ssh's glob (dot files, letter
// case, bracket sets, "[^k]", wildcards in folder names). The paths are absolute, so that ssh,
// which finds "~" through the password database, reads the test's home as the readers do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ssh/config/include_glob.h"
#include "ssh/config/include_paths.h"
#include "ssh/config/ssh_config.h"
#include "ssh/session/host_settings.h"
#include "support/process.h"
#include "sync/config_reach.h"
#include "sync/local_sources.h"
#include "sync/sync_home_fixture.h"
#include "sync/write_hold.h"

namespace pel {
namespace {

namespace fs = std::filesystem;

struct IncludeShape {
  const char* label;
  // Relative to ~/.ssh, written after the absolute ~/.ssh/.
  std::string pattern;
  // Files under ~/.ssh, each holding a host of its own.
  std::vector<std::string> files;
};

// Each row fails on a reader with a matcher of its own (fnmatch, or "*"/"?" ignoring case and
// reading dot files, with wildcards in the last component only).
const std::vector<IncludeShape> kIncludeShapes = {
    {"a star passes over dot files", "*.conf", {"vis.conf", ".hid.conf"}},
    {"letter case counts", "lc*.cfg", {"lc-lower.cfg", "LC-upper.cfg"}},
    {"a bracket set", "br[ab].cfg", {"bra.cfg", "brc.cfg"}},
    {"a set negated with !", "ng[!k].cfg", {"nga.cfg", "ngk.cfg"}},
    {"a caret is a member, not a negation", "ct[^k].cfg", {"cta.cfg", "ctk.cfg"}},
    {"a wildcard in a folder name", "d?/x.conf", {"d1/x.conf", "e1/x.conf"}},
    {"a star over folders, not hidden ones", "grp/*/hosts", {"grp/a/hosts", "grp/.b/hosts"}},
};

// The alias of the host a file holds: its name with every byte but letters and digits dropped.
std::string shape_alias(const std::string& file) {
  std::string alias = "h";
  for (char c : file)
    if (std::isalnum(static_cast<unsigned char>(c))) alias += static_cast<char>(std::tolower(c));
  return alias;
}

std::string shape_address(std::size_t index) {
  return "10.9.9." + std::to_string(index + 1);
}

// What `ssh -v -G` reads from a config: the files it names in its debug output, in order.
std::vector<std::string> files_ssh_reads(const fs::path& config) {
  const auto run = test::run_process({"/usr/bin/ssh", "-v", "-G", "-F", config.string(), "x"},
                                     {{"SSH_AUTH_SOCK", ""}}, "", std::chrono::seconds(120));
  EXPECT_EQ(run.exit_code, 0) << run.err.substr(0, 4000);
  std::vector<std::string> read;
  const std::string said = "debug1: Reading configuration data ";
  std::size_t start = 0;
  while (start < run.err.size()) {
    auto end = run.err.find('\n', start);
    if (end == std::string::npos) end = run.err.size();
    std::string line = run.err.substr(start, end - start);
    if (line.ends_with('\r')) line.pop_back();
    start = end + 1;
    if (line.starts_with(said)) read.push_back(line.substr(said.size()));
  }
  return read;
}

// The HostName `ssh -G` connects an alias to.
std::string ssh_host_name(const fs::path& config, const std::string& alias) {
  const auto run = test::run_process({"/usr/bin/ssh", "-G", "-F", config.string(), "--", alias},
                                     {{"SSH_AUTH_SOCK", ""}}, "", std::chrono::seconds(60));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string key = "\nhostname ";
  const auto at = ("\n" + run.out).find(key);
  if (at == std::string::npos) return {};
  const auto value = run.out.substr(at + key.size() - 1);
  return value.substr(0, value.find('\n'));
}

TEST(IncludeReadersAgainstSsh, EveryReaderTakesTheFilesSshReads) {
  test::SyncHome h;
  fs::create_directories(h.ssh_dir);
  const fs::path ssh_dir = fs::canonical(h.ssh_dir);
  const fs::path home = ssh_dir.parent_path();
  std::string config;
  std::vector<std::string> all_files;
  std::map<std::string, std::string> address_of;
  for (const auto& shape : kIncludeShapes) {
    config += "Include " + ssh_dir.string() + "/" + shape.pattern + "\n";
    for (const auto& file : shape.files) {
      const auto address = shape_address(all_files.size());
      address_of[shape_alias(file)] = address;
      h.write(ssh_dir / file, "Host " + shape_alias(file) + "\n  HostName " + address + "\n");
      all_files.push_back(file);
    }
  }
  h.write(ssh_dir / "config", config);

  // ssh's reading, by name relative to ~/.ssh.
  std::set<std::string> ssh_read;
  for (const auto& path : files_ssh_reads(ssh_dir / "config")) {
    if (path == (ssh_dir / "config").string()) continue;
    ASSERT_TRUE(path.starts_with(ssh_dir.string() + "/")) << path;
    ssh_read.insert(path.substr(ssh_dir.string().size() + 1));
  }
  // Every row takes both ways in ssh's reading, or it proves nothing.
  for (const auto& shape : kIncludeShapes) {
    std::size_t read = 0;
    for (const auto& file : shape.files) read += ssh_read.count(file);
    EXPECT_GT(read, 0u) << shape.label;
    EXPECT_LT(read, shape.files.size()) << shape.label;
  }

  // The host list: the hosts of exactly those files.
  const auto parsed = load_ssh_config(ssh_dir / "config", home);
  std::set<std::string> listed(parsed.aliases.begin(), parsed.aliases.end());
  std::set<std::string> expected_aliases;
  for (const auto& file : ssh_read) expected_aliases.insert(shape_alias(file));
  EXPECT_EQ(listed, expected_aliases);
  EXPECT_THAT(parsed.warnings, ::testing::IsEmpty());

  // Connecting: every alias, read or not, dials what ssh dials.
  for (const auto& file : all_files) {
    const auto alias = shape_alias(file);
    SCOPED_TRACE(alias);
    const auto ours = settings_for_alias(alias, home, "me").hostname;
    EXPECT_EQ(ours, ssh_host_name(ssh_dir / "config", alias));
    EXPECT_EQ(ours, ssh_read.contains(file) ? address_of[alias] : alias);
  }

  // Sync's collection: a config item for each file ssh reads, and none for the others.
  const auto items = collect_ssh_items(h.places());
  std::set<std::string> collected;
  for (const auto& [key, item] : items.items)
    if (key.first == ItemKind::sshConfig && key.second != "config") collected.insert(key.second);
  EXPECT_EQ(collected, ssh_read);

  // The warning: with every file's name taken for a key, the keys the config's Include lines
  // read as configuration are the files ssh reads.
  HoldContext context;
  context.remote_keys.insert(all_files.begin(), all_files.end());
  std::vector<std::string> expected_keys;
  for (const auto& file : ssh_read) expected_keys.push_back("~/.ssh/" + file);
  auto warned = keys_included(config, items, context);
  std::sort(warned.begin(), warned.end());
  EXPECT_EQ(warned, expected_keys);
}

// The same paths written relative to ~/.ssh and under "~/": each names the files the absolute
// one does (ssh anchors a relative path at ~/.ssh, and "~" at the home folder).
TEST(IncludeReaders, RelativeAndTildePathsNameWhatTheAbsoluteOneNames) {
  test::SyncHome h;
  fs::create_directories(h.ssh_dir);
  const fs::path ssh_dir = fs::canonical(h.ssh_dir);
  const fs::path home = ssh_dir.parent_path();
  for (const auto& shape : kIncludeShapes)
    for (const auto& file : shape.files)
      h.write(ssh_dir / file, "Host " + shape_alias(file) + "\n");
  for (const auto& shape : kIncludeShapes) {
    SCOPED_TRACE(shape.label);
    std::vector<std::vector<std::string>> aliases;
    for (const std::string& written :
         {ssh_dir.string() + "/" + shape.pattern, shape.pattern, "~/.ssh/" + shape.pattern}) {
      h.write(ssh_dir / "config", "Include " + written + "\n");
      aliases.push_back(load_ssh_config(ssh_dir / "config", home).aliases);
    }
    EXPECT_FALSE(aliases[0].empty());
    EXPECT_EQ(aliases[1], aliases[0]);
    EXPECT_EQ(aliases[2], aliases[0]);
  }
}

// "~user": a user the password database cannot be asked about for the moment, and one it does
// not know (ssh's glob then takes the path from whatever folder ssh runs in), leave what the
// line names unknown: the path is unread, never taken to name nothing.
TEST(IncludeReaders, AUserLookupThatFailsLeavesThePathUnread) {
  IncludePaths paths("/home/me", false, [](const std::string& user) -> std::optional<std::string> {
    if (user == "busy") throw std::string("Resource temporarily unavailable");
    if (user == "known") return "/home/known";
    return std::nullopt;
  });
  const auto busy = paths.expand("~busy/.ssh/config.d/*");
  ASSERT_TRUE(busy);
  ASSERT_TRUE(busy->expansion->unread);
  EXPECT_EQ(*busy->expansion->unread,
            "the home folder of busy could not be looked up: Resource temporarily unavailable");
  const auto unknown = paths.expand("~nobody-here/x");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->expansion->unread);
  const auto known = paths.expand("~known/.ssh/x");
  ASSERT_TRUE(known);
  EXPECT_FALSE(known->expansion->unread);
  EXPECT_TRUE(known->expansion->literal);
  EXPECT_EQ(known->expansion->literal_path, "/home/known/.ssh/x");
  // The same path again is the same expansion, not a second lookup or walk.
  const auto again = paths.expand("~busy/.ssh/config.d/*");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->first);
  EXPECT_EQ(again->expansion, busy->expansion);
}

// A path named on every line of a large file is expanded once: its folder is listed once for
// the whole reading, by the host list and by sync's collection alike.
TEST(IncludeReaders, APathOnEveryLineListsItsFolderOnce) {
  test::SyncHome h;
  fs::create_directories(h.ssh_dir);
  for (int i = 0; i < 20; ++i)
    h.write(h.ssh_dir / ("q" + std::to_string(i)), "Host q" + std::to_string(i) + "\n");
  std::string config;
  while (config.size() < 1000 * 1000) config += "Include q*\n";
  h.write(h.ssh_dir / "config", config);
  for (const auto sizes : {ConfigFileSizes::any, ConfigFileSizes::editorLimit}) {
    const auto before = include_glob_entries_read();
    const auto parsed = load_ssh_config(h.ssh_dir / "config", h.home, sizes);
    EXPECT_EQ(parsed.aliases.size(), 20u);
    // The 20 files, "." and "..", the config: once.
    EXPECT_LE(include_glob_entries_read() - before, 23u);
  }
}

}  // namespace
}  // namespace pel
