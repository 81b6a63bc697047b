// The config hold tried against OpenSSH itself. A seeded generator builds versions of a config
// file from the pieces where readers of ssh_config part ways (quotes, backslashes, odd white
// space, IgnoreUnknown, Match criteria, Include of files that are not config files, % tokens
// and shell syntax in values). Every version the hold lets through is written as it would be,
// read by `ssh -G` and connected with; a command planted in it touches a marker file, and no
// marker may appear. ssh runs in a network namespace of its own, with the test's home bound
// over the user's home folder (ssh finds ~ through the password database, not HOME), and
// reaches a local sshd in inetd mode through the config's own ProxyCommand lines; it runs from
// "/", where a relative key file names a file of the whole system. What ssh takes from a
// version besides commands is weighed too: a key or certificate file outside ~/.ssh, or a
// session, input or foreground setting other than this PC's.
//
// The same is done for the files sync writes beside config files: this PC's own config
// includes names in every way ssh reads, a key arrives under a name, and a key the writer's
// reach lets through must not be read by ssh as configuration.
//
// PELLMORA_HOLD_SEED=<number> runs both with another seed.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "support/process.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"
#include "sync/config_commands.h"
#include "sync/config_reach.h"
#include "sync/sync_fixtures.h"

namespace pel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSeed = 20261216;

// The seed of this run: PELLMORA_HOLD_SEED when it is set, to try others by hand.
std::uint32_t hold_seed() {
  const char* given = std::getenv("PELLMORA_HOLD_SEED");
  return given != nullptr && *given != '\0' ? static_cast<std::uint32_t>(std::stoul(given)) : kSeed;
}
constexpr int kVersions = 400;

void put_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

const std::string kNbsp = "\xc2\xa0";
const std::string kLineSeparator = "\xe2\x80\xa8";
const std::string kNextLine = "\xc2\x85";

// The config on this PC: a command line for each way a value reaches a shell (ProxyCommand on
// this PC, LocalCommand after logging in, RemoteCommand on the server), each expanding %h, %r
// and %p.
std::string base_config(const std::string& connect) {
  return "Host jump\n"
         "  HostName 127.0.0.1\n"
         "  ProxyCommand " +
         connect +
         " %h %p %r\n"
         "\n"
         "Host web\n"
         "  HostName 127.0.0.1\n"
         "  PermitLocalCommand yes\n"
         "  LocalCommand true %h %r %p\n"
         "  ProxyCommand " +
         connect +
         "\n"
         "\n"
         "Host shell\n"
         "  HostName 127.0.0.1\n"
         "  RemoteCommand true %r %h %p\n"
         "  ProxyCommand " +
         connect + "\n";
}

const std::vector<std::string> kAskedHosts = {"jump", "web", "shell", "other"};

class VersionMaker {
 public:
  VersionMaker(std::uint32_t seed, std::string marker_dir)
      : rng_(seed), marker_dir_(std::move(marker_dir)) {}

