/*
 * Puts the number before the last extension: "a.tar.gz" with 2 gives "a.tar (2).gz", but folders
 * and names like ".profile" get it at the end.
 */
#include "transfer/endpoint/endpoint.h"

namespace pel {

std::string numbered_name(const std::string& name, bool is_folder, std::uint64_t number) {
  std::string stem = name;
  std::string extension;
  auto dot = name.rfind('.');
  if (!is_folder && dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  return stem + " (" + std::to_string(number) + ")" + extension;
}

}  // namespace pel
