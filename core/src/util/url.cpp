/*
 * Turns text into a Url by walking it one byte at a time through a state machine, and turns a Url
 * back into text. The input is first trimmed and repaired; then each step looks at one byte, may
 * change state, and moves text gathered in buffer_ into the fields of the Url. A state that meets
 * a byte belonging to the next state steps the pointer back, so that the next step reads the same
 * byte again. Path segments stay apart in path_ until the run ends, so that ".." can take earlier
 * ones away. Host text is handed to url_host for checking and normalising.
 */
#include "util/url.h"

#include <algorithm>
#include <vector>

#include "util/app_error.h"
#include "util/text_checks.h"
#include "util/url_host.h"

namespace pel {

namespace {

// Real bytes come out of current() as 0 to 255, so -1 cannot be confused with one, not even with a
// NUL.
constexpr int end_of_input = -1;

// Takes an int so that end_of_input can be passed in and simply fails the test.
bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}

// The percent-encode sets, each a superset of the one before it, as the browsers use them.
bool in_c0_control_set(unsigned char c) {
  // The upper bound takes in DEL and every byte from 0x80 up, so non-ASCII text is encoded under
  // each of the sets built on this one.
  return c < 0x20 || c > 0x7E;
}
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// A raw "#" cannot reach the query, since it ends it, but the userinfo and path sets build on this
// one. The backquote is left out here and added again for paths.
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
// The single quote is encoded only in the queries of special schemes; the query state picks
// between the two sets.
bool in_special_query_set(unsigned char c) {
  return in_query_set(c) || c == '\'';
}
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// Non-ASCII characters arrive as their UTF-8 bytes, so encoding byte by byte encodes them whole.
void append_encoded(std::string& out, unsigned char c, bool (*in_set)(unsigned char)) {
  // "%" is in none of the sets, so escapes already in the input pass through unchanged: "%20" does
  // not become "%2520".
  if (!in_set(c)) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  // The high four bits come first: byte 0xC3 gives "C" and then "3", so "%C3".
  out += digits[c >> 4];
  out += digits[c & 0xF];
}

// Compares exactly, so the scheme must already be in lower case, as the scheme state makes it.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// The escaped spelling counts as well, in either case, so "/a/%2E/b" loses the segment just as
// "/a/./b" does.
bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || ascii_lower(segment) == "%2e";
}
bool is_double_dot_segment(std::string_view segment) {
  auto lower = ascii_lower(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}
// Accepts "C|" as well as "C:"; end_path_segment rewrites the bar to a colon when the drive is
// stored.
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
         (text[1] == ':' || text[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// Strips leading and trailing C0 controls and spaces, drops every tab and line break, and
// replaces broken UTF-8 so that every later step sees whole characters.
std::string preprocess(std::string_view text) {
  std::string whole = lossy_utf8(text);
  std::size_t begin = 0, end = whole.size();
  while (begin < end && static_cast<unsigned char>(whole[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(whole[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  // Tabs and line breaks go from the middle too, so "java", a line break and "script:" read as the
  // scheme "javascript".
  for (std::size_t i = begin; i < end; ++i) {
    if (whole[i] != '\t' && whole[i] != '\n' && whole[i] != '\r') out += whole[i];
  }
  return out;
}

// Tells step() which rules apply to the current byte. A new state takes effect at the next step,
// on the next byte or, when the pointer was moved back, on the same one.
enum class State {
  schemeStart,
  scheme,
  noScheme,
  specialRelativeOrAuthority,
  relative,
  relativeSlash,
  specialAuthoritySlashes,
  specialAuthorityIgnoreSlashes,
  pathOrAuthority,
  authority,
  host,
  port,
  file,
  fileSlash,
  fileHost,
  pathStart,
  path,
  opaquePath,
  query,
  fragment,
};

// "/a/b" is the segments a and b; a hierarchical path always starts with "/".
std::vector<std::string> path_segments(const Url& url) {
  std::vector<std::string> segments;
  // An opaque path has no segments, and an empty path gives none, whereas "/" gives one empty
  // segment.
  if (url.opaque_path || url.path.empty()) return segments;
  std::size_t start = 1;
  for (;;) {
    auto slash = url.path.find('/', start);
    // Without a further slash the count is far past the end, and substr cuts it to what is left.
    // "/a/" therefore gives "a" and an empty segment, which keeps the trailing slash when the path
    // is joined again.
    segments.push_back(url.path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Two code points that name a drive, followed by the end or a separator ("C:", "c|/x").
bool starts_with_windows_drive_letter(std::string_view text) {
  return text.size() >= 2 && is_windows_drive_letter(text.substr(0, 2)) &&
         (text.size() == 2 || text[2] == '/' || text[2] == '\\' || text[2] == '?' ||
          text[2] == '#');
}

// The browsers' state machine for a URL, read on its own or against a base URL.
class Parser {
 public:
  // The base is held by pointer and not copied, so it must outlive the parser; null means there is
  // no base.
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  // Runs the machine to the end of the input, or gives nothing as soon as a step refuses. It works
  // once per parser, since finish() moves the result out.
  std::optional<Url> run() {
    for (;;) {
      if (!step()) return std::nullopt;
      // The end of input is a step of its own, so the last state can store what it has gathered. A
      // state that moves the pointer back there keeps the loop going, and the next state sees the
      // end as well.
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
      ++pointer_;
    }
    return finish();
  }

 private:
  int current() const {
    if (pointer_ < 0 || pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) {
      return end_of_input;
    }
    return static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)]);
  }
  std::string_view remaining() const {
    // The pointer is at least 0 whenever a step runs, so this index is at most one past the end or
    // just beyond, and then the result is empty.
    auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  // Depends on url_.scheme, so a state that treats "\" as a slash must have the scheme filled in
  // first.
  bool special() const { return is_special_scheme(url_.scheme); }
  // "/" always ends a component; "\" does too for the special schemes.
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
  std::string_view from_pointer() const {
    auto at = static_cast<std::size_t>(std::max<std::ptrdiff_t>(pointer_, 0));
    return at < input_.size() ? std::string_view(input_).substr(at) : std::string_view();
  }
  // A relative reference starts from the base's path and query; what follows may replace the
  // query, add a fragment or end there (true), or (false) start a path of its own, which
  // drops the query and leaves the base's segments for the caller to trim.
  bool take_path_and_query_from_base(int c) {
    // Needs a base with a hierarchical path; noScheme refuses or handles opaque ones before this
    // can be reached.
    path_ = path_segments(*base_);
    url_.query = base_->query;
    // For "?" the call replaces the copied query, and for "#" or the end the copied one stays:
    // against "/a?x", "#f" keeps "?x" but "?y" does not.
    if (!starts_query_or_fragment(c) && c != end_of_input) {
      url_.query.reset();
      state_ = State::path;
      // The path state must read this byte again as the first of its segment.
      --pointer_;
      return false;
    }
    return true;
  }
  // "?" starts the query and "#" the fragment, each empty so far.
  bool starts_query_or_fragment(int c) {
    // Creates an empty value at once, so a bare "?" or "#" is kept as present but empty. Other
    // bytes change nothing, which lets callers use the result as a test.
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else {
      return false;
    }
    return true;
  }
  void take_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // Removes the last segment for ".." or for a relative reference. On an empty path it does
  // nothing, so ".." cannot climb above the root, and a lone "C:" in a file URL stays.
  void shorten_path() {
    if (url_.scheme == "file" && path_.size() == 1 &&
        is_normalized_windows_drive_letter(path_[0])) {
      return;
    }
    if (!path_.empty()) path_.pop_back();
  }

  // Handles the byte at the pointer, or the end of input. False means the text is not a URL; run()
  // moves on by one after each true.
  bool step() {
    const int c = current();
    switch (state_) {
      case State::schemeStart:
        if (is_ascii_alpha(c)) {
          buffer_ += ascii_lower(static_cast<char>(c));
          state_ = State::scheme;
        } else {
          state_ = State::noScheme;
          --pointer_;
        }
        return true;

      case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += ascii_lower(static_cast<char>(c));
          return true;
        }
        if (c != ':') {
          // Not a scheme after all: read the whole text again as a relative reference.
          buffer_.clear();
          state_ = State::noScheme;
          // run() adds one after this step, so -1 makes the next one start at the first byte.
          pointer_ = -1;
          return true;
        }
        // special() reads url_.scheme, so it has to be set before the branches below are chosen.
        url_.scheme = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = State::file;
        } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
          state_ = State::specialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::specialAuthoritySlashes;
        } else if (!remaining().empty() && remaining().front() == '/') {
          state_ = State::pathOrAuthority;
          // Steps over the "/" that was only peeked at, so pathOrAuthority starts on the byte
          // after it.
          ++pointer_;
        } else {
          // With no slash after the colon, as in "mailto:x", the rest is plain text and is not
          // split into segments.
          url_.opaque_path = true;
          state_ = State::opaquePath;
        }
        return true;

      case State::noScheme:
        // Relative text needs a base, and a base with an opaque path can take only a fragment.
        if (base_ == nullptr || (base_->opaque_path && c != '#')) return false;
        if (base_->opaque_path) {
          url_.scheme = base_->scheme;
          url_.opaque_path = true;
          url_.path = base_->path;
          url_.query = base_->query;
          // The "#" is used up here, so the pointer is not moved back and the fragment starts
          // after it.
          url_.fragment = "";
          state_ = State::fragment;
        } else {
          state_ = base_->scheme == "file" ? State::file : State::relative;
          --pointer_;
        }
        return true;

      case State::specialRelativeOrAuthority:
        if (c == '/' && !remaining().empty() && remaining().front() == '/') {
          state_ = State::specialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::relative;
          --pointer_;
        }
        return true;

      case State::relative:
        // The scheme must be copied before is_slash, which accepts "\" only for special schemes.
        url_.scheme = base_->scheme;
        if (is_slash(c)) {
          state_ = State::relativeSlash;
          return true;
        }
        take_authority_from_base();
        // Drops the last segment of the base, so "c" against "/a/b" gives "/a/c". When the query
        // or fragment follows directly, the path is kept whole.
        if (!take_path_and_query_from_base(c)) shorten_path();
        return true;

      case State::relativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          // "/\evil.example" names a host, as it does in a browser.
          state_ = State::specialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::authority;
        } else {
          // One slash keeps the host of the base but starts from an empty path_, so "/x" replaces
          // the whole path.
          take_authority_from_base();
          state_ = State::path;
          --pointer_;
        }
        return true;

      case State::specialAuthoritySlashes:
        if (c == '/' && !remaining().empty() && remaining().front() == '/') {
          ++pointer_;
        } else {
          --pointer_;  // "https:example.com" and "https:/example.com" get their slashes back
        }
        state_ = State::specialAuthorityIgnoreSlashes;
        return true;

      case State::specialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --pointer_;
        }
        return true;

      case State::pathOrAuthority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --pointer_;
        }
        return true;

      case State::authority:
        if (c == '@') {
          // Every "@" moves what came before it into the user info, so the host is what
          // follows the last one.
          if (at_sign_seen_) buffer_ = "%40" + buffer_;
          at_sign_seen_ = true;
          for (unsigned char b : buffer_) {
            // Only the first ":" splits name from password; later ones are encoded into the
            // password.
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url_.password : url_.username, b,
                           in_userinfo_set);
          }
          buffer_.clear();
        } else if (c == end_of_input || is_slash(c) || c == '?' || c == '#') {
          if (at_sign_seen_ && buffer_.empty()) return false;
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_ += static_cast<char>(c);
        }
        return true;

      case State::host:
        // Colons inside brackets belong to an IPv6 address, as in "[::1]:80", where only the last
        // one starts the port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return false;
          if (!take_host()) return false;
          state_ = State::port;
        } else if (c == end_of_input || is_slash(c) || c == '?' || c == '#') {
          --pointer_;
          if (special() && buffer_.empty()) return false;
          if (!take_host()) return false;
          state_ = State::pathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        return true;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer_ += static_cast<char>(c);
          return true;
        }
        if (c != end_of_input && !is_slash(c) && c != '?' && c != '#') return false;
        if (!buffer_.empty()) {
          unsigned long value = 0;
          for (char digit : buffer_) {
            value = value * 10 + static_cast<unsigned long>(digit - '0');
            // Checked after each digit, so a long run of digits is refused before the value can
            // overflow.
            if (value > 65535) return false;
          }
          auto port = static_cast<std::uint16_t>(value);
          if (default_port(url_.scheme) != port) url_.port = port;
          buffer_.clear();
        }
        state_ = State::pathStart;
        --pointer_;
        return true;

      case State::file:
        url_.scheme = "file";
        url_.host = "";
        if (c == '/' || c == '\\') {
          state_ = State::fileSlash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          // Must be worked out before the next call, which moves the pointer back.
          const bool names_a_drive = starts_with_windows_drive_letter(from_pointer());
          if (!take_path_and_query_from_base(c)) {
            if (names_a_drive) {
              // A drive in the reference replaces the base path entirely, rather than being added
              // to its folder.
              path_.clear();
            } else {
              shorten_path();
            }
          }
        } else {
          state_ = State::path;
          --pointer_;
        }
        return true;

      case State::fileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::fileHost;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            auto base_path = path_segments(*base_);
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_path.empty() &&
                is_normalized_windows_drive_letter(base_path[0])) {
              path_.push_back(base_path[0]);
            }
          }
          state_ = State::path;
          --pointer_;
        }
        return true;

      case State::fileHost:
        if (c == end_of_input || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/x" is a drive letter, not a host: the path state takes the buffer.
            state_ = State::path;
          } else if (buffer_.empty()) {
            url_.host = "";
            state_ = State::pathStart;
          } else {
            if (!take_host()) return false;
            if (url_.host == "localhost") url_.host = "";
            state_ = State::pathStart;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        return true;

      case State::pathStart:
        if (special()) {
          state_ = State::path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (!starts_query_or_fragment(c) && c != end_of_input) {
          state_ = State::path;
          if (c != '/') --pointer_;
        }
        return true;

      case State::path:
        if (c == end_of_input || is_slash(c) || c == '?' || c == '#') {
          // Must come before the query or fragment starts, since it stores and clears the last
          // segment.
          end_path_segment(c);
          starts_query_or_fragment(c);
        } else {
          append_encoded(buffer_, static_cast<unsigned char>(c), in_path_set);
        }
        return true;

      case State::opaquePath:
        if (c == ' ') {
          // A space right before the query or fragment would be lost when they are removed.
          bool before_suffix =
              !remaining().empty() && (remaining().front() == '?' || remaining().front() == '#');
          url_.path += before_suffix ? "%20" : " ";
        } else if (c != end_of_input && !starts_query_or_fragment(c)) {
          append_encoded(url_.path, static_cast<unsigned char>(c), in_c0_control_set);
        }
        return true;

      case State::query:
        if (c == '#') {
          // A "?" inside a query is ordinary text; only "#" ends it.
          url_.fragment = "";
          state_ = State::fragment;
        } else if (c != end_of_input) {
          append_encoded(*url_.query, static_cast<unsigned char>(c),
                         special() ? in_special_query_set : in_query_set);
        }
        return true;

      case State::fragment:
        if (c != end_of_input) {
          append_encoded(*url_.fragment, static_cast<unsigned char>(c), in_fragment_set);
        }
        return true;
    }
    return false;
  }

  // Turns the gathered text into the stored host. A failure ends the parse, and success empties
  // buffer_ for the port or path that follows.
  bool take_host() {
    auto host = url_host::parse_host(buffer_, !special());
    if (!host) return false;
    url_.host = std::move(*host);
    buffer_.clear();
    return true;
  }

  void end_path_segment(int c) {
    const bool slash = is_slash(c);
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      // Without a slash after it, ".." still names a folder, so an empty segment keeps the
      // trailing slash: "/a/b/.." gives "/a/".
      if (!slash) path_.emplace_back();
    } else if (is_single_dot_segment(buffer_) && !slash) {
      // The same holds for a final ".": "/a/." gives "/a/", while "/a/./b" adds nothing for the
      // dot.
      path_.emplace_back();
    } else if (!is_single_dot_segment(buffer_)) {
      if (url_.scheme == "file" && path_.empty() && is_windows_drive_letter(buffer_)) {
        buffer_[1] = ':';
      }
      path_.push_back(buffer_);
    }
    buffer_.clear();
  }

  Url finish() {
    if (!url_.opaque_path) {
      url_.path.clear();
      // Each segment gets its own leading slash, so no segments give an empty path and one empty
      // segment gives "/".
      for (const auto& segment : path_) url_.path += "/" + segment;
    }
    // An opaque path was written straight into url_.path, which is why it skips the joining above.
    return std::move(url_);
  }

  std::string input_;
  const Url* base_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::schemeStart;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::vector<std::string> path_;
  Url url_;
};

}  // namespace

// Schemes without a known port, "file" among them, give nothing; the port state then keeps any
// port as written.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string UrlOrigin::serialize() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

bool Url::is_special() const {
  return is_special_scheme(scheme);
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      // A password without a user name is written as ":secret@", while a name without a password
      // gets no colon.
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.starts_with("//")) {
    // Without "/." the first empty segment would read back as an authority.
    out += "/.";
  }
  out += path;
  // Present but empty values still write their "?" or "#", so those bare marks survive a round
  // trip.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<UrlOrigin> Url::origin() const {
  // blob URLs count as opaque too: the program never makes them, and a browser could not open
  // another context's blob anyway.
  if (!host || scheme == "file" || !default_port(scheme)) return std::nullopt;
  // The port is absent when it is the default, so two origins compare equal whether or not the
  // default port was written.
  return UrlOrigin{scheme, *host, port};
}

std::optional<Url> parse_url(std::string_view text) {
  return Parser(preprocess(text), nullptr).run();
}

// The base is only read, and a text with its own scheme can still resolve without using it.
std::optional<Url> parse_url(std::string_view text, const Url& base) {
  return Parser(preprocess(text), &base).run();
}

}  // namespace pel
