#include "host/output_window.h"

#include <gtest/gtest.h>

#include <sstream>

namespace pel {
namespace {

// A run of sends and acknowledgements against a window of 100 bytes, written as words:
// "b40" sends 40 bytes, "r" a record, "a30" acknowledges 30, "d" drops (the page went away).
// Sends are named e0, e1, … in order.
struct WindowCase {
  const char* name;
  const char* steps;
  const char* delivered;  // every entry that reached the page, in order
  std::size_t held;       // entries still waiting
  std::size_t unacknowledged;
  std::size_t passed;   // byte count reported as passed, over the whole run
  std::size_t dropped;  // byte count the drops reported
};

const WindowCase window_cases[] = {
    {"under the window everything passes at once", "b40 b40", "e0 e1", 0, 80, 80, 0},
    {"a piece that crosses the window goes whole; the next waits", "b60 b60 b10", "e0 e1", 1, 120,
     120, 0},
    {"a piece larger than the window still goes, alone", "b500 b1", "e0", 1, 500, 500, 0},
    {"a record passes with the window full when nothing waits", "b100 r", "e0 e1", 0, 100, 100, 0},
    {"a record waits behind waiting bytes", "b100 b10 r", "e0", 2, 100, 100, 0},
    {"an acknowledgement lets waiting sends pass in order until the window is full again",
     "b100 b50 b50 b50 r a100", "e0 e1 e2", 2, 100, 200, 0},
    {"an acknowledgement that leaves the window full lets nothing pass", "b150 b10 a40", "e0", 1,
     110, 150, 0},
    {"acknowledging everything empties the queue, records included", "b100 b30 r b5 a100 a30",
     "e0 e1 e2 e3", 0, 5, 135, 0},
    {"acknowledging more than was given opens no credit", "b100 a500 b100 b100", "e0 e1", 1, 100,
     200, 0},
    {"a drop forgets what waits and the page's debt", "b100 b30 r d b20", "e0 e3", 0, 20, 120, 30},
};

TEST(OutputWindow, HoldsSendsBeyondTheWindowUntilThePageAcknowledges) {
  for (const auto& c : window_cases) {
    SCOPED_TRACE(c.name);
    OutputWindow window(100);
    std::string delivered;
    std::size_t passed = 0;
    std::size_t dropped = 0;
    int next = 0;
    auto take = [&](OutputWindow::Passed out) {
      for (const auto& entry : out.entries) delivered += (delivered.empty() ? "" : " ") + entry;
      passed += out.bytes;
    };
    std::istringstream steps(c.steps);
    for (std::string step; steps >> step;) {
      const std::size_t count = step.size() > 1 ? std::stoul(step.substr(1)) : 0;
      switch (step[0]) {
        case 'b':
        case 'r':
          take(window.offer("e" + std::to_string(next++), count));
          break;
        case 'a':
          take(window.acknowledge(count));
          break;
        case 'd':
          dropped += window.drop();
          break;
      }
    }
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(window.holding(), c.held > 0);
    EXPECT_EQ(window.unacknowledged(), c.unacknowledged);
    EXPECT_EQ(passed, c.passed);
    EXPECT_EQ(dropped, c.dropped);
    // What waits comes out, in order, once the page has taken everything.
    take(window.acknowledge(window.unacknowledged()));
    std::string everything = c.delivered;
    for (int at = next - static_cast<int>(c.held); at < next; ++at)
      everything += " e" + std::to_string(at);
    EXPECT_EQ(delivered, everything);
  }
}

}  // namespace
}  // namespace pel
