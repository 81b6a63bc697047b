// lines_ssh_refuses: OpenSSH's client reader (ssh 9.2, the Debian 12 build, as `ssh -G` shows
// it) line by line. ssh validates every line, also in blocks that do not apply, and counts each
// refused line; one is enough to make it refuse the whole file. What follows reads the keyword
// and its values the way that reader splits them, so that a value written in any spelling ssh
// takes is taken here too.
#include "ssh/config/refused_lines.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/name_resolution.h"
#include "ssh/config/include_paths.h"
#include "ssh/config/ssh_config.h"
#include "util/text_checks.h"

namespace pel {

namespace {

// Read as "not found" after a search; forward_fields also sets its position to it once the text
// has run out before a fourth field.
constexpr std::size_t kNothingLeft = std::string_view::npos;
// The longest keyword, in characters, that a refusal carries; shown_keyword cuts a longer one.
constexpr std::size_t kKeywordShown = 64;

// Narrower than is_c_space below: vertical tab and form feed are not blanks here, so they stay
// part of a ProxyJump word.
bool is_ssh_white(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> choices) {
  return std::any_of(choices.begin(), choices.end(),
                     [&](std::string_view choice) { return equals_ignoring_case(value, choice); });
}

// The blanks the C number functions skip in the C locale, spelled out so that the process's locale
// cannot change the result.
bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtoll's reading in base 10 or 8: leading white space, one sign, the digits. Nothing when no
// digit was read; `rest` is what follows the digits.
struct NumberPrefix {
  // On overflow this keeps the part read before the digit that did not fit, so it means nothing
  // unless `overflow` is false.
  long long value = 0;
  bool overflow = false;
  std::string_view rest;
};
// Reads by hand what strtoll would, without needing a closing NUL. For "-12x" in base 10 the sign
// is noted, 1 and then 12 build up, and the result is -12 with "x" left in `rest`. Blank text, a
// lone sign or a letter in first place gives nothing.
std::optional<NumberPrefix> number_prefix(std::string_view text, int base) {
  std::size_t at = 0;
  while (at < text.size() && is_c_space(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::size_t digits = at;
  NumberPrefix read;
  for (; at < text.size(); ++at) {
    const int digit = text[at] - '0';
    if (digit < 0 || digit >= base) break;
    // Asked before multiplying, since signed overflow is undefined behaviour: value * base + digit
    // fits exactly when value is not above this quotient. The loop goes on after an overflow, so
    // `rest` still starts behind the whole number.
    if (read.value > (LLONG_MAX - digit) / base) read.overflow = true;
    if (!read.overflow) read.value = read.value * base + digit;
  }
  if (at == digits) return std::nullopt;
  if (negative) read.value = -read.value;
  read.rest = text.substr(at);
  return read;
}

// strtonum: the whole text a decimal number within the bounds.
std::optional<long long> bounded_number(std::string_view text, long long low, long long high) {
  // A trailing character refuses the text, so "22x" is no number, but blanks in front and a plus
  // sign pass, as number_prefix takes them.
  auto read = number_prefix(text, 10);
  if (!read || read->overflow || !read->rest.empty()) return std::nullopt;
  if (read->value < low || read->value > high) return std::nullopt;
  return read->value;
}

// a2port: 0 to 65535, else a TCP service; -1 when neither.
int port_number(std::string_view text) {
  // A 0 comes back as 0 and is left for the caller to judge: hops, Port and forwarding targets
  // need more than 0, while a remote forwarding may listen on 0. A number past the range, such as
  // 70000, is not refused at once but goes on to the service lookup.
  if (auto number = bounded_number(text, 0, 65535)) return static_cast<int>(*number);
  if (text.empty()) return -1;
  if (auto service = platform::tcp_service_port(std::string(text))) return *service;
  return -1;
}

// convtime: runs of a number and an optional unit (s, m, h, d, w), at most INT_MAX seconds.
bool is_time(std::string_view text) {
  // Each turn takes one number with its unit off the front. "1h30m" adds 3600 and 1800 to give
  // 5400. A number without a unit counts as seconds and can stand at the end alone, since a
  // character that is no unit refuses the text.
  if (text.empty()) return false;
  long long total = 0;
  while (!text.empty()) {
    auto read = number_prefix(text, 10);
    if (!read || read->overflow || read->value < 0) return false;
    long long multiplier = 1;
    std::string_view rest = read->rest;
    if (!rest.empty()) {
      switch (rest.front()) {
        case 's':
        case 'S':
          break;
        case 'm':
        case 'M':
          multiplier = 60;
          break;
        case 'h':
        case 'H':
          multiplier = 60 * 60;
          break;
        case 'd':
        case 'D':
          multiplier = 24 * 60 * 60;
          break;
        case 'w':
        case 'W':
          multiplier = 7 * 24 * 60 * 60;
          break;
        default:
          return false;
      }
      rest.remove_prefix(1);
    }
    // Divides instead of multiplying, so the bound is met before a product could overflow: with
    // 'w' the multiplier is 604,800, so 3550 weeks pass and 3551 do not. The sum below is guarded
    // in the same way.
    if (read->value > INT_MAX / multiplier) return false;
    const long long seconds = read->value * multiplier;
    if (total > INT_MAX - seconds) return false;
    total += seconds;
    text = rest;
  }
  return true;
}

// ${NAME} as ssh expands it while reading: closed, not empty, and set in this environment.
bool environment_expands(std::string_view text) {
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    if (text[at] != '$' || text[at + 1] != '{') continue;
    // Starts behind the "${", so close == at + 2 means an empty name, "${}".
    const std::size_t close = text.find('}', at + 2);
    if (close == kNothingLeft || close == at + 2) return false;
    // Asks the environment of this process, so the verdict can change with how the process was
    // started. A variable set to nothing counts as set.
    if (std::getenv(std::string(text.substr(at + 2, close - at - 2)).c_str()) == nullptr)
      return false;
    at = close;
  }
  return true;
}

bool is_env_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  });
}

// An agent socket path (IdentityAgent, ForwardAgent): its ${} expand, and a "$NAME" form names
// a variable.
bool is_agent_path(std::string_view value) {
  if (!environment_expands(value)) return false;
  // Applies to a '$' in first place without a brace. "$SSH_AUTH_SOCK" passes by its letters and
  // underscores, whether or not it is set; "$" alone and "$a/b" do not pass.
  if (value.size() >= 1 && value[0] == '$' && (value.size() < 2 || value[1] != '{'))
    return is_env_name(value.substr(1));
  return true;
}

// ssh's match_pattern: '*' and '?' over bytes, case as written.
bool glob_matches(std::string_view pattern, std::string_view text) {
  return star_glob_matches(pattern, text, [](char a, char b) { return a == b; });
}

// match_pattern_list on the keyword: comma-separated patterns, "!" negating.
bool pattern_list_matches(std::string_view list, std::string_view keyword) {
  // A match is remembered until the list ends, because a later negated pattern can still overrule
  // it: "foo*,!foobar" takes "foot" but not "foobar". A negated pattern that does not match adds
  // nothing, so a list of negations alone gives false.
  bool matched = false;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == kNothingLeft) end = list.size();
    std::string_view pattern = list.substr(start, end - start);
    const bool negated = !pattern.empty() && pattern.front() == '!';
    if (negated) pattern.remove_prefix(1);
    if (glob_matches(pattern, keyword)) {
      if (negated) return false;
      matched = true;
    }
    start = end + 1;
  }
  return matched;
}

// ---- Algorithm names ssh 9.2 knows -------------------------------------------------------------

constexpr std::array<std::string_view, 10> kCiphers = {"3des-cbc",
                                                       "aes128-cbc",
                                                       "aes192-cbc",
                                                       "aes256-cbc",
                                                       "aes128-ctr",
                                                       "aes192-ctr",
                                                       "aes256-ctr",
                                                       "aes128-gcm@openssh.com",
                                                       "aes256-gcm@openssh.com",
                                                       "chacha20-poly1305@openssh.com"};
