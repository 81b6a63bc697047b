#include "sync/config_reach.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "fs/capped_read.h"
#include "ssh/config/config_lines.h"
#include "ssh/config/ssh_config.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel {

namespace {

// The lines kept per rule to name it, and the characters of a file name or line a reason quotes.
constexpr std::size_t kLinesPerRule = 4;
constexpr std::size_t kShownFileChars = 160;
constexpr std::size_t kShownLineChars = 240;
// The lines of a reached file that ssh refuses whatever comes before them, kept to name them.
constexpr std::size_t kChainLinesKept = 100;

std::atomic<std::uint64_t> reach_readings{0};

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

// Finds "include" in any letter case across a line fed in pieces, quotes and backslashes
// skipped: every reader's keyword is made of the line's other bytes in order, so a line without
// it is an Include line to none of them.
class IncludeWordScan {
 public:
  void feed(std::string_view text) {
    static constexpr std::string_view kWord = "include";
    for (char c : text) {
      if (found_) return;
      if (c == '"' || c == '\'' || c == '\\') continue;
      const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      // No letter of the word comes twice, so a mismatch can only start it again.
      matched_ = lower == kWord[matched_] ? matched_ + 1 : (lower == kWord[0] ? 1 : 0);
      found_ = matched_ == kWord.size();
    }
  }
  bool found() const { return found_; }

