// Repeated timing for the benchmarks: best and median of several runs of one piece of work.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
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

// A rusage time in seconds.
inline double seconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// A size line of this process's status ("VmHWM:", the peak since the last reset, or "VmRSS:"),
// in MiB.
inline double own_size_mib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
  }
  return 0;
}

// The process's peak memory so far.
inline long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One line: what was timed, best and median, and the peak memory after it.
inline void report(const char* what, Timing timing) {
  std::printf("%-52s best %9.1f ms   median %9.1f ms   max RSS %7ld KiB\n", what, timing.best,
              timing.median, max_rss_kib());
}

}  // namespace pel::bench
