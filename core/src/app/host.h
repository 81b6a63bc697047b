// What the core sees of the window host. The rest of the core never includes GTK headers, so
// every module is testable with an in-memory host.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/channel.h"

namespace pel {

class Host {
 public:
  virtual ~Host() = default;
  // The channel that a command argument value stands for, or nullptr when it names none.
  virtual ChannelPtr channel_from_argument(const nlohmann::json& value) = 0;
};

}  // namespace pel
