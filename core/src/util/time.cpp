#include "util/time.h"

namespace pel {

std::int64_t ms_since_epoch(std::chrono::system_clock::time_point when) {
  auto since = when.time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::int64_t now_ms() {
  return ms_since_epoch(std::chrono::system_clock::now());
}

}  // namespace pel