constexpr std::array<std::string_view, 16> kMacs = {"hmac-sha1",
                                                    "hmac-sha1-96",
                                                    "hmac-sha2-256",
                                                    "hmac-sha2-512",
                                                    "hmac-md5",
                                                    "hmac-md5-96",
                                                    "umac-64@openssh.com",
                                                    "umac-128@openssh.com",
                                                    "hmac-sha1-etm@openssh.com",
                                                    "hmac-sha1-96-etm@openssh.com",
                                                    "hmac-sha2-256-etm@openssh.com",
                                                    "hmac-sha2-512-etm@openssh.com",
                                                    "hmac-md5-etm@openssh.com",
                                                    "hmac-md5-96-etm@openssh.com",
                                                    "umac-64-etm@openssh.com",
                                                    "umac-128-etm@openssh.com"};
constexpr std::array<std::string_view, 14> kKexNames = {"diffie-hellman-group1-sha1",
                                                        "diffie-hellman-group14-sha1",
                                                        "diffie-hellman-group14-sha256",
                                                        "diffie-hellman-group16-sha512",
                                                        "diffie-hellman-group18-sha512",
                                                        "diffie-hellman-group-exchange-sha1",
                                                        "diffie-hellman-group-exchange-sha256",
                                                        "ecdh-sha2-nistp256",
                                                        "ecdh-sha2-nistp384",
                                                        "ecdh-sha2-nistp521",
                                                        "curve25519-sha256",
                                                        "curve25519-sha256@libssh.org",
                                                        "sntrup761x25519-sha512",
                                                        "sntrup761x25519-sha512@openssh.com"};
constexpr std::array<std::string_view, 21> kKeyTypes = {
    "ssh-ed25519",
    "ssh-ed25519-cert-v01@openssh.com",
    "sk-ssh-ed25519@openssh.com",
    "sk-ssh-ed25519-cert-v01@openssh.com",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp256-cert-v01@openssh.com",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp384-cert-v01@openssh.com",
    "ecdsa-sha2-nistp521",
    "ecdsa-sha2-nistp521-cert-v01@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
    "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com",
    "webauthn-sk-ecdsa-sha2-nistp256@openssh.com",
    "ssh-dss",
    "ssh-dss-cert-v01@openssh.com",
    "ssh-rsa",
    "ssh-rsa-cert-v01@openssh.com",
    "rsa-sha2-256",
    "rsa-sha2-256-cert-v01@openssh.com",
    "rsa-sha2-512",
    "rsa-sha2-512-cert-v01@openssh.com"};
constexpr std::array<std::string_view, 7> kGssKexNames = {
    "gss-gex-sha1-",       "gss-group1-sha1-",     "gss-group14-sha1-",     "gss-group14-sha256-",
    "gss-group16-sha512-", "gss-nistp256-sha256-", "gss-curve25519-sha256-"};

// With `wildcards` the list item is the pattern and the known name the text, so "ssh-*" is taken
// because it matches "ssh-ed25519", and "!ssh-rsa" is looked up as "ssh-rsa". Without them the
// item has to equal a name byte for byte, case included.
template <std::size_t N>
bool known_name(const std::array<std::string_view, N>& names, std::string_view name,
                bool wildcards) {
  // A pattern is taken when it matches a name, or when its negation does.
  if (wildcards && !name.empty() && name.front() == '!') name.remove_prefix(1);
  for (auto known : names) {
    if (wildcards ? glob_matches(name, known) : name == known) return true;
  }
  return false;
}

// A comma-separated list of known names, read as ssh reads it: up to its first empty item. An
// empty list is refused.
template <std::size_t N>
bool known_names(const std::array<std::string_view, N>& names, std::string_view list,
                 bool wildcards) {
  if (list.empty()) return false;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == kNothingLeft) end = list.size();
    const auto name = list.substr(start, end - start);
    // In "aes128-ctr,,x" the empty second item ends the reading, so "x" is not looked at.
    if (name.empty()) return true;
    if (!known_name(names, name, wildcards)) return false;
    start = end + 1;
  }
  return true;
}

// A list after its optional "+" or "^"; a list starting with "-" removes names and is not read.
template <std::size_t N>
bool algorithm_list(const std::array<std::string_view, N>& names, std::string_view value,
                    bool wildcards) {
  // "-x" passes whatever x is. A lone "+" or "^" leaves an empty list, which known_names refuses.
  if (!value.empty() && value.front() == '-') return true;
  if (!value.empty() && (value.front() == '+' || value.front() == '^')) value.remove_prefix(1);
  return known_names(names, value, wildcards);
}

// ---- Values of several parts -------------------------------------------------------------------

// valid_domain: letters, digits, '-', '_' and '.', starting with a letter or digit, no "..".
bool is_domain(std::string_view name) {
  // Checks the first byte apart from the rest, which may also hold '.', '-' and '_'. `last` starts
  // as 0 so that the first turn cannot see a double dot; a single dot at the end passes, as in
  // "example.org.".
  if (name.empty() || std::isalnum(static_cast<unsigned char>(name.front())) == 0) return false;
  char last = 0;
  for (char c : name) {
    if (last == '.' && c == '.') return false;
    if (c != '.' && c != '-' && c != '_' && std::isalnum(static_cast<unsigned char>(c)) == 0)
      return false;
    last = c;
  }
  return true;
}

// hpdelim: a host (bracketed, or up to ':') and what follows the ':'; a '/' outside brackets
// ends nothing and refuses the text.
struct HostAndRest {
  std::string_view host;
  std::optional<std::string_view> rest;
};
// The host keeps its brackets, and `rest` tells a missing port from an empty one. "[::1]:22" gives
// "[::1]" and "22"; "gate" gives no `rest`; "gate:" gives an empty one. Text after the closing
// bracket that does not start with ':' gives nothing, as does a '/' before the first ':'.
std::optional<HostAndRest> host_delimited(std::string_view text) {
  std::size_t stop;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == kNothingLeft) return std::nullopt;
    stop = close + 1;
  } else {
    stop = text.find_first_of(":/");
    if (stop == kNothingLeft) stop = text.size();
  }
  if (stop == text.size()) return HostAndRest{text, std::nullopt};
  if (text[stop] != ':') return std::nullopt;
  return HostAndRest{text.substr(0, stop), text.substr(stop + 1)};
}

// %XX escapes only.
bool url_decodes(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') continue;
    if (at + 2 >= text.size()) return false;
    if (std::isxdigit(static_cast<unsigned char>(text[at + 1])) == 0 ||
        std::isxdigit(static_cast<unsigned char>(text[at + 2])) == 0)
      return false;
    at += 2;
  }
  return true;
}

// One ProxyJump hop: ssh://[user[;params]@]host[:port][/], or [user@]host[:port].
bool is_jump_hop(std::string_view hop) {
  constexpr std::string_view kScheme = "ssh://";
  if (hop.substr(0, kScheme.size()) == kScheme) {
    std::string_view rest = hop.substr(kScheme.size());
    if (auto at = rest.find('@'); at != kNothingLeft) {
      std::string_view user = rest.substr(0, at);
      user = user.substr(0, user.find(';'));
      if (user.empty() || !url_decodes(user)) return false;
      rest = rest.substr(at + 1);
    }
    std::size_t stop;
    if (!rest.empty() && rest.front() == '[') {
      const auto close = rest.find(']');
      if (close == kNothingLeft) return false;
      stop = close + 1;
    } else {
      stop = rest.find_first_of(":/");
      if (stop == kNothingLeft) stop = rest.size();
    }
    if (stop < rest.size() && rest[stop] != ':' && rest[stop] != '/') return false;
    std::string_view host = rest.substr(0, stop);
    if (host.empty()) return false;
    if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (!is_domain(host)) return false;
    if (stop >= rest.size()) return true;
    const char delimiter = rest[stop];
    std::string_view tail = rest.substr(stop + 1);
    if (delimiter == ':') {
      const auto slash = tail.find('/');
      if (port_number(tail.substr(0, slash)) <= 0) return false;
      tail = slash == kNothingLeft ? std::string_view() : tail.substr(slash + 1);
    }
    // A path is not taken.
    return tail.empty();
  }
  std::string_view rest = hop;
  if (auto at = rest.rfind('@'); at != kNothingLeft) {
    if (at == 0) return false;
    rest = rest.substr(at + 1);
  }
  auto split = host_delimited(rest);
  if (!split || split->host.empty()) return false;
  return !split->rest || split->rest->empty() || port_number(*split->rest) > 0;
}

