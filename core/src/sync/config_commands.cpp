#include "sync/config_commands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "ssh/config/include_glob.h"
#include "ssh/config/ssh_config.h"
#include "sync/config_reach.h"
#include "sync/digest.h"
#include "sync/item_kind.h"
#include "util/text_checks.h"

namespace pel {

namespace {

std::atomic<std::uint64_t> command_readings{0};

// Directives that cannot run or load a program, expand into a command line, weaken host-key
// checking, hand credentials to a server or open this computer's ports to one, whatever their
// value (ssh_config(5) of OpenSSH 9). Every other directive, an unknown or future one included,
// is held when a version changes it, and so is IgnoreUnknown with a pattern: it turns a line that
// ssh cannot read, and that another reader may read as something else, into one ssh skips
// without a word. Host, Match, Include and IgnoreUnknown have rules of their own.
constexpr std::array kSafeDirectives = std::to_array<std::string_view>({
    // Where to connect and as whom. These values reach a command line only through % tokens,
    // which the rule on unchanged command lines covers.
    "hostname",
    "user",
    "port",
    "addressfamily",
    "bindaddress",
    "bindinterface",
    "canonicaldomains",
    "canonicalizefallbacklocal",
    "canonicalizehostname",
    "canonicalizemaxdots",
    "canonicalizepermittedcnames",
    // Timing and the transport: attempts, time-outs, keep-alives, rekeying, compression, QoS.
    "connectionattempts",
    "connecttimeout",
    "serveraliveinterval",
    "serveralivecountmax",
    "tcpkeepalive",
    "rekeylimit",
    "compression",
    "ipqos",
    // Which ciphers, MACs, key exchanges and user-key algorithms to offer (host-key
    // algorithms and CAs are not here: they decide how the server's key is checked).
    "ciphers",
    "macs",
    "kexalgorithms",
    "pubkeyacceptedalgorithms",
    "pubkeyacceptedkeytypes",
    "requiredrsasize",
    // How this computer proves who the user is with its own keys and typed passwords; the
    // keys stay here (no agent forwarding, no delegated tickets, no host-based helper). The
    // key and certificate files themselves have a rule of their own.
    "identitiesonly",
    "addkeystoagent",
    "pubkeyauthentication",
    "passwordauthentication",
    "kbdinteractiveauthentication",
    "challengeresponseauthentication",
    "kbdinteractivedevices",
    "preferredauthentications",
    "numberofpasswordprompts",
    "batchmode",
    // The terminal, the escape character, messages and logging. Whether a session, standard
    // input or the foreground is kept is not here: without them, forwards already in the file
    // stay open behind a background ssh.
    "requesttty",
    "escapechar",
    "loglevel",
    "logverbose",
    "syslogfacility",
    "visualhostkey",
    "fingerprinthash",
    "hashknownhosts",
    // Settings that only narrow what ssh does, or that current versions ignore.
    "clearallforwardings",
    "exitonforwardfailure",
    "proxyusefdpass",
    "protocol",
});

bool is_safe_directive(std::string_view keyword) {
  return std::find(kSafeDirectives.begin(), kSafeDirectives.end(), keyword) !=
         kSafeDirectives.end();
}

// The directives whose value ssh hands to /bin/sh (ProxyJump becomes an ssh command line with
// the target's %h and %p in it).
bool is_command_directive(std::string_view keyword) {
  return keyword == "proxycommand" || keyword == "localcommand" || keyword == "knownhostscommand" ||
         keyword == "remotecommand" || keyword == "proxyjump";
}

// Names as ssh_config(5) spells them, for the log and the conflict view.
const std::map<std::string_view, std::string_view>& written_names() {
  static const std::map<std::string_view, std::string_view> names = {
      {"addkeystoagent", "AddKeysToAgent"},
      {"addressfamily", "AddressFamily"},
      {"batchmode", "BatchMode"},
      {"bindaddress", "BindAddress"},
      {"bindinterface", "BindInterface"},
      {"canonicaldomains", "CanonicalDomains"},
      {"canonicalizefallbacklocal", "CanonicalizeFallbackLocal"},
      {"canonicalizehostname", "CanonicalizeHostname"},
      {"canonicalizemaxdots", "CanonicalizeMaxDots"},
      {"canonicalizepermittedcnames", "CanonicalizePermittedCNAMEs"},
      {"casignaturealgorithms", "CASignatureAlgorithms"},
      {"certificatefile", "CertificateFile"},
      {"challengeresponseauthentication", "ChallengeResponseAuthentication"},
      {"checkhostip", "CheckHostIP"},
      {"ciphers", "Ciphers"},
      {"clearallforwardings", "ClearAllForwardings"},
      {"compression", "Compression"},
      {"connectionattempts", "ConnectionAttempts"},
      {"connecttimeout", "ConnectTimeout"},
      {"controlmaster", "ControlMaster"},
      {"controlpath", "ControlPath"},
      {"controlpersist", "ControlPersist"},
      {"dynamicforward", "DynamicForward"},
      {"enableescapecommandline", "EnableEscapeCommandline"},
      {"enablesshkeysign", "EnableSSHKeysign"},
      {"escapechar", "EscapeChar"},
      {"exitonforwardfailure", "ExitOnForwardFailure"},
      {"fingerprinthash", "FingerprintHash"},
      {"forkafterauthentication", "ForkAfterAuthentication"},
      {"forwardagent", "ForwardAgent"},
      {"forwardx11", "ForwardX11"},
      {"forwardx11timeout", "ForwardX11Timeout"},
      {"forwardx11trusted", "ForwardX11Trusted"},
      {"gatewayports", "GatewayPorts"},
      {"globalknownhostsfile", "GlobalKnownHostsFile"},
      {"gssapiauthentication", "GSSAPIAuthentication"},
      {"gssapidelegatecredentials", "GSSAPIDelegateCredentials"},
      {"hashknownhosts", "HashKnownHosts"},
      {"hostbasedacceptedalgorithms", "HostbasedAcceptedAlgorithms"},
      {"hostbasedauthentication", "HostbasedAuthentication"},
      {"hostkeyalgorithms", "HostKeyAlgorithms"},
      {"hostkeyalias", "HostKeyAlias"},
      {"host", "Host"},
      {"hostname", "HostName"},
      {"identitiesonly", "IdentitiesOnly"},
      {"identityagent", "IdentityAgent"},
      {"identityfile", "IdentityFile"},
      {"ignoreunknown", "IgnoreUnknown"},
      {"include", "Include"},
      {"ipqos", "IPQoS"},
      {"kbdinteractiveauthentication", "KbdInteractiveAuthentication"},
      {"kbdinteractivedevices", "KbdInteractiveDevices"},
      {"kexalgorithms", "KexAlgorithms"},
      {"knownhostscommand", "KnownHostsCommand"},
      {"localcommand", "LocalCommand"},
      {"localforward", "LocalForward"},
      {"loglevel", "LogLevel"},
      {"logverbose", "LogVerbose"},
      {"macs", "MACs"},
      {"match", "Match"},
      {"nohostauthenticationforlocalhost", "NoHostAuthenticationForLocalhost"},
      {"numberofpasswordprompts", "NumberOfPasswordPrompts"},
      {"passwordauthentication", "PasswordAuthentication"},
      {"permitlocalcommand", "PermitLocalCommand"},
      {"permitremoteopen", "PermitRemoteOpen"},
      {"pkcs11provider", "PKCS11Provider"},
      {"port", "Port"},
      {"preferredauthentications", "PreferredAuthentications"},
      {"protocol", "Protocol"},
      {"proxycommand", "ProxyCommand"},
      {"proxyjump", "ProxyJump"},
      {"proxyusefdpass", "ProxyUseFdpass"},
      {"pubkeyacceptedalgorithms", "PubkeyAcceptedAlgorithms"},
      {"pubkeyacceptedkeytypes", "PubkeyAcceptedKeyTypes"},
      {"pubkeyauthentication", "PubkeyAuthentication"},
      {"rekeylimit", "RekeyLimit"},
      {"remotecommand", "RemoteCommand"},
      {"remoteforward", "RemoteForward"},
      {"requesttty", "RequestTTY"},
      {"requiredrsasize", "RequiredRSASize"},
      {"revokedhostkeys", "RevokedHostKeys"},
      {"securitykeyprovider", "SecurityKeyProvider"},
      {"sendenv", "SendEnv"},
      {"serveralivecountmax", "ServerAliveCountMax"},
      {"serveraliveinterval", "ServerAliveInterval"},
      {"sessiontype", "SessionType"},
      {"setenv", "SetEnv"},
      {"stdinnull", "StdinNull"},
      {"streamlocalbindmask", "StreamLocalBindMask"},
      {"streamlocalbindunlink", "StreamLocalBindUnlink"},
      {"stricthostkeychecking", "StrictHostKeyChecking"},
      {"syslogfacility", "SyslogFacility"},
      {"tcpkeepalive", "TCPKeepAlive"},
      {"tunnel", "Tunnel"},
      {"tunneldevice", "TunnelDevice"},
      {"updatehostkeys", "UpdateHostKeys"},
      {"user", "User"},
      {"userknownhostsfile", "UserKnownHostsFile"},
      {"verifyhostkeydns", "VerifyHostKeyDNS"},
      {"visualhostkey", "VisualHostKey"},
      {"xauthlocation", "XAuthLocation"},
  };
  return names;
}

constexpr std::string_view kUnreadable = "unreadable line";

// The name to show for a keyword as the reader gave it (quotes, which ssh drops, left out).
std::string shown_name(std::string_view keyword) {
  std::string bare;
  for (char c : keyword)
    if (c != '"') bare.push_back(c);
  const auto& names = written_names();
  if (auto found = names.find(bare); found != names.end()) return std::string(found->second);
  const bool plain =
      !bare.empty() && bare.size() <= 64 && std::all_of(bare.begin(), bare.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      });
  return plain ? bare : std::string(kUnreadable);
}

// The directives behind the % tokens of a command line. %C is left out: it is a hash, so no
// value can reach the command through it; the tokens whose values come from directives that
// are held anyway (%j, %k, %T) and those not taken from the file (%d, %u, %n ...) need nothing.
std::set<std::string_view> expanded_directives(std::string_view keyword, std::string_view text) {
  std::set<std::string_view> found;
  const auto add_host = [&found] {
    found.insert({"hostname", "canonicaldomains", "canonicalizefallbacklocal",
                  "canonicalizehostname", "canonicalizemaxdots", "canonicalizepermittedcnames"});
  };
  if (keyword == "proxyjump") {
    add_host();
    found.insert("port");
  }
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    if (text[at] != '%') continue;
    switch (text[++at]) {
      case 'h':
        add_host();
        break;
      case 'H':
        add_host();
        found.insert("port");
        break;
      case 'p':
        found.insert("port");
        break;
      case 'r':
        found.insert("user");
        break;
      default:
        break;  // "%%" and the rest
    }
  }
  return found;
}

}  // namespace