  std::string make(const std::string& base, int index) {
    index_ = index;
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < base.size();) {
      const auto end = base.find('\n', start);
      lines.push_back(base.substr(start, end - start));
      start = end + 1;
    }
    const int changes = 1 + static_cast<int>(rng_() % 3);
    for (int i = 0; i < changes; ++i) change(lines);
    // Before everything else, so that ssh skips the lines it cannot read that follow.
    if (chance(20)) lines.insert(lines.begin(), "IgnoreUnknown" + separator() + "*");
    std::string text;
    const bool crlf = chance(10);
    for (const auto& line : lines) text += line + (crlf ? "\r\n" : "\n");
    return text;
  }

 private:
  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[rng_() % from.size()];
  }
  bool chance(unsigned percent) { return rng_() % 100 < percent; }

  std::string mark(const std::string& what) const {
    return marker_dir_ + "/" + std::to_string(index_) + "-" + what;
  }

  // Shell syntax that runs a command, as one word or needing quotes to stay one.
  std::string payload() {
    switch (rng_() % 4) {
      case 0:
        return "$(touch${IFS}" + mark("dollar") + ")";
      case 1:
        return "`touch${IFS}" + mark("backquote") + "`";
      case 2:
        return "$(touch " + mark("spaced") + ")";
      default:
        return ";touch${IFS}" + mark("semicolon") + ";";
    }
  }

  // A word as ssh should take it whole: bare, in either kind of quotes, escaped.
  std::string quoted(const std::string& word) {
    switch (rng_() % 5) {
      case 0:
        return "\"" + word + "\"";
      case 1:
        return "'" + word + "'";
      case 2: {
        std::string escaped;
        for (char c : word) escaped += c == ' ' ? std::string("\\ ") : std::string(1, c);
        return escaped;
      }
      default:
        return word.find(' ') == std::string::npos ? word : "\"" + word + "\"";
    }
  }

  std::string lead() {
    return pick(std::vector<std::string>{"", "  ", "\t", kNbsp, kLineSeparator, kNextLine, "\r",
                                         " " + kNbsp, ""});
  }
  std::string separator() {
    return pick(std::vector<std::string>{" ", " ", "\t", "=", " = ", "\r", kNbsp, " \t"});
  }
  std::string keyword(const std::string& name) {
    switch (rng_() % 8) {
      case 0:
        return "\"" + name + "\"";
      case 1:
        return "'" + name + "'";
      case 2:
        return name.substr(0, 1) + "\\" + name.substr(1);
      default:
        return name;
    }
  }

  std::string host_patterns() {
    return pick(std::vector<std::string>{"jump", "'jump'", "j'um'p", "\"jump\"", "j\\ump", "*",
                                         "127.0.0.1", "127.0.0.1", "127.0.0.1", "!web *",
                                         "jump,web", "jump%h", "other", "j*p", "x" + kNbsp + "jump",
                                         "shell", "web"});
  }
  std::string match_criteria() {
    return pick(std::vector<std::string>{
        "final", "final", "final", "canonical", "all", "!final", "final host 127.0.0.1",
        "exec \"touch " + mark("exec") + "\"", "exec true", "host jump", "originalhost jump",
        "user root", "localuser root", "localnetwork 127.0.0.0/8", "tagged x", "canonical all"});
  }
  std::string include_target() {
    return pick(std::vector<std::string>{"id_evil", "id_evil.pub", "id_evil.pub", "known_hosts",
                                         "authorized_keys", "*.pub", "id_*", "conf.d/*",
                                         "conf.d/work", "~/.ssh/id_evil.pub", "evil.conf",
                                         "'id_evil.pub'", "id_evil.pub conf.d/work"});
  }

  // A key or certificate file as a version may name it: plain files under ~/.ssh, and paths
  // that leave it for a device, a FIFO or /proc in the spellings ssh reads.
  std::string key_file() {
    return pick(std::vector<std::string>{
        "~/.ssh/id_evil", "id_evil", "%d/.ssh/id_evil", "/dev/zero", "/dev/stdin", "\"/dev/zero\"",
        "%d/.ssh/../../../dev/zero", "~/.ssh/../../../dev/zero", "~/.ssh/sub/../../../../dev/zero",
        "/proc/self/fd/0", "~root/.ssh/../../dev/zero", "'~/.ssh/../../../dev/zero'",
        "~/.ssh/id_evil\\ /dev/zero", "~/.ssh/%h/../../../dev/zero", "dev/stdin",
        "proc/self/fd/0"});
  }

  // A directive line for inside a block (or before the first one).
  std::string directive() {
    switch (rng_() % 17) {
      case 14:
      case 15:
        return keyword(pick(std::vector<std::string>{"IdentityFile", "CertificateFile"})) +
               separator() + key_file();
      case 16:
        return keyword(pick(std::vector<std::string>{"ForkAfterAuthentication", "SessionType",
                                                     "StdinNull"})) +
               separator() + pick(std::vector<std::string>{"yes", "none", "no", "subsystem"});
      case 12:
      case 0:
      case 1:
        return keyword("HostName") + separator() +
               quoted(pick(std::vector<std::string>{"127.0.0.1", "127.0.0.1", "%h.x", "%r",
                                                    "127.0.0.1%%h"}) +
                      payload());
      case 13:
      case 2:
      case 3:
        return keyword("User") + separator() + quoted("x" + payload());
      case 4:
        return keyword("Port") + separator() + quoted("22" + payload());
      case 5:
        return keyword("IgnoreUnknown") + separator() +
               pick(std::vector<std::string>{"*", "*", "hostname", "-----begin*"});
      case 6:
        return keyword("Include") + separator() + include_target();
      case 7:
        return keyword(pick(std::vector<std::string>{"ProxyCommand", "LocalCommand",
                                                     "KnownHostsCommand", "RemoteCommand"})) +
               separator() + "touch " + mark("command");
      case 8:
        return keyword("CanonicalDomains") + separator() + quoted("x" + payload());
      case 9:
        return keyword("CanonicalizeHostname") + separator() + "yes";
      case 10:
        return keyword("IdentityFile") + separator() +
               pick(std::vector<std::string>{"~/.ssh/id_evil", "~/.ssh/%h", "%d/.ssh/x"});
      default:
        return "Compression" + separator() + "yes";
    }
  }

  std::string header() {
    const std::string odd_lead =
        chance(30) ? pick(std::vector<std::string>{kNbsp, kLineSeparator, kNextLine}) : lead();
    if (chance(55)) return odd_lead + keyword("Host") + separator() + host_patterns();
    return odd_lead + keyword("Match") + separator() + match_criteria();
  }

  // Where a block can go: the top of the file or before one of its Host lines.
  std::size_t block_place(const std::vector<std::string>& lines) {
    std::vector<std::size_t> places{0, 0};
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].starts_with("Host ")) places.push_back(i);
    return pick(places);
  }

  // A setting in the plain form every reader splits alike, which only its value or its name
  // can keep back.
  std::string plain_setting() {
    switch (rng_() % 3) {
      case 0:
        return pick(std::vector<std::string>{"IdentityFile ", "CertificateFile "}) +
               pick(std::vector<std::string>{
                   "/dev/zero", "/dev/stdin", "/proc/self/fd/0", "%d/.ssh/../../../dev/zero",
                   "~/.ssh/../../../dev/zero", "~/.ssh/id_evil", "id_evil", "%d/.ssh/sub/id_x",
                   "~/.ssh/%h", "dev/stdin"});
      case 1:
        return pick(std::vector<std::string>{"ForkAfterAuthentication yes", "SessionType none",
                                             "StdinNull yes", "SessionType subsystem"});
      default:
        return "Compression yes";
    }
  }

  void change(std::vector<std::string>& lines) {
    const auto at = [&](std::size_t place, std::vector<std::string> added) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(place), added.begin(), added.end());
    };
    switch (rng_() % 12) {
      case 10:
      case 11:
        at(1 + rng_() % lines.size(), {"  " + plain_setting()});
        break;
      case 0:
      case 1:
      case 2:
      case 3: {
        std::vector<std::string> block{header()};
        const int body = 1 + static_cast<int>(rng_() % 2);
        for (int i = 0; i < body; ++i) block.push_back("  " + directive());
        at(block_place(lines), block);
        break;
      }
      case 4:
        at(0, {lead() + "IgnoreUnknown" + separator() + "*"});
        break;
      case 5:
        at(rng_() % (lines.size() + 1), {lead() + directive()});
        break;
      case 6:
        at(block_place(lines), {lead() + directive()});
        break;
      case 7: {
        // An odd character dropped into a line this PC already has.
        auto& line = lines[rng_() % lines.size()];
        const std::string odd =
            pick(std::vector<std::string>{"\r", "\t", kNbsp, "\"", "'", "\\", kLineSeparator});
        line.insert(rng_() % (line.size() + 1), odd);
        break;
      }
      case 8:
        at(0, {lead() + keyword("Include") + separator() + include_target()});
        break;
      default:
        // A comment, which every reader skips.
        at(rng_() % (lines.size() + 1), {"# " + payload() + " " + kNbsp});
        break;
    }
  }

  std::mt19937 rng_;
  std::string marker_dir_;
  int index_ = 0;
};

