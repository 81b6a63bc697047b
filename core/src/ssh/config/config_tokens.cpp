// Line tokenising, host patterns and tilde expansion of the configuration reader.
#include <algorithm>

#include "ssh/config/config_text.h"
#include "ssh/config/ssh_config.h"
#include "util/text_checks.h"

namespace pel {

namespace {

// Form feed is not in this set; ssh_line_parts strips it from the line's end separately.
bool ssh_split_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// The lenient tokeniser: it takes Unicode white space as a separator, knows no backslash escapes
// or trailing comments, and accepts a quote left open. Nothing is returned only for a blank or
// comment line; a line starting with "=" yields an empty keyword.
std::optional<std::pair<std::string, std::vector<std::string>>> tokenize_config_line(
    std::string_view line) {
  const std::string trimmed = trim_white_space(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  const std::string_view text = trimmed;

  std::size_t offset = 0;
  std::string keyword;
  while (offset < text.size()) {
    auto decoded = config_text::decode_at(text, offset);
    if (decoded.code_point == '=' || is_unicode_white_space(decoded.code_point)) break;
    for (std::size_t i = 0; i < decoded.size; ++i) {
      keyword.push_back(ascii_lower(text[offset + i]));
    }
    offset += decoded.size;
  }
  while (offset < text.size()) {
    auto decoded = config_text::decode_at(text, offset);
    if (!is_unicode_white_space(decoded.code_point)) break;
    offset += decoded.size;
  }
  // Skips one "=" at most, so "Port=22" and "Port = 22" read alike, while in "Port==22" the second
  // "=" starts the argument.
  if (offset < text.size() && text[offset] == '=') ++offset;

  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  while (offset < text.size()) {
    auto decoded = config_text::decode_at(text, offset);
    if (decoded.code_point == '"') {
      quoted = !quoted;
      // The quote itself opens an argument, so "" yields an empty one instead of vanishing. Quotes
      // only toggle splitting: a"b c"d is the single argument ab cd.
      in_argument = true;
    } else if (!quoted && is_unicode_white_space(decoded.code_point)) {
      if (in_argument) arguments.push_back(std::move(current));
      current.clear();
      in_argument = false;
    } else {
      current.append(text.substr(offset, decoded.size));
      in_argument = true;
    }
    offset += decoded.size;
  }
  if (in_argument) arguments.push_back(std::move(current));
  return std::make_pair(std::move(keyword), std::move(arguments));
}

// Splits on spaces and tabs, honouring both quote kinds. Nothing is returned when a quote stays
// open, which differs from the empty list given for blank or comment-only text.
std::optional<std::vector<std::string>> ssh_split_arguments(std::string_view line) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
      continue;
    }
    // Tested only where a word would begin, so "a #b" gives a alone but "a#b" stays whole.
    if (line[at] == '#') break;
    std::string word;
    char quote = 0;
    for (; at < line.size(); ++at) {
      const char c = line[at];
      if (c == '\\' && at + 1 < line.size()) {
        const char next = line[at + 1];
        // Drops the backslash only before a quote, another backslash or, outside quotes, a space.
        // Before anything else it is kept and the next character is read normally, so C:\dir
        // survives unchanged. A backslash at the very end is kept as well.
        if (next == '\'' || next == '"' || next == '\\' || (quote == 0 && next == ' ')) ++at;
        word += line[at];
      } else if (quote == 0 && (c == ' ' || c == '\t')) {
        break;
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    }
    if (quote != 0) return std::nullopt;
    arguments.push_back(std::move(word));
  }
  return arguments;
}

// Takes the next word from `at` and moves `at` to the start of what follows. Once the text is used
// up `at` becomes npos, and a further call returns nothing; an open quote also ends in npos. `at`
// must otherwise not exceed the text's size.
std::optional<std::string> ssh_strdelim(std::string_view text, std::size_t& at) {
  constexpr auto kEnd = std::string_view::npos;
  const auto skip_blanks = [&text, &at] {
    while (at < text.size() && ssh_split_blank(text[at])) ++at;
  };
  if (at == kEnd) return std::nullopt;
  const std::size_t start = at;
  const std::size_t stop = text.find_first_of(" \t\r\n\"=", start);
  if (stop == kEnd) {
    at = kEnd;
    return std::string(text.substr(start));
  }
  if (text[stop] == '"') {
    const std::size_t close = text.find('"', stop + 1);
    if (close == kEnd) {
      at = kEnd;
      return std::nullopt;
    }
    // Text before the quote joins the quoted part, so ab"c d" returns abc d. The word ends at the
    // closing quote, and an "=" after it is left for the caller.
    std::string word(text.substr(start, stop - start));
    word.append(text.substr(stop + 1, close - stop - 1));
    at = close + 1;
    skip_blanks();
    return word;
  }
  const bool equals = text[stop] == '=';
  std::string word(text.substr(start, stop - start));
  at = stop + 1;
  skip_blanks();
  // A blank stopped the word, so one "=" may still follow, as in "Port = 22". If "=" itself was
  // the stop, a second one is left in the text.
  if (!equals && at < text.size() && text[at] == '=') {
    ++at;
    skip_blanks();
  }
  return word;
}

// Separates the keyword, in its original case, from the unsplit remainder. Nothing is returned for
// a blank line, a comment or a keyword with an open quote.
std::optional<SshLineParts> ssh_line_parts(std::string_view line) {
  // Blanks, tabs, line ends and form feeds end the line, the first character excepted.
  while (line.size() > 1 && (ssh_split_blank(line.back()) || line.back() == '\f'))
    line.remove_suffix(1);
  std::size_t at = 0;
  auto keyword = ssh_strdelim(line, at);
  // A line that starts with blanks or "=" gives an empty first word: ssh reads one more.
  if (keyword && keyword->empty()) keyword = ssh_strdelim(line, at);
  // The second read can be empty too: a line of one space gives two empty words, and an empty line
  // has nothing left for the second read.
  if (!keyword || keyword->empty() || keyword->front() == '\n' || keyword->front() == '#')
    return std::nullopt;
  SshLineParts parts{std::move(*keyword), std::nullopt};
  // npos means the keyword ran to the end of the line, so `rest` stays unset; using npos as an
  // offset would be wrong.
  if (at != std::string_view::npos) {
    while (at < line.size() && ssh_split_blank(line[at])) ++at;
    if (at < line.size()) parts.rest = line.substr(at);
  }
  return parts;
}

// Nothing is returned both for a line without a keyword and for arguments with an open quote;
// callers that must tell these apart need ssh_line_parts and ssh_split_arguments. A keyword
// followed only by a comment gives an empty argument list.
std::optional<std::pair<std::string, std::vector<std::string>>> ssh_tokenize_config_line(
    std::string_view line) {
  auto parts = ssh_line_parts(line);
  if (!parts) return std::nullopt;
  std::vector<std::string> arguments;
  if (parts->rest) {
    auto split = ssh_split_arguments(*parts->rest);
    if (!split) return std::nullopt;
    arguments = std::move(*split);
  }
  return std::make_pair(ascii_lower(parts->keyword), std::move(arguments));
}

// True only if each line that is neither blank nor a comment has an ASCII alphanumeric keyword and
// at least one argument. An empty argument counts, so `User ""` passes while `User` alone fails.
// Text with no such lines, empty text included, is accepted.
bool reads_as_ssh_config(std::string_view text) {
  const auto is_keyword = [](std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
  };
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    const auto line = text.substr(0, end);
    // The last line may lack a newline; then `end` is the text's size, and the cap keeps the
    // removal within the text.
    text.remove_prefix(std::min(end + 1, text.size()));
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    // The keyword first, quoted or not: ssh also skips a leading "=", which no other reader does.
    if (line[first] != '"' && !is_keyword(line.substr(first, 1))) return false;
    const auto tokens = ssh_tokenize_config_line(line);
    if (!tokens || !is_keyword(tokens->first) || tokens->second.empty()) return false;
  }
  return true;
}

// Works on code points, with bytes that are not UTF-8 kept distinct, and folds ASCII letters only.
// A leading "!" has no special meaning here: block_applies strips it before calling. BlockIndex
// hashes with the same folding, so a change here must be made there too, or it would miss blocks
// that apply.
bool host_pattern_matches(std::string_view pattern_text, std::string_view text_bytes) {
  return star_glob_matches(config_text::code_points(pattern_text),
                           config_text::code_points(text_bytes),
                           [](char32_t a, char32_t b) { return ascii_lower(a) == ascii_lower(b); });
}

// Expands only a lone "~" or one followed by a slash or backslash; "~name/x" comes back unchanged.
std::string expand_tilde(std::string_view text, std::string_view home) {
  if (text == "~") return std::string(home);
  if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\')) {
    std::string_view base = home;
    while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.remove_suffix(1);
    // The home's trailing separators are gone by now, so exactly one joins the parts: "/home/u/"
    // and "~/.ssh/id" give "/home/u/.ssh/id", and a home of "/" gives "/.ssh/id".
    return std::string(base) + "/" + std::string(text.substr(2));
  }
  return std::string(text);
}

}  // namespace pel
