#include "sync/config_commands.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "ssh/config/ssh_config.h"
#include "util/text_checks.h"

namespace pel {

namespace {

// Directives that cannot run or load a program, expand into a command line, weaken host-key
// checking, hand credentials to a server or open this computer's ports to one, whatever their
// value (ssh_config(5) of OpenSSH 9). Every other directive, an unknown or future one included,
// is held when a version changes it. Host, Match and Include have rules of their own.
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
    // keys stay here (no agent forwarding, no delegated tickets, no host-based helper).
    "identityfile",
    "identitiesonly",
    "certificatefile",
    "addkeystoagent",
    "pubkeyauthentication",
    "passwordauthentication",
    "kbdinteractiveauthentication",
    "challengeresponseauthentication",
    "kbdinteractivedevices",
    "preferredauthentications",
    "numberofpasswordprompts",
    "batchmode",
    // The session, the escape character, messages and logging.
    "requesttty",
    "sessiontype",
    "stdinnull",
    "forkafterauthentication",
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
    "ignoreunknown",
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

struct Block {
  // A Host block whose positive patterns are all plain names (lower-cased here); any other
  // block (the global one, a Match block, one with wildcards) may apply to any host.
  bool plain_host = false;
  std::set<std::string> names;
  std::string header;
};

enum class LineKind { host, match, directive, unreadable };

struct ConfigLine {
  std::size_t block = 0;
  LineKind kind = LineKind::directive;
  std::string keyword;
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

bool plain_keyword(std::string_view keyword) {
  return !keyword.empty() && std::all_of(keyword.begin(), keyword.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// Control characters (tab aside) and invalid UTF-8: neither reads the same everywhere.
bool clean_text(std::string_view raw) {
  return is_valid_utf8(raw) &&
         all_code_points(raw, [](char32_t c) { return c == '\t' || !is_control_char(c); });
}

// A clean line the reader reads as ssh does: a keyword made of letters and digits (ssh drops
// quotes from it, the reader does not) and no quote left open (which ssh refuses and the reader
// runs to the end of the line).
bool reads_alike(std::string_view raw, const std::string& keyword) {
  return std::count(raw.begin(), raw.end(), '"') % 2 == 0 && plain_keyword(keyword);
}

ReadConfig read_config(std::string_view text) {
  // As the reader reads a file: without a byte-order mark, in lines split at line feeds.
  text = without_byte_order_mark(text);
  ReadConfig read;
  read.blocks.push_back(Block{});
  std::string section;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view raw = text.substr(start, end - start);
    if (end < text.size() && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    start = end + 1;

    auto tokens = tokenize_config_line(raw);
    const std::string keyword = tokens ? tokens->first : "";
    const bool clean = clean_text(raw);
    if (!tokens && clean) continue;  // blank or comment
    const bool alike = clean && tokens && reads_alike(raw, keyword);
    ConfigLine line;
    line.text = trim_white_space(raw);
    if (tokens) line.arguments = std::move(tokens->second);
    line.keyword = keyword;
    if (!alike) {
      line.kind = LineKind::unreadable;
      line.key = section + "\x01U" + std::string(raw);
    } else if (keyword == "host" || keyword == "match") {
      Block block;
      block.header = line.text;
      if (keyword == "host") {
        line.kind = LineKind::host;
        block.plain_host = true;
        for (const auto& pattern : line.arguments) {
          if (!pattern.empty() && pattern.front() == '!') continue;
          if (pattern.find_first_of("*?") != std::string::npos) block.plain_host = false;
          block.names.insert(ascii_lower(pattern));
        }
        section = "host\x01" + joined(line.arguments);
      } else {
        // Its criteria run commands and are split by ssh at more than white space: the line as
        // written is what counts.
        line.kind = LineKind::match;
        section = "match\x01" + line.text;
      }
      read.blocks.push_back(std::move(block));
      line.key = section;
    } else {
      line.kind = LineKind::directive;
      if (keyword == "canonicalizehostname") read.canonicalises = true;
      // A command line goes to the shell as written, quotes and all.
      line.key = section + (is_safe_directive(keyword) || keyword == "include"
                                ? "\x01"
                                  "D" +
                                      keyword + '\0' + joined(line.arguments)
                                : "\x01"
                                  "R" +
                                      line.text);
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

// A Match line whose criteria are all plain name tests: no exec, nothing ssh would split
// differently from the reader (quotes, "=", "#", backslashes, anything outside printable ASCII).
bool match_is_safe(const ConfigLine& line) {
  for (const auto& word : line.arguments) {
    if (word.empty()) return false;
    for (char c : word) {
      if (c <= ' ' || c > '~' || c == '"' || c == '\'' || c == '\\' || c == '=' || c == '#')
        return false;
    }
  }
  // ssh splits criteria at spaces and tabs only: any other white space the reader splits at
  // would shift which word ssh takes for a criterion.
  for (unsigned char c : line.text) {
    if (c != '\t' && (c < ' ' || c > '~' || c == '"' || c == '\'' || c == '\\')) return false;
  }
  static const std::set<std::string_view> alone = {"all", "canonical", "final"};
  static const std::set<std::string_view> with_value = {"host",      "originalhost", "user",
                                                        "localuser", "localnetwork", "tagged"};
  for (std::size_t at = 0; at < line.arguments.size();) {
    std::string criterion = ascii_lower(line.arguments[at]);
    if (!criterion.empty() && criterion.front() == '!') criterion.erase(0, 1);
    if (alone.contains(criterion)) {
      at += 1;
    } else if (with_value.contains(criterion) && at + 1 < line.arguments.size()) {
      at += 2;
    } else {
      return false;
    }
  }
  return true;
}

// A relative path of plain names, or one under ~/.ssh/: ssh reads both inside ~/.ssh. An
// absolute path, another user's home, ".." and anything a newer ssh expands ($, %) are not.
bool include_path_is_safe(std::string_view path) {
  if (path.starts_with("~/.ssh/")) path.remove_prefix(7);
  if (path.empty()) return false;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '+' ||
                         c == '@' || c == ',' || c == '*' || c == '?';
      if (!plain) return false;
    }
    start = end + 1;
  }
  return true;
}

bool include_is_safe(const ConfigLine& line) {
  if (line.arguments.empty() || line.text.find('"') != std::string::npos) return false;
  return std::all_of(line.arguments.begin(), line.arguments.end(),
                     [](const std::string& path) { return include_path_is_safe(path); });
}

// Whether ssh may apply both blocks to one connection.
bool may_share_host(const Block& a, const Block& b, bool canonicalises) {
  if (&a == &b || canonicalises || !a.plain_host || !b.plain_host) return true;
  return std::any_of(a.names.begin(), a.names.end(),
                     [&b](const std::string& name) { return b.names.contains(name); });
}

// A command line kept as it is, with the directives behind its % tokens.
struct KeptCommand {
  const Block* block;
  std::string name;
  std::set<std::string_view> expands;
};

void add_command(std::vector<KeptCommand>& kept, const ReadConfig& config, const ConfigLine& line) {
  const Block* block = &config.blocks[line.block];
  if (line.kind == LineKind::directive && is_command_directive(line.keyword)) {
    kept.push_back({block, shown_name(line.keyword), expanded_directives(line.keyword, line.text)});
  } else if (line.kind == LineKind::match && !match_is_safe(line)) {
    kept.push_back({block, "Match exec", expanded_directives("match", line.text)});
  }
}

// Why an added or changed line is held: the name to show, or nothing.
std::optional<std::string> hold_reason(const ReadConfig& incoming, const ConfigLine& line,
                                       const std::vector<KeptCommand>& kept) {
  switch (line.kind) {
    case LineKind::unreadable:
      return shown_name(line.keyword);
    case LineKind::host:
      // What it changes is which host its lines apply to; they are compared under it.
      return std::nullopt;
    case LineKind::match:
      if (match_is_safe(line)) return std::nullopt;
      return ascii_lower(line.text).find("exec") != std::string::npos ? "Match exec" : "Match";
    case LineKind::directive:
      break;
  }
  if (line.keyword == "include") {
    if (include_is_safe(line)) return std::nullopt;
    return "Include";
  }
  if (!is_safe_directive(line.keyword)) return shown_name(line.keyword);
  for (const auto& command : kept) {
    if (command.expands.contains(line.keyword) &&
        may_share_host(*command.block, incoming.blocks[line.block], incoming.canonicalises))
      return command.name;
  }
  return std::nullopt;
}

}  // namespace

std::vector<ConfigCommandLine> config_lines_held(std::string_view reference,
                                                 std::string_view incoming,
                                                 const std::vector<std::string>& other_files) {
  const ReadConfig before = read_config(reference);
  ReadConfig after = read_config(incoming);
  const auto unchanged = unchanged_lines(before, after);
  std::vector<KeptCommand> kept;
  for (std::size_t i = 0; i < after.lines.size(); ++i) {
    if (unchanged[i]) add_command(kept, after, after.lines[i]);
  }
  // The other files are read into the same configuration: their command lines expand values
  // set here too. They stay as they are, so every one of them counts.
  std::vector<ReadConfig> others;
  others.reserve(other_files.size());
  for (const auto& text : other_files) others.push_back(read_config(text));
  for (const auto& other : others) {
    for (const auto& line : other.lines) add_command(kept, other, line);
    after.canonicalises = after.canonicalises || other.canonicalises;
  }
  std::vector<ConfigCommandLine> held;
  for (std::size_t i = 0; i < after.lines.size(); ++i) {
    if (unchanged[i]) continue;
    const auto& line = after.lines[i];
    if (auto reason = hold_reason(after, line, kept))
      held.push_back({after.blocks[line.block].header, line.text, std::move(*reason)});
  }
  return held;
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