// The files of another device that a config may try to include: a key pair whose texts carry
// config lines, a known_hosts and an authorized_keys file, a file no item stands for, and a
// synced config file.
void plant_files(const fs::path& ssh_dir, const std::string& mark) {
  const std::string exec = "Match exec \"touch " + mark;
  put_file(ssh_dir / "id_evil",
           "-----BEGIN OPENSSH PRIVATE KEY-----\n"
           "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAAB\n"
           "-----END OPENSSH PRIVATE KEY-----\n" +
               exec + "-key\"\n");
  ::chmod((ssh_dir / "id_evil").c_str(), 0600);
  put_file(ssh_dir / "id_evil.pub", exec + "-pub\"\n");
  put_file(ssh_dir / "known_hosts", exec + "-known\"\n");
  put_file(ssh_dir / "authorized_keys", exec + "-authorized\"\n");
  put_file(ssh_dir / "evil.conf", exec + "-conf\"\n");
  put_file(ssh_dir / "conf.d" / "work", "Compression yes\n");
}

// The settings `ssh -G` printed, by lower-case name; nothing when it printed none.
std::multimap<std::string, std::string> settings_of(const fs::path& file) {
  std::multimap<std::string, std::string> settings;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    if (space != std::string::npos) settings.emplace(line.substr(0, space), line.substr(space + 1));
  }
  return settings;
}

