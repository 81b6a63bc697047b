// Include paths as OpenSSH's own glob expands them, tried against `ssh -G` itself: the table of
// bracket shapes where it parts from the C library's glob, and a seeded generator of patterns
// made of the bytes that matter to a glob. ssh names every file it reads in its debug output;
// what it reads for each pattern must be what IncludeGlob finds, and each name in the folder
// must match the last component exactly when ssh reads it.
//
// PELLMORA_GLOB_SEED=<number> runs the generator with another seed.
#include "ssh/config/include_glob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "support/process.h"
#include "support/temp_dir.h"

namespace pel {
namespace {

namespace fs = std::filesystem;

// The names of the folder the patterns are tried in: the bytes a bracket set or a class reads
// differently, a hidden file, a byte past ASCII, and a folder with a file of its own.
const std::vector<std::string> kNames = {"known_hosts", "^nown_hosts",
                                         "!nown_hosts", "]nown_hosts",
                                         "-nown_hosts", "\\nown_hosts",
                                         "[nown_hosts", "anown_hosts",
                                         "Known_hosts", ".known_hosts",
                                         "k",           "K",
                                         "a",           "b",
                                         "-",           "!",
                                         "^",           "]",
                                         "[",           "\\",
                                         ":",           "a]",
                                         "[a",          "ab",
                                         "ka",          "[]",
                                         "[!]",         "[k]",
                                         "\xe9",        "k.k",
                                         "a-b",         "{a,b}"};
const std::string kFolderName = "s";
const std::vector<std::string> kFolderNames = {"k", "a", "x"};

// A folder of those names, and a config elsewhere whose Include lines try one pattern each,
// each after a marker file so that ssh's output tells which pattern read what.
class GlobTrial {
 public:
  GlobTrial() {
    fs::create_directories(names_ / kFolderName);
    fs::create_directories(markers_);
    for (const auto& name : kNames) std::ofstream(names_ / name) << "";
    for (const auto& name : kFolderNames) std::ofstream(names_ / kFolderName / name) << "";
  }

  const fs::path& folder() const { return names_; }

  // What ssh reads for each pattern (relative to the folder), sorted.
  std::vector<std::vector<std::string>> ssh_reads(const std::vector<std::string>& patterns) {
    std::string config;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      std::ofstream(markers_ / std::to_string(i)) << "";
      config += "Include " + quoted((markers_ / std::to_string(i)).string()) + "\n";
      config += "Include " + quoted(names_.string() + "/" + patterns[i]) + "\n";
    }
    const auto config_path = dir_ / "config";
    std::ofstream(config_path, std::ios::binary) << config;
    const auto run =
        test::run_process({"/usr/bin/ssh", "-v", "-G", "-F", config_path.string(), "x"},
                          {{"SSH_AUTH_SOCK", ""}}, "", std::chrono::seconds(120));
    EXPECT_EQ(run.exit_code, 0) << run.err.substr(0, 4000);
    std::vector<std::vector<std::string>> reads(patterns.size());
    const std::string said = "debug1: Reading configuration data ";
    const std::string marker_prefix = markers_.string() + "/";
    const std::string name_prefix = names_.string() + "/";
    std::optional<std::size_t> current;
    std::size_t start = 0;
    while (start < run.err.size()) {
      auto end = run.err.find('\n', start);
      if (end == std::string::npos) end = run.err.size();
      // ssh ends its log lines with CR LF.
      std::string line = run.err.substr(start, end - start);
      if (line.ends_with('\r')) line.pop_back();
      start = end + 1;
      if (!line.starts_with(said)) continue;
      const std::string path = unvis(line.substr(said.size()));
      if (path.starts_with(marker_prefix)) {
        current = std::stoul(path.substr(marker_prefix.size()));
      } else if (current && path.starts_with(name_prefix)) {
        reads[*current].push_back(path.substr(name_prefix.size()));
      }
    }
    for (auto& read : reads) std::sort(read.begin(), read.end());
    return reads;
  }

  // What IncludeGlob finds for the pattern, relative to the folder.
  std::vector<std::string> our_reads(const IncludeGlob& glob) const {
    IncludeGlob::Walk walk;
    std::vector<std::string> found;
    for (const auto& path : glob.files(walk))
      found.push_back(path.substr(names_.string().size() + 1));
    return found;
  }