// ProxyJump reads its first word as written (past blanks and '='), quotes and all, up to a '#';
// the hops in it split at commas.
bool is_proxy_jump(std::string_view text) {
  while (!text.empty() && (is_ssh_white(text.front()) || text.front() == '='))
    text.remove_prefix(1);
  std::string_view value = text.substr(0, text.find_first_of(" \t\r\n"));
  // Cuts at a '#' even inside the word, so "gate#1" is read as "gate".
  value = value.substr(0, value.find('#'));
  if (equals_ignoring_case(value, "none")) return true;
  std::size_t start = 0;
  // Each item has to be a hop: an empty one, from "a,,b" or from no value at all, fails in
  // is_jump_hop.
  while (true) {
    const std::size_t comma = value.find(',', start);
    const auto hop = value.substr(start, comma == kNothingLeft ? kNothingLeft : comma - start);
    if (!is_jump_hop(hop)) return false;
    if (comma == kNothingLeft) return true;
    start = comma + 1;
  }
}

// One field of a forwarding: bracketed, or up to an unescaped ':'; '/' makes it a path.
struct ForwardField {
  std::string text;
  bool path = false;
};
// Splits a forwarding into at most four fields. "8080:db:5432" gives three; "[::1]:8080:db:5432"
// gives four, the first being "::1" without its brackets, since colons inside them do not
// separate. `at` tells how the loop ended: kNothingLeft or the text's size when all was read, less
// when text is left over. A ':' at the end adds no empty field.
std::optional<std::vector<ForwardField>> forward_fields(std::string_view spec) {
  std::size_t at = 0;
  while (at < spec.size() && is_c_space(spec[at])) ++at;
  std::vector<ForwardField> fields;
  while (fields.size() < 4) {
    if (at >= spec.size()) {
      at = kNothingLeft;
      break;
    }
    ForwardField field;
    if (spec[at] == '[') {
      std::size_t close = at + 1;
      for (; close < spec.size() && spec[close] != ']'; ++close) {
        if (spec[close] == '/') field.path = true;
      }
      // Breaking out leaves `at` on the opening bracket, inside the text, so the test behind the
      // loop refuses an unclosed bracket or one followed by something other than ':'.
      if (close >= spec.size()) break;
      const bool last = close + 1 >= spec.size();
      if (!last && spec[close + 1] != ':') break;
      field.text = std::string(spec.substr(at + 1, close - at - 1));
      at = last ? spec.size() : close + 2;
      fields.push_back(std::move(field));
      continue;
    }
    for (; at < spec.size(); ++at) {
      const char c = spec[at];
      if (c == '\\') {
        // The escaped character is taken as it is: neither a separator nor a path's mark.
        if (at + 1 >= spec.size()) return std::nullopt;
        field.text += spec[++at];
        continue;
      }
      if (c == '/') field.path = true;
      if (c == ':') {
        ++at;
        break;
      }
      field.text += c;
    }
    fields.push_back(std::move(field));
  }
  if (at != kNothingLeft && at < spec.size()) return std::nullopt;
  return fields;
}

// parse_forward: the listen side and (unless dynamic) the target, as ssh checks them.
bool is_forward(std::string_view spec, bool dynamic, bool remote) {
  if (!environment_expands(spec)) return false;
  auto fields = forward_fields(spec);
  if (!fields) return false;
  const auto& f = *fields;
  // Marks a side that is a socket path. It differs from port_number's -1, which stands for a port
  // that could not be read.
  constexpr int kSocket = -2;
  int listen_port = -1, connect_port = 0;
  bool listen_path = false, connect_path = false;
  std::string_view listen_host, connect_host;
  // What a field means depends on how many there are and which of them are paths. Three fields
  // without a path read as listen port, target host and target port, so "8080:db:5432" listens on
  // 8080 for port 5432 of db; with four, the first is the listen address.
  switch (f.size()) {
    case 1:
      if (f[0].path) {
        listen_path = true;
        listen_port = kSocket;
      } else {
        listen_port = port_number(f[0].text);
      }
      connect_host = "socks";
      break;
    // "/a:/b" joins two sockets and "8080:/b" a port to one. Without a path in second place the
    // fields are a listen address and port, which the `dynamic` test below takes for a dynamic
    // forwarding alone.
    case 2:
      if (f[0].path && f[1].path) {
        listen_path = connect_path = true;
        listen_port = connect_port = kSocket;
      } else if (f[1].path) {
        listen_port = port_number(f[0].text);
        connect_path = true;
        connect_port = kSocket;
      } else {
        listen_host = f[0].text;
        listen_port = port_number(f[1].text);
        connect_host = "socks";
      }
      break;
    case 3:
      if (f[0].path) {
        listen_path = true;
        listen_port = kSocket;
        connect_host = f[1].text;
        connect_port = port_number(f[2].text);
      } else if (f[2].path) {
        listen_host = f[0].text;
        listen_port = port_number(f[1].text);
        connect_path = true;
        connect_port = kSocket;
      } else {
        listen_port = port_number(f[0].text);
        connect_host = f[1].text;
        connect_port = port_number(f[2].text);
      }
      break;
    case 4:
      listen_host = f[0].text;
      listen_port = port_number(f[1].text);
      connect_host = f[2].text;
      connect_port = port_number(f[3].text);
      break;
    default:
      return false;
  }
  if (dynamic) {
    if (f.size() != 1 && f.size() != 2) return false;
  } else {
    // A spec of one or two fields that is not dynamic gets through only with a socket path in it,
    // and the next line then still asks for a target port or path.
    if (f.size() != 3 && f.size() != 4 && !connect_path && !listen_path) return false;
    if (connect_port <= 0 && !connect_path) return false;
  }
  if (listen_port == -1 && !listen_path) return false;
  // Port 0 asks the far side to choose a port, which makes sense for a remote forwarding alone.
  if (!remote && listen_port == 0) return false;
  constexpr std::size_t kMaxHost = 1025, kMaxSocketPath = 108;
  if (connect_host.size() >= kMaxHost || listen_host.size() >= kMaxHost) return false;
  // The target path is the last field and the listening path the first, whatever the number of
  // fields. On Linux a socket address holds 108 bytes with the closing NUL, so 107 bytes are the
  // most that pass.
  if (connect_path && f.back().text.size() >= kMaxSocketPath) return false;
  if (listen_path && f.front().text.size() >= kMaxSocketPath) return false;
  return true;
}

// a2tun: "any", a number below 0x7ffffffe, or "local:remote" of those.
bool is_tunnel_device(std::string_view text) {
  auto one = [](std::string_view part) {
    if (equals_ignoring_case(part, "any")) return true;
    return bounded_number(part, 0, 0x7fffffff - 2).has_value();
  };
  const auto colon = text.find(':');
  if (colon == kNothingLeft) return one(text);
  // Splits at the first ':', so "0:any" passes, while in "0:1:2" the second part "1:2" is no
  // number.
  return one(text.substr(0, colon)) && one(text.substr(colon + 1));
}

bool is_ip_qos(std::string_view text) {
  if (one_of(text, {"af11", "af12",     "af13",       "af21",        "af22", "af23", "af31",
                    "af32", "af33",     "af41",       "af42",        "af43", "cs0",  "cs1",
                    "cs2",  "cs3",      "cs4",        "cs5",         "cs6",  "cs7",  "ef",
                    "le",   "lowdelay", "throughput", "reliability", "none"}))
    return true;
  // strtol in base 0: decimal, 0x hexadecimal or 0 octal, the whole text, 0 to 255.
  std::string_view digits = text;
  // The prefix decides the base: "0xb8" is 11 * 16 + 8 = 184, "010" is 8 and "10" is 10.
  int base = 10;
  std::size_t at = 0;
  while (at < digits.size() && is_c_space(digits[at])) ++at;
  std::string_view body = digits.substr(at);
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // Asks for a hex digit behind the "0x"; a bare "0x" falls to the octal branch, where the 'x'
  // refuses it.
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X') &&
      std::isxdigit(static_cast<unsigned char>(body[2])) != 0) {
    base = 16;
    body.remove_prefix(2);
  } else if (body.size() > 1 && body[0] == '0') {
    base = 8;
  }
  if (body.empty()) return false;
  long long value = 0;
  for (char c : body) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    if (digit >= base) return false;
    value = value * base + digit;
    // Leaving as soon as 255 is passed also keeps a long run of digits from overflowing `value`.
    if (value > 255) return false;
  }
  // No negative number lies in the range, but "-0" is 0 and passes.
  return !negative || value == 0;
}