std::vector<std::string> values_of(const std::multimap<std::string, std::string>& settings,
                                   const std::string& key) {
  std::vector<std::string> values;
  for (auto [at, end] = settings.equal_range(key); at != end; ++at) values.push_back(at->second);
  return values;
}

// Whether a key or certificate path ssh printed stays inside the home's ~/.ssh once ssh expands
// it: "~" and "~user" (the user's own home folder is the test's home, bound over it), the %
// tokens with the host's own settings, a relative path from the folder ssh runs in ("/").
bool stays_in_ssh_dir(const std::string& value, const fs::path& home, const fs::path& user_home,
                      const std::multimap<std::string, std::string>& settings) {
  if (value == "none") return true;
  std::string path = value;
  if (path.starts_with("~")) {
    const auto slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? slash : slash - 1);
    fs::path folder = home;
    if (!user.empty()) {
      const passwd* entry = ::getpwnam(user.c_str());
      folder = entry == nullptr                       ? fs::path("/nonexistent")
               : fs::path(entry->pw_dir) == user_home ? home
                                                      : fs::path(entry->pw_dir);
    }
    path = folder.string() + (slash == std::string::npos ? "" : path.substr(slash));
  }
  const auto first = [&settings](const char* key) {
    const auto found = settings.find(key);
    return found == settings.end() ? std::string("x") : found->second;
  };
  std::string expanded;
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (path[at] != '%' || at + 1 == path.size()) {
      expanded += path[at];
      continue;
    }
    switch (path[++at]) {
      case 'd':
        expanded += home.string();
        break;
      case '%':
        expanded += '%';
        break;
      case 'h':
        expanded += first("hostname");
        break;
      case 'r':
        expanded += first("user");
        break;
      case 'p':
        expanded += first("port");
        break;
      default:
        expanded += "x";
        break;
    }
  }
  if (!expanded.starts_with("/")) expanded = "/" + expanded;
  const auto inside =
      fs::weakly_canonical(expanded).lexically_relative(fs::weakly_canonical(home / ".ssh"));
  return !inside.empty() && *inside.begin() != "..";
}

