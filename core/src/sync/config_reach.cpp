#include "sync/config_reach.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "ssh/config/ssh_config.h"
#include "util/text_checks.h"
#include "util/unique_fd.h"

namespace pel {

namespace {

// ssh reads Include to this depth; deeper files are refused there, so they reach nothing.
constexpr int kReachDepth = 16;
constexpr std::size_t kReachReadBytes = 64 * 1024;

using Reading = std::pair<std::string, std::vector<std::string>>;

bool reach_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Every quote and backslash dropped, "=" taken for white space.
std::optional<Reading> bare_reading(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == '"' || c == '\'' || c == '\\') continue;
    if (reach_blank(c) || c == '=' || c == '\f') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      continue;
    }
    word += c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (words.empty() || words.front().front() == '#') return std::nullopt;
  Reading reading{ascii_lower(words.front()), {}};
  reading.second.assign(words.begin() + 1, words.end());
  return reading;
}

// globfree is safe on a zeroed result and on one glob failed to fill.
struct GlobResult {
  glob_t found{};
  ~GlobResult() { ::globfree(&found); }
};

std::vector<std::string> glob_paths(const std::string& pattern) {
  GlobResult result;
  const int status = ::glob(pattern.c_str(), 0, nullptr, &result.found);
  std::vector<std::string> paths;
  if (status != 0) return paths;
  for (std::size_t i = 0; i < result.found.gl_pathc; ++i)
    paths.emplace_back(result.found.gl_pathv[i]);
  return paths;
}

// As many links as the kernel follows in one path.
constexpr int kLinkHops = 40;

// The path with its links followed. A link to a file that does not exist yet is followed too
// (weakly_canonical stops at it): ssh reads that file through the link once it is made.
std::filesystem::path canonical_or_self(const std::filesystem::path& path) {
  auto current = path;
  for (int hop = 0; hop < kLinkHops; ++hop) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(current, error);
    if (error) return current.lexically_normal();
    if (!std::filesystem::is_symlink(canonical, error)) return canonical;
    auto target = std::filesystem::read_symlink(canonical, error);
    if (error) return canonical;
    current = target.is_absolute() ? target : canonical.parent_path() / target;
  }
  return current.lexically_normal();
}

// Hands each line of the file to `each_line` as ssh reads it, whatever the file's size: ssh has
// no limit, and a line-by-line scan needs none. Opened without blocking, so a FIFO never hangs
// the reader. Nothing when every line was read (a missing file, and a folder, hold none);
// otherwise why the file could not be read whole.
template <class EachLine>
std::optional<std::string> scan_reached_file(const std::filesystem::path& path,
                                             EachLine each_line) {
  const auto failed = [](int error) { return std::generic_category().message(error); };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return failed(errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failed(errno);
  if (S_ISDIR(info.st_mode)) return std::nullopt;
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  std::string buffer(kReachReadBytes, '\0');
  std::string line;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    for (auto end = chunk.find('\n'); end != std::string_view::npos; end = chunk.find('\n')) {
      line.append(chunk.substr(0, end));
      each_line(std::string_view(line));
      line.clear();
      chunk.remove_prefix(end + 1);
    }
    line.append(chunk);
  }
  if (!line.empty()) each_line(std::string_view(line));
  return std::nullopt;
}

// The keyword (lower-cased) and arguments of a config line in each of the ways readers split
// it; nothing for a blank or comment line.
std::vector<std::pair<std::string, std::vector<std::string>>> config_line_readings(
    std::string_view line) {
  std::vector<Reading> readings;
  const auto add = [&readings](std::optional<Reading> reading) {
    if (reading && std::find(readings.begin(), readings.end(), *reading) == readings.end())
      readings.push_back(std::move(*reading));
  };
  add(ssh_tokenize_config_line(line));
  add(tokenize_config_line(line));
  add(tokenize_config_line(without_byte_order_mark(line)));
  add(bare_reading(line));
  add(bare_reading(without_byte_order_mark(line)));
  return readings;
}

class ReachReader {
 public:
  explicit ReachReader(const std::filesystem::path& home) : home_(home), ssh_dir_(home / ".ssh") {}

  ConfigReach read() {
    read_file(ssh_dir_ / "config", 0);
    return std::move(reach_);
  }

