// load_ssh_config: the main file and its Include tree. Every file is read as ssh reads it, at
// any size, line by line, keeping only what the resolver uses of it, so that memory stays bounded
// whatever the files hold; or, for a caller that asks, as the editor reads it
// (read_ssh_config_bytes, at most 1 MiB). Either way a regular file of UTF-8 text without a NUL, so
// that a self-including glob, a FIFO or a device cannot hang or swamp the reader and one file's
// content gets one reason wherever it is read; a folder reads as empty, as ssh reads one; never a
// file already on the include chain, and no more files than the reach takes. Lines are split as
// ssh splits them: the keyword of every line, the Host patterns, the Include paths (which
// IncludePaths expands as ssh's glob finds them) and the values the resolver reads.
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <system_error>
#include <unordered_set>

#include "fs/capped_read.h"
#include "ssh/config/config_lines.h"
#include "ssh/config/include_paths.h"
#include "ssh/config/ssh_config.h"
#include "ssh/config_file.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel {

namespace {

constexpr int kMaxIncludeDepth = 16;
// Files read through Include lines per load, a file named again counted again: the number the
// reach takes (its paths match no more), so that every reader of the config stops at one cap.
constexpr std::size_t kMaxIncludedFiles = kReachMatches;
// Warnings kept per load: a file of millions of refused lines names the first of them.
constexpr std::size_t kMaxWarnings = 256;
// IdentityFile lines kept per block: ssh itself refuses more than 100 in all.
constexpr std::size_t kMaxIdentityFilesPerBlock = 128;

std::atomic<std::uint64_t> lines_parsed{0};
std::atomic<std::uint64_t> alias_comparisons{0};

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

bool has_wildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

bool ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Which of the keywords the resolver reads this is (a bit of BlockState::valued), or -1: of any
// other line only the first without a value in its block matters (it makes ssh refuse the file).
int resolver_keyword(std::string_view keyword) {
  const auto found = std::find(kResolvedKeywords.begin(), kResolvedKeywords.end(), keyword);
  return found == kResolvedKeywords.end() ? -1
                                          : static_cast<int>(found - kResolvedKeywords.begin());
}

// What the block being read has kept so far, so that it keeps only what the resolver reads.
struct BlockState {
  // A block that never applies (Match, or Host with no pattern but negated ones): nothing of it
  // is kept.
  bool inert = false;
  // The keywords kept with a value.
  unsigned valued = 0;
  bool port = false;
  std::size_t identity_files = 0;
  bool missing = false;
};

// A line the reader can pass over without splitting it: a comment, or a line of plain ASCII
// with a value (so no missing one) whose keyword the resolver never reads, or has read already
// in the block (a later value in the same block never wins), or whose block never applies.
bool passed_over(std::string_view line, const BlockState& block) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
  if (at == line.size()) return true;
  if (line[at] == '#') return true;
  const std::size_t keyword_start = at;
  char keyword[32];
  std::size_t length = 0;
  for (; at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '='; ++at) {
    const char c = line[at];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain || length == sizeof keyword) return false;
    keyword[length++] = ascii_lower(c);
  }
  if (at == keyword_start) return false;
  const std::string_view word(keyword, length);
  if (word == "include" || word == "host" || word == "match" || word == "port" ||
      word == "identityfile")
    return false;
  bool value = false;
  for (; at < line.size(); ++at) {
    const auto c = static_cast<unsigned char>(line[at]);
    if (c >= 0x80 || c == '"' || c == '\'' || c == '\\' || c == '#') return false;
    if (!ascii_blank(static_cast<char>(c)) && c != '=') value = true;
  }
  if (!value) return false;
  const int read = resolver_keyword(word);
  return read < 0 || block.inert || (block.valued & (1u << read)) != 0;
}

// One line's keyword and arguments as ssh reads them.
struct LineWords {
  std::string keyword;
  std::vector<std::string> arguments;
  // Nothing follows the keyword and its separator: ssh refuses the file over such a line.
  bool nothing_after = false;
  // ssh cannot split the arguments (a quote left open) and refuses the file over the line.
  bool open_quote = false;
};

