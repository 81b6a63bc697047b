/*
 * Holds parse_semver and semver_compare to semantic versioning: how versions order, and which
 * texts are refused.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace pel {
namespace {

TEST(ReleaseVersions, PrecedenceFollowsSemanticVersioning) {
  // Each version is lower than the next.
  const char* ascending[] = {"0.9.9",         "0.10.0",           "1.0.0-alpha",
                             "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2",  "1.0.0-beta.11",    "1.0.0-rc.1",
                             "1.0.0",         "v1.0.1",           "2.0.0"};
  // Neighbours are compared both ways. "1.0.0-beta.2" before "1.0.0-beta.11" shows that numeric
  // parts compare as numbers, as text would put 11 first.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    auto lower = parse_semver(ascending[i]), higher = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(lower && higher);
    EXPECT_LT(semver_compare(*lower, *higher), 0);
    EXPECT_GT(semver_compare(*higher, *lower), 0);
  }
  // Build metadata has no say in precedence, so the result is 0.
  EXPECT_EQ(semver_compare(*parse_semver("1.0.0+build.7"), *parse_semver("1.0.0")), 0);
}

TEST(ReleaseVersions, TextsThatAreNoVersion) {
  // The last text is well formed, but its major number exceeds the 64-bit maximum
  // 18446744073709551615.
  for (const char* text :
       {"", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+", "1.0.0-a_b",
        "vv1.0.0", " 1.0.0", "99999999999999999999.0.0"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_semver(text));
  }
}

}  // namespace
}  // namespace pel
