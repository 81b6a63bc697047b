// Release versions: semantic versions as the update manifest names them, with their precedence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pel {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // identifiers, in order; empty for a release
  std::string build;                     // metadata after "+", ignored by the precedence
};

// "1.2.3", "1.2.3-rc.1+build.7", with one optional leading "v". Nothing when the text is no
// semantic version (leading zeros, empty identifiers, characters outside [0-9A-Za-z-]).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: major, minor and patch numerically, then the pre-release identifiers (a version
// with any is lower than the same version without); build metadata does not count.
int semver_compare(const SemVer& a, const SemVer& b);

}  // namespace pel