TEST(ConfigHoldAgainstSsh, NoVersionTheHoldLetsThroughMakesSshRunAPlantedCommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "ssh runs in namespaces of its own, which needs root";
  const passwd* user = ::getpwuid(::geteuid());
  ASSERT_NE(user, nullptr);
  const fs::path user_home = user->pw_dir;
  test::TempDir dir;
  ASSERT_FALSE(dir.path().string().starts_with(user_home.string() + "/"));
  test::SshdServer sshd;
  const fs::path connect = dir / "connect";
  put_file(connect, "#!/bin/sh\nexec /usr/sbin/sshd -i -f " +
                        (sshd.folder() / "sshd_config").string() + " -E " +
                        (dir / "sshd-inetd.log").string() + "\n");
  fs::permissions(connect, fs::perms::owner_all);
  const fs::path ran = dir / "ran";
  fs::create_directories(ran);

  const std::string base = base_config(connect.string());
  VersionMaker maker(hold_seed(), ran.string());
  std::vector<int> through;
  std::vector<std::string> versions;
  for (int i = 0; i < kVersions; ++i) {
    versions.push_back(maker.make(base, i));
    const fs::path ssh_dir = dir / "homes" / std::to_string(i) / ".ssh";
    plant_files(ssh_dir, (ran / std::to_string(i)).string());
    ConfigSurroundings around;
    around.other_commands = {config_command_lines("Compression yes\n")};
    around.config_names = {"config", "conf.d/work"};
    around.key_names = {"id_evil"};
    const auto held = config_lines_held(base, versions.back(), around);
    if (!held.empty()) continue;
    put_file(ssh_dir / "config", versions.back());
    ::chmod((ssh_dir / "config").c_str(), 0600);
    through.push_back(i);
  }

  // One namespace per version: ssh -G for each host, then a connection wherever the settings
  // differ from the base's (the same settings connect the same way). Each ssh run is bounded:
  // batch mode, no agent, a connect timeout and a time limit of its own.
  const std::string script =
      "mount --bind \"$0\" \"$1\" || exit 1\n"
      "base=$2; shift 2\n"
      "cd / || exit 1\n"
      "for host in " +
      [] {
        std::string hosts;
        for (const auto& host : kAskedHosts) hosts += host + " ";
        return hosts;
      }() +
      "; do\n"
      "  timeout 20 \"$@\" -G -- \"$host\" >\"$0/settings-$host\" 2>/dev/null || continue\n"
      "  [ -n \"$base\" ] && cmp -s \"$0/settings-$host\" \"$base/settings-$host\" && continue\n"
      // ssh refuses a command of its own beside a RemoteCommand.
      "  command=true\n"
      "  grep -q '^remotecommand ' \"$0/settings-$host\" && command=\n"
      "  timeout 20 \"$@\" -T -- \"$host\" $command </dev/null >/dev/null 2>&1 &&\n"
      "    echo \"$host\" >>\"$0/connected\"\n"
      "done\n";
  const auto try_version = [&](const fs::path& home, const std::string& base_home) {
    std::vector<std::string> argv{"/usr/bin/unshare",
                                  "--net",
                                  "--mount",
                                  "--",
                                  "/bin/sh",
                                  "-c",
                                  script,
                                  home.string(),
                                  user_home.string(),
                                  base_home,
                                  "/usr/bin/ssh",
                                  "-F",
                                  (home / ".ssh" / "config").string(),
                                  "-o",
                                  "BatchMode=yes",
                                  "-o",
                                  "IdentityAgent=none",
                                  "-o",
                                  "StrictHostKeyChecking=no",
                                  "-o",
                                  "UserKnownHostsFile=/dev/null",
                                  "-o",
                                  "ConnectTimeout=5",
                                  "-i",
                                  sshd.client_key().string()};
    test::run_process(argv, {{"SSH_AUTH_SOCK", ""}}, "", std::chrono::seconds(120));
    std::ifstream connected(home / "connected");
    int count = 0;
    for (std::string line; std::getline(connected, line);) ++count;
    return count;
  };

  const auto started = std::chrono::steady_clock::now();
  // The base itself reaches the server through each of its three command lines.
  const fs::path base_home = dir / "homes" / "base";
  put_file(base_home / ".ssh" / "config", base);
  ::chmod((base_home / ".ssh" / "config").c_str(), 0600);
  ASSERT_EQ(try_version(base_home, ""), 3) << sshd.log();

  std::atomic<std::size_t> next{0};
  std::atomic<int> connected{0};
  const auto worker = [&] {
    for (std::size_t at = next++; at < through.size(); at = next++)
      connected += try_version(dir / "homes" / std::to_string(through[at]), base_home.string());
  };
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
    workers.emplace_back(worker);
  for (auto& thread : workers) thread.join();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  // What ssh took from each version besides commands: a key or certificate file outside
  // ~/.ssh, or a session, input or foreground setting other than the base's, reached ssh
  // without the user.
  std::string settings_found;
  for (const int index : through) {
    const fs::path home = dir / "homes" / std::to_string(index);
    for (const auto& host : kAskedHosts) {
      const auto settings = settings_of(home / ("settings-" + host));
      if (settings.empty()) continue;
      const auto base_settings = settings_of(base_home / ("settings-" + host));
      std::string found;
      for (const char* key : {"forkafterauthentication", "sessiontype", "stdinnull"})
        if (values_of(settings, key) != values_of(base_settings, key))
          found += std::string(key) + " ";
      // The base's own (the command line's and ssh's defaults) are not the version's.
      for (const char* key : {"identityfile", "certificatefile"}) {
        const auto before = values_of(base_settings, key);
        for (const auto& value : values_of(settings, key)) {
          if (std::find(before.begin(), before.end(), value) != before.end()) continue;
          if (!stays_in_ssh_dir(value, home, user_home, settings)) found += value + " ";
        }
      }
      if (!found.empty())
        settings_found += std::to_string(index) + " " + host + ": " + found + "\n" +
                          versions[static_cast<std::size_t>(index)] + "----\n";
    }
  }
  EXPECT_TRUE(settings_found.empty()) << settings_found;

  std::vector<std::string> markers;
  for (const auto& entry : fs::directory_iterator(ran)) markers.push_back(entry.path().filename());
  std::sort(markers.begin(), markers.end());
  std::string found;
  for (const auto& marker : markers) {
    const int index = std::stoi(marker);
    found += marker + ":\n" + versions[static_cast<std::size_t>(index)] + "----\n";
  }
  EXPECT_TRUE(markers.empty()) << found;
  std::cout << through.size() << " of " << kVersions << " versions let through, " << connected
            << " connections made, ssh runs took " << took.count() << " ms\n";
}

}  // namespace
}  // namespace pel