// scan_scaled: a number with an optional fraction and one unit of B K M G T P E (any case).
bool is_scaled_size(std::string_view text, long long& bytes) {
  std::size_t at = 0;
  while (at < text.size() && is_c_space(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long double value = 0;
  // Counts the digits on both sides of the point, so "5." and ".5" pass and "." alone does not.
  std::size_t digits = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at) {
    value = value * 10 + (text[at] - '0');
    ++digits;
  }
  if (at < text.size() && text[at] == '.') {
    long double scale = 0.1L;
    for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at) {
      value += (text[at] - '0') * scale;
      scale /= 10;
      ++digits;
    }
  }
  if (digits == 0) return false;
  long double multiplier = 1;
  if (at < text.size()) {
    switch (ascii_lower(text[at])) {
      case 'b':
        break;
      case 'k':
        multiplier = 1024.0L;
        break;
      case 'm':
        multiplier = 1024.0L * 1024;
        break;
      case 'g':
        multiplier = 1024.0L * 1024 * 1024;
        break;
      case 't':
        multiplier = 1024.0L * 1024 * 1024 * 1024;
        break;
      case 'p':
        multiplier = 1024.0L * 1024 * 1024 * 1024 * 1024;
        break;
      case 'e':
        multiplier = 1024.0L * 1024 * 1024 * 1024 * 1024 * 1024;
        break;
      default:
        return false;
    }
    ++at;
  }
  if (at != text.size()) return false;
  // "1.5K" is 1.5 * 1024 = 1536 bytes. `bytes` is written on success alone; a refusal leaves it as
  // it was.
  value *= multiplier;
  if (value > static_cast<long double>(LLONG_MAX)) return false;
  bytes = static_cast<long long>(value);
  if (negative) bytes = -bytes;
  return true;
}

// ---- Tokens a value expands when it takes effect -----------------------------------------------

constexpr std::string_view kConnectionTokens = "%CdhikLlnpru";
// The '%' in both token lists lets "%%" through as an escaped percent sign.
constexpr std::string_view kHostNameTokens = "%h";

// Every '%' followed by a token of `tokens`; with `environment`, every "${" closed by a '}'
// after at least one character.
bool tokens_expand(std::string_view value, std::string_view tokens, bool environment) {
  for (std::size_t at = 0; at < value.size(); ++at) {
    // What stands between the braces is skipped whole, so a '%' in a variable's name is no token.
    // Whether the variable is set is not asked here but in environment_expands.
    if (environment && value[at] == '$' && at + 1 < value.size() && value[at + 1] == '{') {
      const auto close = value.find('}', at + 2);
      if (close == kNothingLeft || close == at + 2) return false;
      at = close;
      continue;
    }
    if (value[at] != '%') continue;
    // A '%' at the very end has no token and fails. The step after this test passes over the
    // token, so in "%%h" the 'h' is plain text and is not read as "%h".
    if (at + 1 >= value.size() || tokens.find(value[at + 1]) == kNothingLeft) return false;
    ++at;
  }
  return true;
}

// "~" and "~/..." name this user's home folder, "~user" and "~user/..." that user's: one the
// password database does not know (or cannot be asked about) stops ssh.
bool tilde_expands(std::string_view path) {
  if (path.empty() || path.front() != '~') return true;
  // For "~bob/x" the slash is at 4, so three bytes from position 1 are taken. Without a slash,
  // npos - 1 reaches past the end and substr stops there.
  const auto user = path.substr(1, path.find('/') - 1);
  if (user.empty()) return true;
  try {
    return password_database_home(std::string(user)).has_value();
  } catch (const std::string&) {
    return false;
  }
}

// A path ssh expands once it takes effect: its "~", its %-tokens (each one of `tokens`) and its
// ${NAME} variables (each closed and set).
bool path_expands(std::string_view path, std::string_view tokens) {
  // tokens_expand is told of ${NAME} so that it passes over the names; environment_expands then
  // asks whether they are set.
  return tokens_expand(path, tokens, true) && environment_expands(path) && tilde_expands(path);
}

// HostKeyAlgorithms is made into a list when ssh takes it: a list that replaces or adds to the
// defaults (not one that removes from them) may hold no negated pattern.
bool host_key_list_assembles(std::string_view value) {
  if (!value.empty() && value.front() == '-') return true;
  if (!value.empty() && (value.front() == '+' || value.front() == '^')) value.remove_prefix(1);
  for (std::size_t start = 0; start <= value.size();) {
    const auto end = std::min(value.find(',', start), value.size());
    // end > start shows that the item is not empty and that value[start] exists.
    // "ssh-rsa,!ssh-dss" is refused at its second item; "-!ssh-dss" has returned above.
    if (end > start && value[start] == '!') return false;
    start = end + 1;
  }
  return true;
}

// ---- The keywords ------------------------------------------------------------------------------

enum class Kind {
  ignored,
  command,
  remote_command,
  proxy_command,
  known_hosts_command,
  proxy_jump,
  text,
  // host_name, control_path, user_known_hosts_files, host_key_types and connection_attempts share
  // their case in judge with a plainer kind; they are kinds of their own because judge_in_effect
  // asks more of them.
  host_name,
  control_path,
  key_file,
  ignore_unknown,
  // Include is the one keyword of this kind, and add_line_start counts on that when it takes the
  // kind for an Include line.
  texts,
  none_or_list,
  user_known_hosts_files,
  host,
  match,
  flag,
  compression,
  pubkey_authentication,
  address_family,
  canonicalize_hostname,
  control_master,
  request_tty,
  strict_host_key_checking,
  yes_no_ask,
  tunnel,
  session_type,
  fingerprint_hash,
  log_level,
  syslog_facility,
  forward_agent,
  identity_agent,
  integer,
  connection_attempts,
  time,
  control_persist,
  port,
  ciphers,
  macs,
  kex,
  key_types,
  host_key_types,
  gss_kex,
  local_forward,
  remote_forward,
  dynamic_forward,
  ip_qos,
  rekey_limit,
  escape_char,
  stream_local_bind_mask,
  tunnel_device,
  canonical_domains,
  permitted_cnames,
  permit_remote_open,
  send_env,
  set_env,
  add_keys_to_agent,
};

// `keyword` is in lower case; callers lower the written word before they look it up.
struct KeywordKind {
  std::string_view keyword;
  Kind kind;
};