namespace config_hold {

struct Block {
  // A Host block whose positive patterns are all plain names (lower-cased here); any other
  // block (the global one, a Match block, one with wildcards) may apply to any host.
  bool plain_host = false;
  std::set<std::string> names;
  std::string header;
};

// A command line kept as it is, with the directives behind its % tokens.
struct KeptCommand {
  const Block* block;
  std::string name;
  std::set<std::string_view> expands;
};

}  // namespace config_hold

// The command lines of one file, with the blocks they stand in.
struct ConfigCommandLines {
  std::vector<config_hold::Block> blocks;
  std::vector<config_hold::KeptCommand> commands;
  // With canonicalisation the host patterns are matched again against another name.
  bool canonicalises = false;
};

namespace {

using config_hold::Block;
using config_hold::KeptCommand;

enum class LineKind { host, match, directive, unreadable };

struct ConfigLine {
  std::size_t block = 0;
  LineKind kind = LineKind::directive;
  std::string keyword;
  // Of a line in a form only ssh reads: the keyword as ssh splits it, where that differs.
  std::string ssh_keyword;
  std::vector<std::string> arguments;
  std::string text;
  // What the line is compared by: the block it sits in and what ssh takes from it.
  std::string key;
};

struct ReadConfig {
  std::vector<Block> blocks;
  std::vector<ConfigLine> lines;
  // With canonicalisation the host patterns are matched again against another name.
  bool canonicalises = false;
};

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += word + '\0';
  return text;
}

