// load_ssh_config: the main file and its Include tree. Included files are bounded so that a
// self-including glob, a FIFO or a huge file cannot hang or swamp the reader: only regular
// files up to 1 MiB, never a file already on the include chain, at most 256 per load.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <variant>

#include "ssh/config/ssh_config.h"
#include "ssh/config_file.h"
#include "util/app_error.h"
#include "util/text_checks.h"
#include "util/unique_fd.h"

namespace pel {

namespace {

constexpr int kMaxIncludeDepth = 16;
constexpr std::size_t kMaxIncludedFiles = 256;
constexpr off_t kMaxIncludedFileBytes = 1024 * 1024;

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
};
using ReadOutcome = std::variant<FileText, ReadFailure, AlreadyOnChain>;

// Opens without blocking (a FIFO would otherwise wait for a writer) and reads a regular file.
ReadOutcome read_config_file(const std::filesystem::path& path, std::optional<off_t> size_cap,
                             const std::vector<FileIdentity>& chain, bool* missing = nullptr) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (missing != nullptr) *missing = errno == ENOENT;
    return ReadFailure{AppError::io_errno(path, errno)};
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return ReadFailure{AppError::io_errno(path, errno)};
  if (S_ISDIR(info.st_mode)) return ReadFailure{AppError::io_errno(path, EISDIR)};
  if (!S_ISREG(info.st_mode)) {
    return ReadFailure{AppError::io_text(path, std::make_error_code(std::errc::invalid_argument),
                                         "not a regular file")};
  }
  const FileIdentity identity{info.st_dev, info.st_ino};
  if (std::find(chain.begin(), chain.end(), identity) != chain.end()) return AlreadyOnChain{};
  const auto too_large = [&] {
    return ReadFailure{
        AppError::other(path_text(path) + ": larger than " + std::to_string(*size_cap / 1024) +
                        " KiB")
            .because(ErrorCause::fileTooLarge, static_cast<std::uint64_t>(*size_cap))};
  };
  if (size_cap && info.st_size > *size_cap) return too_large();

  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadFailure{AppError::io_errno(path, errno)};
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the same cap.
    if (size_cap && content.size() > static_cast<std::size_t>(*size_cap)) return too_large();
  }
  // Refused in the very words the editor's read uses, so that one file has one reason.
  try {
    check_ssh_config_text(content, path_text(path));
  } catch (const AppError& refused) {
    return ReadFailure{refused};
  }
  // Editors on Windows start a file with a byte-order mark; left in, it would hide the file's
  // first keyword (a Host line most often).
  content.erase(0, content.size() - without_byte_order_mark(content).size());
  return FileText{std::move(content), identity};
}

bool has_wildcard(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

class ConfigLoader {
 public:
  explicit ConfigLoader(const std::filesystem::path& home)
      : home_(home), home_text_(path_text(home)) {
    result_.blocks.push_back(ConfigBlock{GlobalScope{}, {}});
  }

  ParsedSshConfig load(const std::filesystem::path& path) {
    bool missing = false;
    auto outcome = read_config_file(path, std::nullopt, chain_, &missing);
    if (auto* failure = std::get_if<ReadFailure>(&outcome)) {
      if (!missing) result_.read_error = failure->error;
    } else if (auto* file = std::get_if<FileText>(&outcome)) {
      chain_.push_back(file->identity);
      parse_text(file->text, path_text(path), 0);
      chain_.pop_back();
    }
    return std::move(result_);
  }

 private:
  void warn(std::string text) { result_.warnings.push_back(std::move(text)); }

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
    const std::string where = file_name + ":" + std::to_string(line_number);
    // OpenSSH refuses the whole file over a keyword with nothing after it, in any block.
    if (arguments.empty()) warn(MissingValue{file_name, line_number, keyword}.text());
    if (keyword == "include") {
      if (depth >= kMaxIncludeDepth) {
        warn(where + ": Include nested too deep");
        return;
      }
      for (const auto& argument : arguments) {
        for (const auto& path : expand_include(argument)) include_file(path, where, depth);
      }
    } else if (keyword == "match") {
      warn(where + ": Match blocks are not supported and were skipped");
      result_.blocks.push_back(ConfigBlock{MatchScope{}, {}});
    } else if (keyword == "host") {
      for (const auto& argument : arguments) {
        if (!argument.empty() && argument.front() == '!') continue;
        if (has_wildcard(argument)) continue;
        if (std::find(result_.aliases.begin(), result_.aliases.end(), argument) ==
            result_.aliases.end()) {
          result_.aliases.push_back(argument);
        }
      }
      result_.blocks.push_back(ConfigBlock{HostScope{arguments}, {}});
    } else {
      ConfigOption option{std::move(keyword), std::move(arguments), file_name, line_number};
      // OpenSSH refuses the whole file over such a line, whichever block holds it.
      if (auto bad = bad_port_of(option)) warn(bad->text());
      if (auto empty = missing_value_of(option); empty && empty->empty) warn(empty->text());
      result_.blocks.back().options.push_back(std::move(option));
    }
  }

  void include_file(const std::filesystem::path& path, const std::string& where, int depth) {
    if (included_count_ >= kMaxIncludedFiles) {
      if (!limit_warned_) {
        warn(where + ": Include skipped: more than " + std::to_string(kMaxIncludedFiles) +
             " included files");
        limit_warned_ = true;
      }
      return;
    }
    auto outcome = read_config_file(path, kMaxIncludedFileBytes, chain_);
    if (auto* failure = std::get_if<ReadFailure>(&outcome)) {
      warn(failure->error.message());
      return;
    }
    if (std::holds_alternative<AlreadyOnChain>(outcome)) {
      warn(where + ": Include of " + path_text(path) + " skipped: the file is already being read");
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
  ParsedSshConfig result_;
  std::vector<FileIdentity> chain_;
  std::size_t included_count_ = 0;
  bool limit_warned_ = false;
};

}  // namespace

ParsedSshConfig load_ssh_config(const std::filesystem::path& path,
                                const std::filesystem::path& home) {
  return ConfigLoader(home).load(path);
}

}  // namespace pel
