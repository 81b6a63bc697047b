// The managed state of the folder watches.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace pel {

struct Watchers {
  std::mutex lock;
  std::atomic<std::uint32_t> next_id{0};
};

}  // namespace pel