// Quotes dropped, lower-cased: the directive a reader that takes quotes away would see.
std::string bare_keyword(std::string_view keyword) {
  std::string bare;
  for (char c : keyword)
    if (c != '"' && c != '\'') bare.push_back(c);
  return ascii_lower(bare);
}

bool blank_char(char c) {
  return c == ' ' || c == '\t';
}

// A comment line: "#" first after spaces and tabs, then any printable text (which no reader
// runs on past its line end).
bool plain_comment(std::string_view raw) {
  const auto start = raw.find_first_not_of(" \t");
  if (start == std::string_view::npos || raw[start] != '#') return false;
  return is_valid_utf8(raw) && all_code_points(raw, [](char32_t c) {
           return c == '\t' || (!is_control_char(c) && c != 0x2028 && c != 0x2029);
         });
}

// The keyword and words of a line in the one form every reader splits alike: printable ASCII,
// words apart by spaces and tabs, the keyword made of letters and digits and followed by white
// space or one "=", no quote, backslash or "#" (which readers take as quoting, escaping or a
// comment in different places), at least one value. Nothing for any other line.
std::optional<std::pair<std::string, std::vector<std::string>>> plain_words(std::string_view raw) {
  for (char c : raw) {
    if (!blank_char(c) && (c < ' ' || c > '~')) return std::nullopt;
    if (c == '"' || c == '\'' || c == '\\' || c == '#') return std::nullopt;
  }
  std::size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < raw.size() && blank_char(raw[at])) ++at;
  };
  skip_blanks();
  const std::size_t keyword_start = at;
  while (at < raw.size() &&
         ((raw[at] >= 'a' && raw[at] <= 'z') || (raw[at] >= 'A' && raw[at] <= 'Z') ||
          (raw[at] >= '0' && raw[at] <= '9')))
    ++at;
  if (at == keyword_start) return std::nullopt;
  std::pair<std::string, std::vector<std::string>> words{
      ascii_lower(raw.substr(keyword_start, at - keyword_start)), {}};
  const std::size_t keyword_end = at;
  skip_blanks();
  if (at < raw.size() && raw[at] == '=') {
    ++at;
    skip_blanks();
  }
  if (at == keyword_end) return std::nullopt;  // the keyword runs into its value
  while (at < raw.size()) {
    const std::size_t word_start = at;
    while (at < raw.size() && !blank_char(raw[at])) ++at;
    const auto word = raw.substr(word_start, at - word_start);
    if (word.find('=') != std::string_view::npos) return std::nullopt;
    words.second.emplace_back(word);
    skip_blanks();
  }
  if (words.second.empty()) return std::nullopt;
  return words;
}

