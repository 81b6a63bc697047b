/*
 * Converts between name and value pairs and form-encoded text. Encoding escapes each name and
 * value before joining them, so a bare "&" or "=" in the result is a separator; decoding therefore
 * splits first and unescapes each part afterwards.
 */
#include "util/form_urlencoded.h"

#include <algorithm>

#include "util/url_host.h"

namespace pel {

namespace {

// "+" is a space; then "%XX" is a byte, as in any URL.
std::string decode(std::string_view text) {
  std::string spaced(text);
  // Must come before percent-decoding: "a%2Bb+c" becomes "a+b c", whereas the other order would
  // turn the escaped plus into a space too.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return url_host::percent_decode(spaced);
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, so that byte 0xC3 gives indexes 12 and 3, hence "%C3"; a negative char would index
    // outside digits.
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0x0F]);
    }
  }
  return out;
}

std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += form_urlencode(name) + "=" + form_urlencode(value);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const auto piece = query.substr(start, end - start);
    if (!piece.empty()) {
      // Only the first "=" separates: "a=b=c" yields "a" and "b=c".
      const auto equals = piece.find('=');
      if (equals == std::string_view::npos) {
        pairs.emplace_back(decode(piece), std::string());
      } else {
        pairs.emplace_back(decode(piece.substr(0, equals)), decode(piece.substr(equals + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace pel
