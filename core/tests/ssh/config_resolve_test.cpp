#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "ssh/config/ssh_config.h"
#include "support/many_hosts_config.h"
#include "support/peers.h"
#include "support/temp_dir.h"
#include "util/app_error.h"

namespace pel {
namespace {

struct Expected {
  std::string hostname;
  std::uint16_t port = 22;
  std::optional<std::string> user;
  std::optional<std::string> proxy_jump;
  std::optional<std::string> proxy_command;
};

struct ResolveCase {
  const char* label;
  const char* config;
  const char* alias;
  Expected expected;
  // The line is one that OpenSSH itself accepts, so `ssh -G` can confirm the answer.
  bool openssh_agrees;
};

const ResolveCase kResolveCases[] = {
    {"first value read wins",
     "Host *\n  User admin\nHost web\n  User root\n",
     "web",
     {"web", 22, "admin"},
     true},
    {"a pattern and its own negation never apply",
     "Host web !web\n  Port 2200\n",
     "web",
     {"web"},
     true},
    {"negated alias is excluded from a wildcard",
     "Host * !bastion\n  Port 2200\n",
     "bastion",
     {"bastion"},
     true},
    {"wildcard with a negation still applies to others",
     "Host * !bastion\n  Port 2200\n",
     "web",
     {"web", 2200},
     true},
    {"only negated patterns never apply", "Host !bastion\n  Port 2200\n", "web", {"web"}, true},
    // OpenSSH matches Host patterns with their letter case; ignoring it here is deliberate.
    {"letter case of patterns is ignored",
     "Host Web\n  HostName 10.0.0.5\n",
     "web",
     {"10.0.0.5"},
     false},
    {"letter case of the alias is ignored",
     "Host web\n  HostName 10.0.0.6\n",
     "WEB",
     {"10.0.0.6"},
     false},
    {"port with a plus sign", "Port +2222\n", "any", {"any", 2222}, true},
    {"ProxyJump none in capitals", "ProxyJump NONE\n", "any", {"any"}, false},
    {"ProxyJump kept as written",
     "Host app\n  ProxyJump jump@bastion:2200\n",
     "app",
     {"app", 22, std::nullopt, "jump@bastion:2200"},
     false},
    {"ProxyCommand tokens stay unexpanded",
     "ProxyCommand ssh -W %h:%p jump\n",
     "any",
     {"any", 22, std::nullopt, std::nullopt, "ssh -W %h:%p jump"},
     false},
    {"%h in HostName is the alias",
     "Host web\n  HostName %h.example.org\n",
     "web",
     {"web.example.org"},
     true},
    {"equals sign forms",
     "Host=db\nHostName = db.internal\nPort=2022\nUser= deploy\n",
     "db",
     {"db.internal", 2022, "deploy"},
     true},
    {"options before any Host line apply to all",
     "User everyone\nHost web\n  Port 2201\n",
     "web",
     {"web", 2201, "everyone"},
     true},
    {"blocks of other hosts do not apply",
     "Host web\n  HostName web.example.org\nHost db\n  HostName db.example.org\n  Port 5022\n",
     "web",
     {"web.example.org"},
     true},
    {"wildcard block after a specific one fills gaps",
     "Host web\n  Port 2202\nHost *\n  Port 9999\n  User fallback\n",
     "web",
     {"web", 2202, "fallback"},
     true},
    {"Match blocks never apply",
     "Host web\n  Port 2203\nMatch host web\n  User matched\n",
     "web",
     {"web", 2203},
     false},
    {"no configuration lines at all", "", "lonely", {"lonely"}, true},
    // Keywords and Host patterns as ssh splits them.
    {"a comment ends a Host line",
     "Host web # old\n  Port 2204\nHost old\n  User o\n",
     "old",
     {"old", 22, "o"},
     true},
    {"Host patterns quoted and escaped",
     "Host 'we b' x\\ y 'xy'\n  Port 2205\n",
     "xy",
     {"xy", 2205},
     true},
    {"a quoted keyword", "\"Host\" qk\n  \"Port\" 2206\n", "qk", {"qk", 2206}, true},
    {"a keyword that a quote left open never opens a block",
     "Host kept\n  Port 2207\n\"Host open\n  User u\n",
     "kept",
     {"kept", 2207, "u"},
     true},
};

HostConfig resolve_text(const test::TempDir& dir, const std::string& text, std::string_view alias) {
  auto path = dir / "config";
  test::write_text(path, text);
  auto parsed = load_ssh_config(path, dir.path());
  return resolve_host_config(parsed.blocks, alias, dir.path(), "local");
}

TEST(ConfigResolve, TableOfConfigurations) {
  for (const auto& c : kResolveCases) {
    test::TempDir dir;
    auto config = resolve_text(dir, c.config, c.alias);
    EXPECT_EQ(config.alias, c.alias) << c.label;
    EXPECT_EQ(config.hostname, c.expected.hostname) << c.label;
    EXPECT_EQ(config.port, c.expected.port) << c.label;
    EXPECT_EQ(config.user, c.expected.user) << c.label;
    EXPECT_EQ(config.proxy_jump, c.expected.proxy_jump) << c.label;
    EXPECT_EQ(config.proxy_command, c.expected.proxy_command) << c.label;
  }
}

// Runs OpenSSH's own resolver on the file; nothing is sent anywhere, -G only prints.
std::optional<std::map<std::string, std::string>> openssh_settings(
    const std::filesystem::path& file, const std::string& alias) {
  std::string command = "ssh -G -F '" + file.string() + "' -- '" + alias + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return std::nullopt;
  std::string output;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) output += buffer.data();
  if (::pclose(pipe.release()) != 0) return std::nullopt;
  std::map<std::string, std::string> settings;
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    auto line = output.substr(start, end - start);
    auto space = line.find(' ');
    if (space != std::string::npos)
      settings.try_emplace(line.substr(0, space), line.substr(space + 1));
    start = end + 1;
  }
  return settings;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(ConfigResolve, AgreesWithOpenSsh) {
  PEL_NEED_PEER(std::system("command -v ssh >/dev/null 2>&1") == 0, "the OpenSSH client");
  for (const auto& c : kResolveCases) {
    if (!c.openssh_agrees) continue;
    test::TempDir dir;
    auto ours = resolve_text(dir, c.config, c.alias);
    auto theirs = openssh_settings(dir / "config", c.alias);
    ASSERT_TRUE(theirs) << c.label << ": ssh -G failed";
    EXPECT_EQ(lower(ours.hostname), lower((*theirs)["hostname"])) << c.label;
    EXPECT_EQ(std::to_string(ours.port), (*theirs)["port"]) << c.label;
    if (ours.user) EXPECT_EQ(*ours.user, (*theirs)["user"]) << c.label;
  }
}

// Every Port value gets the verdict OpenSSH gives it: a port, or a refusal that names the file,
// the line and the value, both as a load warning and on the alias it applies to.
TEST(ConfigResolve, PortValuesAreTakenOrRefusedAsOpenSshReadsThem) {
  PEL_NEED_PEER(std::system("command -v ssh >/dev/null 2>&1") == 0, "the OpenSSH client");
  struct Case {
    const char* value;  // as written after "Port "
    std::optional<std::uint16_t> port;
    const char* quoted;  // the value as the refusal shows it
  };
  const Case cases[] = {
      {"22", 22, ""},
      {"2222", 2222, ""},
      {"65535", 65535, ""},
      {"+2222", 2222, ""},
      {"022", 22, ""},
      {"\" 2222\"", 2222, ""},
      {"ssh", 22, ""},
      {"0", std::nullopt, "\"0\""},
      {"70000", std::nullopt, "\"70000\""},
      {"65536", std::nullopt, "\"65536\""},
      {"-1", std::nullopt, "\"-1\""},
      {"-0", std::nullopt, "\"-0\""},
      {"0x16", std::nullopt, "\"0x16\""},
      {"22abc", std::nullopt, "\"22abc\""},
      {"1e3", std::nullopt, "\"1e3\""},
      {"22 2222", std::nullopt, "\"22 2222\""},
      {"\"2222 \"", std::nullopt, "\"2222 \""},
      {"\"\"", std::nullopt, "\"\""},
      {"SSH", std::nullopt, "\"SSH\""},
      {"no-such-service", std::nullopt, "\"no-such-service\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    test::TempDir dir;
    const auto path = dir / "config";
    test::write_text(path, std::string("Host web\n  HostName 127.0.0.1\n  Port ") + c.value + "\n");
    const auto parsed = load_ssh_config(path, dir.path());
    const auto config = resolve_host_config(parsed.blocks, "web", dir.path(), "local");
    auto theirs = openssh_settings(path, "web");
    if (c.port) {
      EXPECT_EQ(config.port, *c.port);
      EXPECT_FALSE(config.bad_port);
      EXPECT_TRUE(parsed.warnings.empty());
      ASSERT_TRUE(theirs) << "ssh -G refused it";
      EXPECT_EQ((*theirs)["port"], std::to_string(*c.port));
    } else {
      const std::string refusal = path.string() + ":3: Port " + c.quoted +
                                  " is not a port number from 1 to 65535 or a TCP service name";
      EXPECT_EQ(config.port, 0) << "never 22 in its place";
      ASSERT_TRUE(config.bad_port);
      EXPECT_EQ(config.bad_port->text(), refusal);
      EXPECT_EQ(parsed.warnings, std::vector<std::string>{refusal});
      EXPECT_FALSE(theirs) << "ssh -G took it as port " << (*theirs)["port"];
    }
  }

  // OpenSSH refuses such a line in any block; here it is named, and hosts it does not apply to
  // keep their own Port.
  test::TempDir dir;
  const auto path = dir / "config";
  test::write_text(path, "Host db\n  Port 70000\nHost web\n  Port 2200\n");
  const auto parsed = load_ssh_config(path, dir.path());
  EXPECT_EQ(parsed.warnings,
            std::vector<std::string>{path.string() + ":2: Port \"70000\" is not a port number "
                                                     "from 1 to 65535 or a TCP service name"});
  const auto web = resolve_host_config(parsed.blocks, "web", dir.path(), "local");
  EXPECT_EQ(web.port, 2200);
  EXPECT_FALSE(web.bad_port);
}

// A keyword with nothing after it stops ssh ("no argument after keyword"), wherever it stands,
// and so does a HostName or User whose value is an empty text. Here it is a load warning naming
// file, line and keyword, and the alias it applies to is refused with it, never resolved as if
// the line were not there.
TEST(ConfigResolve, LinesWithoutValueAreRefusedAsOpenSshRefusesThem) {
  PEL_NEED_PEER(std::system("command -v ssh >/dev/null 2>&1") == 0, "the OpenSSH client");
  struct Case {
    const char* line;  // the third line of the file
    const char* keyword;
    bool empty = false;  // an empty argument rather than none
  };
  const Case cases[] = {
      {"  Port", "port"},
      {"  Port \t ", "port"},
      {"  Port=", "port"},
      {"  Port = ", "port"},
      {"  User", "user"},
      {"  HostName", "hostname"},
      {"  IdentityFile", "identityfile"},
      {"  ProxyJump", "proxyjump"},
      {"  ServerAliveInterval", "serveraliveinterval"},
      {"  SendEnv", "sendenv"},
      {"  HostName \"\"", "hostname", true},
      {"  HostName=\"\"", "hostname", true},
      {"  HostName \"\" 127.0.0.2", "hostname", true},
      {"  User \"\"", "user", true},
      {"  User \"\" later", "user", true},
      // Quoted by apostrophes, which ssh reads as quotes too, or begun by "#", which ends its
      // line there.
      {"  HostName ''", "hostname", true},
      {"  HostName=''", "hostname", true},
      {"  HostName = ''", "hostname", true},
      {"  HostName '' 127.0.0.2", "hostname", true},
      {"  HostName ''\"\"", "hostname", true},
      {"  HostName\t''", "hostname", true},
      {"  User ''", "user", true},
      {"  User '' later", "user", true},
      {"  User ''\"\"''", "user", true},
      {"  HostName #127.0.0.2", "hostname"},
      {"  User #later", "user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::TempDir dir;
    const auto path = dir / "config";
    test::write_text(path, std::string("Host web\n  IdentitiesOnly yes\n") + c.line +
                               "\n  HostName 127.0.0.1\n  Port 2200\n  User later\n");
    const std::string refusal = path.string() +
                                ":3: " + (c.empty ? "an empty argument" : "no argument") +
                                " after keyword \"" + c.keyword + "\"";
    const auto parsed = load_ssh_config(path, dir.path());
    EXPECT_EQ(parsed.warnings, std::vector<std::string>{refusal});
    const auto config = resolve_host_config(parsed.blocks, "web", dir.path(), "local");
    ASSERT_TRUE(config.missing_value);
    EXPECT_EQ(config.missing_value->text(), refusal);
    if (std::string_view(c.keyword) == "port") {
      EXPECT_EQ(config.port, 0) << "no Port in its place";
    }
    try {
      refuse_config_faults(config);
      ADD_FAILURE() << "not refused";
    } catch (const AppError& error) {
      EXPECT_EQ(error.kind(), "invalidName");
      EXPECT_EQ(error.message(), refusal);
    }
    EXPECT_FALSE(openssh_settings(path, "web")) << "ssh -G took it";
  }

  // In a block of another host the line is named at load; the hosts it does not apply to keep
  // their own settings, as with a Port that names no port.
  test::TempDir dir;
  const auto path = dir / "config";
  test::write_text(path, "Host db\n  Port\nHost web\n  Port 2200\n");
  const auto parsed = load_ssh_config(path, dir.path());
  EXPECT_EQ(parsed.warnings,
            std::vector<std::string>{path.string() + ":2: no argument after keyword \"port\""});
  const auto web = resolve_host_config(parsed.blocks, "web", dir.path(), "local");
  EXPECT_EQ(web.port, 2200);
  EXPECT_FALSE(web.missing_value);
  EXPECT_NO_THROW(refuse_config_faults(web));

  // Quotes that hold something, of either kind, give a value as they do to ssh.
  test::write_text(path, "Host web\n  HostName \"''\"\n  User \"''\"\n");
  const auto quoted = load_ssh_config(path, dir.path());
  EXPECT_TRUE(quoted.warnings.empty());
  const auto taken = resolve_host_config(quoted.blocks, "web", dir.path(), "local");
  EXPECT_NO_THROW(refuse_config_faults(taken));
  const auto theirs = openssh_settings(path, "web");
  ASSERT_TRUE(theirs) << "ssh -G refused it";
  EXPECT_EQ(taken.hostname, theirs->at("hostname"));
  EXPECT_EQ(taken.user, theirs->at("user"));
}

TEST(ConfigResolve, IdentityFilesExpandTokensInOrder) {
  test::TempDir dir;
  auto path = dir / "config";
  test::write_text(path,
                   "Host web\n"
                   "  User deploy\n"
                   "  HostName %h-1\n"
                   "  IdentityFile ~/.ssh/%r-%h\n"
                   "  IdentityFile ~/.ssh/id_ed25519\n"
                   "  IdentityFile %d/k-%u-%%h\n"
                   "Host *\n"
                   "  IdentityFile ~/.ssh/id_ed25519\n"
                   "  IdentityFile \"/keys/with space\" ignored-second-argument\n");
  const std::filesystem::path windows_home = "C:\\Users\\u1";
  auto parsed = load_ssh_config(path, windows_home);
  auto config = resolve_host_config(parsed.blocks, "web", windows_home, "me");
  EXPECT_EQ(config.hostname, "web-1");
  EXPECT_EQ(
      config.identity_files,
      (std::vector<std::string>{"C:\\Users\\u1/.ssh/deploy-web-1", "C:\\Users\\u1/.ssh/id_ed25519",
                                "C:\\Users\\u1/k-me-%web-1", "/keys/with space"}));

  // Without a User line %r is the local user, and the user stays null.
  auto other =
      resolve_host_config(load_ssh_config(path, "/home/me").blocks, "db", "/home/me", "me");
  EXPECT_EQ(other.user, std::nullopt);
  test::write_text(path, "IdentityFile ~/%r@%h\n");
  other = resolve_host_config(load_ssh_config(path, "/home/me").blocks, "db", "/home/me", "me");
  EXPECT_EQ(other.identity_files, (std::vector<std::string>{"/home/me/me@db"}));
}

TEST(ConfigResolve, NumbersAndFlags) {
  struct Case {
    const char* config;
    std::optional<std::uint64_t> interval;
    std::optional<std::uint32_t> count_max;
    bool identities_only;
  };
  const Case cases[] = {
      {"ServerAliveInterval 60\nServerAliveCountMax 0\nIdentitiesOnly YES\n", 60, 0, true},
      {"ServerAliveInterval +15\nServerAliveCountMax 4294967295\nIdentitiesOnly yes\n", 15,
       4294967295u, true},
      {"ServerAliveInterval 1m\nServerAliveCountMax 4294967296\nIdentitiesOnly true\n",
       std::nullopt, std::nullopt, false},
      {"ServerAliveInterval 18446744073709551615\nIdentitiesOnly no\n", 18446744073709551615ull,
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    auto config = resolve_text(dir, c.config, "x");
    EXPECT_EQ(config.server_alive_interval, c.interval) << c.config;
    EXPECT_EQ(config.server_alive_count_max, c.count_max) << c.config;
    EXPECT_EQ(config.identities_only, c.identities_only) << c.config;
  }
}

TEST(ConfigResolve, AliasListAndJson) {
  test::TempDir dir;
  auto path = dir / "config";
  test::write_text(path,
                   "Host Web web\n"
                   "Host web # old\n"
                   "Host *.prod !bastion db? db\n"
                   "Host \"two words\"\n");
  auto parsed = load_ssh_config(path, dir.path());
  // "#" at a word's start ends the line, as ssh reads it.
  EXPECT_EQ(parsed.aliases, (std::vector<std::string>{"Web", "web", "db", "two words"}));
  EXPECT_TRUE(parsed.warnings.empty());

  auto hosts = resolve_all_hosts(parsed, dir.path(), "me");
  ASSERT_EQ(hosts.size(), parsed.aliases.size());
  EXPECT_EQ(hosts[0].to_json().dump(),
            R"({"alias":"Web","hostname":"Web","port":22,"user":null,"identityFiles":[],)"
            R"("identitiesOnly":false,"proxyJump":null,"proxyCommand":null,)"
            R"("serverAliveInterval":null,"serverAliveCountMax":null})");
}

TEST(ConfigResolve, MissingFileResolvesEveryAliasToItself) {
  test::TempDir dir;
  auto parsed = load_ssh_config(dir / "no-such-config", dir.path());
  EXPECT_TRUE(parsed.warnings.empty());
  EXPECT_TRUE(parsed.aliases.empty());
  ASSERT_EQ(parsed.blocks.size(), 1u);
  auto config = resolve_host_config(parsed.blocks, "anything", dir.path(), "me");
  EXPECT_EQ(config.hostname, "anything");
  EXPECT_EQ(config.port, 22);
  EXPECT_FALSE(config.user);
  EXPECT_TRUE(config.identity_files.empty());
  EXPECT_FALSE(config.identities_only);
  EXPECT_FALSE(config.proxy_jump || config.proxy_command || config.server_alive_interval ||
               config.server_alive_count_max);
}

// The host list as it was worked out before it kept an index of patterns: every alias tried
// against every block in turn, the blocks that apply folded by the resolver as they are.
bool tried_in_turn_applies(const ConfigBlocks::Block& block, std::string_view alias) {
  if (block.global) return true;
  bool matched = false;
  for (const auto pattern : block.patterns) {
    if (!pattern.empty() && pattern.front() == '!') {
      if (host_pattern_matches(pattern.substr(1), alias)) return false;
    } else if (host_pattern_matches(pattern, alias)) {
      matched = true;
    }
  }
  return matched;
}

std::vector<HostConfig> every_block_tried_in_turn(const ParsedSshConfig& parsed,
                                                  const std::filesystem::path& home) {
  std::vector<HostConfig> hosts;
  for (const auto& alias : parsed.aliases) {
    ConfigBlocks applying;
    applying.open_global();
    for (std::size_t i = 0; i < parsed.blocks.size(); ++i) {
      const auto block = parsed.blocks[i];
      if (!tried_in_turn_applies(block, alias)) continue;
      for (const auto& option : block.options) applying.add_option(option);
    }
    hosts.push_back(resolve_host_config(applying, alias, home, "local"));
  }
  return hosts;
}

// All a host record says, refusals included.
std::string everything_of(const HostConfig& host) {
  return host.to_json().dump() + " | " + (host.bad_port ? host.bad_port->text() : "-") + " | " +
         (host.missing_value ? host.missing_value->text() : "-");
}

// Lists every alias of the file as trying every block in turn would, and, where the file is one
// ssh reads the same way (no letter-case differences, no Match, no line ssh refuses), as
// `ssh -G` does for up to `openssh_sample` of its aliases.
void expect_listed_as_before(const test::TempDir& dir, const std::string& label,
                             std::size_t openssh_sample) {
  SCOPED_TRACE(label);
  const auto path = dir / "config";
  const auto parsed = load_ssh_config(path, dir.path());
  const auto listed = resolve_all_hosts(parsed, dir.path(), "local");
  const auto before = every_block_tried_in_turn(parsed, dir.path());
  ASSERT_EQ(listed.size(), before.size());
  for (std::size_t i = 0; i < listed.size(); ++i)
    EXPECT_EQ(everything_of(listed[i]), everything_of(before[i]));
  for (std::size_t i = 0; i < std::min(openssh_sample, listed.size()); ++i) {
    // Spread over the list rather than its first few.
    const auto& ours = listed[i * listed.size() / std::min(openssh_sample, listed.size())];
    SCOPED_TRACE(ours.alias);
    auto theirs = openssh_settings(path, ours.alias);
    ASSERT_TRUE(theirs) << "ssh -G failed";
    EXPECT_EQ(lower(ours.hostname), lower((*theirs)["hostname"]));
    EXPECT_EQ(std::to_string(ours.port), (*theirs)["port"]);
    if (ours.user) EXPECT_EQ(*ours.user, (*theirs)["user"]);
    if (ours.proxy_jump) EXPECT_EQ(*ours.proxy_jump, (*theirs)["proxyjump"]);
    if (ours.server_alive_interval)
      EXPECT_EQ(std::to_string(*ours.server_alive_interval), (*theirs)["serveraliveinterval"]);
  }
}

TEST(ConfigResolve, EveryAliasIsListedAsTryingEveryBlockInTurnWould) {
  struct Shape {
    const char* label;
    std::string config;
    // Included as inc.conf beside the main file.
    std::string included = "";
    bool openssh_agrees = true;
  };
  const Shape shapes[] = {
      {"literal blocks",
       "Host a\n  Port 2201\nHost b\n  HostName b.example.org\nHost c\n  User carol\n"},
      {"wildcards before and after",
       "Host web-*\n  User webs\nHost web-1 web-2 db-?\n  Port 2300\nHost *.prod\n"
       "  HostName %h.internal\nHost web-1\n  User one\nHost x.prod db-7\nHost *\n  Port 2399\n"},
      {"negated patterns",
       "Host * !web-2\n  Port 2400\nHost web-1 web-2 web-3\nHost !web-3\n  User nobody\n"
       "Host web-? !web-1\n  User q\nHost web-9 !web-9\n  User never\nHost web-9\n"},
      {"Match blocks",
       "Host m1\n  Port 2501\nMatch host m1\n  User matched\nHost m2\n  User two\n"
       "Match all\n  Port 9\nHost m3\n",
       "", false},
      {"the same alias in several blocks",
       "Host r1\n  Port 2601\nHost r2 r1\n  User again\nHost r1\n  Port 9999\n  HostName "
       "r1.example\n"
       "Host r2\n  IdentityFile ~/.ssh/id_r2\n  IdentityFile ~/.ssh/id_%r\nHost r1 r1\n  User "
       "third\n"},
      {"letter case differences",
       "Host Web\n  Port 2701\nHost web\n  User lower\nHost WEB-*\n  User upper\nHost web-x\n"
       "Host wEb-X\n  HostName X\nHost Сервер\n  Port 2702\nHost сервер\n  User cyrillic\n",
       "", false},
      {"several patterns on one line",
       "Host p1 p2 p3\n  Port 2801\nHost p2 p4 *-extra\n  User pp\nHost p4-extra p5\n"
       "Host p5 p1\n  ProxyJump jump\n"},
      {"blocks in an included file", "Include INC\nHost after i1\n  Port 2901\n",
       "Host i1\n  Port 2902\nHost i2 after\n  User fromb\nHost i?\n  HostName shared.example\n"},
      {"lines ssh refuses, kept on the aliases they apply to",
       "Host e1 e2\n  Port 70000\nHost e2\n  User \"\"\nHost e3\n  Port\nHost \"\"\n  Port 3101\n",
       "", false},
  };
  for (const auto& shape : shapes) {
    test::TempDir dir;
    std::string config = shape.config;
    if (!shape.included.empty()) {
      test::write_text(dir / "inc.conf", shape.included);
      config.replace(config.find("INC"), 3, (dir / "inc.conf").string());
    }
    test::write_text(dir / "config", config);
    const bool openssh = shape.openssh_agrees && std::system("command -v ssh >/dev/null 2>&1") == 0;
    expect_listed_as_before(dir, shape.label, openssh ? 50 : 0);
  }
}

// A seeded generator of files that mix every pattern shape at random, some with what ssh reads
// differently from the reader (letter case, Match, Include inside a block), some without.
std::string generated_config(std::uint32_t seed, bool as_ssh_reads,
                             const std::filesystem::path& included) {
  std::mt19937 random(seed);
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  const auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  // A name longer than the part of a pattern an index would file it under.
  const std::string long_name = "long-" + std::string(70, 'n') + "-end";
  std::vector<std::string> names = {"web-1",  "web-2", "web-10", "db-1", "db-2",   "x.prod",
                                    "y.prod", "ab",    "a",      "b",    long_name};
  if (!as_ssh_reads) names.insert(names.end(), {"Web-1", "WEB-2", "DB-1", "X.Prod", "сервер"});
  std::vector<std::string> wildcards = {"web-*",
                                        "*.prod",
                                        "db-?",
                                        "?b",
                                        "*",
                                        "w*-1*",
                                        "*-2",
                                        "*.PROD",
                                        "*eb-1*",
                                        "w?b-1?",
                                        "*b-*",
                                        "?*-?",
                                        long_name.substr(0, 72) + "*",
                                        "*" + long_name.substr(3),
                                        "l*" + long_name.substr(2, 70) + "*d"};
  if (!as_ssh_reads) wildcards.insert(wildcards.end(), {"сер*", "*р?ер", "*ЕБ-1", "Web-?0"});
  std::string text = as_ssh_reads ? "Include " + included.string() + "\n" : "";
  const int blocks = std::uniform_int_distribution<int>(5, 40)(random);
  for (int block = 0; block < blocks; ++block) {
    if (!as_ssh_reads && chance(8)) {
      text += "Match host " + pick(names) + "\n";
    } else {
      text += "Host";
      const int patterns = std::uniform_int_distribution<int>(1, 3)(random);
      for (int i = 0; i < patterns; ++i) {
        const int kind = std::uniform_int_distribution<int>(0, 9)(random);
        std::string pattern = kind < 5 ? pick(names) : kind < 8 ? pick(wildcards) : pick(names);
        if (kind >= 8) pattern = "!" + (chance(50) ? pattern : pick(wildcards));
        if (as_ssh_reads) pattern = lower(pattern);
        text += " " + pattern;
      }
      text += "\n";
    }
    if (!as_ssh_reads && chance(5)) text += "  Include " + included.string() + "\n";
    const int options = std::uniform_int_distribution<int>(0, 3)(random);
    for (int i = 0; i < options; ++i) {
      const auto n = std::to_string(std::uniform_int_distribution<int>(1, 99)(random));
      switch (std::uniform_int_distribution<int>(0, 7)(random)) {
        case 0:
          text += "  Port 2" + n + "\n";
          break;
        case 1:
          text += "  User u" + n + "\n";
          break;
        case 2:
          text += "  HostName h" + n + ".example\n";
          break;
        case 3:
          text += "  HostName %h.example\n";
          break;
        case 4:
          text += "  IdentityFile ~/.ssh/id_" + n + "\n";
          break;
        case 5:
          text += "  IdentityFile ~/.ssh/id_%r_%h\n";
          break;
        case 6:
          text += "  ProxyJump j" + n + "\n";
          break;
        default:
          text += "  ServerAliveInterval " + n + "\n";
          break;
      }
    }
  }
  return text;
}

TEST(ConfigResolve, GeneratedFilesAreListedAsTryingEveryBlockInTurnWould) {
  const bool have_ssh = std::system("command -v ssh >/dev/null 2>&1") == 0;
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    const bool as_ssh_reads = seed % 2 == 0;
    test::TempDir dir;
    const auto included = dir / "inc.conf";
    test::write_text(included, generated_config(seed * 7919, true, dir / "none.conf"));
    test::write_text(dir / "config", generated_config(seed, as_ssh_reads, included));
    // ssh -G for a few of the files, a few aliases each: it takes a process per alias.
    const std::size_t sample = as_ssh_reads && have_ssh && seed % 10 == 0 ? 6 : 0;
    expect_listed_as_before(dir, "seed " + std::to_string(seed), sample);
  }
}

// The work of listing grows with the hosts, not with their square: the blocks tried against
// aliases, the lines parsed and the comparisons of each Host pattern with the aliases listed
// before it are counted for N and 4N hosts (a core that tried every block for every alias, or
// searched the aliases listed so far for each new one, would do sixteen times as much). The
// files hold literal hosts and a few wildcard blocks, as most do, or a block per host whose every
// pattern holds a wildcard, as configs that cover each host's domain forms do; each alias is
// named twice.
TEST(ConfigResolve, ListingWorkGrowsInProportionToTheHosts) {
  // Blocks for the hosts numbered from `from` up to `to`.
  using Hosts = std::function<std::string(std::size_t from, std::size_t to)>;
  const auto each = [](std::function<std::string(const std::string& n)> block) -> Hosts {
    return [block](std::size_t from, std::size_t to) {
      std::string text;
      for (std::size_t n = from; n < to; ++n) text += block(std::to_string(n));
      return text;
    };
  };
  const struct {
    const char* label;
    Hosts hosts;
  } shapes[] = {
      {"literal hosts and a few wildcard blocks",
       [](std::size_t from, std::size_t to) { return test::many_hosts_config(to - from); }},
      {"a host and its domain forms", each([](const std::string& n) {
         return "Host h-" + n + " h-" + n + ".*\n  User u" + n + "\n";
       })},
      {"a wildcard before the host's name", each([](const std::string& n) {
         return "Host *.h-" + n + ".example h-" + n + "\n  Port 2" + n.substr(0, 3) + "\n";
       })},
      {"a wildcard after it, with an exception", each([](const std::string& n) {
         return "Host H-" + n + "-* h-" + n + " !h-" + n + "-old\n  HostName %h.example\n";
       })},
      {"wildcards inside the name", each([](const std::string& n) {
         return "Host *x" + n + "y* h?" + n + " x" + n + "y\n  User w\n";
       })},
  };
  struct Work {
    std::uint64_t blocks = 0;
    std::uint64_t lines = 0;
    std::uint64_t comparisons = 0;
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.label);
    const auto work_for = [&shape](std::size_t hosts) {
      test::TempDir dir;
      const auto home = dir.path();
      std::filesystem::create_directories(home / ".ssh");
      // Half the hosts in an included file, so that reading through Include counts too; every
      // host named again after them.
      test::write_text(home / ".ssh" / "more.conf", shape.hosts(0, hosts / 2));
      test::write_text(
          home / ".ssh" / "config",
          "Include more.conf\n" + shape.hosts(hosts / 2, hosts) + shape.hosts(0, hosts));
      const auto blocks_before = config_blocks_tried();
      const auto lines_before = config_lines_parsed();
      const auto comparisons_before = config_alias_comparisons();
      const auto parsed = load_ssh_config(ssh_config_path(home), home);
      const auto listed = resolve_all_hosts(parsed, home, "me");
      EXPECT_GE(listed.size(), hosts);
      return Work{config_blocks_tried() - blocks_before, config_lines_parsed() - lines_before,
                  config_alias_comparisons() - comparisons_before};
    };
    const auto small = work_for(2000);
    const auto large = work_for(8000);
    ASSERT_GT(small.blocks, 0u);
    ASSERT_GT(small.lines, 0u);
    ASSERT_GT(small.comparisons, 0u);
    EXPECT_LE(large.blocks, small.blocks * 5) << small.blocks << " then " << large.blocks;
    EXPECT_LE(large.lines, small.lines * 5) << small.lines << " then " << large.lines;
    EXPECT_LE(large.comparisons, small.comparisons * 5)
        << small.comparisons << " then " << large.comparisons;
  }
}

}  // namespace
}  // namespace pel