ReadConfig read_config(std::string_view text) {
  // In lines split at line feeds, as every reader splits them; a byte-order mark is a byte that
  // ssh does not skip, so it makes the first line one of another form.
  ReadConfig read;
  read.blocks.push_back(Block{});
  std::string section;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view raw = text.substr(start, end - start);
    if (end < text.size() && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    start = end + 1;
    if (raw.find_first_not_of(" \t") == std::string_view::npos || plain_comment(raw)) continue;

    ConfigLine line;
    line.text = trim_white_space(raw);
    auto words = plain_words(raw);
    if (!words) {
      // Kept only when this PC has the very same bytes; what it may mean is never worked out.
      // Our own split of it names it; that and ssh's split ("Host"x web is a Host line for x
      // and web to ssh) tell whether it may open a block, which is then taken to apply to any
      // host, or be a command line.
      line.kind = LineKind::unreadable;
      if (auto tokens = tokenize_config_line(raw)) line.keyword = tokens->first;
      if (auto tokens = ssh_tokenize_config_line(raw); tokens && tokens->first != line.keyword)
        line.ssh_keyword = tokens->first;
      const auto opens_block = [](std::string_view keyword) {
        const std::string bare = bare_keyword(keyword);
        return bare == "host" || bare == "match";
      };
      line.key = section + "\x01U" + std::string(raw);
      if (opens_block(line.keyword) || opens_block(line.ssh_keyword)) {
        Block block;
        block.header = line.text;
        read.blocks.push_back(std::move(block));
        section = line.key;
      }
    } else {
      line.keyword = std::move(words->first);
      line.arguments = std::move(words->second);
      if (line.keyword == "host" || line.keyword == "match") {
        Block block;
        block.header = line.text;
        if (line.keyword == "host") {
          line.kind = LineKind::host;
          block.plain_host = true;
          for (const auto& pattern : line.arguments) {
            if (!pattern.empty() && pattern.front() == '!') continue;
            if (pattern.find_first_of("*?") != std::string::npos) block.plain_host = false;
            block.names.insert(ascii_lower(pattern));
          }
          section = "host\x01" + joined(line.arguments);
        } else {
          line.kind = LineKind::match;
          section = "match\x01" + joined(line.arguments);
        }
        read.blocks.push_back(std::move(block));
        line.key = section;
      } else {
        line.kind = LineKind::directive;
        if (line.keyword == "canonicalizehostname") read.canonicalises = true;
        line.key = section + "\x01" + "D" + line.keyword + '\0' + joined(line.arguments);
      }
    }
    line.block = read.blocks.size() - 1;
    read.lines.push_back(std::move(line));
  }
  return read;
}

