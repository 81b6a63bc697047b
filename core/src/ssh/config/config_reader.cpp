// load_ssh_config: the main file and its Include tree. Every file is read as ssh reads it, at
// any size, line by line, keeping only what the resolver uses of it, so that memory stays bounded
// whatever the files hold; or, for a caller that asks, as the editor reads it
// (read_ssh_config_bytes, at most 1 MiB). Either way a regular file of UTF-8 text without a NUL, so
// that a self-including glob, a FIFO or a device cannot hang or swamp the reader and one file's
// content gets one reason wherever it is read; never a file already on the include chain, at most
// 256 per load. Include paths are expanded by IncludePaths, as ssh's glob finds them.
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <unordered_set>
#include <variant>

#include "fs/capped_read.h"
#include "ssh/config/include_paths.h"
#include "ssh/config/ssh_config.h"
#include "ssh/config_file.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel {

namespace {

constexpr int kMaxIncludeDepth = 16;
constexpr std::size_t kMaxIncludedFiles = 256;
// Warnings kept per load: a file of millions of refused lines names the first of them.
constexpr std::size_t kMaxWarnings = 256;
// IdentityFile lines kept per block: ssh itself refuses more than 100 in all.
constexpr std::size_t kMaxIdentityFilesPerBlock = 128;

std::atomic<std::uint64_t> lines_parsed{0};

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

bool has_wildcard(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

bool ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The keywords whose values the resolver reads; of any other line only the first without a
// value in its block matters (it makes ssh refuse the file).
bool resolver_reads(std::string_view keyword) {
  static constexpr std::string_view kRead[] = {
      "hostname",           "user",      "port",         "identityfile",
      "identitiesonly",     "proxyjump", "proxycommand", "serveraliveinterval",
      "serveralivecountmax"};
  return std::find(std::begin(kRead), std::end(kRead), keyword) != std::end(kRead);
}

// A line the reader can pass over without splitting it: a comment, or a line of plain ASCII
// with a value (so no missing one) whose keyword the resolver never reads, or has read already
// in `block` (a later value in the same block never wins).
bool passed_over(std::string_view line, const ConfigBlock& block) {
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
  if (!resolver_reads(word)) return true;
  return std::any_of(block.options.begin(), block.options.end(), [&word](const auto& kept) {
    return kept.keyword == word && !kept.arguments.empty();
  });
}

// Hands every line of one file to `each_line`, whatever the file's size. With `check_text`, the
// bytes first meet the checks read_ssh_config_bytes_any_size makes of the whole (a NUL, bytes that
// are not UTF-8), in the same words, chunk by chunk. A line longer than kReachLineBytes is passed
// over as it streams past when it is blank or a comment (handed over as "#"); any other such line
// refuses the file. A leading byte-order mark is dropped. Returns the file's size in bytes, or
// nothing when it is missing.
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
    std::string line;
    std::size_t line_number = 0;
    std::size_t size = 0;
    bool first = true;
    bool long_line = false;
    const auto deliver = [&](std::string_view text) {
      ++line_number;
      if (first) text = without_byte_order_mark(text);
      first = false;
      each_line(text, line_number);
    };
    // A line past the bound, from its first bytes: passed over, or the file refused.
    const auto start_long_line = [&](std::string_view head) {
      const auto start = head.find_first_not_of(" \t\r");
      if (start != std::string_view::npos && head[start] != '#')
        throw AppError::other(what + ":" + std::to_string(line_number + 1) +
                              ": a line longer than " + std::to_string(kReachLineBytes / 1024) +
                              " KiB")
            .at_line(line_number + 1);
      long_line = true;
      line.clear();
      line.shrink_to_fit();
    };
    for (;;) {
      std::string_view chunk = file.next();
      if (chunk.empty()) break;
      size += chunk.size();
      if (chunk.find('\0') != std::string_view::npos)
        throw AppError::other(what + " holds a NUL character").because(ErrorCause::textHasNul);
      if (check_text) check_utf8(chunk);
      while (!chunk.empty()) {
        const auto end = chunk.find('\n');
        const auto piece = chunk.substr(0, end);
        chunk.remove_prefix(end == std::string_view::npos ? chunk.size() : end + 1);
        if (!long_line) {
          if (line.empty() && end != std::string_view::npos && piece.size() <= kReachLineBytes) {
            deliver(piece);
            continue;
          }
          if (line.size() + piece.size() > kReachLineBytes) {
            start_long_line(line.empty() ? piece : std::string_view(line));
          } else {
            line.append(piece);
          }
        }
        if (end == std::string_view::npos) break;
        if (long_line) {
          long_line = false;
          deliver("#");
        } else {
          deliver(line);
          line.clear();
        }
      }
    }
    if (check_text && !cut.empty()) throw not_utf8();
    if (long_line) {
      deliver("#");
    } else if (!line.empty()) {
      deliver(line);
    }
    return size;
  } catch (AppError& refused) {
    throw std::move(refused.about(path));
  }
}