 private:
  // Inside double quotes ssh's line reader takes a backslash before a backslash or a quote;
  // anything else reaches the glob as written.
  static std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '\\' || c == '"' || c == '\'') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  // ssh's log writes a backslash as two and other bytes it will not print in octal.
  static std::string unvis(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
        out += '\\';
        ++i;
      } else if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(text[i + 1]) &&
                 std::isdigit(text[i + 2]) && std::isdigit(text[i + 3])) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  test::TempDir dir_;
  fs::path names_ = dir_ / "names";
  fs::path markers_ = dir_ / "markers";
};

// Both readings of one pattern, and each name of the folder against the last component.
void expect_same_reading(GlobTrial& trial, const std::string& pattern,
                         const std::vector<std::string>& ssh_read) {
  SCOPED_TRACE("pattern " + pattern);
  const auto glob = IncludeGlob::compile("", trial.folder().string() + "/" + pattern);
  ASSERT_NE(glob.shape(), IncludeGlob::Shape::unresolvable);
  EXPECT_EQ(trial.our_reads(glob), ssh_read);
  // The same pattern weighed against names alone, as the sync checks weigh the names of files
  // an Include would reach, without looking at the disk.
  const auto relative = IncludeGlob::compile("", pattern);
  std::vector<std::string> names = kNames;
  names.push_back(kFolderName);
  for (const auto& name : kFolderNames) names.push_back(kFolderName + "/" + name);
  for (const auto& name : names) {
    const bool read = std::find(ssh_read.begin(), ssh_read.end(), name) != ssh_read.end();
    EXPECT_EQ(relative.matches(name), read) << "by name: " << name;
  }
  if (pattern.find('/') != std::string::npos) return;
  for (const auto& name : kNames) {
    const bool read = std::find(ssh_read.begin(), ssh_read.end(), name) != ssh_read.end();
    EXPECT_EQ(glob.last_matches(name), read) << name;
  }
}

TEST(IncludeGlob, BracketShapesMatchAsSshReadsThem) {
  struct Case {
    std::string pattern;
    // What ssh 9.2 on Debian reads, for the reader of the table; ssh itself decides the test.
    std::vector<std::string> reads;
  };
  const std::vector<Case> cases = {
      // "^" negates nothing: the set holds "^" and "k".
      {"[^k]nown_hosts", {"^nown_hosts", "known_hosts"}},
      {"[!k]nown_hosts",
       {"!nown_hosts", "-nown_hosts", "Known_hosts", "[nown_hosts", "\\nown_hosts", "]nown_hosts",
        "^nown_hosts", "anown_hosts"}},
      {"[a-z]nown_hosts", {"anown_hosts", "known_hosts"}},
      {"[]k]nown_hosts", {"]nown_hosts", "known_hosts"}},
      {"[!]k]nown_hosts",
       {"!nown_hosts", "-nown_hosts", "Known_hosts", "[nown_hosts", "\\nown_hosts", "^nown_hosts",
        "anown_hosts"}},
      {"[^]nown_hosts", {"^nown_hosts"}},
      {"[k-]nown_hosts", {"-nown_hosts", "known_hosts"}},
      {"[-k]nown_hosts", {"-nown_hosts", "known_hosts"}},
      {"[z-a]nown_hosts", {}},
      // An unclosed bracket stands for itself, and so does "[]" with nothing closing it.
      {"[nown_hosts", {"[nown_hosts"}},
      {"[", {"["}},
      {"[]", {"[]"}},
      {"[!]", {"[!]"}},
      {"[]]", {"]"}},
      // Backslashes: before a bracket, inside a set, and last.
      {"[\\]k]nown_hosts", {"]nown_hosts", "known_hosts"}},
      {"[k\\]nown_hosts", {}},
      {"\\[k]", {"[k]"}},
      {"[\\^k]nown_hosts", {"^nown_hosts", "known_hosts"}},
      {"[a\\-b]", {"-", "a", "b"}},
      {"\\", {"\\"}},
      {"a\\", {}},
      // Classes, a known one twice, an unknown one (the whole path matches nothing).
      {"[[:alpha:]]", {"K", "a", "b", "k", "s"}},
      {"[[:punct:]]", {"!", "-", ":", "[", "\\", "]", "^"}},
      {"[[:alpha:][:punct:]]", {"!", "-", ":", "K", "[", "\\", "]", "^", "a", "b", "k", "s"}},
      {"[[:alpha]", {":", "[", "a"}},
      {"[[:foo:]]", {}},
      {"[\xe0-\xff]", {"\xe9"}},
      // A leading dot is matched only by a dot written as one.
      {"\\.known_hosts", {".known_hosts"}},
      {"[.]known_hosts", {}},
      {"?known_hosts", {}},
      {"{a,b}", {"{a,b}"}},
      {"*/[!a]", {"s/k", "s/x"}},
  };
  GlobTrial trial;
  std::vector<std::string> patterns;
  for (const auto& c : cases) patterns.push_back(c.pattern);
  const auto reads = trial.ssh_reads(patterns);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(reads[i], cases[i].reads) << "ssh itself, pattern " << cases[i].pattern;
    expect_same_reading(trial, cases[i].pattern, reads[i]);
  }
}