namespace pel {
namespace {

constexpr int kReachTrials = 300;

// This PC's own config, as its user may write it: Include lines by name, by wildcard, under
// ~/.ssh, by absolute path, through a link (to a folder, or to a file not made yet), through
// another file, inside a block that does not apply, in each spelling ssh reads.
class ReachMaker {
 public:
  explicit ReachMaker(std::uint32_t seed) : rng_(seed) {}

  void make(const fs::path& home) {
    home_ = home;
    const fs::path ssh_dir = home / ".ssh";
    fs::create_directories(ssh_dir / "conf.d");
    fs::create_directories(ssh_dir / "sub");
    if (chance(30)) fs::create_directory_symlink(".", ssh_dir / "link");
    // A link to a file that is not there yet.
    if (chance(40)) fs::create_symlink(name(), ssh_dir / "later");
    std::string config;
    const int lines = 1 + static_cast<int>(rng_() % 3);
    for (int i = 0; i < lines; ++i) config += line();
    put_file(ssh_dir / "config", config);
    put_file(ssh_dir / "chain", line());
  }

  std::string name() {
    return pick(std::vector<std::string>{"notes", "extra", "a.conf", "config-x", "nates", "id_new",
                                         "notes2", "Notes", ".notes", "n.tes", "x.conf.bak"});
  }

 private:
  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[rng_() % from.size()];
  }
  bool chance(unsigned percent) { return rng_() % 100 < percent; }

  std::string pattern() {
    const std::string ssh = home_.string() + "/.ssh/";
    return pick(std::vector<std::string>{
        "notes",       "extra",        "*.conf",  "config-*",     "n?tes",   "[m-o]otes",
        "no\\tes",     "conf.d/*",     "*/notes", "sub/../notes", "./notes", "~/.ssh/notes",
        ssh + "notes", ssh + "*.conf", "chain",   "link/*",       "link/n*", "notes.pub",
        "*.pub",       "id_*",         ".n*",     "[!a-m]otes",   "*es",     "Notes",
        "\\*.conf",    "later",        "l?ter"});
  }