// Sorted by keyword: every keyword ssh 9.2 reads. Words only newer or other versions know are
// not here, so that a file ssh 9.2 would refuse is never let through.
constexpr std::array<KeywordKind, 131> kKeywords = {{
    {"addkeystoagent", Kind::add_keys_to_agent},
    {"addressfamily", Kind::address_family},
    {"afstokenpassing", Kind::ignored},
    {"batchmode", Kind::flag},
    {"bindaddress", Kind::text},
    {"bindinterface", Kind::text},
    {"canonicaldomains", Kind::canonical_domains},
    {"canonicalizefallbacklocal", Kind::flag},
    {"canonicalizehostname", Kind::canonicalize_hostname},
    {"canonicalizemaxdots", Kind::integer},
    {"canonicalizepermittedcnames", Kind::permitted_cnames},
    {"casignaturealgorithms", Kind::key_types},
    {"certificatefile", Kind::key_file},
    {"challengeresponseauthentication", Kind::flag},
    {"checkhostip", Kind::flag},
    {"cipher", Kind::ignored},
    {"ciphers", Kind::ciphers},
    {"clearallforwardings", Kind::flag},
    {"compression", Kind::compression},
    {"compressionlevel", Kind::ignored},
    {"connectionattempts", Kind::connection_attempts},
    {"connecttimeout", Kind::time},
    {"controlmaster", Kind::control_master},
    {"controlpath", Kind::control_path},
    {"controlpersist", Kind::control_persist},
    {"dsaauthentication", Kind::pubkey_authentication},
    {"dynamicforward", Kind::dynamic_forward},
    {"enableescapecommandline", Kind::flag},
    {"enablesshkeysign", Kind::flag},
    {"escapechar", Kind::escape_char},
    {"exitonforwardfailure", Kind::flag},
    {"fallbacktorsh", Kind::ignored},
    {"fingerprinthash", Kind::fingerprint_hash},
    {"forkafterauthentication", Kind::flag},
    {"forwardagent", Kind::forward_agent},
    {"forwardx11", Kind::flag},
    {"forwardx11timeout", Kind::time},
    {"forwardx11trusted", Kind::flag},
    {"gatewayports", Kind::flag},
    {"globalknownhostsfile", Kind::none_or_list},
    {"globalknownhostsfile2", Kind::ignored},
    {"gssapiauthentication", Kind::flag},
    {"gssapiclientidentity", Kind::text},
    {"gssapidelegatecredentials", Kind::flag},
    {"gssapikexalgorithms", Kind::gss_kex},
    {"gssapikeyexchange", Kind::flag},
    {"gssapirenewalforcesrekey", Kind::flag},
    {"gssapiserveridentity", Kind::text},
    {"gssapitrustdns", Kind::flag},
    {"hashknownhosts", Kind::flag},
    {"host", Kind::host},
    {"hostbasedacceptedalgorithms", Kind::key_types},
    {"hostbasedauthentication", Kind::flag},
    {"hostbasedkeytypes", Kind::key_types},
    {"hostkeyalgorithms", Kind::host_key_types},
    {"hostkeyalias", Kind::text},
    {"hostname", Kind::host_name},
    {"identitiesonly", Kind::flag},
    {"identityagent", Kind::identity_agent},
    {"identityfile", Kind::key_file},
    {"identityfile2", Kind::key_file},
    {"ignoreunknown", Kind::ignore_unknown},
    {"include", Kind::texts},
    {"ipqos", Kind::ip_qos},
    {"kbdinteractiveauthentication", Kind::flag},
    {"kbdinteractivedevices", Kind::text},
    {"keepalive", Kind::flag},
    {"kerberosauthentication", Kind::ignored},
    {"kerberostgtpassing", Kind::ignored},
    {"kexalgorithms", Kind::kex},
    {"knownhostscommand", Kind::known_hosts_command},
    {"localcommand", Kind::command},
    {"localforward", Kind::local_forward},
    {"loglevel", Kind::log_level},
    {"logverbose", Kind::none_or_list},
    {"macs", Kind::macs},
    {"match", Kind::match},
    {"nohostauthenticationforlocalhost", Kind::flag},
    {"numberofpasswordprompts", Kind::integer},
    {"passwordauthentication", Kind::flag},
    {"permitlocalcommand", Kind::flag},
    {"permitremoteopen", Kind::permit_remote_open},
    {"pkcs11provider", Kind::text},
    {"port", Kind::port},
    {"preferredauthentications", Kind::text},
    {"protocol", Kind::ignored},
    {"protocolkeepalives", Kind::time},
    {"proxycommand", Kind::proxy_command},
    {"proxyjump", Kind::proxy_jump},
    {"proxyusefdpass", Kind::flag},
    {"pubkeyacceptedalgorithms", Kind::key_types},
    {"pubkeyacceptedkeytypes", Kind::key_types},
    {"pubkeyauthentication", Kind::pubkey_authentication},
    {"rekeylimit", Kind::rekey_limit},
    {"remotecommand", Kind::remote_command},
    {"remoteforward", Kind::remote_forward},
    {"requesttty", Kind::request_tty},
    {"requiredrsasize", Kind::integer},
    {"revokedhostkeys", Kind::text},
    {"rhostsauthentication", Kind::ignored},
    {"rhostsrsaauthentication", Kind::ignored},
    {"rsaauthentication", Kind::ignored},
    {"securitykeyprovider", Kind::text},
    {"sendenv", Kind::send_env},
    {"serveralivecountmax", Kind::integer},
    {"serveraliveinterval", Kind::time},
    {"sessiontype", Kind::session_type},
    {"setenv", Kind::set_env},
    {"setuptimeout", Kind::time},
    {"skeyauthentication", Kind::flag},
    {"smartcarddevice", Kind::text},
    {"stdinnull", Kind::flag},
    {"streamlocalbindmask", Kind::stream_local_bind_mask},
    {"streamlocalbindunlink", Kind::flag},
    {"stricthostkeychecking", Kind::strict_host_key_checking},
    {"syslogfacility", Kind::syslog_facility},
    {"tcpkeepalive", Kind::flag},
    {"tisauthentication", Kind::flag},
    {"tunnel", Kind::tunnel},
    {"tunneldevice", Kind::tunnel_device},
    {"updatehostkeys", Kind::yes_no_ask},
    {"useblacklistedkeys", Kind::ignored},
    {"useprivilegedport", Kind::ignored},
    {"user", Kind::text},
    {"userknownhostsfile", Kind::user_known_hosts_files},
    {"userknownhostsfile2", Kind::ignored},
    {"useroaming", Kind::ignored},
    {"usersh", Kind::ignored},
    {"verifyhostkeydns", Kind::yes_no_ask},
    {"visualhostkey", Kind::flag},
    {"xauthlocation", Kind::text},
}};

// A binary search over kKeywords: an entry out of byte order could be missed, and its lines would
// then be taken for unknown keywords. `keyword` has to be in lower case already, as the comparison
// is exact.
std::optional<Kind> kind_of(std::string_view keyword) {
  auto found = std::lower_bound(
      kKeywords.begin(), kKeywords.end(), keyword,
      [](const KeywordKind& entry, std::string_view word) { return entry.keyword < word; });
  if (found == kKeywords.end() || found->keyword != keyword) return std::nullopt;
  return found->kind;
}

bool is_flag(std::string_view value) {
  return one_of(value, {"yes", "no", "true", "false"});
}

bool flag_or(std::string_view value, std::initializer_list<std::string_view> more) {
  return is_flag(value) || one_of(value, more);
}

// ---- Match -------------------------------------------------------------------------------------

// The criteria of a Match line, read with strdelim as ssh 9.2 reads them; a word starting with
// '#' ends the line.
bool is_match(std::string_view text) {
  // Walks the line criterion by criterion, `at` being carried from one word to the next. "host a
  // user b" holds two criteria with an argument each; canonical and final take none. `attributes`
  // counts the criteria, so that a line without one is refused at the end.
  std::size_t at = 0;
  int attributes = 0;
  while (true) {
    auto word = ssh_strdelim(text, at);
    if (!word || word->empty() || word->front() == '#') break;
    std::string_view attribute = *word;
    if (attribute.front() == '!') attribute.remove_prefix(1);
    if (equals_ignoring_case(attribute, "all")) {
      // At most one criterion may come before "all" and nothing after it: "canonical all" has a
      // count of 1 and passes, "canonical final all" has 2 and does not, and "all user b" fails on
      // the word that follows.
      if (attributes > 1) return false;
      auto next = ssh_strdelim(text, at);
      return !next || next->empty() || next->front() == '#';
    }
    ++attributes;
    if (equals_ignoring_case(attribute, "canonical") || equals_ignoring_case(attribute, "final"))
      continue;
    auto argument = ssh_strdelim(text, at);
    if (!argument || argument->empty() || argument->front() == '#') return false;
    if (!one_of(attribute, {"host", "originalhost", "user", "localuser", "exec"})) return false;
  }
  return attributes > 0;
}

// ---- One line ----------------------------------------------------------------------------------