// Which lines of `incoming` are also in `reference` in the same order: each is matched to the
// first reference line with its key after the one matched before it. What is matched is a
// common subsequence, so a moved line is never taken as unchanged; a line the greedy choice
// fails to match is only examined, never lost.
std::vector<bool> unchanged_lines(const ReadConfig& reference, const ReadConfig& incoming) {
  std::map<std::string_view, std::vector<std::size_t>> positions;
  for (std::size_t i = 0; i < reference.lines.size(); ++i)
    positions[reference.lines[i].key].push_back(i);
  std::vector<bool> unchanged(incoming.lines.size(), false);
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < incoming.lines.size(); ++i) {
    auto found = positions.find(incoming.lines[i].key);
    if (found == positions.end()) continue;
    const auto& at = found->second;
    auto next = last ? std::upper_bound(at.begin(), at.end(), *last) : at.begin();
    if (next == at.end()) continue;
    last = *next;
    unchanged[i] = true;
  }
  return unchanged;
}

// Whether a Match line (or one our reader takes for one) may run a command itself.
bool match_may_run(const ConfigLine& line) {
  return ascii_lower(line.text).find("exec") != std::string::npos;
}

std::string match_name(const ConfigLine& line) {
  return match_may_run(line) ? "Match exec" : "Match";
}

// Characters no shell gives a meaning, in the values that % tokens carry into command lines;
// a leading "-" is left out too, as it would turn the value into an option of the command.
bool inert_value(std::string_view value, bool host_patterns) {
  if (value.empty() || value.front() == '-') return false;
  for (char c : value) {
    const bool inert = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_' || c == ':';
    const bool pattern = host_patterns && (c == '*' || c == '?' || c == '!' || c == ',');
    if (!inert && !pattern) return false;
  }
  return true;
}

// The directives whose values reach command lines through % tokens (%h, %r, %p; the search
// domains become part of the host name).
bool carried_into_commands(std::string_view keyword) {
  return keyword == "hostname" || keyword == "user" || keyword == "port" ||
         keyword == "canonicaldomains";
}

bool carried_value_is_inert(const ConfigLine& line) {
  return std::all_of(line.arguments.begin(), line.arguments.end(), [&line](const std::string& arg) {
    if (line.keyword != "hostname") return inert_value(arg, false);
    // "%h" is the name the user typed, which the user already hands to ssh.
    std::string without_token;
    for (std::size_t at = 0; at < arg.size(); ++at) {
      if (arg.compare(at, 2, "%h") == 0) {
        ++at;
        without_token += 'h';
      } else {
        without_token += arg[at];
      }
    }
    return inert_value(without_token, false);
  });
}

