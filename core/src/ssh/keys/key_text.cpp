#include "ssh/keys/key_text.h"

#include <algorithm>
#include <string>

#include "ssh/keys/key_bytes.h"

namespace pel::ssh {

namespace {

bool is_base64_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

}  // namespace

std::optional<std::vector<std::string_view>> key_text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return std::nullopt;
    lines.push_back(line);
  }
  return lines;
}

bool is_blank_key_line(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::span<const std::string_view> without_blank_ends(std::span<const std::string_view> lines) {
  while (!lines.empty() && is_blank_key_line(lines.front())) lines = lines.subspan(1);
  while (!lines.empty() && is_blank_key_line(lines.back())) lines = lines.first(lines.size() - 1);
  return lines;
}

bool is_canonical_base64(std::span<const std::string_view> lines) {
  std::size_t size = 0;
  for (const auto line : lines) size += line.size();
  std::string joined;
  joined.reserve(size);
  for (const auto line : lines) {
    if (line.empty() || !std::all_of(line.begin(), line.end(), is_base64_alphabet)) return false;
    joined += line;
  }
  // The body of a clear key is the key itself: the working copies are wiped.
  auto decoded = base64_decode(joined);
  if (!decoded) {
    wipe_text(joined);
    return false;
  }
  const SecretBytes bytes(std::move(*decoded));
  std::string encoded = base64_encode(bytes.bytes());
  const bool canonical = !bytes.empty() && encoded == joined;
  wipe_text(encoded);
  wipe_text(joined);
  return canonical;
}

bool is_hex_text(std::string_view text) {
  return !text.empty() && text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace pel::ssh
