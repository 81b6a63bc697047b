// A channel whose page acknowledges the bytes it has taken (a terminal's emulator) and which
// holds byte sends back while too many are unacknowledged. The owner learns as its bytes pass
// on to the page, so that it can bound what it has in flight; other channels let bytes pass as
// they are sent.
#pragma once

#include <cstddef>
#include <functional>

namespace pel {

class PacedOutput {
 public:
  virtual ~PacedOutput() = default;
  // `passed(count)` runs as sent bytes go on to the page (at once for bytes the window lets
  // through, later for held ones). Held bytes are dropped when the page goes away; the channel's
  // on_closed says so.
  virtual void on_bytes_passed(std::function<void(std::size_t)> passed) = 0;
};

}  // namespace pel