// An Include path that can reach only a synced config file, which this same hold has let onto
// this PC: a plain relative name (or one under ~/.ssh/) without a wildcard, naming a config item
// that is no key pair, public key, known_hosts or authorized_keys file, nor the main file.
bool include_reaches_synced_config(std::string_view path, const ConfigSurroundings& around) {
  if (path.starts_with("~/.ssh/")) path.remove_prefix(7);
  if (path.empty() || path == "config" || !check_config_file_name(path)) return false;
  const bool plain = std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '+' || c == '/';
  });
  if (!plain) return false;
  const std::string name(path);
  const std::string last = ascii_lower(name.substr(name.rfind('/') + 1));
  if (last.starts_with("known_hosts") || last.starts_with("authorized_keys")) return false;
  if (around.key_names.contains(name) || !around.config_names.contains(name)) return false;
  return !around.holds_other_file || !around.holds_other_file(name);
}

// The synced config files an Include argument names: a name relative to ~/.ssh (or under
// "~/.ssh/"), matched as ssh's glob matches it.
std::vector<std::string> include_targets(
    std::string_view argument, const std::map<std::string, std::vector<std::string_view>>& texts) {
  if (argument.starts_with("~/.ssh/")) argument.remove_prefix(7);
  std::vector<std::string> targets;
  if (argument.empty() || argument.front() == '/' || argument.front() == '~') return targets;
  const auto pattern = IncludeGlob::compile("", argument);
  for (const auto& [name, text] : texts)
    if (pattern.matches(name)) targets.push_back(name);
  return targets;
}

// ssh follows Include lines this deep (~/.ssh/config is at 0) and gives up on the whole
// configuration at a file below that: every ssh call then fails, as it does on a loop.
constexpr int kIncludeDepth = 16;
constexpr int kEndless = kIncludeDepth + 1;

// The Include lines among the synced config files, in every text each file may have here, and
// what one more Include in the file weighed (`self`, around.name) would bring into ssh's
// reading.
class IncludeChains {
 public:
  explicit IncludeChains(const ConfigSurroundings& around) : around_(around) {}

  // Whether an Include of `target` in `self` leads ssh back to a file it came through, deeper
  // than it follows Include lines, or on to a file that an Include here could not name: the
  // file's own Include lines passed while what they name was a synced config file, which it may
  // no longer be.
  bool brings_in_more(const std::string& target) {
    const int above = std::max(0, depth_of_self("config"));
    return above + 1 + below(target) > kIncludeDepth || reaches_other(target);
  }

 private:
  struct Included {
    std::set<std::string> names;
    // An Include among them that names anything but a synced config file.
    bool other = false;
  };

  const std::set<std::string>& included_by(const std::string& name) { return read(name).names; }

  const Included& read(const std::string& name) {
    if (auto found = included_.find(name); found != included_.end()) return found->second;
    Included included;
    auto& names = included.names;
    if (auto texts = around_.texts.find(name); texts != around_.texts.end()) {
      for (const auto& text : texts->second) {
        for (const auto& include : include_lines(text)) {
          for (const auto& argument : include.arguments) {
            if (!include_reaches_synced_config(argument, around_)) included.other = true;
            for (auto& target : include_targets(argument, around_.texts))
              names.insert(std::move(target));
          }
        }
      }
    }
    return included_.emplace(name, std::move(included)).first->second;
  }

  bool reaches_other(const std::string& from) {
    std::set<std::string> seen;
    std::vector<std::string> next{from};
    while (!next.empty()) {
      const std::string name = std::move(next.back());
      next.pop_back();
      if (name == around_.name || !seen.insert(name).second) continue;
      const auto& included = read(name);
      if (included.other) return true;
      next.insert(next.end(), included.names.begin(), included.names.end());
    }
    return false;
  }

  // The longest run of Include lines below `name` (kEndless for one that reaches `self` or
  // goes round a loop).
  int below(const std::string& name) {
    if (name == around_.name) return kEndless;
    if (auto found = below_.find(name); found != below_.end()) return found->second;
    below_[name] = kEndless;  // met again on its own path: a loop
    int deepest = 0;
    for (const auto& next : included_by(name)) {
      deepest = std::max(deepest, std::min(kEndless, 1 + below(next)));
      if (deepest == kEndless) break;
    }
    below_[name] = deepest;
    return deepest;
  }

