/*
 * Splits a Windows command line into words and quotes words so that splitting gives them back.
 * Both directions hang on the run of backslashes before a double quote: the splitter halves it and
 * the quoter doubles it, so a change to one needs the matching change in the other.
 */
#include "platform/windows_command_line.h"

#include "util/text_checks.h"

namespace pel::platform {

namespace {

std::size_t backslashes_at(std::string_view text, std::size_t offset) {
  std::size_t end = offset;
  while (end < text.size() && text[end] == '\\') ++end;
  return end - offset;
}

bool needs_quotes(std::string_view word) {
  if (word.empty()) return true;
  for (std::size_t offset = 0; offset < word.size();) {
    auto decoded = utf8_char_at(word, offset);
    if (decoded.code_point == '"' || is_unicode_white_space(decoded.code_point)) return true;
    offset += decoded.size;
  }
  return false;
}

void append_quoted(std::string& out, std::string_view word) {
  out += '"';
  for (std::size_t offset = 0; offset < word.size();) {
    const std::size_t run = backslashes_at(word, offset);
    offset += run;
    if (offset == word.size()) {
      // Doubled, so that the closing quote stays a quote.
      out.append(2 * run, '\\');
    } else if (word[offset] == '"') {
      // The run is doubled and one more backslash escapes the quote: one backslash and a quote in
      // the word become three backslashes and a quote.
      out.append(2 * run + 1, '\\');
      out += '"';
      ++offset;
    } else {
      out.append(run, '\\');
      out += word[offset];
      ++offset;
    }
  }
  out += '"';
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool started = false;
  bool quoted = false;
  for (std::size_t offset = 0; offset < line.size();) {
    const std::size_t run = backslashes_at(line, offset);
    if (run > 0) {
      offset += run;
      started = true;
      if (offset < line.size() && line[offset] == '"') {
        // Three backslashes and a quote give one backslash and a literal quote; two and a quote
        // give one backslash and switch quoting.
        word.append(run / 2, '\\');
        if (run % 2 == 1) {
          word += '"';
        } else {
          quoted = !quoted;
        }
        ++offset;
      } else {
        word.append(run, '\\');
      }
      continue;
    }
    if (line[offset] == '"') {
      quoted = !quoted;
      started = true;
      ++offset;
      continue;
    }
    auto decoded = utf8_char_at(line, offset);
    if (!quoted && is_unicode_white_space(decoded.code_point)) {
      // The flag decides, not the word's length: a run of blanks adds no word, while an empty pair
      // of quotes does.
      if (started) words.push_back(std::move(word));
      word.clear();
      started = false;
    } else {
      word.append(line.substr(offset, decoded.size));
      started = true;
    }
    offset += decoded.size;
  }
  if (started) words.push_back(std::move(word));
  return words;
}

std::string quote_command_line(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words) {
    // An empty line marks the first word, even when that word is empty, since it is then written
    // as two quotes.
    if (!line.empty()) line += ' ';
    if (needs_quotes(word)) {
      append_quoted(line, word);
    } else {
      line += word;
    }
  }
  return line;
}

}  // namespace pel::platform
