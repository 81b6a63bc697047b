// A folder of entries whose names a listing must carry through exactly (bytes that are not
// UTF-8, control characters, quotes and backslashes, a name of the longest length, links, an
// entry nobody may read), and the listing answer it must give, built as a JSON document tree
// the way the listings built their answers before they wrote them as text.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pel::test {

class OddNamesFolder {
 public:
  // Made inside `parent`, in a folder whose own name is not UTF-8 either.
  explicit OddNamesFolder(const std::filesystem::path& parent);

  // The folder's path in bytes, and as the page shows and sends it.
  const std::filesystem::path& folder() const { return folder_; }
  std::string shown() const;

  // The answer for the folder: a local one (readonly from the owner's write bit, mode null,
  // times in milliseconds) or one read over SFTP (readonly false, the permission bits, times in
  // whole seconds).
  enum class Side { local, remote };
  nlohmann::ordered_json expected_listing(Side side) const;

 private:
  std::filesystem::path folder_;
  std::vector<std::string> names_in_order_;
};

// The paths a listing answer gives its entries shown as `name`, keyed by whether the entry is
// marked unreachable: two look-alikes show one name but must never share a path.
std::map<bool, std::string> paths_shown_as(const nlohmann::ordered_json& listing,
                                           const std::string& name);

}  // namespace pel::test
