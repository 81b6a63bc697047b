// The values the resolver reads, in the spellings ssh reads, against `ssh -G` itself: each line
// is the only option of a Host block, and the host list and connecting must give the alias the
// value ssh gives it, or refuse it where ssh refuses the file. ssh splits a value as it splits the
// keyword (quotes of both kinds, backslash escapes, "#" at a word's start ends the line), except
// ProxyCommand and ProxyJump, which it takes from the text as written.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ssh/config/ssh_config.h"
#include "ssh/session/host_settings.h"
#include "support/peers.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/app_error.h"

namespace pel {
namespace {

namespace fs = std::filesystem;

// A keyword the resolver reads, a plain value for it, and the key `ssh -G` prints it under.
struct ValueKeyword {
  const char* keyword;
  const char* value;
  const char* printed;
  // The reader takes a value of this keyword that ssh refuses as no value at all (an unreadable
  // number as none, anything but "yes" as no), where it refuses the others.
  bool unreadable_is_none = false;
};

const std::vector<ValueKeyword> kValueKeywords = {
    {"HostName", "h.example", "hostname"},
    {"User", "bob", "user"},
    {"Port", "2222", "port"},
    {"IdentityFile", "/keys/id_x", "identityfile"},
    {"IdentitiesOnly", "yes", "identitiesonly", true},
    {"ProxyJump", "jump@bastion", "proxyjump"},
    {"ProxyCommand", "nc %h %p", "proxycommand"},
    {"ServerAliveInterval", "30", "serveraliveinterval", true},
    {"ServerAliveCountMax", "5", "serveralivecountmax", true},
};

// A value line's spelling: "K" stands for the keyword, "V" for the value, "F" and "R" for its
// first character and the rest of it.
const std::vector<const char*> kValueSpellings = {
    "K V",         "K \"V\"",   "K 'V'",      "K=V",     "K = V",
    "K\tV",        "K =\t V",   "  K   V   ", "\"K\" V", "K V # a comment",
    "K \"V\"\t#c", "K V#glued", "K V\r",      "K 'V'\r", "K ''V\"\"",
    "K \"F\"'R'",  "K F\\ R",   "K F\\\\R",   "K F\\R",  "K \"F\\\"R\"",
    "K 'F\\'R'",   "K \"F'R\"", "K ''",       "K \"\"",  "K #V",
    "K \"V",       "K 'V",
};

std::string value_line(const std::string& spelling, const ValueKeyword& keyword) {
  const std::string value = keyword.value;
  std::string line;
  for (char c : spelling) {
    if (c == 'K') {
      line += keyword.keyword;
    } else if (c == 'V') {
      line += value;
    } else if (c == 'F') {
      line += value.substr(0, 1);
    } else if (c == 'R') {
      line += value.substr(1);
    } else {
      line += c;
    }
  }
  return line;
}

// What `ssh -G` prints first under `printed` for the alias x; nothing when ssh refuses the file.
std::optional<std::string> ssh_g_value(const fs::path& config, const std::string& printed) {
  const auto run = test::run_process({"/usr/bin/ssh", "-G", "-F", config.string(), "--", "x"},
                                     {{"SSH_AUTH_SOCK", ""}}, "", std::chrono::seconds(60));
  if (run.exit_code != 0) return std::nullopt;
  const std::string output = "\n" + run.out;
  const auto at = output.find("\n" + printed + " ");
  if (at == std::string::npos) return std::string();
  const auto value = output.substr(at + printed.size() + 2);
  return value.substr(0, value.find('\n'));
}

// The value an alias's settings hold for the keyword, as `ssh -G` would print it.
std::optional<std::string> printed_value(const HostConfig& host, std::string_view printed) {
  const auto number = [](const auto& value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    return std::to_string(*value);
  };
  if (printed == "hostname") {
    std::string folded = host.hostname;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
  }
  if (printed == "user") return host.user;
  if (printed == "port") return std::to_string(host.port);
  if (printed == "identityfile") {
    if (host.identity_files.empty()) return std::nullopt;
    return host.identity_files.front();
  }
  if (printed == "identitiesonly") return host.identities_only ? "yes" : "no";
  if (printed == "proxyjump") return host.proxy_jump;
  if (printed == "proxycommand") return host.proxy_command;
  if (printed == "serveraliveinterval") return number(host.server_alive_interval);
  if (printed == "serveralivecountmax") return number(host.server_alive_count_max);
  ADD_FAILURE() << "no such key " << printed;
  return std::nullopt;
}

// The home's ~/.ssh/config holds "Host x" and `line`: the host list and connecting give x what
// `ssh -G` gives it, and, with `refusals`, refuse it where ssh refuses the file. True when ssh
// took the line.
bool expect_value_read_as_ssh_reads(const fs::path& home, const std::string& line,
                                    const ValueKeyword& keyword, bool refusals) {
  SCOPED_TRACE(line);
  const auto config = ssh_config_path(home);
  test::write_text(config, "Host x\n  " + line + "\n");
  const auto theirs = ssh_g_value(config, keyword.printed);

  const auto parsed = load_ssh_config(config, home);
  const auto listed = resolve_all_hosts(parsed, home, "me");
  EXPECT_EQ(listed.size(), 1u);
  const auto connected = settings_for_alias("x", home, "me");
  bool refused_to_connect = false;
  try {
    refuse_config_faults(connected);
  } catch (const AppError& refusal) {
    refused_to_connect = true;
    EXPECT_EQ(refusal.kind(), "invalidName");
  }
  const bool listed_refused = !listed.empty() && (listed[0].missing_value || listed[0].bad_port);
  EXPECT_EQ(listed_refused, refused_to_connect);

  for (const auto& [reader, host] : {std::pair<const char*, const HostConfig*>{
                                         "host list", listed.empty() ? nullptr : &listed[0]},
                                     {"connecting", &connected}}) {
    SCOPED_TRACE(reader);
    if (host == nullptr) continue;
    const auto ours = printed_value(*host, keyword.printed);
    if (theirs) {
      EXPECT_FALSE(refused_to_connect) << "ssh -G gives " << keyword.printed << " " << *theirs;
      EXPECT_EQ(ours, *theirs);
    } else if (refusals && !refused_to_connect) {
      EXPECT_TRUE(keyword.unreadable_is_none)
          << "ssh refuses the file; ours gives " << ours.value_or("nothing");
      EXPECT_TRUE(!ours || *ours == "no") << *ours;
    }
  }
  if (theirs) {
    EXPECT_TRUE(parsed.warnings.empty()) << parsed.warnings.front();
  } else if (refusals && refused_to_connect) {
    EXPECT_FALSE(parsed.warnings.empty()) << "refused without a word at load";
  }
  return theirs.has_value();
}

TEST(ConfigValuesAgainstSsh, EverySpellingOfEveryValueIsReadAsSshReadsIt) {
  PEL_NEED_PEER(fs::exists("/usr/bin/ssh"), "the OpenSSH client");
  test::TempDir dir;
  fs::create_directories(dir / ".ssh");
  for (const auto& keyword : kValueKeywords) {
    SCOPED_TRACE(keyword.keyword);
    bool any_taken = false;
    bool any_refused = false;
    for (const std::string spelling : kValueSpellings) {
      const bool taken =
          expect_value_read_as_ssh_reads(dir.path(), value_line(spelling, keyword), keyword, true);
      any_taken = any_taken || taken;
      any_refused = any_refused || !taken;
    }
    EXPECT_TRUE(any_taken && any_refused) << "the spellings prove nothing for this keyword";
  }
}

// Value lines made at random from the pieces ssh's splitting turns on: each line ssh takes is
// read as `ssh -G` reads it. (Of the lines it refuses, some it refuses for what the value says, a
// jump it cannot parse or a second argument of a one-value keyword, which the reader leaves to
// the connection or joins with a space.)
TEST(ConfigValuesAgainstSsh, GeneratedValueLinesAreReadAsSshReadsThem) {
  PEL_NEED_PEER(fs::exists("/usr/bin/ssh"), "the OpenSSH client");
  std::mt19937 random(20261218);
  const auto pick = [&random](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  const std::vector<std::string> separators = {" ", "\t", "=", " = ", "  =", "= ", " \t ", "=\t"};
  const std::vector<std::string> pieces = {"a",    "b",  "'c'", "\"d\"", "\\ ",   "\\\\",   "\\'",
                                           "\\\"", "#e", "f#",  "''",    "\"\"",  " ",      "\t",
                                           "=",    "-",  "@g",  ":2",    "'h i'", "\"j k\""};
  const std::vector<std::string> ends = {"", "", " ", "\t", " # c", "\r", "#x"};
  test::TempDir dir;
  fs::create_directories(dir / ".ssh");
  int taken = 0;
  const int trials = 360;
  for (int trial = 0; trial < trials; ++trial) {
    const auto& keyword = kValueKeywords[static_cast<std::size_t>(trial) % kValueKeywords.size()];
    std::string written = keyword.keyword;
    if (trial % 5 == 0) written = "\"" + written + "\"";
    std::string line = written + pick(separators);
    // Most lines start with the keyword's own plain value, so that ssh takes a share of them.
    if (std::uniform_int_distribution<int>(0, 2)(random) > 0) line += keyword.value;
    const int count = std::uniform_int_distribution<int>(0, 3)(random);
    for (int i = 0; i < count; ++i) line += pick(pieces);
    line += pick(ends);
    if (expect_value_read_as_ssh_reads(dir.path(), line, keyword, false)) ++taken;
  }
  std::cout << taken << " of " << trials << " generated value lines taken by ssh\n";
  EXPECT_GT(taken, trials / 4);
}

}  // namespace
}  // namespace pel