// The line as ssh splits it. ProxyCommand and ProxyJump are the exception ssh makes: it takes
// them from the text as written, past the blanks and "=" after the keyword, the command whole
// (quotes, backslashes and "#" are the shell's to read) and the jump up to its first blank or
// "#"; neither is then unquoted. Of a keyword the resolver does not read, only whether something
// follows it matters, so what follows stands as one argument.
std::optional<LineWords> split_line(std::string_view line) {
  auto parts = ssh_line_parts(line);
  if (!parts) return std::nullopt;
  LineWords words;
  words.keyword = ascii_lower(parts->keyword);
  if (!parts->rest) {
    words.nothing_after = true;
    return words;
  }
  auto split = ssh_split_arguments(*parts->rest);
  if (!split) {
    words.open_quote = true;
    return words;
  }
  const auto& keyword = words.keyword;
  if (keyword == "proxycommand" || keyword == "proxyjump") {
    auto text = *parts->rest;
    text.remove_prefix(std::min(text.find_first_not_of(" \t\r\n="), text.size()));
    if (keyword == "proxyjump") text = text.substr(0, text.find_first_of(" \t\r\n#"));
    words.arguments.emplace_back(text);
  } else if (resolver_keyword(keyword) >= 0 || keyword == "host" || keyword == "match" ||
             keyword == "include") {
    words.arguments = std::move(*split);
  } else {
    words.arguments.emplace_back(*parts->rest);
  }
  return words;
}

// Compares aliases for the list's de-duplication, counting the comparisons.
struct AliasEqual {
  bool operator()(const std::string& a, const std::string& b) const {
    ++alias_comparisons;
    return a == b;
  }
};

// Hands every line of one file to `each_line`, whatever the file's size. With `check_text`, the
// bytes first meet the checks check_ssh_config_text makes of a whole file (a NUL, bytes that are
// not UTF-8), in the same words, chunk by chunk. A line longer than kReachLineBytes is passed over
// as it streams past when it is a comment (handed over as "#"); any other such line refuses the
// file. A leading byte-order mark is dropped. Returns the file's size in bytes, or nothing when it
// is missing.
template <class EachLine>
std::optional<std::size_t> stream_config_lines(const std::filesystem::path& path,
                                               FileIdentity* identity, bool check_text,
                                               EachLine each_line) {
  const std::string what = path_text(path);
  try {
    ChunkedFile file(path);
    if (file.missing()) return std::nullopt;
    if (identity != nullptr) *identity = FileIdentity{file.device(), file.inode()};
    const auto not_utf8 = [&what] {
      return AppError::other(what + " is not UTF-8 text").because(ErrorCause::textNotUtf8);
    };
    // The bytes of a character a chunk's end cut, checked with the next chunk.
    std::string cut;
    const auto check_utf8 = [&](std::string_view chunk) {
      unsigned char any = 0;
      for (char c : chunk) any |= static_cast<unsigned char>(c);
      if (any < 0x80 && cut.empty()) return;
      std::string joined = cut;
      joined.append(chunk);
      const char* end = nullptr;
      if (g_utf8_validate(joined.data(), static_cast<gssize>(joined.size()), &end)) {
        cut.clear();
        return;
      }
      const auto rest = static_cast<std::size_t>(joined.data() + joined.size() - end);
      if (rest >= 4 ||
          g_utf8_get_char_validated(end, static_cast<gssize>(rest)) != static_cast<gunichar>(-2))
        throw not_utf8();
      cut.assign(end, rest);
    };
    struct Lines {
      const std::string& what;
      EachLine& each_line;
      std::size_t number = 0;
      bool head = true;
      void line(std::string_view text) {
        if (number == 0) text = without_byte_order_mark(text);
        each_line(text, ++number);
      }
      // A line past the bound, from its first bytes: passed over, or the file refused.
      bool long_line(std::string_view piece) {
        if (head && piece.front() != '#')
          throw AppError::other(what + ":" + std::to_string(number + 1) + ": a line longer than " +
                                std::to_string(kReachLineBytes / 1024) + " KiB")
              .at_line(number + 1);
        head = false;
        return true;
      }
      bool long_line_end() {
        head = true;
        each_line("#", ++number);
        return true;
      }
    } lines{what, each_line};
    ConfigLineSplitter splitter(lines);
    std::size_t size = 0;
    for (;;) {
      std::string_view chunk = file.next();
      if (chunk.empty()) break;
      size += chunk.size();
      if (chunk.find('\0') != std::string_view::npos)
        throw AppError::other(what + " holds a NUL character").because(ErrorCause::textHasNul);
      if (check_text) check_utf8(chunk);
      splitter.feed(chunk);
    }
    if (check_text && !cut.empty()) throw not_utf8();
    splitter.finish();
    return size;
  } catch (AppError& refused) {
    throw std::move(refused.about(path));
  }
}

