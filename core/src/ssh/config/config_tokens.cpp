// Line tokenising, host patterns and tilde expansion of the configuration reader.
#include "ssh/config/config_text.h"
#include "ssh/config/ssh_config.h"
#include "util/text_checks.h"

namespace pel {

namespace {

bool ssh_split_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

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
  if (offset < text.size() && text[offset] == '=') ++offset;

  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  while (offset < text.size()) {
    auto decoded = config_text::decode_at(text, offset);
    if (decoded.code_point == '"') {
      quoted = !quoted;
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

std::optional<std::vector<std::string>> ssh_split_arguments(std::string_view line) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
      continue;
    }
    if (line[at] == '#') break;
    std::string word;
    char quote = 0;
    for (; at < line.size(); ++at) {
      const char c = line[at];
      if (c == '\\' && at + 1 < line.size()) {
        const char next = line[at + 1];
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

std::optional<std::pair<std::string, std::vector<std::string>>> ssh_tokenize_config_line(
    std::string_view line) {
  while (!line.empty() && (ssh_split_blank(line.back()) || line.back() == '\f') && line.size() > 1)
    line.remove_suffix(1);
  std::size_t at = 0;
  while (at < line.size() && ssh_split_blank(line[at])) ++at;
  std::string keyword;
  while (at < line.size() && !ssh_split_blank(line[at]) && line[at] != '=' && line[at] != '"')
    keyword += line[at++];
  if (at < line.size() && line[at] == '"') {
    const auto close = line.find('"', at + 1);
    if (close == std::string_view::npos) return std::nullopt;
    keyword += line.substr(at + 1, close - at - 1);
    at = close + 1;
    while (at < line.size() && ssh_split_blank(line[at])) ++at;
  } else {
    bool equals = at < line.size() && line[at] == '=';
    if (at < line.size()) ++at;
    while (at < line.size() && ssh_split_blank(line[at])) ++at;
    if (!equals && at < line.size() && line[at] == '=') {
      ++at;
      while (at < line.size() && ssh_split_blank(line[at])) ++at;
    }
  }
  if (keyword.empty() || keyword.front() == '#') return std::nullopt;
  auto arguments = ssh_split_arguments(line.substr(at));
  if (!arguments) return std::nullopt;
  return std::make_pair(ascii_lower(keyword), std::move(*arguments));
}

bool host_pattern_matches(std::string_view pattern_text, std::string_view text_bytes) {
  return star_glob_matches(config_text::code_points(pattern_text),
                           config_text::code_points(text_bytes),
                           [](char32_t a, char32_t b) { return ascii_lower(a) == ascii_lower(b); });
}

std::string expand_tilde(std::string_view text, std::string_view home) {
  if (text == "~") return std::string(home);
  if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\')) {
    std::string_view base = home;
    while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.remove_suffix(1);
    return std::string(base) + "/" + std::string(text.substr(2));
  }
  return std::string(text);
}

}  // namespace pel