  // The longest run of Include lines from `name` down to `self`, without passing through it;
  // -1 when `name` does not reach it. A loop on the way is not gone round again: ssh fails on
  // it already.
  int depth_of_self(const std::string& name) {
    if (name == around_.name) return 0;
    if (auto found = above_.find(name); found != above_.end()) return found->second;
    above_[name] = -1;
    int deepest = -1;
    for (const auto& next : included_by(name)) {
      const int depth = depth_of_self(next);
      if (depth >= 0) deepest = std::max(deepest, std::min(kEndless, 1 + depth));
    }
    above_[name] = deepest;
    return deepest;
  }

  const ConfigSurroundings& around_;
  std::map<std::string, Included> included_;
  std::map<std::string, int> below_;
  std::map<std::string, int> above_;
};

// An IgnoreUnknown value of whole keywords: ssh skips only lines whose keyword, as every reader
// splits it, is one of them and unknown to ssh, so none any reader acts on; a pattern could
// take in a line that another reader splits into a keyword it does act on.
bool names_whole_keywords(const ConfigLine& line) {
  if (line.arguments.size() != 1) return false;
  const auto& list = line.arguments.front();
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto end = std::min(list.find(',', start), list.size());
    if (end == start) return false;
    for (auto at = start; at < end; ++at) {
      const char c = list[at];
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
        return false;
    }
    start = end + 1;
  }
  return true;
}

// A key or certificate file that is a plain file name under ~/.ssh: "~/.ssh/..." or
// "%d/.ssh/...", made of letters, digits and ".-_+" in components that are not "." or "..". Any
// other path may be a device, a FIFO or a file of /proc, which ssh would read without end or
// wait on for ever; a relative one too, as ssh opens it from the folder it was started in
// ("dev/zero" from "/").
bool plain_key_file(std::string_view path) {
  if (path.starts_with("~/.ssh/")) {
    path.remove_prefix(7);
  } else if (path.starts_with("%d/.ssh/")) {
    path.remove_prefix(8);
  } else {
    return false;
  }
  if (path.empty()) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    for (char c : component) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '+';
      if (!plain) return false;
    }
    start = end + 1;
  }
  return true;
}

// Whether ssh may apply both blocks to one connection.
bool may_share_host(const Block& a, const Block& b, bool canonicalises) {
  if (&a == &b || canonicalises || !a.plain_host || !b.plain_host) return true;
  return std::any_of(a.names.begin(), a.names.end(),
                     [&b](const std::string& name) { return b.names.contains(name); });
}

void add_command(std::vector<KeptCommand>& kept, const ReadConfig& config, const ConfigLine& line) {
  const Block* block = &config.blocks[line.block];
  // A line this PC already has in a form only ssh reads may still be a command line to ssh.
  for (const auto* read_as : {&line.keyword, &line.ssh_keyword}) {
    const std::string keyword = bare_keyword(*read_as);
    if (line.kind != LineKind::host && is_command_directive(keyword)) {
      kept.push_back({block, shown_name(keyword), expanded_directives(keyword, line.text)});
    } else if (keyword == "match" && match_may_run(line)) {
      kept.push_back({block, "Match exec", expanded_directives("match", line.text)});
    }
  }
}