// Patterns ssh's glob cannot be followed through: a class name that takes the only closing
// bracket (ssh reads past its pattern, and crashes here), and a set holding a "/" (the glob
// splits the set in two).
TEST(IncludeGlob, PatternsSshReadsUnpredictablyAreToldApart) {
  for (const char* pattern : {"[[:alpha:]", "x[[:digit:]", "[[:alpha:]a-", "x[a/b]y", "x[/]y",
                              "[!/]", "[a-/]", "[[:alpha:]/]"}) {
    EXPECT_EQ(IncludeGlob::compile("", std::string("/tmp/") + pattern).shape(),
              IncludeGlob::Shape::unresolvable)
        << pattern;
  }
  EXPECT_EQ(IncludeGlob::compile("", "/tmp/[[:nope:]]x").shape(), IncludeGlob::Shape::nothing);
  // A home folder is put in front as its bytes are: a backslash in it quotes nothing.
  const auto glob = IncludeGlob::compile("/home/a\\b", "/.ssh/k\\*");
  EXPECT_EQ(glob.shape(), IncludeGlob::Shape::pattern);
  EXPECT_TRUE(glob.last_matches("k*"));
  EXPECT_FALSE(glob.last_matches("kx"));
}

constexpr std::uint32_t kGlobSeed = 20260427;
constexpr int kGeneratedPatterns = 1000;

std::uint32_t glob_seed() {
  const char* given = std::getenv("PELLMORA_GLOB_SEED");
  return given != nullptr && *given != '\0' ? static_cast<std::uint32_t>(std::stoul(given))
                                            : kGlobSeed;
}

// A pattern of one or two components made of the pieces globs read differently. A component
// never starts with a dot: that would also reach "." and "..", and through them the config.
std::string generated_pattern(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "[",   "]",  "!",     "^",           "-",         "\\",        "*",        "?",
      ":",   "a",  "b",     "k",           "K",         "n",         "_hosts",   "nown_hosts",
      "[!",  "[^", "[]",    "[:alpha:]",   "[:digit:]", "[:punct:]", "[:nope:]", "\xe9",
      "a-z", ".",  "{a,b}", "[[:alpha:]]", "z-a"};
  std::string pattern;
  const int components = rng() % 5 == 0 ? 2 : 1;
  for (int component = 0; component < components; ++component) {
    if (component > 0) pattern += '/';
    std::string text;
    const int count = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < count; ++i) text += pieces[rng() % pieces.size()];
    if (text.starts_with(".") || text.starts_with("\\.")) text = "a" + text;
    pattern += text;
  }
  return pattern;
}

TEST(IncludeGlob, GeneratedPatternsMatchWhatSshReads) {
  std::mt19937 rng(glob_seed());
  GlobTrial trial;
  std::vector<std::string> patterns;
  int unresolvable = 0;
  int matching = 0;
  while (static_cast<int>(patterns.size()) < kGeneratedPatterns) {
    auto pattern = generated_pattern(rng);
    // ssh may crash on these; they are held apart, never followed.
    if (IncludeGlob::compile("", trial.folder().string() + "/" + pattern).shape() ==
        IncludeGlob::Shape::unresolvable) {
      ++unresolvable;
      continue;
    }
    patterns.push_back(std::move(pattern));
  }
  const auto reads = trial.ssh_reads(patterns);
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (!reads[i].empty()) ++matching;
    expect_same_reading(trial, patterns[i], reads[i]);
  }
  // The trials prove something only when they take every way.
  EXPECT_GT(unresolvable, 0);
  EXPECT_GT(matching, kGeneratedPatterns / 20);
  std::cout << patterns.size() << " patterns, " << matching << " reading files, " << unresolvable
            << " held apart\n";
}

}  // namespace
}  // namespace pel
