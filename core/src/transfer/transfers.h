// The managed state of the running transfers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "util/cancel_flag.h"

namespace pel {

struct Transfers {
  std::mutex lock;
  std::map<std::uint32_t, CancelFlag> running;
  std::atomic<std::uint32_t> next_id{0};
};

}  // namespace pel