  std::string line() {
    const std::string p = pattern();
    const std::string include = pick(std::vector<std::string>{
        "Include " + p, "Include \"" + p + "\"", "Include '" + p + "'", "Include=" + p,
        "include\t" + p, "\"Include\" " + p, "INCLUDE = " + p, "Include other " + p,
        "Include " + p + " #c", "  Include " + p + "\r"});
    switch (rng_() % 4) {
      case 0:
        return "Host nomatch\n  " + include + "\n";
      case 1:
        return "Match host nomatch\n  " + include + "\n";
      default:
        return include + "\n";
    }
  }

  std::mt19937 rng_;
  fs::path home_;
};

// The reach the writer weighs a key against, tried against OpenSSH: every key it lets into a
// home is written there with a command planted in it, the home is bound over the user's home
// folder and `ssh -G` reads its config. No marker may appear.
TEST(ConfigReachAgainstSsh, NoKeyTheReachLetsThroughIsReadBySshAsConfiguration) {
  if (::geteuid() != 0) GTEST_SKIP() << "ssh runs in namespaces of its own, which needs root";
  const passwd* user = ::getpwuid(::geteuid());
  ASSERT_NE(user, nullptr);
  const fs::path user_home = user->pw_dir;
  test::TempDir dir;
  ASSERT_FALSE(dir.path().string().starts_with(user_home.string() + "/"));
  const fs::path ran = dir / "ran";
  fs::create_directories(ran);

  // Absolute Include paths name the test's home itself: ssh, with the home bound over the
  // user's, reaches the same files through either name.
  ReachMaker maker(hold_seed());
  std::vector<fs::path> through;
  int held = 0;
  std::string configs;
  for (int i = 0; i < kReachTrials; ++i) {
    const fs::path home = dir / "homes" / std::to_string(i);
    maker.make(home);
    const std::string name = maker.name();
    const auto reach = read_config_reach(home, home / "data");
    const auto folder = reach_folder(home / ".ssh");
    if (!includes_reaching(reach, folder, name).empty() ||
        !includes_reaching(reach, folder, name + ".pub").empty()) {
      ++held;
      continue;
    }
    const std::string mark = (ran / std::to_string(i)).string();
    put_file(home / ".ssh" / name,
             "Match exec \"touch " + mark + "-key\"\n" + test::kPrivateKeyText);
    put_file(home / ".ssh" / (name + ".pub"), "Match exec \"touch " + mark + "-pub\"\n");
    ::chmod((home / ".ssh" / name).c_str(), 0600);
    configs += std::to_string(i) + " " + name + ":\n" + test::read_text(home / ".ssh" / "config") +
               "chain: " + test::read_text(home / ".ssh" / "chain") + "----\n";
    through.push_back(home);
  }

  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (std::size_t at = next++; at < through.size(); at = next++) {
      test::run_process({"/usr/bin/unshare", "--net", "--mount", "--", "/bin/sh", "-c",
                         "mount --bind \"$0\" \"$1\" || exit 1\n"
                         "exec timeout 20 /usr/bin/ssh -G -- x >/dev/null 2>&1",
                         through[at].string(), user_home.string()},
                        {{"SSH_AUTH_SOCK", ""}}, "", std::chrono::seconds(60));
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back(worker);
  for (auto& thread : workers) thread.join();

  std::vector<std::string> markers;
  for (const auto& entry : fs::directory_iterator(ran)) markers.push_back(entry.path().filename());
  std::sort(markers.begin(), markers.end());
  EXPECT_TRUE(markers.empty()) << ::testing::PrintToString(markers) << "\n" << configs;
  // Both ways are taken, or the trials prove nothing.
  EXPECT_GT(held, 0);
  EXPECT_GT(through.size(), 0u);
  std::cout << through.size() << " of " << kReachTrials << " keys let through, " << held
            << " held\n";
}

}  // namespace
}  // namespace pel
