// The hold on a channel whose page acknowledges the bytes it has taken (a terminal's output):
// at most a window of unacknowledged bytes is out with the page; later sends wait here, in
// order, until acknowledgements make room. The page's memory stays bounded, and the owner, told
// only as bytes pass, stops producing while they wait.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace pel {

// A few hundred KiB keep the emulator busy between acknowledgements without the page buffering
// much of a fast producer.
inline constexpr std::size_t kPageOutputWindow = 256 * 1024;

class OutputWindow {
 public:
  struct Passed {
    std::vector<std::string> entries;  // to deliver now, in order
    std::size_t bytes = 0;             // the byte payload among them
  };

  explicit OutputWindow(std::size_t window) : window_(window) {}

  // One send of `bytes` payload bytes (0 for a record or the end marker). It passes when
  // nothing waits before it and the page's unacknowledged bytes are under the window.
  Passed offer(std::string entry, std::size_t bytes);
  // The page took `bytes`: what waited and now fits passes.
  Passed acknowledge(std::size_t bytes);
  // The page is gone: everything waiting is dropped; gives its byte count.
  std::size_t drop();

  bool holding() const { return !held_.empty(); }
  std::size_t unacknowledged() const { return unacknowledged_; }

 private:
  struct Held {
    std::string entry;
    std::size_t bytes;
  };
  void pass_what_fits(Passed& passed);

  const std::size_t window_;
  std::size_t unacknowledged_ = 0;
  std::deque<Held> held_;
};

}  // namespace pel
