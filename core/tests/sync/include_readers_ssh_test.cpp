// Every reader of Include lines against `ssh -G` itself: the host list, connecting, sync's
// collection of config files and the "keys read as config" warning each take exactly the files
// ssh reads for the shapes where a matcher of its own parts from ssh's glob (dot files, letter
// case, bracket sets, "[^k]", wildcards in folder names). The paths are absolute, so that ssh,
// which finds "~" through the password database, reads the test's home as the readers do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ssh/config/include_glob.h"
#include "ssh/config/include_paths.h"
#include "ssh/config/ssh_config.h"
#include "ssh/session/host_settings.h"
#include "support/peers.h"
#include "support/process.h"
#include "sync/config_reach.h"
#include "sync/include_spellings.h"
#include "sync/item_kind.h"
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

// `ssh -v -G` of a config.
test::ProcessResult ssh_reading(const fs::path& config) {
  return test::run_process({"/usr/bin/ssh", "-v", "-G", "-F", config.string(), "x"},
                           {{"SSH_AUTH_SOCK", ""}}, "", std::chrono::seconds(120));
}

// The files such a reading names in its debug output, in order.
std::vector<std::string> files_read(const test::ProcessResult& run) {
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

// What `ssh -v -G` reads from a config: the files it names, in order.
std::vector<std::string> files_ssh_reads(const fs::path& config) {
  const auto run = ssh_reading(config);
  EXPECT_EQ(run.exit_code, 0) << run.err.substr(0, 4000);
  return files_read(run);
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

// A value `ssh -G` gives an alias; nothing when ssh refuses the config.
std::optional<std::string> ssh_value(const fs::path& config, const std::string& alias,
                                     const std::string& key) {
  const auto run = test::run_process({"/usr/bin/ssh", "-G", "-F", config.string(), "--", alias},
                                     {{"SSH_AUTH_SOCK", ""}}, "", std::chrono::seconds(60));
  if (run.exit_code != 0) return std::nullopt;
  const auto at = ("\n" + run.out).find("\n" + key + " ");
  if (at == std::string::npos) return std::string();
  const auto value = run.out.substr(at + key.size() + 1);
  return value.substr(0, value.find('\n'));
}

// Each spelling's files hold a host of their own, with a user and a port nowhere else: ssh has
// read a file when `ssh -G` gives its host that user. The host list lists exactly those hosts,
// with ssh's user and port; connecting reaches every host as ssh does; sync's collection takes
// exactly those files (of the names an item may have); the reach reaches each of them.
TEST(IncludeReadersAgainstSsh, EverySpellingOfAnIncludeLineReadsWhatSshReads) {
  PEL_NEED_PEER(fs::exists("/usr/bin/ssh"), "the OpenSSH client");
  for (std::size_t row = 0; row < test::kIncludeSpellings.size(); ++row) {
    const auto& spelling = test::kIncludeSpellings[row];
    SCOPED_TRACE(spelling.line);
    test::SyncHome h;
    fs::create_directories(h.ssh_dir);
    const fs::path ssh_dir = fs::canonical(h.ssh_dir);
    const fs::path home = ssh_dir.parent_path();
    std::string line = spelling.line;
    for (auto at = line.find('@'); at != std::string::npos; at = line.find('@', at))
      line.replace(at, 1, ssh_dir.string() + "/");
    h.write(ssh_dir / "config", line + "\n");
    struct Host {
      std::string file;
      std::string alias;
      std::string user;
      std::string port;
    };
    std::vector<Host> hosts;
    for (std::size_t i = 0; i < spelling.files.size(); ++i) {
      const auto n = std::to_string(row) + "f" + std::to_string(i);
      hosts.push_back({spelling.files[i], "r" + n, "u" + n, std::to_string(2000 + 10 * row + i)});
      h.write(ssh_dir / hosts.back().file, "Host " + hosts.back().alias + "\n  User " +
                                               hosts.back().user + "\n  Port " + hosts.back().port +
                                               "\n");
    }

    const auto parsed = load_ssh_config(ssh_dir / "config", home);
    const auto listed = resolve_all_hosts(parsed, home, "me");
    std::map<std::string, HostConfig> listed_by_alias;
    for (const auto& host : listed) listed_by_alias.emplace(host.alias, host);
    const auto reach = read_config_reach(home, h.app_data);
    std::set<std::string> ssh_read_items;
    bool any_read = false;
    for (const auto& host : hosts) {
      SCOPED_TRACE(host.file);
      const auto user = ssh_value(ssh_dir / "config", host.alias, "user");
      ASSERT_TRUE(user) << "ssh refuses the line";
      const bool read = *user == host.user;
      any_read = any_read || read;
      const auto port = ssh_value(ssh_dir / "config", host.alias, "port");
      ASSERT_TRUE(port);
      EXPECT_EQ(*port, read ? host.port : "22");

      EXPECT_EQ(listed_by_alias.contains(host.alias), read);
      if (read && listed_by_alias.contains(host.alias)) {
        EXPECT_EQ(listed_by_alias.at(host.alias).user, host.user);
        EXPECT_EQ(std::to_string(listed_by_alias.at(host.alias).port), *port);
      }
      const auto connected = settings_for_alias(host.alias, home, "me");
      EXPECT_EQ(connected.user, read ? std::optional<std::string>(host.user) : std::nullopt);
      EXPECT_EQ(std::to_string(connected.port), *port);
      if (read) {
        if (check_config_file_name(host.file)) ssh_read_items.insert(host.file);
        const auto slash = host.file.rfind('/');
        const auto folder =
            slash == std::string::npos ? ssh_dir : ssh_dir / host.file.substr(0, slash);
        EXPECT_FALSE(includes_reaching(reach, reach_folder(folder),
                                       host.file.substr(slash == std::string::npos ? 0 : slash + 1))
                         .empty());
      }
    }
    EXPECT_TRUE(any_read) << "ssh reads none of the row's files: the row proves nothing";

    const auto items = collect_ssh_items(h.places());
    std::set<std::string> collected;
    for (const auto& [key, item] : items.items)
      if (key.first == ItemKind::sshConfig && key.second != "config") collected.insert(key.second);
    EXPECT_EQ(collected, ssh_read_items);
  }
}

// Include lines made at random from the pieces ssh's splitting turns on, each tried as its own
// config: the files ssh reads (its -v output) are the files the reader reads, for the host list
// and connecting and for sync's collection alike. Files are made for what each splitting of the
// line names, so that a reader that splits it otherwise reads a file ssh does not.
TEST(IncludeReadersAgainstSsh, GeneratedIncludeLinesReadWhatSshReads) {
  PEL_NEED_PEER(fs::exists("/usr/bin/ssh"), "the OpenSSH client");
  std::mt19937 random(20240613);
  const auto pick = [&random](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  const std::vector<std::string> keywords = {"Include", "include", "INCLUDE", "\"Include\"",
                                             "\"include\""};
  const std::vector<std::string> separators = {" ", "\t", "=", " = ", "  =", "= ", " \t "};
  const std::vector<std::string> pieces = {"a",  "b c", "d'e",   "f\"g", "h\\i",   "j#k",
                                           "l*", "m?",  "n\\ o", "p=q",  "r\\\\s", "\\'t"};
  const std::vector<std::string> ends = {"", "", " ", " #c.conf", "\r", "\t"};
  int accepted = 0;
  int reading_files = 0;
  const int trials = 150;
  for (int trial = 0; trial < trials; ++trial) {
    test::SyncHome h;
    fs::create_directories(h.ssh_dir);
    const fs::path ssh_dir = fs::canonical(h.ssh_dir);
    const fs::path home = ssh_dir.parent_path();
    std::string line = pick(keywords) + pick(separators);
    const int paths = std::uniform_int_distribution<int>(1, 2)(random);
    for (int i = 0; i < paths; ++i) {
      std::string name = pick(pieces) + pick(pieces) + ".conf";
      const std::string path = ssh_dir.string() + "/" + name;
      switch (std::uniform_int_distribution<int>(0, 3)(random)) {
        case 0:
          line += path;
          break;
        case 1:
          line += "'" + path + "'";
          break;
        case 2:
          line += "\"" + path + "\"";
          break;
        default:
          line += ssh_dir.string() + "/\"" + name + "\"";
          break;
      }
      if (i + 1 < paths) line += pick({" ", "\t", "  "});
    }
    line += pick(ends);
    SCOPED_TRACE(line);
    h.write(ssh_dir / "config", line + "\n");
    // A file for each path any splitting names under ~/.ssh, its wildcards made plain.
    std::set<std::string> made;
    for (const auto& reading : {ssh_tokenize_config_line(line), tokenize_config_line(line)}) {
      if (!reading) continue;
      for (auto argument : reading->second) {
        const std::string prefix = ssh_dir.string() + "/";
        if (!argument.starts_with(prefix)) continue;
        std::string name = argument.substr(prefix.size());
        for (char& c : name) {
          if (c == '*') c = 'x';
          if (c == '?') c = 'y';
        }
        if (name.empty() || name.find('/') != std::string::npos || !made.insert(name).second)
          continue;
        h.write(ssh_dir / name, "Host made" + std::to_string(made.size()) + "\n");
      }
    }
    const auto theirs = ssh_reading(ssh_dir / "config");
    if (theirs.exit_code != 0) continue;
    ++accepted;
    std::set<std::string> ssh_read;
    for (const auto& path : files_read(theirs))
      if (path != (ssh_dir / "config").string()) ssh_read.insert(path);
    if (!ssh_read.empty()) ++reading_files;
    for (const auto sizes : {ConfigFileSizes::any, ConfigFileSizes::editorLimit}) {
      std::set<std::string> ours;
      for (const auto& file : load_ssh_config(ssh_dir / "config", home, sizes).included_files)
        ours.insert(file.string());
      EXPECT_EQ(ours, ssh_read);
    }
  }
  std::cout << accepted << " of " << trials << " generated Include lines accepted by ssh, "
            << reading_files << " reading files\n";
  EXPECT_GT(reading_files, trials / 4);
}

// The "keys read as config" warning of a vault config, against ssh: with every file a row makes
// taken for a key, the warning names exactly the files ssh reads through the line, for every
// spelling above and for paths that name ~/.ssh by another way ("%" stands for the home folder
// written out, "@" for ~/.ssh/).
TEST(IncludeReadersAgainstSsh, TheKeysWarningNamesEveryFileSshReadsThroughTheLine) {
  PEL_NEED_PEER(fs::exists("/usr/bin/ssh"), "the OpenSSH client");
  auto spellings = test::kIncludeSpellings;
  spellings.push_back({"Include @../.ssh/dd.conf", {"dd.conf"}});
  spellings.push_back({"Include %//.ssh//ds.conf", {"ds.conf"}});
  spellings.push_back({"Include @./sub/../dot.conf", {"dot.conf"}});
  spellings.push_back({"=Include @eqk.conf", {"eqk.conf"}});
  for (std::size_t row = 0; row < spellings.size(); ++row) {
    const auto& spelling = spellings[row];
    SCOPED_TRACE(spelling.line);
    test::SyncHome h;
    fs::create_directories(h.ssh_dir / "sub");
    const fs::path ssh_dir = fs::canonical(h.ssh_dir);
    std::string line;
    for (char c : spelling.line) {
      if (c == '@') {
        line += ssh_dir.string() + "/";
      } else if (c == '%') {
        line += ssh_dir.parent_path().string();
      } else {
        line += c;
      }
    }
    h.write(ssh_dir / "config", line + "\n");
    std::vector<std::string> read_by_ssh;
    for (std::size_t i = 0; i < spelling.files.size(); ++i) {
      const auto alias = "k" + std::to_string(row) + "f" + std::to_string(i);
      h.write(ssh_dir / spelling.files[i], "Host " + alias + "\n  User u" + alias + "\n");
      const auto user = ssh_value(ssh_dir / "config", alias, "user");
      ASSERT_TRUE(user) << "ssh refuses the line";
      if (*user == "u" + alias) read_by_ssh.push_back("~/.ssh/" + spelling.files[i]);
    }
    EXPECT_FALSE(read_by_ssh.empty())
        << "ssh reads none of the row's files: the row proves nothing";
    HoldContext context;
    context.remote_keys.insert(spelling.files.begin(), spelling.files.end());
    auto warned = keys_included(line + "\n", collect_ssh_items(h.places()), context);
    std::sort(warned.begin(), warned.end());
    std::sort(read_by_ssh.begin(), read_by_ssh.end());
    EXPECT_EQ(warned, read_by_ssh);
  }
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