// Why an added or changed line is held: the name to show, or nothing.
std::optional<std::string> hold_reason(const ReadConfig& incoming, const ConfigLine& line,
                                       const std::vector<KeptCommand>& kept,
                                       const ConfigSurroundings& around, IncludeChains& chains) {
  switch (line.kind) {
    case LineKind::unreadable:
      if (bare_keyword(line.keyword) == "match") return match_name(line);
      return shown_name(bare_keyword(line.keyword));
    case LineKind::host: {
      // What it changes is which host its lines apply to; they are compared under it.
      const bool inert = std::all_of(line.arguments.begin(), line.arguments.end(),
                                     [](const std::string& p) { return inert_value(p, true); });
      return inert ? std::nullopt : std::optional<std::string>("Host");
    }
    case LineKind::match:
      // Its criteria decide which blocks apply, in passes that only ssh knows (final,
      // canonical), and may run commands.
      return match_name(line);
    case LineKind::directive:
      break;
  }
  if (line.keyword == "include") {
    const bool reaches_config = std::all_of(
        line.arguments.begin(), line.arguments.end(),
        [&around](const std::string& p) { return include_reaches_synced_config(p, around); });
    if (!reaches_config) return "Include";
    for (const auto& argument : line.arguments) {
      for (const auto& target : include_targets(argument, around.texts))
        if (chains.brings_in_more(target)) return "Include";
    }
    return std::nullopt;
  }
  if (line.keyword == "identityfile" || line.keyword == "certificatefile") {
    const bool plain = std::all_of(line.arguments.begin(), line.arguments.end(),
                                   [](const std::string& p) { return plain_key_file(p); });
    return plain ? std::nullopt : std::optional<std::string>(shown_name(line.keyword));
  }
  if (line.keyword == "ignoreunknown" && names_whole_keywords(line)) return std::nullopt;
  if (!is_safe_directive(line.keyword)) return shown_name(line.keyword);
  for (const auto& command : kept) {
    if (command.expands.contains(line.keyword) &&
        may_share_host(*command.block, incoming.blocks[line.block], incoming.canonicalises))
      return command.name;
  }
  // Whether or not a command line uses it today: one added later, or in another file, would.
  if (carried_into_commands(line.keyword) && !carried_value_is_inert(line))
    return shown_name(line.keyword);
  return std::nullopt;
}

}  // namespace

std::vector<ConfigCommandLine> config_lines_held(std::string_view reference,
                                                 std::string_view incoming,
                                                 const ConfigSurroundings& around) {
  const ReadConfig before = read_config(reference);
  ReadConfig after = read_config(incoming);
  const auto unchanged = unchanged_lines(before, after);
  std::vector<KeptCommand> kept;
  for (std::size_t i = 0; i < after.lines.size(); ++i) {
    if (unchanged[i]) add_command(kept, after, after.lines[i]);
  }
  // The other files are read into the same configuration: their command lines expand values
  // set here too. They stay as they are, so every one of them counts.
  for (const auto& other : around.other_commands) {
    kept.insert(kept.end(), other->commands.begin(), other->commands.end());
    after.canonicalises = after.canonicalises || other->canonicalises;
  }
  IncludeChains chains(around);
  std::vector<ConfigCommandLine> held;
  for (std::size_t i = 0; i < after.lines.size(); ++i) {
    if (unchanged[i]) continue;
    const auto& line = after.lines[i];
    if (auto reason = hold_reason(after, line, kept, around, chains))
      held.push_back({after.blocks[line.block].header, line.text, std::move(*reason)});
  }
  return held;
}

std::shared_ptr<const ConfigCommandLines> config_command_lines(std::string_view text) {
  ++command_readings;
  const ReadConfig read = read_config(text);
  std::vector<KeptCommand> kept;
  for (const auto& line : read.lines) add_command(kept, read, line);
  auto lines = std::make_shared<ConfigCommandLines>();
  lines->canonicalises = read.canonicalises;
  // Only the blocks the command lines stand in are kept; reserved, so that they stay in place.
  lines->blocks.reserve(kept.size());
  std::map<const Block*, const Block*> moved;
  for (auto& command : kept) {
    auto [at, added] = moved.try_emplace(command.block, nullptr);
    if (added) at->second = &lines->blocks.emplace_back(*command.block);
    command.block = at->second;
  }
  lines->commands = std::move(kept);
  return lines;
}

std::shared_ptr<const ConfigCommandLines> ConfigCommandLinesCache::get(const std::string& name,
                                                                       std::string_view text) {
  auto fingerprint = text_fingerprint(text);
  std::lock_guard hold(lock_);
  auto& known = by_name_[name];
  if (!known.second || known.first != fingerprint)
    known = {std::move(fingerprint), config_command_lines(text)};
  return known.second;
}

std::uint64_t config_command_readings() {
  return command_readings.load();
}

std::vector<std::string> held_names(const std::vector<ConfigCommandLine>& held) {
  std::vector<std::string> names;
  for (const auto& line : held) {
    if (std::find(names.begin(), names.end(), line.keyword) == names.end())
      names.push_back(line.keyword);
  }
  return names;
}

}  // namespace pel
