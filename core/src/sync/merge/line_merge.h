// The three-way merge of texts by lines (libgit2's file merge): a region changed on one side
// takes that side's lines, a region changed alike on both is taken once, and a region changed
// differently on both is a conflict. Changes on neighbouring lines with no unchanged line between
// them form one region.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pel {

// The merged text, or nothing for a conflict. Lines are compared exactly, endings included.
// The marked-up text of a conflict is never read: no conflict marker leaves this function.
std::optional<std::string> merge_lines(std::string_view base, std::string_view ours,
                                       std::string_view theirs);

}  // namespace pel
