// application/x-www-form-urlencoded, as HTML forms write it: the query of the browser sign-in
// and of its callback.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pel {

// ASCII letters, digits and "*-._" stay; a space becomes "+"; every other byte "%XX" in upper
// case.
std::string form_urlencode(std::string_view text);

// "name=value" pairs joined by "&", each encoded.
std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// The pairs in order: split at "&" (empty pieces skipped), then at the first "=", "+" read as
// a space and "%XX" as a byte ("%" not followed by two hexadecimal digits stays as it is).
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view query);

}  // namespace pel
