/*
 * Compares lines_ssh_refuses, which names the config lines ssh would refuse, with the answers of
 * /usr/bin/ssh. Fixed tables state the expected result and have ssh confirm it; for generated
 * lines nothing is stated, and the two must simply agree. One generated test puts its lines under
 * a Host that does not match, so that they are judged as written. The other puts them in effect
 * for the host asked about, where expansion and lookups count as well. Results depend on the
 * installed ssh and on the machine's users and variables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "ssh/config/refused_lines.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace pel {
namespace {

using LineNumbers = std::set<std::size_t>;

// What ssh itself says about a file: the lines it refuses and whether it stopped there (a fatal
// refusal ends its reading at that line). Nothing leaves the machine: -G only prints.
struct SshVerdict {
  int exit_code = 0;
  // Line numbers in the file, counted from 1. Being a set, it holds a line once even if ssh
  // complains about it twice.
  LineNumbers refused;
  // Empty when ssh read to the end of the file, even if it refused lines on the way.
  std::optional<std::size_t> stopped_at;
  std::string errors;
};

// The file is given with -F, so the system-wide config is not read and the verdict rests on this
// text. Each call overwrites the config of the same home, so calls must follow one another.
SshVerdict ask_ssh(const std::filesystem::path& home, const std::string& text) {
  const auto file = home / "config";
  test::write_text(file, text);
  auto run =
      test::run_process({"/usr/bin/ssh", "-G", "-F", file.string(), "somehost"}, {{"HOME", home}});
  SshVerdict verdict;
  verdict.exit_code = run.exit_code;
  verdict.errors = run.err;
  // "file line N: ..." and "file: line N: Bad configuration option: ..."; an "Unsupported
  // option" line is only a note.
  const std::regex line_message(":? line ([0-9]+): (.*)");
  // The number in ssh's closing "terminating, N bad configuration options". Its presence means
  // that ssh went through the whole file before giving up.
  std::optional<std::size_t> counted;
  std::optional<std::size_t> last;
  std::istringstream lines(run.err);
  for (std::string message; std::getline(lines, message);) {
    // ssh ends its messages with CR LF.
    if (!message.empty() && message.back() == '\r') message.pop_back();
    std::smatch match;
    // The text searched for is 15 characters long, so the number starts at at + 15, and stoul
    // stops at the blank after it. This line names no config line and must not go on to the checks
    // below.
    if (auto at = message.find(": terminating, "); at != std::string::npos) {
      counted = std::stoul(message.substr(at + 15));
      continue;
    }
    // rfind with position 0 tests for a prefix. Messages that do not start with the file's path
    // carry no line number of this file.
    if (message.rfind(file.string(), 0) != 0) continue;
    const auto tail = message.substr(file.string().size());
    if (!std::regex_match(tail, match, line_message)) continue;
    if (match[2].str().rfind("Unsupported option \"", 0) == 0) continue;
    const auto number = std::stoul(match[1].str());
    verdict.refused.insert(number);
    last = number;
  }
  // A failure without the closing count means that ssh broke off at the last line it named. If it
  // named none, the failure belongs to no line, and stopped_at stays empty.
  if (run.exit_code != 0 && !counted && last) verdict.stopped_at = last;
  // Guards the parsing itself: if ssh counts 3 bad lines and only 2 were recognised, a message had
  // a form the pattern misses, and the comparisons built on the set would mislead.
  if (counted) EXPECT_EQ(*counted, verdict.refused.size()) << run.err;
  return verdict;
}

// The two reasons left out depend on a line taking effect, such as a token that cannot be expanded
// for a host. The others follow from the line's own text and hold whichever host is asked for.
bool refuses_every_host(RefusalReason reason) {
  return reason != RefusalReason::unknownToken && reason != RefusalReason::refusedWhenUsed;
}

// Keeps the refusals that ssh reports even under a Host block that does not match, in the form of
// SshVerdict's set so that the two can be compared directly.
LineNumbers file_refusals(const std::string& text) {
  LineNumbers numbers;
  for (const auto& line : lines_ssh_refuses(text)) {
    if (refuses_every_host(line.reason)) numbers.insert(line.line);
  }
  return numbers;
}

std::string numbers_text(const LineNumbers& numbers) {
  std::string text;
  for (auto number : numbers) text += (text.empty() ? "" : ", ") + std::to_string(number);
  return text;
}

// Lines read as ssh reads them, each checked against ssh itself with the line in effect.
TEST(ConfigRefusedLines, TableAgreesWithSsh) {
  // An empty reason means that ssh takes the line.
  struct Case {
    const char* label;
    std::string line;
    std::optional<RefusalReason> reason;
  };
  using R = RefusalReason;
  // Some rows lean on the machine: the variable must be unset, the odd user name unknown, and root
  // known. "Tag work" needs an ssh that does not know Tag yet. In "User == bob" the first =
  // separates, which leaves "=" and "bob" as two values where User takes one.
  const Case cases[] = {
      {"an empty Host pattern", "Host \"\"", R::noValue},
      {"an empty pattern among others", "Host web \"\"", R::noValue},
      {"User without a value", "User", R::noValue},
      {"User with only blanks after it", "User   \t", R::noValue},
      {"User with an empty value", "User ''", R::noValue},
      {"a comment is no value", "User #bob", R::noValue},
      {"User = bob", "User = bob", std::nullopt},
      {"two separators are one too many", "User == bob", R::extraValues},
      {"a quoted keyword", "\"User\" bob", std::nullopt},
      {"a keyword with a quote left open is no line", "Us\"er bob", std::nullopt},
      {"a value with a quote left open", "User \"bob", R::badQuotes},
      {"an escaped quote", "User bob\\\"s", std::nullopt},
      {"a value and a comment", "User bob # admin", std::nullopt},
      {"a second value", "User bob alice", R::extraValues},
      {"a word ssh does not know", "Colour blue", R::unknownKeyword},
      {"a word only newer ssh knows", "Tag work", R::unknownKeyword},
      {"a word alone", "Colour", R::noValue},
      {"Port out of range", "Port 65536", R::badValue},
      {"Port as a service", "Port ssh", std::nullopt},
      {"Port with a sign", "Port +22", std::nullopt},
      {"a yes/no word", "BatchMode maybe", R::badValue},
      {"Compression takes no true", "Compression true", R::badValue},
      {"a time with units", "ConnectTimeout 1h30m", std::nullopt},
      {"a time with a bad unit", "ConnectTimeout 5x", R::badValue},
      {"a forward without its target", "LocalForward 8080", R::noValue},
      {"a forward to port 0", "LocalForward 8080 db:0", R::badValue},
      {"a socket forward", "LocalForward /tmp/a.sock db:5432", std::nullopt},
      {"an unknown cipher", "Ciphers aes128-ctr,rot13", R::badValue},
      {"removing ciphers reads nothing", "Ciphers -rot*", std::nullopt},
      {"a Match criterion without its value", "Match host", R::badValue},
      {"Match all with more", "Match all host web", R::badValue},
      {"a jump over a bad port", "ProxyJump bastion:99999", R::badValue},
      {"a jump chain", "ProxyJump admin@bastion:2222,ssh://edge", std::nullopt},
      {"SetEnv without =", "SetEnv LANG", R::badValue},
      {"known hosts none with another", "UserKnownHostsFile none /tmp/k", R::badValue},
      {"an escape character", "EscapeChar ^A", std::nullopt},
      {"a HostName token ssh does not expand", "HostName %Z.example.org", R::unknownToken},
      {"a HostName token ssh expands", "HostName %h.example.org", std::nullopt},
      {"a ControlPath token ssh does not expand", "ControlPath /tmp/%q", R::unknownToken},
      {"a trailing percent", "HostName web%", R::unknownToken},
      {"no connection attempt", "ConnectionAttempts 0", R::refusedWhenUsed},
      {"a variable that is not set in a ControlPath", "ControlPath /tmp/${PELLMORA_NOT_SET_VAR}",
       R::unknownToken},
      {"a variable that is not set in a known hosts file",
       "UserKnownHostsFile ~/.ssh/k ${PELLMORA_NOT_SET_VAR}", R::unknownToken},
      {"a user ssh cannot find in a ControlPath", "ControlPath ~pellmora-no-such-user/cm",
       R::unknownToken},
      {"a user ssh cannot find in a known hosts file", "UserKnownHostsFile ~pellmora-no-such-user",
       R::unknownToken},
      {"a user ssh finds", "ControlPath ~root/cm-%C", std::nullopt},
      {"a socket for a dynamic forward with a token ssh does not expand",
       "DynamicForward /tmp/%Z.sock", R::unknownToken},
      {"nothing to fork for", "ForkAfterAuthentication yes", R::refusedWhenUsed},
      {"every key type negated", "PubkeyAcceptedAlgorithms !*", std::nullopt},
      {"one CA type negated", "CASignatureAlgorithms !ssh-ed25519", std::nullopt},
      {"host key types that leave none", "HostKeyAlgorithms ssh-ed25519,!*", R::refusedWhenUsed},
      {"host key types removed", "HostKeyAlgorithms -ssh-rsa*", std::nullopt},
      {"a key file's token is expanded only when the key is read", "IdentityFile ~/.ssh/%Z",
       std::nullopt},
      {"an open variable in a certificate file", "CertificateFile ~/.ssh/${", std::nullopt},
      {"a proxy command is expanded only when it runs", "ProxyCommand nc %Z %h", std::nullopt},
      {"a known hosts command too", "KnownHostsCommand /bin/true ${", std::nullopt},
  };
  test::TempDir home;
  for (const auto& c : cases) {
    // With no Host line above it the single line is in effect for every host, so reasons that
    // arise only in use can show up too.
    const auto refused = lines_ssh_refuses(c.line + "\n");
    // One line can be named at most once, so a second entry would mean that the check reports the
    // same line twice.
    ASSERT_LE(refused.size(), 1u) << c.label;
    if (c.reason) {
      ASSERT_EQ(refused.size(), 1u) << c.label;
      EXPECT_EQ(refused[0].line, 1u) << c.label;
      EXPECT_EQ(refusal_reason_code(refused[0].reason), refusal_reason_code(*c.reason)) << c.label;
    } else {
      EXPECT_TRUE(refused.empty()) << c.label;
    }
    const auto ssh = ask_ssh(home.path(), c.line + "\n");
    // ssh confirms whether the line is refused, not why: its exit code is compared, while the
    // reason is held against the table alone.
    EXPECT_EQ(ssh.exit_code == 0, !c.reason.has_value()) << c.label << ": " << ssh.errors;
  }
}

TEST(ConfigRefusedLines, NamesEveryRefusedLineOfAFile) {
  const std::string text =
      "Host \"\"\n"
      "Host web\n"
      "    HostName 10.0.0.5\n"
      "    User\n"
      "\n"
      "# Port abc in a comment\n"
      "Host db\n"
      "    Port abc\n";
  // Pairs the number with the keyword, so a right line reported under a wrong keyword fails as
  // well.
  std::vector<std::pair<std::size_t, std::string>> named;
  for (const auto& line : lines_ssh_refuses(text)) named.emplace_back(line.line, line.keyword);
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {1, "Host"}, {4, "User"}, {8, "Port"}};
  EXPECT_EQ(named, expected);
  test::TempDir home;
  EXPECT_EQ(ask_ssh(home.path(), text).refused, (LineNumbers{1, 4, 8}));
}

// What one line sets carries to the lines after it; each text is checked against ssh too.
TEST(ConfigRefusedLines, EarlierLinesDecideLaterOnes) {
  // The refused set holds the lines the check must name; an empty one means that ssh must take the
  // whole text.
  struct Case {
    const char* label;
    std::string text;
    LineNumbers refused;
  };
  const Case cases[] = {
      {"IgnoreUnknown names keywords in any letter case",
       "IgnoreUnknown UseKeychain,AddKeysToKeychain\nHost *\n  UseKeychain yes\n",
       {}},
      {"only the first IgnoreUnknown counts",
       "IgnoreUnknown Colour\nIgnoreUnknown UseKeychain\nUseKeychain yes\n",
       {3}},
      {"an IgnoreUnknown under Host counts for that host alone",
       "Host web\n  IgnoreUnknown UseKeychain\nHost *\n  UseKeychain yes\n",
       {4}},
      {"a command to fork for in the same block",
       "Host *\n  ForkAfterAuthentication yes\n  RemoteCommand uptime\n",
       {}},
      {"no session to fork for needs no command",
       "Host *\n  SessionType none\n  ForkAfterAuthentication yes\n",
       {}},
      {"a command only for other hosts",
       "Host *\n  ForkAfterAuthentication yes\nHost web\n  RemoteCommand uptime\n",
       {2}},
  };
  test::TempDir home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LineNumbers named;
    // Takes refusals of every reason, unlike file_refusals: a fork without a command is refused
    // only when the line is used, and would be dropped there.
    for (const auto& line : lines_ssh_refuses(c.text)) named.insert(line.line);
    EXPECT_EQ(named, c.refused);
    const auto ssh = ask_ssh(home.path(), c.text);
    // The exit code is compared rather than the line numbers, so ssh confirms that the text is
    // refused and the table alone says where.
    EXPECT_EQ(ssh.exit_code == 0, c.refused.empty()) << ssh.errors;
  }
}

// ---- The generator ------------------------------------------------------------------------------

// The keywords ssh 9.2 reads, and words it does not (newer ones, misspellings, other programs').
const std::vector<std::string> kKnownWords = {"AddKeysToAgent",
                                              "AddressFamily",
                                              "BatchMode",
                                              "BindAddress",
                                              "CanonicalDomains",
                                              "CanonicalizeHostname",
                                              "CanonicalizeMaxDots",
                                              "CanonicalizePermittedCNAMEs",
                                              "CASignatureAlgorithms",
                                              "CertificateFile",
                                              "CheckHostIP",
                                              "Cipher",
                                              "Ciphers",
                                              "ClearAllForwardings",
                                              "Compression",
                                              "CompressionLevel",
                                              "ConnectionAttempts",
                                              "ConnectTimeout",
                                              "ControlMaster",
                                              "ControlPath",
                                              "ControlPersist",
                                              "DynamicForward",
                                              "EscapeChar",
                                              "FingerprintHash",
                                              "ForwardAgent",
                                              "ForwardX11Timeout",
                                              "GatewayPorts",
                                              "GlobalKnownHostsFile",
                                              "GSSAPIKexAlgorithms",
                                              "Host",
                                              "HostbasedAcceptedAlgorithms",
                                              "HostKeyAlgorithms",
                                              "HostKeyAlias",
                                              "HostName",
                                              "IdentitiesOnly",
                                              "IdentityAgent",
                                              "IdentityFile",
                                              "Include",
                                              "IPQoS",
                                              "KexAlgorithms",
                                              "KeepAlive",
                                              "KnownHostsCommand",
                                              "LocalCommand",
                                              "LocalForward",
                                              "LogLevel",
                                              "LogVerbose",
                                              "MACs",
                                              "Match",
                                              "NumberOfPasswordPrompts",
                                              "PermitRemoteOpen",
                                              "Port",
                                              "Protocol",
                                              "ProxyCommand",
                                              "ProxyJump",
                                              "PubkeyAcceptedKeyTypes",
                                              "PubkeyAuthentication",
                                              "RekeyLimit",
                                              "RemoteCommand",
                                              "RemoteForward",
                                              "RequestTTY",
                                              "RequiredRSASize",
                                              "RSAAuthentication",
                                              "SendEnv",
                                              "ServerAliveCountMax",
                                              "ServerAliveInterval",
                                              "SessionType",
                                              "SetEnv",
                                              "StreamLocalBindMask",
                                              "StrictHostKeyChecking",
                                              "SyslogFacility",
                                              "Tunnel",
                                              "TunnelDevice",
                                              "UpdateHostKeys",
                                              "User",
                                              "UserKnownHostsFile",
                                              "VerifyHostKeyDNS",
                                              "XAuthLocation"};
// An unknown word is refused unless a prelude's IgnoreUnknown covers it: "colour,x-*" covers
// Colour and x-custom but not Userr.
const std::vector<std::string> kOtherWords = {
    "Tag",     "ChannelTimeout", "UseKeychain",    "Colour",
    "Hostnam", "x-custom",       "WarnWeakCrypto", "Userr"};

// Values in the shapes configs hold, right and wrong.
const std::vector<std::string> kValues = {
    "yes",
    "no",
    "TRUE",
    "false",
    "ask",
    "auto",
    "always",
    "none",
    "NONE",
    "any",
    "0",
    "1",
    "-1",
    "+5",
    "007",
    "0x10",
    "22",
    "65535",
    "65536",
    "ssh",
    "10s",
    "1h30m",
    "5x",
    "1w",
    "2147483647",
    "web",
    "a.example.org",
    "-a",
    "a..b",
    "user@bastion",
    "user@bastion:2222",
    "ssh://edge:22",
    "bastion,edge",
    "bastion,",
    "h:0",
    "[::1]:22",
    "[::1",
    "8080 db:5432",
    "8080",
    "*:8080",
    "/tmp/a.sock",
    "8080 db:x",
    "0 db:80",
    "db:80 x",
    "aes128-ctr",
    "+aes128-cbc",
    "-aes*",
    "^chacha20-poly1305@openssh.com",
    "aes*",
    "rot13",
    "ssh-ed25519",
    "+ssh-rsa",
    "ssh-ed25519*",
    "x*",
    "hmac-sha2-256",
    "curve25519-sha256",
    "gss-gex-sha1-",
    "inet",
    "inet6",
    "accept-new",
    "force",
    "point-to-point",
    "subsystem",
    "md5",
    "sha256",
    "QUIET",
    "DEBUG3",
    "LOCAL7",
    "local8",
    "af11",
    "cs7",
    "cs8",
    "lowdelay",
    "af11 cs1",
    "1G",
    "1G 1h",
    "15",
    "default",
    "^A",
    "^?",
    "~",
    "ab",
    "0777",
    "01000",
    "any:any",
    "1:2",
    "1:2:3",
    "LANG",
    "LANG=C",
    "LC_*",
    "-LANG",
    "A=B C=D",
    "*.a:*.b",
    "a:",
    "host:22",
    "host:*",
    "host",
    "~/.ssh/id_ed25519",
    "\"/a b/key\"",
    "'quoted'",
    "\"\"",
    "''",
    "\"open",
    "bob'",
    "a\\ b",
    "a\\\"b",
    "\\",
    "#comment",
    "bob # note",
    "=bob",
    "= bob",
    "bob",
    "a b",
    "a b c",
    "%h.example.org",
    "%Z",
    "${HOME}/s",
    "${PELLMORA_NOT_SET_VAR}",
    "$HOME",
    "$",
    "confirm",
    "confirm 5m",
    "confirm x",
    "ask 5",
    "unbound",
    "host-bound",
    "host x",
    "host",
    "all",
    "all host x",
    "canonical host x",
    "!host somehost",
    "host \"x",
    "user nobody-here exec false",
    "foo x",
    "host x # c",
    "localuser nobody-here",
    "originalhost x final",
    "host x extra",
    "host=x",
    "\xC3\xA9",
    "\t",
    "\f",
    "\"a\tb\"",
    "a\\ b c",
    "\"\"\"",
    "'a\"b'",
    "\\\"",
    "=",
    "==x",
    "x=",
    "1,2",
    "0x7fffffff",
    "99999999999999999999",
    "%%",
    "${}",
    "${HOME",
    "$1",
    "1.5G",
    "1G default",
    "16 0",
    "db:5432 8080",
    "[::1]:8080 [db]:5432",
    "/tmp/a.sock /tmp/b.sock",
    "-0",
    "+0",
    " 22",
};

// Includes separators with two equal signs, which leave one over to be read as part of the values.
const std::vector<std::string> kSeparators = {" ", "  ", "\t", "=", " = ", "==", " =="};

// Makes random config lines, right and wrong, for the comparison with ssh. Its output follows from
// the seed and the number of calls made before, so a failure can be repeated by running the test
// again with the seed it printed. The lists it draws from must not be empty.
class LineGenerator {
 public:
  explicit LineGenerator(unsigned seed) : random_(seed) {}

  std::string line() {
    // About one line in twelve has no keyword: blanks, comments, or a lone quote or equal sign.
    switch (pick(12)) {
      case 0:
        return pick_of({"", "   ", "# a comment", "\t# indented comment", "\"", "=", "\f", "\r"});
      default:
        break;
    }
    // About one keyword in eight is drawn from the words ssh does not know.
    std::string keyword = pick(8) == 0 ? pick_of(kOtherWords) : pick_of(kKnownWords);
    // Host and Match lines that never apply to "somehost": the lines after them are read but
    // never take effect, so that ssh -G judges them as written, not as expanded for a host.
    if (keyword == "Host")
      return keyword + " " +
             pick_of({"web", "db*", "!x", "\"\"", "a \"\"", "#", "", "\"a b\"", "x y"});
    // Match lines return early, as Host lines do, so the changes to the keyword below do not touch
    // them. They range from well formed to wrong, but must not match somehost, or the lines after
    // them would take effect.
    if (keyword == "Match")
      return keyword + " " +
             pick_of({"host x", "host", "all host x", "host x all", "canonical host x",
                      "!host somehost", "host \"x", "user nobody-here", "foo x", "host x # c",
                      "localuser nobody-here", "host x extra", "host=x", "# c", "",
                      "host x exec false", "\"host\" x", "Host x", "originalhost x"});
    // Five of the eight outcomes alter the keyword; the other three leave it as listed.
    switch (pick(8)) {
      case 0:
        keyword = lower(keyword);
        break;
      case 1:
        keyword = "\"" + keyword + "\"";
        break;
      case 2:
        keyword = "  " + keyword;
        break;
      // "User" becomes Us"er. The insert needs a keyword of at least two characters, which the
      // words in both lists have.
      case 3:
        // A quote inside the keyword: closed by a later quote of the line, or never.
        keyword.insert(2, "\"");
        break;
      case 4:
        keyword = "\t=" + keyword;
        break;
      default:
        break;
    }
    std::string line = keyword;
    // Between none and three values. The first follows one of the separators, the rest a single
    // blank, as in "Port = 22 yes". One listed value may itself hold several words, so a line can
    // carry more than three.
    const int values = static_cast<int>(pick(4));
    for (int i = 0; i < values; ++i) {
      line += i == 0 ? pick_of(kSeparators) : " ";
      line += pick_of(kValues);
    }
    // About one line in ten gets a tail. The last of these opens a quote that may have nothing to
    // close it.
    if (pick(10) == 0) line += pick_of({" # note", "   ", "\t", "\r", " \""});
    return line;
  }

 private:
  // Gives an index from 0 to count - 1. With a count of 0 the subtraction would wrap round to the
  // largest value, so callers must pass a list that holds something.
  std::size_t pick(std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
  }
  template <class List>
  std::string pick_of(const List& list) {
    auto it = std::begin(list);
    std::advance(it, pick(std::size(list)));
    return *it;
  }
  // A braced list cannot be deduced as the template's List, so the calls with words written in
  // place need this overload.
  std::string pick_of(std::initializer_list<const char*> list) {
    return *(list.begin() + pick(list.size()));
  }
  static std::string lower(std::string text) {
    // tolower is undefined for negative values, which a plain char above 127 may be; the cast
    // avoids that.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  // Advances with each pick, so one more or one fewer draw anywhere changes the lines that follow.
  std::mt19937 random_;
};

unsigned generator_seed() {
  // A set variable must start with a number, since stoul throws otherwise. Left unset, the fixed
  // seed makes runs alike.
  if (const char* given = std::getenv("PELLMORA_REFUSED_LINES_SEED")) return std::stoul(given);
  return 20240599;
}

// Batches of generated lines, each file read by ssh -G and by the check: the lines ssh refuses
// (all of them, wherever they stand) and the lines the check names as refused for every host
// must be the same.
TEST(ConfigRefusedLines, GeneratedLinesAgreeWithSsh) {
  const unsigned seed = generator_seed();
  LineGenerator generator(seed);
  test::TempDir home;
  constexpr int kBatches = 60;
  constexpr int kLinesPerBatch = 60;
  // Taken in turn by batch number, so the 60 batches use each of the three 20 times: nothing
  // ignored, some unknown words ignored, and all of them ignored.
  const std::vector<std::string> preludes = {"", "IgnoreUnknown colour,x-*\n", "IgnoreUnknown *\n"};
  int disagreements = 0;
  // Ends early after ten disagreements, which keeps the output readable when something basic is
  // off.
  for (int batch = 0; batch < kBatches && disagreements < 10; ++batch) {
    std::vector<std::string> lines;
    for (int i = 0; i < kLinesPerBatch; ++i) lines.push_back(generator.line());
    std::string prelude = preludes[static_cast<std::size_t>(batch) % preludes.size()];
    // ssh is asked about somehost, which this pattern does not match, so the generated lines are
    // read without taking effect.
    prelude += "Host nothing-here\n";
    // The number of prelude lines, 1 or 2. The generated line lines[from] stands at line offset +
    // 1 of the file, and the sums below turn file lines into indexes and back with it.
    const std::size_t offset =
        static_cast<std::size_t>(std::count(prelude.begin(), prelude.end(), '\n'));
    // A refusal that ends ssh's reading leaves the lines after it unread by ssh: those are read
    // again in a file of their own.
    std::size_t from = 0;
    while (from < lines.size()) {
      std::string text = prelude;
      for (std::size_t i = from; i < lines.size(); ++i) text += lines[i] + "\n";
      const auto ssh = ask_ssh(home.path(), text);
      auto ours = file_refusals(text);
      const std::size_t last_read =
          ssh.stopped_at ? *ssh.stopped_at : offset + (lines.size() - from);
      // The check reads the whole text, so its findings past ssh's stop have nothing to be
      // compared with yet. They come up again when the rest is read in a new file.
      std::erase_if(ours, [&](std::size_t n) { return n > last_read; });
      if (ours != ssh.refused) {
        ++disagreements;
        std::string shown;
        LineNumbers differing;
        // Needs both ranges sorted, which sets are. What comes out are the lines that one side
        // refuses and the other takes.
        std::set_symmetric_difference(ours.begin(), ours.end(), ssh.refused.begin(),
                                      ssh.refused.end(),
                                      std::inserter(differing, differing.begin()));
        for (auto n : differing) {
          // Prelude lines have no entry in lines, and the index below would wrap below zero for
          // them.
          if (n <= offset) continue;
          // Undoes the shift: line offset + 1 gives lines[from].
          shown += "\n  line " + std::to_string(n) + " [" + lines[from + n - offset - 1] +
                   "]: ssh " + (ssh.refused.count(n) ? "refuses" : "takes") + " it";
        }
        ADD_FAILURE() << "seed " << seed << ", batch " << batch << ":" << shown << "\nssh said:\n"
                      << ssh.errors;
      }
      if (!ssh.stopped_at) break;
      from += *ssh.stopped_at - offset;
    }
  }
}

// ---- Lines in effect ----------------------------------------------------------------------------

// Keywords whose values ssh expands, looks up or weighs against each other once they take
// effect for a host, and values in the shapes that decides on: % tokens, ${} variables, "~user",
// "!" in algorithm lists, a command to fork for.
const std::vector<std::string> kInEffectWords = {"ControlPath",
                                                 "UserKnownHostsFile",
                                                 "IdentityAgent",
                                                 "ForwardAgent",
                                                 "IdentityFile",
                                                 "CertificateFile",
                                                 "HostName",
                                                 "RemoteCommand",
                                                 "LocalCommand",
                                                 "ProxyCommand",
                                                 "KnownHostsCommand",
                                                 "LocalForward",
                                                 "RemoteForward",
                                                 "DynamicForward",
                                                 "GlobalKnownHostsFile",
                                                 "RevokedHostKeys",
                                                 "XAuthLocation",
                                                 "PKCS11Provider",
                                                 "SecurityKeyProvider",
                                                 "HostKeyAlias",
                                                 "Ciphers",
                                                 "MACs",
                                                 "KexAlgorithms",
                                                 "HostKeyAlgorithms",
                                                 "CASignatureAlgorithms",
                                                 "PubkeyAcceptedAlgorithms",
                                                 "HostbasedAcceptedAlgorithms",
                                                 "ForkAfterAuthentication",
                                                 "SessionType",
                                                 "ConnectionAttempts",
                                                 "User",
                                                 "ProxyJump",
                                                 "ControlMaster",
                                                 "StdinNull",
                                                 "RequestTTY",
                                                 "SetEnv",
                                                 "SendEnv",
                                                 "BindAddress",
                                                 "PermitRemoteOpen",
                                                 "AddKeysToAgent",
                                                 "ControlPersist",
                                                 "Tunnel",
                                                 "TunnelDevice"};

// Some values pair a good path with a bad one in both orders, as "/tmp/x /tmp/%Z" and its reverse,
// so a check that looked at the first path alone would be caught on keywords that take several.
const std::vector<std::string> kInEffectValues = {
    "/tmp/x",
    "/tmp/%C",
    "/tmp/%h-%p-%r",
    "/tmp/%Z",
    "%Z",
    "/tmp/%",
    "/tmp/%%",
    "/tmp/%T",
    "/tmp/%f",
    "/tmp/%j",
    "/tmp/%k",
    "/tmp/%L%l%n%i%u%d",
    "/tmp/${HOME}",
    "/tmp/${PELLMORA_NOT_SET_VAR}",
    "${PELLMORA_NOT_SET_VAR}",
    "/tmp/${",
    "${",
    "/tmp/${}",
    "/tmp/$HOME",
    "~",
    "~/x",
    "~root/x",
    "~root",
    "~pellmora-no-such-user/x",
    "~pellmora-no-such-user",
    "/x/~pellmora-no-such-user",
    "none",
    "NONE",
    "yes",
    "no",
    "true",
    "auto",
    "ask",
    "subsystem",
    "default",
    "0",
    "1",
    "3",
    "aes128-ctr",
    "!*",
    "!aes128-ctr",
    "aes128-ctr,!*",
    "-*",
    "+*",
    "^*",
    "*",
    "ssh-ed25519",
    "!ssh-ed25519",
    "ssh-ed25519,!*",
    "+ssh-rsa",
    "-ssh-*",
    "^ssh-ed25519",
    "hmac-sha2-256",
    "!hmac-*",
    "curve25519-sha256",
    "!curve*",
    "8080 db:22",
    "/tmp/%Z.sock db:22",
    "8080 /tmp/%Z.sock",
    "/tmp/a.sock /tmp/b.sock",
    "8080",
    "/tmp/%h.sock",
    "bastion",
    "a@b:22",
    "LANG=C",
    "LANG",
    "127.0.0.1",
    "any",
    "any:any",
    "confirm 5m",
    "10m",
    "true %h",
    "echo %Z",
    "\"/tmp/%Z\"",
    "'${'",
    "/tmp/x /tmp/%Z",
    "/tmp/%Z /tmp/x",
    "/tmp/x ~pellmora-no-such-user/y",
    "web",
    "%h.example.org",
    "%%h",
};

// Every generated line alone in a file and in effect for the host ssh -G is asked about: ssh
// refuses the file, or stops on the line's value, exactly when the check names a refusal. ssh
// is asked about many lines at once where the check names none (one line a keyword, so that no
// line shadows another), and about each line the check refuses on its own.
TEST(ConfigRefusedLines, GeneratedLinesInEffectAgreeWithSsh) {
  const unsigned seed = generator_seed();
  std::mt19937 random(seed);
  // Holds the engine by reference, so that each call moves it on. A copy inside the lambda would
  // leave the outer engine unmoved.
  const auto pick = [&random](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  test::TempDir home;
  // Looks at the exit code alone, which covers a refusal while reading and one that comes later,
  // when a value is put to use.
  const auto refuses = [&home](const std::string& text) {
    const auto file = home.path() / "config";
    test::write_text(file, text);
    return test::run_process({"/usr/bin/ssh", "-G", "-F", file.string(), "somehost"},
                             {{"HOME", home.path().string()}, {"SSH_AUTH_SOCK", ""}})
               .exit_code != 0;
  };
  constexpr int kLines = 500;
  // A set, so a pair drawn twice counts once and the loop goes on until there are 500 different
  // lines. The two lists give far more pairs than that, so it ends.
  std::set<std::string> lines;
  while (lines.size() < kLines) lines.insert(pick(kInEffectWords) + " " + pick(kInEffectValues));
  // Lines the check finds nothing wrong with, kept by keyword so that the files built below can
  // take one from each.
  std::map<std::string, std::vector<std::string>> passed_by_keyword;
  int disagreements = 0;
  // Beyond twenty the disagreements are still counted but no longer printed.
  const auto disagree = [&](const std::string& line, bool ssh_refuses) {
    if (++disagreements > 20) return;
    ADD_FAILURE() << "seed " << seed << ": [" << line << "]: ssh "
                  << (ssh_refuses ? "refuses" : "takes") << " it";
  };
  for (const auto& line : lines) {
    // No Host line stands above, so the line is in effect for somehost. A line the check refuses
    // gets a run of ssh of its own, because in a shared file one refusal would hide whether the
    // others are refused too.
    if (lines_ssh_refuses(line + "\n").empty()) {
      // The keyword is the text up to the first blank. The lines were joined with one, so it is
      // found each time.
      passed_by_keyword[line.substr(0, line.find(' '))].push_back(line);
    } else if (!refuses(line + "\n")) {
      disagree(line, false);
    }
  }
  // Files of one line a keyword; a file ssh refuses is halved until the line is found.
  std::function<void(const std::vector<std::string>&)> check_passed =
      [&](const std::vector<std::string>& batch) {
        std::string text;
        for (const auto& line : batch) text += line + "\n";
        // Every line here passed the check, so a file that ssh takes settles the whole batch in
        // one run.
        if (!refuses(text)) return;
        // A single line that ssh still refuses is the disagreement looked for, and it ends the
        // halving.
        if (batch.size() == 1) return disagree(batch.front(), true);
        // With two lines or more both halves hold something and are smaller than the batch, so the
        // recursion ends. One bad line among eight is found in seven runs: one for the eight, then
        // two at each of the sizes four, two and one.
        const auto half = batch.begin() + static_cast<std::ptrdiff_t>(batch.size() / 2);
        check_passed({batch.begin(), half});
        check_passed({half, batch.end()});
      };
  // Each round takes one line from every keyword that still has some. The keyword with the most
  // lines sets the number of rounds, and a last round that finds nothing ends the loop.
  for (bool more = true; more;) {
    more = false;
    std::vector<std::string> batch;
    for (auto& [keyword, passed] : passed_by_keyword) {
      if (passed.empty()) continue;
      // The line is moved out first and its emptied place dropped after, so no line is tried in
      // two batches.
      batch.push_back(std::move(passed.back()));
      passed.pop_back();
      more = true;
    }
    // Empty in the closing round, when the lists have run out, and then there is nothing to ask
    // ssh about.
    if (!batch.empty()) check_passed(batch);
  }
}

}  // namespace
}  // namespace pel