struct Verdict {
  std::optional<RefusalReason> reason;
  // Values the keyword reads; more than these are refused.
  std::size_t taken = 0;
};

Verdict refused_verdict(RefusalReason reason) {
  return {reason, 0};
}

// The verdict on the values of a keyword ssh knows.
Verdict judge(Kind kind, const std::vector<std::string>& values, std::string_view rest) {
  using R = RefusalReason;
  // Null without values, so the cases below test `first` before they read through it. The bool
  // they pass is then false, but `single` looks at has_first beforehand and reports noValue, not
  // badValue. An empty first value is reported as noValue too.
  const std::string* first = values.empty() ? nullptr : &values.front();
  const bool has_first = first != nullptr && !first->empty();
  // Takes one value: for "Port 22 23" the verdict is good with `taken` 1, and read_config_line
  // then refuses the second as an extra value.
  auto single = [&](bool good) -> Verdict {
    if (!has_first) return refused_verdict(R::noValue);
    if (!good) return refused_verdict(R::badValue);
    return {std::nullopt, 1};
  };
  // Judges the values in order and stops at the first bad one. With no values the loop does not
  // run, and the line passes.
  auto all_values = [&](auto good) -> Verdict {
    for (const auto& value : values) {
      if (value.empty()) return refused_verdict(R::noValue);
      if (!good(value)) return refused_verdict(R::badValue);
    }
    return {std::nullopt, values.size()};
  };
  switch (kind) {
    case Kind::ignored:
    case Kind::command:
    case Kind::remote_command:
    case Kind::proxy_command:
    case Kind::known_hosts_command:
      // Counting all values as taken keeps a command of many words from being refused for extra
      // values.
      return {std::nullopt, values.size()};
    case Kind::proxy_jump:
      return is_proxy_jump(rest) ? Verdict{std::nullopt, values.size()}
                                 : refused_verdict(R::badValue);
    case Kind::text:
    case Kind::host_name:
    case Kind::control_path:
    case Kind::key_file:
    case Kind::ignore_unknown:
      return single(true);
    case Kind::texts:
    case Kind::host:
      // A Host line with nothing but a comment after it has no pattern, and ssh takes that.
      return all_values([](const std::string&) { return true; });
    case Kind::none_or_list:
    case Kind::user_known_hosts_files:
      return all_values([&](const std::string& value) {
        return !equals_ignoring_case(value, "none") || values.size() == 1;
      });
    case Kind::match:
      // read_config_line has run is_match on the line before it asks for this verdict, and a bad
      // Match line does not get here.
      return {std::nullopt, values.size()};
    case Kind::flag:
      return single(first && is_flag(*first));
    case Kind::compression:
      return single(first && one_of(*first, {"yes", "no"}));
    case Kind::pubkey_authentication:
      return single(first && flag_or(*first, {"unbound", "host-bound"}));
    case Kind::address_family:
      return single(first && one_of(*first, {"inet", "inet6", "any"}));
    case Kind::canonicalize_hostname:
      return single(first && flag_or(*first, {"always"}));
    case Kind::control_master:
      return single(first && flag_or(*first, {"auto", "ask", "autoask"}));
    case Kind::request_tty:
      return single(first && flag_or(*first, {"force", "auto"}));
    case Kind::strict_host_key_checking:
      return single(first && flag_or(*first, {"ask", "off", "accept-new"}));
    case Kind::yes_no_ask:
      return single(first && flag_or(*first, {"ask"}));
    case Kind::tunnel:
      return single(first && flag_or(*first, {"ethernet", "point-to-point"}));
    case Kind::session_type:
      return single(first && one_of(*first, {"none", "subsystem", "default"}));
    case Kind::fingerprint_hash:
      return single(first && one_of(*first, {"md5", "sha1", "sha256", "sha384", "sha512"}));
    case Kind::log_level:
      return single(first && one_of(*first, {"quiet", "silent", "fatal", "error", "info", "verbose",
                                             "debug", "debug1", "debug2", "debug3"}));
    case Kind::syslog_facility:
      return single(first &&
                    one_of(*first, {"daemon", "user", "auth", "authpriv", "local0", "local1",
                                    "local2", "local3", "local4", "local5", "local6", "local7"}));
    case Kind::forward_agent:
      return single(first && (is_flag(*first) || is_agent_path(*first)));
    case Kind::identity_agent:
      return single(first && is_agent_path(*first));
    case Kind::integer:
    case Kind::connection_attempts:
      return single(first && bounded_number(*first, 0, INT_MAX).has_value());
    case Kind::time:
      // "none" is compared with its case here, unlike the words given to one_of; "None" falls to
      // is_time, which refuses it.
      return single(first && (*first == "none" || is_time(*first)));
    case Kind::control_persist:
      return single(first && (*first == "yes" || *first == "true" || *first == "no" ||
                              *first == "false" || is_time(*first)));
    case Kind::port:
      return single(first && port_number(*first) > 0);
    case Kind::ciphers:
      return single(first && algorithm_list(kCiphers, *first, false));
    case Kind::macs:
      return single(first && algorithm_list(kMacs, *first, false));
    case Kind::kex:
      return single(first && algorithm_list(kKexNames, *first, false));
    case Kind::key_types:
    case Kind::host_key_types:
      return single(first && algorithm_list(kKeyTypes, *first, true));
    case Kind::gss_kex:
      // Goes to known_names directly, so a leading '+', '-' or '^' is not stripped and makes the
      // first name unknown.
      return single(first && known_names(kGssKexNames, *first, false));
    case Kind::local_forward:
    case Kind::remote_forward: {
      if (!has_first) return refused_verdict(R::noValue);
      const bool remote = kind == Kind::remote_forward;
      const bool has_target = values.size() > 1 && !values[1].empty();
      if (!has_target && !remote) return refused_verdict(R::noValue);
      // "8080" and "db:5432" become "8080:db:5432". A RemoteForward with a listen side alone is
      // passed to is_forward as dynamic, where one or two fields are enough; a LocalForward
      // without a target has been refused above.
      std::string spec = has_target ? values[0] + ":" + values[1] : values[0];
      // ssh builds the text in a buffer of 256 bytes.
      if (spec.size() > 255) spec.resize(255);
      if (!is_forward(spec, !has_target, remote)) return refused_verdict(R::badValue);
      return {std::nullopt, values.size() > 1 ? std::size_t{2} : std::size_t{1}};
    }
    case Kind::dynamic_forward: {
      if (!has_first) return refused_verdict(R::noValue);
      // substr copes with shorter text, so this cuts at the same 255 bytes as the forwardings
      // above.
      std::string spec = values[0].substr(0, 255);
      return single(is_forward(spec, true, false));
    }
    case Kind::ip_qos: {
      if (!first || !is_ip_qos(*first)) return refused_verdict(first ? R::badValue : R::noValue);
      if (values.size() > 1 && !is_ip_qos(values[1])) return refused_verdict(R::badValue);
      return {std::nullopt, std::min<std::size_t>(values.size(), 2)};
    }
    case Kind::rekey_limit: {
      if (!has_first) return refused_verdict(R::noValue);
      if (*first != "default") {
        long long bytes = 0;
        // 0 passes, while 1 to 15 bytes and negative sizes are refused: "-1K" gives -1024, which
        // is not 0 and is below 16.
        if (!is_scaled_size(*first, bytes) || (bytes != 0 && bytes < 16))
          return refused_verdict(R::badValue);
      }
      if (values.size() < 2) return {std::nullopt, 1};
      const auto& interval = values[1];
      if (interval == "none") return {std::nullopt, 2};
      if (interval.empty()) return refused_verdict(R::noValue);
      return is_time(interval) ? Verdict{std::nullopt, 2} : refused_verdict(R::badValue);
    }
    case Kind::escape_char: {
      if (!has_first) return refused_verdict(R::noValue);
      const std::string& value = *first;
      // "^]" passes because ']' is 93, within 64 to 127; a single byte passes whatever it is.
      const bool good =
          value == "none" || value.size() == 1 ||
          (value.size() == 2 && value[0] == '^' && static_cast<unsigned char>(value[1]) >= 64 &&
           static_cast<unsigned char>(value[1]) < 128);
      return single(good);
    }
    case Kind::stream_local_bind_mask: {
      if (!has_first) return refused_verdict(R::noValue);
      // Base 8 makes "0177" 127. The bound 0777 is octal as well, 511 in decimal, and what follows
      // the digits is not looked at.
      auto read = number_prefix(*first, 8);
      return single(read && !read->overflow && read->value >= 0 && read->value <= 0777);
    }
    case Kind::tunnel_device:
      return single(first && is_tunnel_device(*first));
    case Kind::canonical_domains:
      return all_values([&](const std::string& value) {
        if (equals_ignoring_case(value, "none")) return values.size() == 1;
        return is_domain(value);
      });
    case Kind::permitted_cnames:
      return all_values([&](const std::string& value) {
        if (equals_ignoring_case(value, "none")) return values.size() == 1;
        if (value == "*") return true;
        const auto colon = value.find(':');
        return colon != std::string::npos && colon + 1 < value.size();
      });
    case Kind::permit_remote_open:
      if (values.empty()) return refused_verdict(R::noValue);
      return all_values([&](const std::string& value) {
        if (equals_ignoring_case(value, "none") || equals_ignoring_case(value, "any"))
          return values.size() == 1;
        auto split = host_delimited(value);
        if (!split || !split->rest) return false;
        // host_delimited has taken the host off; behind the ':' stands a port above 0, or a "*"
        // for any port.
        return *split->rest == "*" || port_number(*split->rest) > 0;
      });
    case Kind::send_env:
      return all_values([](const std::string& value) { return value.find('=') == kNothingLeft; });
    case Kind::set_env: {
      for (const auto& value : values) {
        if (value.find('=') == kNothingLeft) return refused_verdict(R::badValue);
      }
      return {std::nullopt, values.size()};
    }
    case Kind::add_keys_to_agent: {
      if (!has_first) return refused_verdict(R::noValue);
      // One value may be a flag, ask, confirm or a time; two are taken only as confirm and a time,
      // so "confirm 1h" passes and "yes 1h" does not.
      const bool named = flag_or(*first, {"ask", "confirm"});
      if (values.size() > 1) {
        if (!equals_ignoring_case(*first, "confirm")) return refused_verdict(R::badValue);
        return is_time(values[1]) ? Verdict{std::nullopt, 2} : refused_verdict(R::badValue);
      }
      return single(named || is_time(*first));
    }
  }
  return refused_verdict(R::badValue);
}