class ConfigLoader {
 public:
  ConfigLoader(const std::filesystem::path& home, ConfigFileSizes sizes)
      : home_text_(path_text(home)), sizes_(sizes), paths_(home_text_) {
    result_.blocks.push_back(ConfigBlock{GlobalScope{}, {}});
  }

  ParsedSshConfig load(const std::filesystem::path& path) {
    try {
      read_file(path, 0, true);
    } catch (const AppError& refused) {
      result_.read_error = refused;
    }
    drop_empty_block();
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

  // A block that kept no option adds nothing to any alias.
  void drop_empty_block() {
    if (result_.blocks.size() > 1 && result_.blocks.back().options.empty())
      result_.blocks.pop_back();
  }

  void start_block(BlockScope scope) {
    drop_empty_block();
    result_.blocks.push_back(ConfigBlock{std::move(scope), {}});
    block_kept_missing_ = false;
  }

  // Keeps of an option only what the resolver reads: the first value of each keyword in a
  // block (a later one in the same block never wins), the first Port line whatever it holds,
  // every IdentityFile up to a bound, and the first line without a value.
  void keep(ConfigOption option) {
    auto& options = result_.blocks.back().options;
    const bool missing = missing_value_of(option).has_value();
    bool wanted = false;
    if (option.keyword == "identityfile") {
      const auto count = std::count_if(options.begin(), options.end(), [](const auto& kept) {
        return kept.keyword == "identityfile";
      });
      wanted =
          !option.arguments.empty() && static_cast<std::size_t>(count) < kMaxIdentityFilesPerBlock;
    } else if (option.keyword == "port") {
      wanted = std::none_of(options.begin(), options.end(),
                            [](const auto& kept) { return kept.keyword == "port"; });
    } else if (resolver_reads(option.keyword)) {
      wanted = !option.arguments.empty() &&
               std::none_of(options.begin(), options.end(), [&](const auto& kept) {
                 return kept.keyword == option.keyword && !kept.arguments.empty();
               });
    }
    if (missing && !block_kept_missing_) {
      block_kept_missing_ = true;
      wanted = true;
    }
    if (wanted) options.push_back(std::move(option));
  }

  void parse_line(std::string_view line, const std::string& file_name, std::size_t line_number,
                  int depth) {
    ++lines_parsed;
    if (passed_over(line, result_.blocks.back())) return;
    auto tokens = tokenize_config_line(line);
    if (!tokens) return;
    auto& [keyword, arguments] = *tokens;
    // OpenSSH refuses the whole file over a keyword with nothing after it, in any block.
    if (arguments.empty()) warn(MissingValue{file_name, line_number, keyword}.refusal());
    if (keyword == "include") {
      if (depth >= kMaxIncludeDepth) {
        warn_skipped(file_name, line_number, "Include nested too deep", ErrorCause::includeTooDeep);
        return;
      }
      for (const auto& argument : arguments) include(argument, file_name, line_number, depth);
    } else if (keyword == "match") {
      warn_skipped(file_name, line_number, "Match blocks are not supported and were skipped",
                   ErrorCause::matchSkipped);
      start_block(MatchScope{});
    } else if (keyword == "host") {
      for (const auto& argument : arguments) {
        if (!argument.empty() && argument.front() == '!') continue;
        if (has_wildcard(argument)) continue;
        if (listed_aliases_.insert(argument).second) result_.aliases.push_back(argument);
      }
      start_block(HostScope{std::move(arguments)});
    } else {
      ConfigOption option{std::move(keyword), std::move(arguments), file_name, line_number, {}};
      if (option.keyword == "hostname" || option.keyword == "user") {
        auto theirs = ssh_tokenize_config_line(line);
        if (theirs && theirs->first == option.keyword) option.ssh_arguments = theirs->second;
      }
      // OpenSSH refuses the whole file over such a line, whichever block holds it (a line with
      // no argument at all was named above).
      if (auto bad = bad_port_of(option)) warn(bad->refusal());
      if (auto missing = missing_value_of(option); missing && !option.arguments.empty())
        warn(missing->refusal());
      keep(std::move(option));
    }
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
  IncludePaths paths_;
  ParsedSshConfig result_;
  // The aliases listed so far, so that a file of many thousands of hosts is not searched once
  // per Host line.
  std::unordered_set<std::string> listed_aliases_;
  std::unordered_set<std::string> listed_files_;
  std::vector<FileIdentity> chain_;
  std::size_t included_count_ = 0;
  bool limit_warned_ = false;
  bool block_kept_missing_ = false;
};

}  // namespace

ParsedSshConfig load_ssh_config(const std::filesystem::path& path,
                                const std::filesystem::path& home, ConfigFileSizes sizes) {
  return ConfigLoader(home, sizes).load(path);
}

std::uint64_t config_lines_parsed() {
  return lines_parsed.load();
}

}  // namespace pel