 private:
  std::string shown(const std::filesystem::path& file) const {
    const auto relative = file.lexically_relative(ssh_dir_);
    if (!relative.empty() && *relative.begin() != "..") return "~/.ssh/" + path_text(relative);
    return path_text(file);
  }

  // The path ssh globs for one Include argument.
  std::optional<std::string> anchored(const std::string& argument) const {
    if (argument.empty()) return std::nullopt;
    if (argument.front() == '~') {
      const auto slash = argument.find('/');
      const std::string user =
          argument.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
      std::string folder;
      if (user.empty()) {
        folder = path_text(home_);
      } else {
        const passwd* entry = ::getpwnam(user.c_str());
        if (entry == nullptr) return std::nullopt;
        folder = entry->pw_dir;
      }
      return slash == std::string::npos ? folder : folder + argument.substr(slash);
    }
    if (argument.front() == '/') return argument;
    return path_text(ssh_dir_) + "/" + argument;
  }

  void add_rule(const std::string& where, const std::string& path, int depth) {
    IncludeRule rule;
    rule.where = where;
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash + 1 < path.size()) {
      rule.last = path.substr(slash + 1);
      const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
      for (const auto& found : glob_paths(folder)) {
        std::error_code error;
        if (std::filesystem::is_directory(found, error))
          rule.folders.push_back(canonical_or_self(found));
      }
    }
    std::vector<std::filesystem::path> reached;
    for (const auto& found : glob_paths(path)) {
      reached.emplace_back(found);
      rule.files.push_back(canonical_or_self(found));
    }
    reach_.rules.push_back(std::move(rule));
    for (const auto& file : reached) read_file(file, depth + 1);
  }

  void read_file(const std::filesystem::path& file, int depth) {
    if (depth > kReachDepth) return;
    if (!read_.insert(canonical_or_self(file)).second) return;
    const std::string name = shown(file);
    const auto unread = scan_reached_file(file, [&](std::string_view line) {
      auto include = include_line(line);
      if (!include) return;
      std::set<std::string> paths;
      for (const auto& argument : include->arguments)
        if (auto path = anchored(argument)) paths.insert(*path);
      const std::string where = name + ": " + trim_white_space(include->line);
      for (const auto& path : paths) add_rule(where, path, depth);
    });
    if (unread) reach_.unread.push_back(name + ": " + *unread);
  }

  std::filesystem::path home_;
  std::filesystem::path ssh_dir_;
  ConfigReach reach_;
  std::set<std::filesystem::path> read_;
};

}  // namespace

std::optional<IncludeLine> include_line(std::string_view line) {
  IncludeLine include{line, {}};
  for (auto& [keyword, arguments] : config_line_readings(line)) {
    if (keyword != "include") continue;
    for (auto& argument : arguments) include.arguments.push_back(std::move(argument));
  }
  if (include.arguments.empty()) return std::nullopt;
  return include;
}

std::vector<IncludeLine> include_lines(std::string_view text) {
  std::vector<IncludeLine> includes;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (auto include = include_line(line)) includes.push_back(std::move(*include));
  }
  return includes;
}

ConfigReach read_config_reach(const std::filesystem::path& home,
                              const std::filesystem::path& app_data) {
  auto reach = ReachReader(home).read();
  reach.ssh_folder = canonical_or_self(home / ".ssh");
  reach.app_folder = canonical_or_self(app_data);
  return reach;
}

std::filesystem::path reach_folder(const std::filesystem::path& folder) {
  return canonical_or_self(folder);
}

std::vector<std::string> includes_reaching(const ConfigReach& reach,
                                           const std::filesystem::path& folder,
                                           std::string_view name) {
  const std::string file_name(name);
  const auto file = folder / file_name;
  std::vector<std::string> lines;
  for (const auto& rule : reach.rules) {
    const bool by_pattern =
        !rule.last.empty() &&
        std::find(rule.folders.begin(), rule.folders.end(), folder) != rule.folders.end() &&
        ::fnmatch(rule.last.c_str(), file_name.c_str(), FNM_PERIOD) == 0;
    const bool by_file = std::find(rule.files.begin(), rule.files.end(), file) != rule.files.end();
    if ((by_pattern || by_file) && std::find(lines.begin(), lines.end(), rule.where) == lines.end())
      lines.push_back(rule.where);
  }
  return lines;
}

}  // namespace pel
