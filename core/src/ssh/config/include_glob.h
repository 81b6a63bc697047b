// The paths of an Include line as ssh expands them: with the BSD glob that OpenSSH carries and
// uses in place of the C library's. The two differ where it matters to a guard: ssh's glob takes
// only "!" for a negated set, so "[^k]nown_hosts" is a set of "^" and "k" and matches
// known_hosts; a set that holds a class name and no closing bracket after it makes ssh read past
// its pattern, and a set that holds a "/" splits in two; an unknown class matches nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pel {

class IncludeGlob {
 public:
  enum class Shape {
    // Matches as compiled.
    pattern,
    // ssh's glob gives up on it and reads no file (a class name it does not know).
    nothing,
    // No one can tell what ssh reads for it: the glob reads outside its pattern, or splits a
    // bracket set at a "/" in it.
    unresolvable,
  };

  // `expanded` is what ssh's tilde expansion put in front (a home folder with "/.ssh/" for a
  // relative path), taken as its bytes are; in `quoted`, the rest of the path, a backslash
  // quotes the byte after it (a last one stands for itself).
  static IncludeGlob compile(std::string_view expanded, std::string_view quoted);

  Shape shape() const { return shape_; }

  // Whether ssh's glob reads `name`, a file not there yet, in a folder the path's leading
  // components match (folders()): the last component's pattern, with a leading dot matched only
  // by a dot written as such. False when the path ends in "/".
  bool last_matches(std::string_view name) const;

  // Whether the whole pattern, compiled with nothing expanded in front, names `path` (a path
  // relative to where the pattern starts, components joined by single "/"): each component
  // matched by its own, a leading dot only by a dot written as such, as ssh's glob would find
  // the file on disk.
  bool matches(std::string_view path) const;

  // Which paths exist as ssh would find them. Counts each folder entry it looks at and each
  // file it finds (the folders found for folders() are not counted); `go_on` is asked before
  // each and ends the walk by answering false.
  struct Walk {
    std::size_t entries = 0;
    std::size_t found = 0;
    std::function<bool(const Walk&)> go_on = [](const Walk&) { return true; };
  };
  // The paths the whole pattern reaches today, sorted by their bytes as ssh sorts them.
  std::vector<std::string> files(Walk& walk) const;
  // The folders the leading components reach (each with its trailing "/"), where the last
  // component is looked up.
  std::vector<std::string> folders(Walk& walk) const;

 private:
  struct Token {
    enum class Kind : unsigned char { literal, separator, one, run, set } kind;
    unsigned char byte = 0;
    std::size_t set = 0;
  };
  struct Set {
    bool negated = false;
    std::vector<std::pair<unsigned char, unsigned char>> ranges;
    std::vector<int> classes;
    bool holds(unsigned char byte) const;
  };

  using Tokens = std::vector<Token>;
  bool segment_matches(Tokens::const_iterator begin, Tokens::const_iterator end,
                       std::string_view name) const;
  void walk(std::string path, Tokens::const_iterator at, Tokens::const_iterator end, Walk& walk,
            std::vector<std::string>& found, bool counted) const;
  Tokens::const_iterator last_component() const;

  Shape shape_ = Shape::pattern;
  Tokens tokens_;
  std::vector<Set> sets_;
};

// Folder entries this process's globs have looked at (for tests that weigh a reading's work).
std::uint64_t include_glob_entries_read();

}  // namespace pel
