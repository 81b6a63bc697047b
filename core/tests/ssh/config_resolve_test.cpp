#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "ssh/config/ssh_config.h"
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
  EXPECT_EQ(parsed.aliases,
            (std::vector<std::string>{"Web", "web", "#", "old", "db", "two words"}));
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

}  // namespace
}  // namespace pel
