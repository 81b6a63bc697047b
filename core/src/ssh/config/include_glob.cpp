/*
 * Compiles an Include pattern into tokens and bracket sets, then answers from them either about
 * names it is given or about what is on disk. compile reads the path byte by byte and settles its
 * shape; for a shape other than `pattern` the matchers say no and the disk readers return an empty
 * list. Both sides meet in segment_matches, which compares one name with the tokens between two
 * separators. The disk readers share one recursive walk, which counts its work in the caller's
 * Walk and stops once go_on answers false.
 */
#include "ssh/config/include_glob.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>

namespace pel {

namespace {

// Adds up over all walks in the process, next to the count each Walk keeps for itself; atomic, so
// that walks on different threads can add to it without a data race.
std::atomic<std::uint64_t> entries_read{0};

// One byte of the path after ssh's glob has read its backslashes: quoted bytes are never
// wildcards, brackets or class marks.
struct GlobByte {
  unsigned char byte;
  bool quoted;
};

bool is_plain(const GlobByte& c, char byte) {
  return !c.quoted && c.byte == static_cast<unsigned char>(byte);
}

// The class names ssh's glob knows, in its order. Bytes past ASCII are in none of them, as in
// the C and UTF-8 locales ssh runs in.
constexpr std::array<std::string_view, 12> kGlobClasses = {"alnum", "alpha", "blank", "cntrl",
                                                           "digit", "graph", "lower", "print",
                                                           "punct", "space", "upper", "xdigit"};

// `index` is a position in kGlobClasses, so the case numbers below follow that array's order:
// "digit" is entry 4 and case 4. Reordering the array without the cases would give names the wrong
// bytes.
bool in_glob_class(int index, unsigned char byte) {
  if (byte >= 0x80) return false;
  const bool upper = byte >= 'A' && byte <= 'Z';
  const bool lower = byte >= 'a' && byte <= 'z';
  const bool digit = byte >= '0' && byte <= '9';
  const bool control = byte < 0x20 || byte == 0x7f;
  const bool graph = byte > 0x20 && byte < 0x7f;
  switch (index) {
    case 0:
      return upper || lower || digit;
    case 1:
      return upper || lower;
    case 2:
      return byte == ' ' || byte == '\t';
    case 3:
      return control;
    case 4:
      return digit;
    case 5:
      return graph;
    case 6:
      return lower;
    case 7:
      return graph || byte == ' ';
    case 8:
      return graph && !upper && !lower && !digit;
    case 9:
      return byte == ' ' || (byte >= '\t' && byte <= '\r');
    case 10:
      return upper;
    case 11:
      return digit || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
  }
  return false;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace

// A range whose low end lies above its high end holds no byte. The last comparison turns the
// result round for a negated set: for [!a-c], 'd' gives found false against negated true, so it is
// held, and 'b' gives true against true, so it is not.
bool IncludeGlob::Set::holds(unsigned char byte) const {
  bool found = false;
  for (const auto& [low, high] : ranges) found = found || (low <= byte && byte <= high);
  for (int index : classes) found = found || in_glob_class(index, byte);
  return found != negated;
}

IncludeGlob IncludeGlob::compile(std::string_view expanded, std::string_view quoted) {
  // The path ends at a NUL, as a C string does.
  quoted = quoted.substr(0, quoted.find('\0'));
  std::vector<GlobByte> chars;
  chars.reserve(expanded.size() + quoted.size());
  // These bytes go in unquoted and their backslashes are not read, so a '*' in a home folder's
  // name acts as a wildcard while a backslash there is an ordinary byte.
  for (char c : expanded) chars.push_back({static_cast<unsigned char>(c), false});
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    const auto c = static_cast<unsigned char>(quoted[i]);
    if (c != '\\') {
      chars.push_back({c, false});
    } else if (i + 1 < quoted.size()) {
      chars.push_back({static_cast<unsigned char>(quoted[++i]), true});
    } else {
      chars.push_back({c, true});
    }
  }

  IncludeGlob glob;
  // Drops what was compiled so far, so that no half-read pattern stays behind the shape.
  const auto give_up = [&glob](Shape shape) {
    glob.shape_ = shape;
    glob.tokens_.clear();
    glob.sets_.clear();
    return glob;
  };
  const std::size_t n = chars.size();
  // A class name from `at` (its opening ':'), read as ssh's glob reads it: 1 when it is no
  // class after all, -1 for a name the glob does not know; 0 and `at` past its ":]" otherwise.
  const auto read_class = [&chars, n](std::size_t& at, Set& set) {
    std::size_t colon = at + 1;
    while (colon < n && !is_plain(chars[colon], ':')) ++colon;
    // Without a ":]" the text is no class: `at` and the set stay as they were, and the caller
    // takes the '[' as an ordinary member.
    if (colon + 1 >= n || !is_plain(chars[colon + 1], ']')) return 1;
    std::string name;
    for (std::size_t i = at + 1; i < colon; ++i) {
      if (chars[i].quoted) return -1;
      name += static_cast<char>(chars[i].byte);
    }
    const auto known = std::find(kGlobClasses.begin(), kGlobClasses.end(), name);
    if (known == kGlobClasses.end()) return -1;
    set.classes.push_back(static_cast<int>(known - kGlobClasses.begin()));
    at = colon + 2;
    return 0;
  };

  std::size_t i = 0;
  while (i < n) {
    const GlobByte c = chars[i];
    // Looks at the byte alone, so an escaped slash separates components too.
    if (c.byte == '/') {
      glob.tokens_.push_back({Token::Kind::separator});
      ++i;
      continue;
    }
    if (c.quoted || (c.byte != '?' && c.byte != '*' && c.byte != '[')) {
      glob.tokens_.push_back({Token::Kind::literal, c.byte});
      ++i;
      continue;
    }
    if (c.byte == '?') {
      glob.tokens_.push_back({Token::Kind::one});
      ++i;
      continue;
    }
    if (c.byte == '*') {
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::Kind::run)
        glob.tokens_.push_back({Token::Kind::run});
      ++i;
      continue;
    }
    // A bracket opens a set only with a closing bracket after its first member; otherwise it
    // stands for itself (and a "!" after it too).
    std::size_t at = i + 1;
    Set set;
    set.negated = at < n && is_plain(chars[at], '!');
    if (set.negated) ++at;
    bool closed = false;
    // The search starts one past the first member, so a ']' in first place is a member: "[]]" is a
    // set of ']', while "[]" finds no closing bracket and its '[' becomes a literal.
    for (std::size_t k = at + 1; k < n && !closed; ++k) closed = is_plain(chars[k], ']');
    if (at >= n || !closed) {
      glob.tokens_.push_back({Token::Kind::literal, c.byte});
      ++i;
      continue;
    }
    // The first member is taken whatever it is; past the end of the path the glob would read
    // memory that is not its pattern.
    GlobByte member = chars[at++];
    for (;;) {
      if (is_plain(member, '[') && at < n && is_plain(chars[at], ':')) {
        int status = 0;
        for (;;) {
          // Classes that follow one another are read here in a row. In "[[:digit:]]" read_class
          // moves `at` from 2 to 10, the ']' there becomes `member`, and the check below the loop
          // ends the set.
          status = read_class(at, set);
          if (status != 0) break;
          if (at >= n) return give_up(Shape::unresolvable);
          member = chars[at++];
          if (!(is_plain(member, '[') && at < n && is_plain(chars[at], ':'))) break;
        }
        if (status == -1) return give_up(Shape::nothing);
        if (status == 0 && is_plain(member, ']')) break;
      }
      // The glob splits its pattern at every "/", inside a set too.
      if (member.byte == '/') return give_up(Shape::unresolvable);
      unsigned char high = member.byte;
      if (at < n && is_plain(chars[at], '-')) {
        if (at + 1 >= n) return give_up(Shape::unresolvable);
        // A '-' just before the closing bracket is no range: "[a-]" gives the pairs (a, a) and (-,
        // -), while "[a-c]" gives (a, c).
        if (!is_plain(chars[at + 1], ']')) {
          high = chars[at + 1].byte;
          if (high == '/') return give_up(Shape::unresolvable);
          at += 2;
        }
      }
      set.ranges.emplace_back(member.byte, high);
      if (at >= n) return give_up(Shape::unresolvable);
      member = chars[at++];
      if (is_plain(member, ']')) break;
    }
    glob.tokens_.push_back({Token::Kind::set, 0, glob.sets_.size()});
    glob.sets_.push_back(std::move(set));
    i = at;
  }
  return glob;
}

// Matches one component, widening the latest run on a failure instead of trying all splits. For
// "*ab" against "aab" the run first takes nothing, 'a' fits and 'b' fails on the second 'a'; the
// run then takes one byte, and 'a' and 'b' fit the rest.
bool IncludeGlob::segment_matches(Tokens::const_iterator begin, Tokens::const_iterator end,
                                  std::string_view name) const {
  // Each token but a run takes one byte, so a run only ever needs to take one byte more than
  // it did when what follows it fails.
  auto token = begin;
  std::size_t at = 0;
  std::optional<Tokens::const_iterator> after_run;
  std::size_t run_start = 0;
  while (at < name.size()) {
    const auto byte = static_cast<unsigned char>(name[at]);
    if (token != end && token->kind == Token::Kind::run) {
      after_run = ++token;
      run_start = at;
      continue;
    }
    if (token != end && (token->kind == Token::Kind::one ||
                         (token->kind == Token::Kind::literal && token->byte == byte) ||
                         (token->kind == Token::Kind::set && sets_[token->set].holds(byte)))) {
      ++token;
      ++at;
      continue;
    }
    if (!after_run) return false;
    token = *after_run;
    at = ++run_start;
  }
  while (token != end && token->kind == Token::Kind::run) ++token;
  // The name is used up here, so the pattern matches only if nothing but runs was left of it, as a
  // run can be empty.
  return token == end;
}

// Gives the token after the last separator: end() when the path ends in "/", and begin() when it
// holds no separator. Both callers test for the two.
IncludeGlob::Tokens::const_iterator IncludeGlob::last_component() const {
  auto last = tokens_.end();
  while (last != tokens_.begin() && std::prev(last)->kind != Token::Kind::separator) --last;
  return last;
}

bool IncludeGlob::last_matches(std::string_view name) const {
  if (shape_ != Shape::pattern) return false;
  const auto begin = last_component();
  if (begin == tokens_.end() || begin == tokens_.begin() || name.empty()) return false;
  if (name.front() == '.' && !(begin->kind == Token::Kind::literal && begin->byte == '.'))
    return false;
  return segment_matches(begin, tokens_.end(), name);
}

bool IncludeGlob::matches(std::string_view path) const {
  if (shape_ != Shape::pattern || tokens_.empty() || path.empty()) return false;
  const auto is_separator = [](const Token& token) { return token.kind == Token::Kind::separator; };
  auto at = tokens_.begin();
  for (;;) {
    const auto segment_end = std::find_if(at, tokens_.end(), is_separator);
    const auto slash = path.find('/');
    const auto name = path.substr(0, slash);
    if (name.empty()) return false;
    if (name.front() == '.' &&
        !(at != segment_end && at->kind == Token::Kind::literal && at->byte == '.'))
      return false;
    if (!segment_matches(at, segment_end, name)) return false;
    // The glob reads "a//b" as "a/b".
    at = segment_end;
    while (at != tokens_.end() && is_separator(*at)) ++at;
    if (slash == std::string_view::npos) return at == tokens_.end();
    if (at == tokens_.end()) return false;
    path.remove_prefix(slash + 1);
  }
}

void IncludeGlob::walk(std::string path, Tokens::const_iterator at, Tokens::const_iterator end,
                       Walk& walk, std::vector<std::string>& found, bool counted) const {
  const auto is_separator = [](const Token& token) { return token.kind == Token::Kind::separator; };
  Tokens::const_iterator segment_end;
  for (;;) {
    if (at == end) {
      // lstat does not follow a link in the last place, so a link whose target is gone still
      // counts as a path that exists.
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) return;
      // The count goes up before go_on is asked, so the path that crosses a bound is not stored.
      if (counted) {
        ++walk.found;
        if (!walk.go_on(walk)) return;
      }
      found.push_back(std::move(path));
      return;
    }
    segment_end = std::find_if(at, end, is_separator);
    const bool wildcard = std::any_of(
        at, segment_end, [](const Token& token) { return token.kind != Token::Kind::literal; });
    if (wildcard) break;
    for (auto token = at; token != segment_end; ++token) path += static_cast<char>(token->byte);
    for (at = segment_end; at != end && is_separator(*at); ++at) path += '/';
  }
  // Read whole before going deeper, so that a deep pattern never holds a folder per level open.
  std::vector<std::string> names;
  {
    DirHandle dir(::opendir(path.empty() ? "." : path.c_str()));
    // A folder that is missing or cannot be opened, or a name that is no folder, yields no matches
    // and no error.
    if (!dir) return;
    const bool dot_written = at->kind == Token::Kind::literal && at->byte == '.';
    while (const dirent* entry = ::readdir(dir.get())) {
      ++walk.entries;
      ++entries_read;
      if (!walk.go_on(walk)) return;
      const std::string_view name(entry->d_name);
      if (name.front() == '.' && !dot_written) continue;
      if (segment_matches(at, segment_end, name)) names.emplace_back(name);
    }
  }
  for (const auto& name : names) {
    // Goes on from the separator after this component, which the next call appends as '/'. A plain
    // file matched in the middle of a pattern drops out there, since nothing can be opened or
    // found below it.
    this->walk(path + name, segment_end, end, walk, found, counted);
    if (!walk.go_on(walk)) return;
  }
}

std::uint64_t include_glob_entries_read() {
  return entries_read.load();
}

std::vector<std::string> IncludeGlob::files(Walk& walk) const {
  std::vector<std::string> found;
  if (shape_ != Shape::pattern || tokens_.empty()) return found;
  this->walk("", tokens_.begin(), tokens_.end(), walk, found, true);
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> IncludeGlob::folders(Walk& walk) const {
  std::vector<std::string> found;
  const auto last = last_component();
  if (shape_ != Shape::pattern || last == tokens_.begin() || last == tokens_.end()) return found;
  // Ends the walk at the last component, so the paths keep their trailing slash; with it lstat
  // resolves a link and fails for something that is not a folder. Passing false leaves Walk::found
  // alone, but entries still count against the caller's bound.
  this->walk("", tokens_.begin(), last, walk, found, false);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace pel
