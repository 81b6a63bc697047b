#include "sync/config_commands.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "util/text_checks.h"

namespace pel {

namespace {

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '=';
}

// The words of a trimmed line, split at white space and "=" as OpenSSH splits a directive.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_separator(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !is_separator(line[at])) ++at;
    if (at > start) words.emplace_back(line.substr(start, at - start));
  }
  return words;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCommandKeywords = {{
    {"proxycommand", "ProxyCommand"},
    {"localcommand", "LocalCommand"},
    {"permitlocalcommand", "PermitLocalCommand"},
    {"knownhostscommand", "KnownHostsCommand"},
}};

}  // namespace

std::vector<ConfigCommandLine> config_command_lines(std::string_view text) {
  std::vector<ConfigCommandLine> found;
  std::string section;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = trim_white_space(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const auto words = words_of(line);
    if (words.empty()) continue;
    const std::string keyword = ascii_lower(words.front());
    if (keyword == "host" || keyword == "match") {
      section = line;
      if (keyword == "match") {
        const bool runs = std::any_of(words.begin() + 1, words.end(), [](const std::string& word) {
          const std::string lower = ascii_lower(word);
          return lower == "exec" || lower == "!exec";
        });
        if (runs) found.push_back({section, line, "Match exec"});
      }
      continue;
    }
    for (const auto& [lower, name] : kCommandKeywords) {
      if (keyword == lower) found.push_back({section, line, std::string(name)});
    }
  }
  return found;
}

std::vector<ConfigCommandLine> config_commands_added(std::string_view current,
                                                     std::string_view incoming) {
  std::set<std::pair<std::string, std::string>> known;
  for (auto& line : config_command_lines(current)) known.emplace(line.section, line.line);
  std::vector<ConfigCommandLine> added;
  for (auto& line : config_command_lines(incoming)) {
    if (!known.contains({line.section, line.line})) added.push_back(std::move(line));
  }
  return added;
}

}  // namespace pel