class ConfigLoader {
 public:
  // `files_only`: nothing but the Include lines is taken.
  ConfigLoader(const std::filesystem::path& home, ConfigFileSizes sizes, bool files_only = false)
      : home_text_(path_text(home)), sizes_(sizes), files_only_(files_only), paths_(home_text_) {
    result_.blocks.open_global();
  }

  ParsedSshConfig load(const std::filesystem::path& path) {
    try {
      read_file(path, 0, true);
    } catch (const AppError& refused) {
      result_.read_error = refused;
    }
    result_.blocks.close_block();
    return std::move(result_);
  }

 private:
  // A warning's text stays whole; its record may cut a long path.
  void warn(std::string text, AppError problem) {
    if (result_.warnings.size() >= kMaxWarnings) return;
    result_.warnings.push_back(std::move(text));
    result_.problems.push_back(std::move(problem));
  }
  void warn(AppError problem) {
    std::string text = problem.message();
    warn(std::move(text), std::move(problem));
  }
  // A skipped line's warning: "{file}:{line}: {what}".
  void warn_skipped(const std::string& file_name, std::size_t line_number, const std::string& what,
                    ErrorCause cause) {
    std::string text = file_name + ":" + std::to_string(line_number) + ": " + what;
    warn(text, AppError::other(text).because(cause).about(file_name).at_line(line_number));
  }

  // Reads one file into the result. A file refused for what it holds is refused whole: it is
  // checked to its end before any of its lines count (the sync reading holds it in memory; the
  // other is read twice, line by line). Throws the refusal; true when the file was read, false
  // when it is missing or already on the chain.
  bool read_file(const std::filesystem::path& path, int depth, bool main) {
    const std::string name = path_text(path);
    FileIdentity identity{};
    if (sizes_ == ConfigFileSizes::editorLimit) {
      auto read = read_ssh_config_bytes(path);
      if (!read) {
        if (!main) throw AppError::io_errno(path, ENOENT);
        return false;
      }
      identity = FileIdentity{read->device, read->inode};
      if (on_chain(identity)) return false;
      if (main) result_.main_file_bytes = read->bytes.size();
      chain_.push_back(identity);
      std::string_view text = without_byte_order_mark(read->bytes);
      std::size_t line_number = 0;
      while (true) {
        const auto end = text.find('\n');
        parse_line(text.substr(0, end), name, ++line_number, depth);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
      }
      chain_.pop_back();
      return true;
    }
    const auto checked =
        stream_config_lines(path, &identity, true, [](std::string_view, std::size_t) {});
    if (!checked) {
      if (!main) throw AppError::io_errno(path, ENOENT);
      return false;
    }
    if (on_chain(identity)) return false;
    if (main) result_.main_file_bytes = *checked;
    chain_.push_back(identity);
    try {
      stream_config_lines(path, nullptr, false,
                          [&](std::string_view line, std::size_t line_number) {
                            parse_line(line, name, line_number, depth);
                          });
    } catch (const AppError& changed) {
      // The file changed between the two readings: what was read of it stands.
      warn(changed);
    }
    chain_.pop_back();
    return true;
  }

