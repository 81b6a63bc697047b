// The mounted volumes the local file panel offers as starting points: which ones are shown and
// in what order.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_write.h"

namespace pel {

struct Volume {
  std::string name;
  std::string mount_point;
  std::string fs;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  bool removable = false;
};

// The filter of the system named `os` ("linux", "macos", "windows"); the first volume of a
// mount point wins, and every mount point passed is recorded in `seen`.
bool volume_visible(std::string_view os, std::set<std::string>& seen, const Volume& volume);

// "/" first, then by the lower-cased mount point.
bool volume_order(const Volume& a, const Volume& b);

ojson volume_to_json(const Volume& volume);

// The visible local volumes in order; volumes that cannot be read are left out or show zeros.
std::vector<Volume> fs_volumes_job();

}  // namespace pel
