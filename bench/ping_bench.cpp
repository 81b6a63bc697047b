// Ping runs beside iputils ping, on the same targets at the same time:
//   1. the median and 99th percentile of the response times of COUNT echoes, to 127.0.0.1 and
//      across a private chain of network namespaces (two routers; needs root);
//   2. the CPU time of four runs of continuous 200 ms pings for a minute, beside four iputils
//      pings doing the same.
//
//   pellmora_bench_ping [COUNT] [INTERVAL_MS] [CPU_SECONDS]
//
// The echoes of part 1 go at INTERVAL_MS (default 20 ms, below what diag_ping accepts, so the
// run takes seconds rather than minutes; the interval does not change a response time).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diag/parse/ping_reply.h"
#include "diag/ping/ping_run.h"
#include "lib/memory_host.h"
#include "lib/places.h"
#include "support/netns_chain.h"
#include "support/process.h"
#include "util/runtime.h"

namespace {

using namespace std::chrono_literals;

struct Figures {
  std::size_t answered = 0;
  double median = 0;
  double p99 = 0;
};

Figures figures_of(std::vector<double> times) {
  Figures figures;
  figures.answered = times.size();
  if (times.empty()) return figures;
  std::sort(times.begin(), times.end());
  figures.median = times[times.size() / 2];
  figures.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  return figures;
}

// One ping run of the core, driven directly; the response times of its probe events.
std::vector<double> core_ping(const std::string& target, std::uint32_t count,
                              std::chrono::milliseconds interval) {
  auto host = std::make_shared<pel::MemoryHost>();
  auto channel = host->new_channel().first;
  auto diag = std::make_shared<pel::Diag>();
  auto registered =
      pel::register_run(*diag, pel::DiagKind::ping, target, std::nullopt, pel::NotifyOptions{});
  pel::RunContext context{diag,
                          registered.run,
                          registered.id,
                          std::move(registered.cancel),
                          std::make_shared<pel::DiagSink>(host, pel::Places{}, channel),
                          pel::DiagTarget{target, target, 22},
                          pel::NotifyOptions{},
                          std::make_shared<pel::Wakeup>()};
  context.cancel.watch(context.wakeup);
  pel::block_on(pel::ping_run(context, pel::PingSettings{count, interval}));
  std::vector<double> times;
  for (const auto& message : channel->messages()) {
    if (message.json.value("type", "") == "probe" && message.json["rttMs"].is_number())
      times.push_back(message.json["rttMs"].get<double>());
  }
  return times;
}

// iputils ping with the same count and interval; the times of its reply lines.
std::vector<double> iputils_ping(const std::string& target, std::uint32_t count,
                                 std::chrono::milliseconds interval) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(interval.count()) / 1000);
  auto result = pel::test::run_process(
      {"/usr/bin/ping", "-n", "-c", std::to_string(count), "-i", seconds, target}, {}, "",
      std::chrono::seconds(600));
  std::vector<double> times;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (auto reply = pel::read_ping_reply(line)) times.push_back(reply->rtt_ms);
  }
  return times;
}

void print_rtts(const char* where, const Figures& core, const Figures& iputils) {
  std::printf("%-26s core   %4zu answered  median %.3f ms  p99 %.3f ms\n", where, core.answered,
              core.median, core.p99);
  std::printf("%-26s iputils %3zu answered  median %.3f ms  p99 %.3f ms\n", "", iputils.answered,
              iputils.median, iputils.p99);
}

void compare_rtts(const char* where, const std::string& target, std::uint32_t count,
                  std::chrono::milliseconds interval) {
  auto theirs = std::async(std::launch::async, iputils_ping, target, count, interval);
  auto ours = core_ping(target, count, interval);
  print_rtts(where, figures_of(ours), figures_of(theirs.get()));
}

double cpu_seconds(const rusage& usage) {
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void compare_cpu(int seconds) {
  const auto count = static_cast<std::uint32_t>(seconds * 5);
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  std::vector<std::thread> runs;
  for (int i = 0; i < 4; ++i) runs.emplace_back([count] { core_ping("127.0.0.1", count, 200ms); });
  for (auto& run : runs) run.join();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);

  rusage children_before{};
  ::getrusage(RUSAGE_CHILDREN, &children_before);
  std::vector<std::thread> tools;
  for (int i = 0; i < 4; ++i)
    tools.emplace_back([count] { iputils_ping("127.0.0.1", count, 200ms); });
  for (auto& tool : tools) tool.join();
  rusage children_after{};
  ::getrusage(RUSAGE_CHILDREN, &children_after);
  std::printf("4 runs at 200 ms for %d s: core %.3f s CPU (whole process), iputils %.3f s CPU\n",
              seconds, cpu_seconds(after) - cpu_seconds(before),
              cpu_seconds(children_after) - cpu_seconds(children_before));
}

}  // namespace

int main(int argc, char** argv) {
  const auto count = static_cast<std::uint32_t>(argc > 1 ? std::atoi(argv[1]) : 1000);
  const std::chrono::milliseconds interval(argc > 2 ? std::atoi(argv[2]) : 20);
  const int cpu_for = argc > 3 ? std::atoi(argv[3]) : 60;

  // Inside the chain's client namespace (started by the outer run below): part 1 only.
  if (argc > 4 && std::string(argv[4]) == "--chain") {
    compare_rtts("across the chain (2 hops)", pel::test::NetnsChain::kTargetAddress, count,
                 interval);
    return 0;
  }

  compare_rtts("127.0.0.1", "127.0.0.1", count, interval);
  std::string why;
  if (pel::test::netns_available(why)) {
    pel::test::NetnsChain chain;
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto inside = pel::test::run_process(
        pel::test::NetnsChain::inside(
            chain.client(), {self, std::to_string(count), std::to_string(interval.count()),
                             std::to_string(cpu_for), "--chain"}),
        {}, "", std::chrono::seconds(900));
    std::fputs(inside.out.c_str(), stdout);
    std::fputs(inside.err.c_str(), stderr);
  } else {
    std::printf("across the chain: skipped (%s)\n", why.c_str());
  }
  compare_cpu(cpu_for);
  return 0;
}