  bool on_chain(const FileIdentity& identity) const {
    return std::find(chain_.begin(), chain_.end(), identity) != chain_.end();
  }

  // A Host block that can apply to some alias is kept; one that cannot, like a Match block, only
  // swallows the options up to the next block.
  void start_block(const std::vector<std::string>* patterns) {
    block_ = BlockState{};
    const bool applies =
        patterns != nullptr &&
        std::any_of(patterns->begin(), patterns->end(), [](const std::string& pattern) {
          return pattern.empty() || pattern[0] != '!';
        });
    if (applies) {
      result_.blocks.open_host(*patterns);
    } else {
      result_.blocks.close_block();
      block_.inert = true;
    }
  }

  // Keeps of an option only what the resolver reads: the first value of each keyword in a
  // block (a later one in the same block never wins), the first Port line whatever it holds,
  // every IdentityFile up to a bound, and the first line without a value.
  void keep(const ConfigOption& option) {
    if (block_.inert) return;
    const bool missing = missing_value_of(option).has_value();
    const int read = resolver_keyword(option.keyword);
    bool wanted = false;
    if (option.keyword == "identityfile") {
      wanted = !option.arguments.empty() && block_.identity_files < kMaxIdentityFilesPerBlock;
      if (wanted) ++block_.identity_files;
    } else if (option.keyword == "port") {
      wanted = !block_.port;
      block_.port = true;
    } else if (read >= 0 && !option.arguments.empty() && (block_.valued & (1u << read)) == 0) {
      wanted = true;
      block_.valued |= 1u << read;
    }
    if (missing && !block_.missing) {
      block_.missing = true;
      wanted = true;
    }
    if (wanted) result_.blocks.add_option(option);
  }

  void parse_line(std::string_view line, const std::string& file_name, std::size_t line_number,
                  int depth) {
    ++lines_parsed;
    if (passed_over(line, block_)) return;
    auto words = split_line(line);
    if (!words) return;
    auto& [keyword, arguments, nothing_after, open_quote] = *words;
    if (files_only_ && keyword != "include") return;
    // OpenSSH refuses the whole file over a keyword with nothing after it, or over a quote left
    // open, in any block. Such a Host line opens a block that applies to no alias, and such an
    // Include reads nothing: no pattern or path is guessed.
    if (nothing_after || open_quote)
      warn(MissingValue{file_name, line_number, keyword, false, open_quote}.refusal());
    if (keyword == "include") {
      refuse_empty_arguments(arguments, keyword, file_name, line_number);
      if (depth >= kMaxIncludeDepth) {
        warn_skipped(file_name, line_number, "Include nested too deep", ErrorCause::includeTooDeep);
        return;
      }
      for (const auto& argument : arguments) include(argument, file_name, line_number, depth);
    } else if (keyword == "match") {
      warn_skipped(file_name, line_number, "Match blocks are not supported and were skipped",
                   ErrorCause::matchSkipped);
      start_block(nullptr);
    } else if (keyword == "host") {
      refuse_empty_arguments(arguments, keyword, file_name, line_number);
      for (const auto& argument : arguments) {
        if (argument.empty() || argument.front() == '!' || has_wildcard(argument)) continue;
        if (listed_aliases_.insert(argument).second) result_.aliases.push_back(argument);
      }
      start_block(&arguments);
    } else {
      const PackedArguments packed(arguments);
      const ConfigOption option{keyword, packed.view(), file_name, line_number, open_quote};
      // OpenSSH refuses the whole file over such a line, whichever block holds it (a line with
      // nothing after its keyword, or a quote left open, was named above).
      if (auto bad = bad_port_of(option)) warn(bad->refusal());
      if (auto missing = missing_value_of(option); missing && !nothing_after && !open_quote)
        warn(missing->refusal());
      keep(option);
    }
  }

