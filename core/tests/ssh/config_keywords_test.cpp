// The config keyword list against the installed OpenSSH client. The words tried are every run
// of lower-case letters and digits in ssh's own program file, with each of its endings (a
// keyword that ends another string, such as "keepalive" in "tcpkeepalive", is stored only
// inside it), each given to `ssh -G` as a config line of its own: ssh calls a word it does not
// know a "Bad configuration option", and every other word it reads is a keyword.
#include "ssh/config/config_keywords.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/process.h"
#include "support/temp_dir.h"

namespace pel {
namespace {

namespace fs = std::filesystem;

std::set<std::string> words_in_program(const fs::path& program) {
  std::ifstream in(program, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::set<std::string> words;
  const auto is_word_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (std::size_t start = 0; start < bytes.size();) {
    if (!is_word_char(bytes[start])) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < bytes.size() && is_word_char(bytes[end])) ++end;
    for (std::size_t from = start; from + 2 <= end; ++from)
      if (bytes[from] >= 'a' && bytes[from] <= 'z') words.insert(bytes.substr(from, end - from));
    start = end;
  }
  return words;
}

// The words ssh reads as keywords. ssh goes on past a bad line and ends with "terminating, N
// bad configuration options", but stops at the first value it cannot live with: the lines up
// to that one are settled, and the rest are tried again.
std::set<std::string> words_ssh_reads(const std::vector<std::string>& words, const fs::path& dir) {
  std::set<std::string> read;
  const auto config = dir / "words";
  const std::regex line_number(R"(words:? line (\d+))");
  for (std::size_t first = 0, runs = 0; first < words.size(); ++runs) {
    EXPECT_LT(runs, 100u) << "ssh stopped early too often";
    if (runs >= 100) break;
    std::string text;
    for (std::size_t i = first; i < words.size(); ++i) text += words[i] + " x\n";
    std::ofstream(config, std::ios::binary | std::ios::trunc) << text;
    ::chmod(config.c_str(), 0600);
    const auto run = test::run_process({"/usr/bin/ssh", "-G", "-F", config.string(), "host"});
    std::set<std::size_t> bad;
    std::size_t last = 0;
    bool whole = false;
    std::istringstream errors(run.err);
    for (std::string line; std::getline(errors, line);) {
      std::smatch match;
      if (std::regex_search(line, match, line_number)) {
        const auto number = std::stoul(match[1]);
        last = std::max<std::size_t>(last, number);
        if (line.find("Bad configuration option") != std::string::npos) bad.insert(number);
      }
      whole = whole || line.find("terminating,") != std::string::npos;
    }
    const std::size_t settled = whole ? words.size() - first : last;
    EXPECT_GT(settled, 0u) << run.err;
    if (settled == 0) break;
    for (std::size_t number = 1; number <= settled; ++number)
      if (!bad.contains(number)) read.insert(words[first + number - 1]);
    first += settled;
  }
  return read;
}

TEST(SshConfigKeywords, EveryWordTheInstalledSshReadsAsAKeywordIsListed) {
  test::TempDir dir;
  const auto candidates = words_in_program("/usr/bin/ssh");
  const auto read =
      words_ssh_reads(std::vector<std::string>(candidates.begin(), candidates.end()), dir.path());
  // The oracle itself: the keywords every ssh has, and one that only ends another string.
  for (const char* known : {"host", "match", "include", "proxycommand", "keepalive"})
    EXPECT_TRUE(read.contains(known)) << known;
  for (const auto& word : read) EXPECT_TRUE(is_ssh_config_keyword(word)) << word;
}

TEST(SshConfigKeywords, AnyLetterCaseIsAKeyword) {
  const struct {
    const char* word;
    bool keyword;
  } cases[] = {
      {"KeepAlive", true}, {"TCPKEEPALIVE", true}, {"tunnel", true},    {"Tunnel", true},
      {"hostname", true},  {"tunnelx", false},     {"tunne", false},    {"", false},
      {"port ", false},    {"web", false},         {"@revoked", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ssh_config_keyword(c.word), c.keyword) << c.word;
}

}  // namespace
}  // namespace pel