// A value that takes effect for a host: its tokens expand, and a connection count is at least 1.
std::optional<RefusalReason> judge_in_effect(Kind kind, const std::vector<std::string>& values,
                                             std::string_view rest) {
  // read_config_line calls this once judge has passed the values and there is at least one, which
  // is what allows values.front() below.
  auto paths_expand = [&](std::string_view tokens) {
    return std::all_of(values.begin(), values.end(),
                       [&](const std::string& value) { return path_expands(value, tokens); });
  };
  bool good = true;
  switch (kind) {
    case Kind::host_name:
      // Without `environment`, "${" is ordinary text here, and of the tokens just "%h" and "%%"
      // pass.
      good = tokens_expand(values.front(), kHostNameTokens, false);
      break;
    // Key and certificate files, and the command lines, are expanded only when ssh uses them,
    // past the point where `ssh -G` answers.
    case Kind::control_path:
    case Kind::identity_agent:
    case Kind::user_known_hosts_files:
      good = paths_expand(kConnectionTokens);
      break;
    case Kind::forward_agent:
      good = is_flag(values.front()) || paths_expand(kConnectionTokens);
      break;
    case Kind::remote_command:
      // Reads the command as one text, so a token in any of its words is checked.
      good = tokens_expand(rest, kConnectionTokens, false);
      break;
    case Kind::local_forward:
    case Kind::remote_forward:
    case Kind::dynamic_forward:
      // A value without '/' names no socket path and is left as it is; "/run/%u.sock" is checked,
      // and passes since 'u' is among the tokens.
      good = std::all_of(values.begin(), values.end(), [](const std::string& value) {
        return value.find('/') == kNothingLeft || tokens_expand(value, kConnectionTokens, true);
      });
      break;
    case Kind::host_key_types:
      // Returned directly, because behind the switch a failed check is reported as unknownToken.
      if (!host_key_list_assembles(values.front())) return RefusalReason::refusedWhenUsed;
      break;
    case Kind::connection_attempts:
      // judge lets 0 through for this kind; the lower bound of 1 is applied here, so
      // "ConnectionAttempts 0" is reported as refusedWhenUsed and not as badValue.
      good = bounded_number(values.front(), 1, INT_MAX).has_value();
      if (!good) return RefusalReason::refusedWhenUsed;
      break;
    default:
      break;
  }
  if (!good) return RefusalReason::unknownToken;
  return std::nullopt;
}

std::string shown_keyword(std::string_view written) {
  return std::string(first_chars(written, kKeywordShown));
}

// What one line is to a reading: a refusal whatever was read before it, or a step whose verdict
// or effect depends on it, and what it tells of its block.
struct LineOutcome {
  // Can be set together with `step`: a Match line with a bad value is refused and still starts a
  // block.
  std::optional<RefusedLine> refused;
  std::optional<ConfigFileRefusals::StepKind> step;
  // The step's keyword (unknownKeyword) or value (ignoreUnknown).
  std::string word;
  std::vector<std::string> arguments;
  // ForkAfterAuthentication yes: ssh has nothing to fork for unless the block gives a command.
  bool fork = false;
  // RemoteCommand, or SessionType none.
  bool command = false;
};

LineOutcome read_config_line(std::string_view line) {
  LineOutcome outcome;
  auto parts = ssh_line_parts(line);
  if (!parts) return outcome;
  const std::string& written = parts->keyword;
  const std::string lowered = ascii_lower(written);
  // Copies the outcome as it stands, with the step set so far, so the order of the checks below
  // decides what a refused line still does. The line number 0 is filled in by add_line, which
  // knows the real one.
  auto refuse = [&](RefusalReason reason) {
    outcome.refused = RefusedLine{0, shown_keyword(written), reason, {}};
    return outcome;
  };
  // A missing value, and bad quotes below, are refused ahead of the unknown-keyword branch, so
  // IgnoreUnknown cannot excuse them.
  if (!parts->rest) return refuse(RefusalReason::noValue);
  const std::string_view rest = *parts->rest;
  const auto kind = kind_of(lowered);
  auto values = ssh_split_arguments(rest);
  if (!values) return refuse(RefusalReason::badQuotes);
  // No refusal yet: whether this keyword counts depends on the IgnoreUnknown value in force, which
  // read_file_steps knows. The spelling is kept as written, for showing it later.
  if (!kind) {
    outcome.step = ConfigFileRefusals::StepKind::unknownKeyword;
    outcome.word = written;
    return outcome;
  }
  if (*kind == Kind::host || *kind == Kind::match)
    outcome.step = ConfigFileRefusals::StepKind::section;
  // The section step is set just above, so a Match line refused here still ends the block before
  // it.
  if (*kind == Kind::match && !is_match(rest)) return refuse(RefusalReason::badValue);
  if (*kind == Kind::ignore_unknown && !values->empty() && !values->front().empty()) {
    outcome.step = ConfigFileRefusals::StepKind::ignoreUnknown;
    outcome.word = values->front();
  }
  const auto verdict = judge(*kind, *values, rest);
  if (verdict.reason) return refuse(*verdict.reason);
  if (values->size() > verdict.taken) return refuse(RefusalReason::extraValues);
  if (!values->empty()) {
    if (auto reason = judge_in_effect(*kind, *values, rest)) return refuse(*reason);
  }
  // Reached after the refusals, so a refused Include line makes no include step.
  if (lowered == "include") {
    outcome.step = ConfigFileRefusals::StepKind::include;
    // The arguments as every reader of Include lines takes them from the line.
    if (auto tokens = ssh_tokenize_config_line(line)) outcome.arguments = std::move(tokens->second);
  }
  if (lowered == "forkafterauthentication") outcome.fork = one_of(values->front(), {"yes", "true"});
  if (lowered == "remotecommand") outcome.command = values->front() != "none";
  if (lowered == "sessiontype") outcome.command = equals_ignoring_case(values->front(), "none");
  return outcome;
}

