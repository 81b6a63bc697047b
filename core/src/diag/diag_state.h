// The managed state of the running diagnostics runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace pel {

struct Diag {
  std::mutex lock;
  std::atomic<std::uint32_t> next_id{0};
};

}  // namespace pel