 private:
  std::size_t matched_ = 0;
  bool found_ = false;
};

bool may_be_include_line(std::string_view line) {
  IncludeWordScan scan;
  scan.feed(line);
  return scan.found();
}

std::string shown_excerpt(std::string_view text, std::size_t characters) {
  const auto shown = first_chars(text, characters);
  return shown.size() < text.size() ? std::string(shown) + "…" : std::string(text);
}

// A line as a reason quotes it: trimmed, each run of blanks one space, and cut short.
std::string shown_line(std::string_view line) {
  std::string collapsed;
  bool blank = false;
  for (char c : trim_white_space(line)) {
    const bool is_blank = c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
    if (is_blank && blank) continue;
    collapsed += is_blank ? ' ' : c;
    blank = is_blank;
  }
  return shown_excerpt(collapsed, kShownLineChars);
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

// Why a file could not be read whole: the English words and the cause.
struct ReachScanFailure {
  std::string why;
  std::string cause;
  std::vector<std::pair<std::string, std::string>> values;
};
// What a scan of one file ended with: nothing when every line was read (a missing file, and a
// folder, hold none); otherwise why the file could not be read whole.
using ScanOutcome = std::optional<ReachScanFailure>;

ReachScanFailure reach_line_too_long() {
  const auto size = std::to_string(kReachLineBytes / 1024);
  return {"a line longer than " + size + " KiB", "lineTooLong", {{"size", size}}};
}

// Hands each line of the file to `each_line` as ssh reads it, whatever the file's size: ssh has
// no limit, and a line-by-line scan needs none. A line longer than kReachLineBytes is passed over
// (its first kReachLineBytes handed to `line_start`) unless it may be an Include line, which ends
// the scan. Opened without blocking, so a FIFO never hangs the reader.
template <class EachLine, class LineStart>
ScanOutcome scan_reached_file(const std::filesystem::path& path, EachLine each_line,
                              LineStart line_start) {
  const auto failed = [](std::error_code code) {
    return ReachScanFailure{
        code.message(), "readFailed", {{"kind", std::string(io_error_kind(code))}}};
  };
  std::error_code error;
  ChunkedFile file(path, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
      return std::nullopt;
    return failed(error);
  }
  if (file.found() == ChunkedFile::Found::other)
    return ReachScanFailure{"not a regular file", "notRegularFile", {}};
  const ReachScanFailure too_long = reach_line_too_long();
  struct Lines {
    EachLine& each_line;
    LineStart& line_start;
    // Set while a line past the bound runs on: its bytes are only scanned for the word, and
    // such a line makes the file unread however it goes on. Its start is kept.
    IncludeWordScan include_word;
    std::string start;
    void line(std::string_view text) { each_line(text); }
    bool long_line(std::string_view piece) {
      include_word.feed(piece);
      if (start.size() < kReachLineBytes)
        start.append(piece.substr(0, kReachLineBytes - start.size()));
      return !include_word.found();
    }
    bool long_line_end() {
      line_start(std::string_view(start));
      include_word = IncludeWordScan();
      start.clear();
      return true;
    }
  } lines{each_line, line_start, {}, {}};
  ConfigLineSplitter splitter(lines);
  for (;;) {
    const auto chunk = file.next(error);
    if (error) return failed(error);
    if (chunk.empty()) break;
    if (!splitter.feed(chunk)) return too_long;
  }
  if (!splitter.finish()) return too_long;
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
  const auto read_all = [&add](std::string_view text) {
    add(ssh_tokenize_config_line(text));
    add(tokenize_config_line(text));
    add(tokenize_config_line(without_byte_order_mark(text)));
    add(bare_reading(text));
    add(bare_reading(without_byte_order_mark(text)));
  };
  read_all(line);
  if (const auto nul = line.find('\0'); nul != std::string_view::npos)
    read_all(line.substr(0, nul));
  return readings;
}

class ReachReader {
 public:
  explicit ReachReader(const std::filesystem::path& home)
      : ssh_dir_(home / ".ssh"), paths_(path_text(home), true) {}

  ConfigReach read() {
    read_file(ssh_dir_ / "config");
    reach_.chain.root = chain_id(ssh_dir_ / "config");
    reach_.chain.stopped = stopped_at_;
    return std::move(reach_);
  }

 private:
  std::string shown(const std::filesystem::path& file) const {
    const auto relative = file.lexically_relative(ssh_dir_);
    if (!relative.empty() && *relative.begin() != "..")
      return shown_excerpt("~/.ssh/" + path_text(relative), kShownFileChars);
    return shown_excerpt(path_text(file), kShownFileChars);
  }

  // Past one of the reach's bounds: the file counts as unread, and nothing more is read.
  void stop(const std::string& name, const ReachScanFailure& failure) {
    stopped_at_ = unread(name, failure);
    stopped_ = true;
  }

  // Counted for the reach and for the chain alike; the chain's index.
  std::size_t unread(const std::string& name, const ReachScanFailure& failure) {
    reach_.unread.push_back(name + ": " + failure.why);
    reach_.unread_causes.push_back({name, failure.cause, failure.values});
    return chain_unread(name, failure);
  }

  // Counted for the chain alone: its lines are not known, though the Include lines of the file
  // are.
  std::size_t chain_unread(const std::string& name, const ReachScanFailure& failure) {
    return reach_.chain.add_unread(name + ": " + failure.why,
                                   {name, failure.cause, failure.values});
  }

  std::size_t chain_id(const std::filesystem::path& file) {
    return reach_.chain.id_of(canonical_or_self(file));
  }

  // Why the files an Include path names cannot be known: its expansion's words and cause, the
  // pattern added where the path could not be read as ssh's glob reads it.
  static ReachScanFailure failure_of(const IncludeExpansion& expansion) {
    ReachScanFailure failure{*expansion.unread, expansion.unread_cause, expansion.unread_values};
    if (expansion.unread_cause == "unpredictablePattern") {
      const auto pattern = shown_excerpt(expansion.argument, kShownLineChars);
      failure.why += " (" + pattern + ")";
      failure.values.emplace_back("pattern", pattern);
    }
    return failure;
  }

  void add_rule(const std::string& name, const std::string& where, const std::string& argument) {
    const auto met = paths_.expand(argument);
    if (!met) return;
    const IncludeExpansion& expansion = *met->expansion;
    if (!met->first) {
      if (auto known = rule_of_.find(&expansion); known != rule_of_.end()) {
        auto& lines = reach_.rules[known->second].where;
        if (lines.size() < kLinesPerRule &&
            std::find(lines.begin(), lines.end(), where) == lines.end())
          lines.push_back(where);
      }
      return;
    }
    if (expansion.past_bounds) {
      stop(name, failure_of(expansion));
      return;
    }
    rule_of_.emplace(&expansion, reach_.rules.size());
    IncludeRule& rule = reach_.rules.emplace_back();
    rule.where.push_back(where);
    rule.glob = expansion.glob;
    if (expansion.unread) {
      unread_of_.emplace(&expansion, unread(name, failure_of(expansion)));
      return;
    }
    for (const auto& folder : expansion.folders) rule.folders.push_back(canonical_or_self(folder));
    for (const auto& file : expansion.files) rule.files.push_back(canonical_or_self(file));
    for (const auto& file : expansion.files) {
      if (stopped_) return;
      read_file(file);
    }
  }

  // What the files an Include step of the chain names are: its arguments as ssh splits them,
  // met already by the reach, which splits each line every way a reader may.
  std::size_t chain_include(const std::vector<std::string>& arguments) {
    ChainInclude include;
    for (const auto& argument : arguments) {
      const auto met = paths_.expand(argument);
      if (!met) continue;
      const IncludeExpansion& expansion = *met->expansion;
      if (expansion.past_bounds) {
        include.unknown = stopped_at_;
      } else if (expansion.unread) {
        if (const auto found = unread_of_.find(&expansion); found != unread_of_.end())
          include.unknown = found->second;
      }
      if (expansion.past_bounds || expansion.unread) continue;
      // A path named on many lines is looked up once.
      auto [known, added] = chain_ids_of_.try_emplace(&expansion);
      if (added)
        for (const auto& file : expansion.files) known->second.push_back(chain_id(file));
      include.files.insert(include.files.end(), known->second.begin(), known->second.end());
    }
    return reach_.chain.include_of(std::move(include));
  }

  // Each file once, at whatever depth it is met: a file ssh reads deeper than it follows Include
  // lines makes ssh fail as a whole, so reading more than ssh does only holds more. Its lines are
  // read for the chain too: what ssh refuses in them depends on the files read before.
  void read_file(const std::filesystem::path& file) {
    const auto canonical = canonical_or_self(file);
    if (stopped_ || !read_.insert(canonical).second) return;
    const std::string name = shown(file);
    ConfigFileRefusals lines(kChainLinesKept);
    const auto failure = scan_reached_file(
        file,
        [&](std::string_view line) {
          lines.add_line(line);
          if (stopped_ || !may_be_include_line(line)) return;
          auto include = include_line(line);
          if (!include) return;
          const std::string where = name + ": " + shown_line(include->line);
          for (const auto& argument : include->arguments) {
            if (stopped_) return;
            add_rule(name, where, argument);
          }
        },
        [&lines](std::string_view start) { lines.add_line_start(start); });
    ChainFile chain_file;
    chain_file.shown = name;
    if (failure) {
      chain_file.unread = unread(name, *failure);
    } else if (!lines.whole()) {
      chain_file.unread = chain_unread(name, reach_line_too_long());
    } else {
      lines.finish();
      for (const auto& step : lines.steps()) {
        if (step.kind != ConfigFileRefusals::StepKind::include) continue;
        if (chain_file.includes.size() <= step.word) chain_file.includes.resize(step.word + 1);
        chain_file.includes[step.word] = chain_include(lines.arguments(step));
      }
      chain_file.refusals = std::make_shared<const ConfigFileRefusals>(std::move(lines));
    }
    reach_.chain.file(reach_.chain.id_of(canonical)) = std::move(chain_file);
  }

  std::filesystem::path ssh_dir_;
  IncludePaths paths_;
  ConfigReach reach_;
  std::set<std::filesystem::path> read_;
  std::map<const IncludeExpansion*, std::size_t> rule_of_;
  // The unread file each unread expansion was counted against.
  std::map<const IncludeExpansion*, std::size_t> unread_of_;
  std::map<const IncludeExpansion*, std::vector<std::size_t>> chain_ids_of_;
  bool stopped_ = false;
  std::optional<std::size_t> stopped_at_;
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
  ++reach_readings;
  auto reach = ReachReader(home).read();
  reach.home = home;
  reach.ssh_folder = canonical_or_self(home / ".ssh");
  reach.app_folder = canonical_or_self(app_data);
  reach.chain_reading = read_chain(reach.chain);
  return reach;
}

ReachReading::ReachReading(std::filesystem::path home, std::filesystem::path app_data)
    : places_(std::pair(std::move(home), std::move(app_data))) {}

ReachReading::ReachReading(ConfigReach reach)
    : reach_(std::make_shared<const ConfigReach>(std::move(reach))) {}

std::shared_ptr<const ConfigReach> ReachReading::get() {
  std::lock_guard hold(lock_);
  if (!reach_)
    reach_ =
        std::make_shared<const ConfigReach>(read_config_reach(places_->first, places_->second));
  return reach_;
}

void ReachReading::forget() {
  std::lock_guard hold(lock_);
  if (places_) reach_.reset();
}

std::filesystem::path ReachReading::ssh_folder() {
  std::lock_guard hold(lock_);
  return places_ ? canonical_or_self(places_->first / ".ssh") : reach_->ssh_folder;
}

std::filesystem::path ReachReading::home() {
  std::lock_guard hold(lock_);
  return places_ ? places_->first : reach_->home;
}

std::uint64_t config_reach_readings() {
  return reach_readings.load();
}

std::filesystem::path reach_folder(const std::filesystem::path& folder) {
  return canonical_or_self(folder);
}

std::vector<std::string> includes_reaching(const ConfigReach& reach,
                                           const std::filesystem::path& folder,
                                           std::string_view name) {
  const auto file = folder / std::string(name);
  std::vector<std::string> lines;
  for (const auto& rule : reach.rules) {
    const bool by_pattern =
        std::find(rule.folders.begin(), rule.folders.end(), folder) != rule.folders.end() &&
        rule.glob.last_matches(name);
    const bool by_file = std::find(rule.files.begin(), rule.files.end(), file) != rule.files.end();
    if (!by_pattern && !by_file) continue;
    for (const auto& where : rule.where)
      if (std::find(lines.begin(), lines.end(), where) == lines.end()) lines.push_back(where);
  }
  return lines;
}

}  // namespace pel