// ssh's match_pattern_list with its patterns lower-cased, as it matches an unknown keyword.
bool ignored_by(std::string_view patterns, std::string_view keyword) {
  return pattern_list_matches(ascii_lower(patterns), keyword);
}

}  // namespace

bool IgnoredKeywords::ignores(std::string_view keyword) const {
  return patterns && ignored_by(*patterns, keyword);
}

ConfigFileRefusals::ConfigFileRefusals(std::size_t fixed_kept) : fixed_kept_(fixed_kept) {}

// Feeds a whole text through the calls a line-by-line reader would make: add_line for each line,
// then finish. Empty lines are passed on too, since add_line does the numbering. A last line
// without '\n' counts, and a '\n' at the end opens no further line.
ConfigFileRefusals ConfigFileRefusals::of_text(std::string_view text) {
  ConfigFileRefusals file;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == kNothingLeft) end = text.size();
    file.add_line(text.substr(start, end - start));
    start = end + 1;
  }
  file.finish();
  return file;
}

void ConfigFileRefusals::add_fixed(RefusedLine line) {
  // Counts each refusal but stores no more than fixed_kept_ of them, so the list stays bounded
  // while the total stays right.
  ++fixed_count_;
  if (fixed_.size() < fixed_kept_) fixed_.push_back(std::move(line));
}

void ConfigFileRefusals::add_word_step(StepKind kind, std::string word) {
  // The step holds the word's index, so it is recorded before the word is appended.
  steps_.push_back({kind, static_cast<std::uint32_t>(words_.size()), number_});
  words_.push_back(std::move(word));
}

void ConfigFileRefusals::end_block() {
  if (!block_has_command_) {
    for (auto line : forks_)
      add_fixed(RefusedLine{line, "ForkAfterAuthentication", RefusalReason::refusedWhenUsed, {}});
  }
  forks_.clear();
  block_has_command_ = false;
}

void ConfigFileRefusals::add_line(std::string_view line) {
  // Comes before the early return, so that empty and comment lines still count towards the line
  // numbers.
  ++number_;
  // ssh reads nothing from an empty line or one that starts with "#": a reached file may hold a
  // great many of them.
  if (line.empty() || line.front() == '#') return;
  auto outcome = read_config_line(line);
  if (outcome.step == StepKind::section) {
    end_block();
    // A run of sections is one step: only where a section starts counts.
    if (steps_.empty() || steps_.back().kind != StepKind::section)
      steps_.push_back({StepKind::section, 0, number_});
  }
  // A refused IgnoreUnknown line still sets its value: the file is refused for it anyway.
  if (outcome.refused) {
    outcome.refused->line = number_;
    add_fixed(std::move(*outcome.refused));
  }
  if (outcome.fork) forks_.push_back(number_);
  if (outcome.command) block_has_command_ = true;
  if (!outcome.step) return;
  switch (*outcome.step) {
    case StepKind::unknownKeyword:
    case StepKind::ignoreUnknown:
      add_word_step(*outcome.step, std::move(outcome.word));
      break;
    case StepKind::include:
      steps_.push_back({StepKind::include, static_cast<std::uint32_t>(includes_.size()), number_});
      includes_.push_back(std::move(outcome.arguments));
      break;
    case StepKind::section:
      break;
  }
}

// Takes a line of which just the beginning is at hand. It still gets a number, and a Host or Match
// line still ends the block, but its values are not judged and no refusal is stored for it. A
// keyword that is unknown or cut short, an IgnoreUnknown or an Include clears whole_ instead,
// since its effect on the reading cannot be told.
void ConfigFileRefusals::add_line_start(std::string_view start) {
  ++number_;
  auto parts = ssh_line_parts(start);
  // Only a keyword ssh knows, cut short neither in the keyword nor before its value, says what
  // the line is; of such a line only a Host or Match line is a step.
  const auto kind = parts && parts->rest ? kind_of(ascii_lower(parts->keyword)) : std::nullopt;
  if (!kind || *kind == Kind::ignore_unknown || *kind == Kind::texts) {
    whole_ = false;
    return;
  }
  if (*kind == Kind::host || *kind == Kind::match) {
    end_block();
    if (steps_.empty() || steps_.back().kind != StepKind::section)
      steps_.push_back({StepKind::section, 0, number_});
  }
}

void ConfigFileRefusals::finish() {
  // A second call does nothing, so end_block and the sort run once.
  if (finished_) return;
  finished_ = true;
  end_block();
  // A block's forks are refused at its end, after lines that follow them.
  std::stable_sort(fixed_.begin(), fixed_.end(),
                   [](const RefusedLine& a, const RefusedLine& b) { return a.line < b.line; });
}

IgnoredKeywords read_file_steps(const ConfigFileRefusals& file, IgnoredKeywords carried,
                                bool every_host, const RefusedLineSink& refused,
                                const IncludeReader& include) {
  using StepKind = ConfigFileRefusals::StepKind;
  // Replays the steps in file order, carrying the IgnoreUnknown value along. An unknown keyword is
  // judged by the value in force when it is met, so an IgnoreUnknown further down does not excuse
  // it. `carried` and `every_host` are the function's own copies: the value goes back to the
  // caller by the return, while a section that starts here does not change the caller's
  // every_host.
  for (const auto& step : file.steps()) {
    switch (step.kind) {
      case StepKind::unknownKeyword: {
        const auto& written = file.word(step);
        if (!carried.ignores(ascii_lower(written)))
          refused({step.line, shown_keyword(written), RefusalReason::unknownKeyword, {}});
        break;
      }
      case StepKind::ignoreUnknown:
        // ssh keeps the first value it meets for a host.
        if (carried.patterns) break;
        // A value is settled when no Host or Match line stands before it, since it then holds for
        // each host. One inside a block may or may not apply, so `unsettled` is set, and from then
        // on no later value is taken either, as it might not be the first for some host. While
        // there are no patterns, unknown keywords go on being refused.
        if (every_host && !carried.unsettled) {
          carried.patterns = file.word(step);
        } else {
          carried.unsettled = true;
        }
        break;
      case StepKind::section:
        every_host = false;
        break;
      case StepKind::include:
        // The reader gets the value in force and hands back the one that replaces it for the steps
        // that follow. Without a reader, Include steps change nothing.
        if (include) carried = include(step, carried, every_host);
        break;
    }
  }
  return carried;
}

std::string_view refusal_reason_code(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::unknownKeyword:
      return "unknownKeyword";
    case RefusalReason::noValue:
      return "noValue";
    case RefusalReason::badValue:
      return "badValue";
    case RefusalReason::extraValues:
      return "extraValues";
    case RefusalReason::badQuotes:
      return "badQuotes";
    case RefusalReason::unknownToken:
      return "unknownToken";
    case RefusalReason::refusedWhenUsed:
      return "refusedWhenUsed";
  }
  return "badValue";
}

std::vector<RefusedLine> lines_ssh_refuses(std::string_view text) {
  // Joins the two kinds of refusal: those of_text found on the lines by themselves, and the
  // unknown keywords found by replaying the steps. The replay starts with every_host true, since
  // lines above the first Host or Match hold for all hosts, and with no Include reader, so other
  // files are not followed.
  const auto file = ConfigFileRefusals::of_text(text);
  std::vector<RefusedLine> unknown;
  read_file_steps(file, {}, true, [&unknown](const RefusedLine& line) { unknown.push_back(line); },
                  {});
  std::vector<RefusedLine> refused_lines;
  refused_lines.reserve(file.fixed().size() + unknown.size());
  // std::merge needs both lists in line order: finish sorted the first, and the steps gave the
  // second in file order.
  std::merge(file.fixed().begin(), file.fixed().end(), unknown.begin(), unknown.end(),
             std::back_inserter(refused_lines),
             [](const RefusedLine& a, const RefusedLine& b) { return a.line < b.line; });
  return refused_lines;
}

}  // namespace pel
