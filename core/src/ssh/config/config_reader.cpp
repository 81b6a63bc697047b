// load_ssh_config: the main file and its Include tree. Every file is read as ssh reads it, at
// any size (read_ssh_config_bytes_any_size), or, for a caller that asks, as the editor reads it
// (read_ssh_config_bytes, at most 1 MiB); either way a regular file of UTF-8 text without a NUL,
// so that a self-including glob, a FIFO or a device cannot hang or swamp the reader and one file's
// content gets one reason wherever it is read; never a file already on the include chain, at most
// 256 per load.
#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_set>
#include <variant>

#include "ssh/config/ssh_config.h"
#include "ssh/config_file.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel {

namespace {

constexpr int kMaxIncludeDepth = 16;
constexpr std::size_t kMaxIncludedFiles = 256;

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

struct ReadFailure {
  AppError error;
};
struct AlreadyOnChain {};
struct FileText {
  std::string text;
  FileIdentity identity;
  // Bytes on disk, a byte-order mark included.
  std::size_t size = 0;
};
using ReadOutcome = std::variant<FileText, ReadFailure, AlreadyOnChain>;

ReadOutcome read_config_file(const std::filesystem::path& path, ConfigFileSizes sizes,
                             const std::vector<FileIdentity>& chain, bool* missing = nullptr) {
  std::optional<SshConfigBytes> read;
  try {
    read = sizes == ConfigFileSizes::any ? read_ssh_config_bytes_any_size(path)
                                         : read_ssh_config_bytes(path);
  } catch (const AppError& refused) {
    return ReadFailure{refused};
  }
  if (!read) {
    if (missing != nullptr) *missing = true;
    return ReadFailure{AppError::io_errno(path, ENOENT)};
  }
  const FileIdentity identity{read->device, read->inode};
  if (std::find(chain.begin(), chain.end(), identity) != chain.end()) return AlreadyOnChain{};
  // Editors on Windows start a file with a byte-order mark; left in, it would hide the file's
  // first keyword (a Host line most often).
  std::string content = std::move(read->bytes);
  const std::size_t size = content.size();
  content.erase(0, content.size() - without_byte_order_mark(content).size());
  return FileText{std::move(content), identity, size};
}

bool has_wildcard(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

class ConfigLoader {
 public:
  ConfigLoader(const std::filesystem::path& home, ConfigFileSizes sizes)
      : home_(home), home_text_(path_text(home)), sizes_(sizes) {
    result_.blocks.push_back(ConfigBlock{GlobalScope{}, {}});
  }

  ParsedSshConfig load(const std::filesystem::path& path) {
    bool missing = false;
    auto outcome = read_config_file(path, sizes_, chain_, &missing);
    if (auto* failure = std::get_if<ReadFailure>(&outcome)) {
      if (!missing) result_.read_error = failure->error;
    } else if (auto* file = std::get_if<FileText>(&outcome)) {
      result_.main_file_bytes = file->size;
      chain_.push_back(file->identity);
      parse_text(file->text, path_text(path), 0);
      chain_.pop_back();
    }
    return std::move(result_);
  }

 private:
  // A warning's text stays whole; its record may cut a long path.
  void warn(std::string text, AppError problem) {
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

  void parse_text(std::string_view text, const std::string& file_name, int depth) {
    std::size_t line_number = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      ++line_number;
      parse_line(text.substr(start, end - start), file_name, line_number, depth);
      start = end + 1;
    }
  }

  void parse_line(std::string_view line, const std::string& file_name, std::size_t line_number,
                  int depth) {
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
      for (const auto& argument : arguments) {
        for (const auto& path : expand_include(argument))
          include_file(path, file_name, line_number, depth);
      }
    } else if (keyword == "match") {
      warn_skipped(file_name, line_number, "Match blocks are not supported and were skipped",
                   ErrorCause::matchSkipped);
      result_.blocks.push_back(ConfigBlock{MatchScope{}, {}});
    } else if (keyword == "host") {
      for (const auto& argument : arguments) {
        if (!argument.empty() && argument.front() == '!') continue;
        if (has_wildcard(argument)) continue;
        if (listed_aliases_.insert(argument).second) result_.aliases.push_back(argument);
      }
      result_.blocks.push_back(ConfigBlock{HostScope{arguments}, {}});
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
      result_.blocks.back().options.push_back(std::move(option));
    }
  }

  void include_file(const std::filesystem::path& path, const std::string& file_name,
                    std::size_t line_number, int depth) {
    if (included_count_ >= kMaxIncludedFiles) {
      if (!limit_warned_) {
        warn_skipped(
            file_name, line_number,
            "Include skipped: more than " + std::to_string(kMaxIncludedFiles) + " included files",
            ErrorCause::tooManyIncludes);
        limit_warned_ = true;
      }
      return;
    }
    auto outcome = read_config_file(path, sizes_, chain_);
    if (auto* failure = std::get_if<ReadFailure>(&outcome)) {
      warn(failure->error);
      return;
    }
    if (std::holds_alternative<AlreadyOnChain>(outcome)) {
      warn_skipped(file_name, line_number,
                   "Include of " + path_text(path) + " skipped: the file is already being read",
                   ErrorCause::includeLoop);
      return;
    }
    auto& file = std::get<FileText>(outcome);
    ++included_count_;
    auto& listed = result_.included_files;
    if (std::find(listed.begin(), listed.end(), path) == listed.end()) listed.push_back(path);
    chain_.push_back(file.identity);
    parse_text(file.text, path_text(path), depth + 1);
    chain_.pop_back();
  }

  std::vector<std::filesystem::path> expand_include(const std::string& argument) const {
    std::filesystem::path path = expand_tilde(argument, home_text_);
    if (!path.is_absolute()) path = home_ / ".ssh" / path;
    const std::string last = path_text(path.filename());
    if (!has_wildcard(last)) return {path};

    std::vector<std::filesystem::path> matches;
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty()) return matches;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return matches;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
      if (error) break;
      if (host_pattern_matches(last, path_text(it->path().filename())))
        matches.push_back(it->path());
    }
    std::sort(matches.begin(), matches.end());
    return matches;
  }

  std::filesystem::path home_;
  std::string home_text_;
  ConfigFileSizes sizes_;
  ParsedSshConfig result_;
  // The aliases listed so far, so that a file of many thousands of hosts is not searched once
  // per Host line.
  std::unordered_set<std::string> listed_aliases_;
  std::vector<FileIdentity> chain_;
  std::size_t included_count_ = 0;
  bool limit_warned_ = false;
};

}  // namespace

ParsedSshConfig load_ssh_config(const std::filesystem::path& path,
                                const std::filesystem::path& home, ConfigFileSizes sizes) {
  return ConfigLoader(home, sizes).load(path);
}

}  // namespace pel
