#include "host/output_window.h"

#include <algorithm>

namespace pel {

OutputWindow::Passed OutputWindow::offer(std::string entry, std::size_t bytes) {
  held_.push_back({std::move(entry), bytes});
  Passed passed;
  pass_what_fits(passed);
  return passed;
}

OutputWindow::Passed OutputWindow::acknowledge(std::size_t bytes) {
  // A page can only acknowledge what it was given; more would open the window for good.
  unacknowledged_ -= std::min(bytes, unacknowledged_);
  Passed passed;
  pass_what_fits(passed);
  return passed;
}

std::size_t OutputWindow::drop() {
  std::size_t bytes = 0;
  for (const auto& held : held_) bytes += held.bytes;
  held_.clear();
  unacknowledged_ = 0;
  return bytes;
}

void OutputWindow::pass_what_fits(Passed& passed) {
  // A piece goes whole once the window has room, so a window is never stuck on a piece
  // larger than itself; a record waits only for the bytes before it.
  while (!held_.empty() && (held_.front().bytes == 0 || unacknowledged_ < window_)) {
    auto& front = held_.front();
    unacknowledged_ += front.bytes;
    passed.bytes += front.bytes;
    passed.entries.push_back(std::move(front.entry));
    held_.pop_front();
  }
}

}  // namespace pel
