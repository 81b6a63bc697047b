/*
 * Checks the three-way line merge, which takes a base text and two edited copies and gives the
 * merged text or nothing. The copies are cut from one shared config, or are tiny literals, and the
 * whole outcome is compared byte for byte. Edits kept apart by unchanged lines combine, while
 * differing edits that touch or overlap yield nullopt rather than a text with markers.
 */
#include "sync/merge/line_merge.h"

#include <gtest/gtest.h>

#include <string>

#include "sync/sync_fixtures.h"

namespace pel {
namespace {

const std::string& kBase = test::kTwoHostConfig;

TEST(LineMerge, ChangesInSeparateRegionsCombine) {
  const std::string ours = "Host jump\n  HostName jump.example.org\n\n" + kBase;
  std::string theirs = kBase;
  // The fixture must keep this port: find would otherwise give npos, on which replace throws
  // std::out_of_range.
  theirs.replace(theirs.find("5432"), 4, "6543");
  auto merged = merge_lines(kBase, ours, theirs);
  ASSERT_TRUE(merged);
  std::string expected = ours;
  expected.replace(expected.find("5432"), 4, "6543");
  EXPECT_EQ(*merged, expected);
}

TEST(LineMerge, ConflictsGiveNothingAndNoMarkers) {
  std::string ours = kBase;
  ours.replace(ours.find("deploy"), 6, "admin");
  std::string theirs = kBase;
  theirs.replace(theirs.find("deploy"), 6, "root");
  EXPECT_EQ(merge_lines(kBase, ours, theirs), std::nullopt);

  // Neighbouring lines changed on each side, with no unchanged line between: one region.
  std::string near_ours = kBase;
  near_ours.replace(near_ours.find("web.example.org"), 15, "www.example.org");
  EXPECT_EQ(merge_lines(kBase, near_ours, theirs), std::nullopt);
}

TEST(LineMerge, SameChangeOnBothSidesIsTakenOnceAndEndingsCount) {
  std::string changed = kBase + "\nHost new\n";
  EXPECT_EQ(merge_lines(kBase, changed, changed), changed);
  EXPECT_EQ(merge_lines(kBase, kBase, changed), changed);
  EXPECT_EQ(merge_lines(kBase, changed, kBase), changed);
  EXPECT_EQ(merge_lines("", "", ""), "");
  EXPECT_EQ(merge_lines("", "a\n", ""), "a\n");
  // A line that differs only in its ending is a changed line.
  std::string crlf_line = kBase;
  crlf_line.replace(crlf_line.find("  User deploy\n"), 14, "  User deploy\r\n");
  std::string other = kBase;
  other.replace(other.find("deploy"), 6, "root");
  EXPECT_EQ(merge_lines(kBase, crlf_line, other), std::nullopt);
}

}  // namespace
}  // namespace pel