  // ssh refuses the file over an empty Host pattern or Include path ("keyword host empty
  // argument"), which names no host or file.
  void refuse_empty_arguments(const std::vector<std::string>& arguments, const std::string& keyword,
                              const std::string& file_name, std::size_t line_number) {
    if (std::any_of(arguments.begin(), arguments.end(),
                    [](const std::string& argument) { return argument.empty(); }))
      warn(MissingValue{file_name, line_number, keyword, true}.refusal());
  }

  // False past the number of files a load reads, said once.
  bool within_file_limit(const std::string& file_name, std::size_t line_number) {
    if (included_count_ < kMaxIncludedFiles) return true;
    if (!limit_warned_) {
      warn_skipped(
          file_name, line_number,
          "Include skipped: more than " + std::to_string(kMaxIncludedFiles) + " included files",
          ErrorCause::tooManyIncludes);
      limit_warned_ = true;
    }
    return false;
  }

  void include(const std::string& argument, const std::string& file_name, std::size_t line_number,
               int depth) {
    if (!within_file_limit(file_name, line_number)) return;
    const auto met = paths_.expand(argument);
    if (!met) return;
    const auto& expansion = *met->expansion;
    if (expansion.unread) {
      // Said once for a path, however many lines name it.
      if (met->first)
        warn_skipped(file_name, line_number,
                     "Include of " + expansion.argument + " not read: " + *expansion.unread,
                     ErrorCause::includeUnread);
      return;
    }
    // ssh passes over a path that names nothing; a plain name of a missing file is worth a word.
    if (expansion.files.empty() && expansion.literal) {
      if (met->first) warn(AppError::io_errno(expansion.literal_path, ENOENT));
      return;
    }
    for (const auto& file : expansion.files) {
      if (!within_file_limit(file_name, line_number)) return;
      include_file(file, file_name, line_number, depth);
    }
  }

  void include_file(const std::filesystem::path& path, const std::string& file_name,
                    std::size_t line_number, int depth) {
    bool read = false;
    try {
      read = read_file(path, depth + 1, false);
    } catch (const AppError& failure) {
      // ssh reads a folder as a file with no lines, and says nothing.
      if (failure.cause() == ErrorCause::isFolder) return;
      warn(failure);
      return;
    }
    if (!read) {
      warn_skipped(file_name, line_number,
                   "Include of " + path_text(path) + " skipped: the file is already being read",
                   ErrorCause::includeLoop);
      return;
    }
    ++included_count_;
    auto& listed = result_.included_files;
    if (listed_files_.insert(path_text(path)).second) listed.push_back(path);
  }

  std::string home_text_;
  ConfigFileSizes sizes_;
  bool files_only_;
  IncludePaths paths_;
  ParsedSshConfig result_;
  BlockState block_;
  // The aliases listed so far, so that a file of many thousands of hosts is not searched once
  // per Host line.
  std::unordered_set<std::string, std::hash<std::string>, AliasEqual> listed_aliases_;
  std::unordered_set<std::string> listed_files_;
  std::vector<FileIdentity> chain_;
  std::size_t included_count_ = 0;
  bool limit_warned_ = false;
};

}  // namespace

ParsedSshConfig load_ssh_config(const std::filesystem::path& path,
                                const std::filesystem::path& home, ConfigFileSizes sizes) {
  return ConfigLoader(home, sizes).load(path);
}

std::vector<std::filesystem::path> load_included_files(const std::filesystem::path& path,
                                                       const std::filesystem::path& home,
                                                       ConfigFileSizes sizes) {
  return ConfigLoader(home, sizes, true).load(path).included_files;
}

std::uint64_t config_lines_parsed() {
  return lines_parsed.load();
}

std::uint64_t config_alias_comparisons() {
  return alias_comparisons.load();
}

}  // namespace pel
