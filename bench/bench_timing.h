// Repeated timing for the benchmarks: best and median of several runs of one piece of work.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace pel::bench {

// Best and median milliseconds of `runs` calls.
struct Timing {
  double best = 0;
  double median = 0;
};

inline Timing time_runs(int runs, const std::function<void()>& work) {
  std::vector<double> millis;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    work();
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(millis.begin(), millis.end());
  return {millis.front(), millis[millis.size() / 2]};
}

}  // namespace pel::bench
