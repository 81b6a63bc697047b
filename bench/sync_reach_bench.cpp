// Sync runs on the config shapes that once made the Include reach cost gigabytes: a 1 MiB config
// naming the same wildcard on every line (matching 20, then 50 files), a wildcard matching many
// files (within the reach's bound, then past it), an included file of 256 MiB on one line (then
// the same line made an Include line, which the reach counts as unread). Each timed run receives
// a new key pair, so that the reach is read and weighed; a run with nothing to write follows it.
// Beside each, in the same run, the peer: `ssh -G` reading the same config, its time and peak
// memory. A case is good when its runs stay under 512 MiB.
//
//   pellmora_bench_sync_reach [RUNS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "lib/language.h"
#include "sync/config_reach.h"
#include "sync/item_exchange.h"
#include "sync/sync_cycle.h"
#include "sync_bench_device.h"

namespace {

using namespace pel;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr double kPeakBoundMiB = 512;

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void write_filled(const std::filesystem::path& path, const std::string& head, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << head;
  const std::string chunk(kMiB, 'x');
  for (std::size_t written = 0; written < bytes; written += chunk.size()) out << chunk;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double peak_mib() {
  return bench::own_size_mib("VmHWM:");
}

double millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// `ssh -G` on the config, from "/", its output dropped: milliseconds and peak memory in MiB.
std::pair<double, double> ssh_reading(const std::filesystem::path& config) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execl("/usr/bin/ssh", "ssh", "-G", "-F", config.c_str(), "x", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  return {millis_since(start), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  set_messages_in_english(true);
  bench::BenchVault world;
  auto& [dir, service, accounts, vault, key, made, header, filler, keys] = world;
  const auto device = bench::make_device(accounts, service, dir.path() / "receiver",
                                         "9b2e6d4a-1c3f-4e5a-8b7c-6d5e4f3a0001", header, key);
  const auto ssh = device.engine->home / ".ssh";
  std::filesystem::create_directories(ssh);
  // One real key pair, sent under a new name before each run.
  const auto made_key = dir.path() / "made";
  const auto keygen = "ssh-keygen -q -t ed25519 -N '' -C bench -f '" + made_key.string() + "'";
  if (std::system(keygen.c_str()) != 0) {
    std::fprintf(stderr, "ssh-keygen failed\n");
    return 1;
  }
  const auto read_text = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const SyncDocument key_pair{{"private", read_text(made_key)},
                              {"public", read_text(made_key.string() + ".pub")}};
  Mirror pushed{0, header.vault_id, 0, {}};
  int sent = 0;
  const auto send_key = [&] {
    block_on(push_item(*filler.engine, keys, "ssh_key", "id_bench" + std::to_string(++sent),
                       key_pair, 0, pushed));
  };
  block_on(sync_run(device.engine));

  const std::string wildcard = "Include " + ssh.string() + "/q*\n";
  std::string repeated;
  while (repeated.size() < kMiB) repeated += wildcard;
  const auto fill_folder = [&](const std::filesystem::path& folder, int from, int to) {
    std::filesystem::create_directories(folder);
    for (int i = from; i < to; ++i) write_file(folder / ("c" + std::to_string(i)), "Host c\n");
  };
  const struct {
    const char* label;
    std::function<void()> make;
  } cases[] = {
      {"1 MiB of one Include wildcard, 20 files",
       [&] {
         for (int i = 0; i < 20; ++i) write_file(ssh / ("q" + std::to_string(i)), "Host q\n");
         write_file(ssh / "config", repeated);
       }},
      {"1 MiB of one Include wildcard, 50 files",
       [&] {
         for (int i = 20; i < 50; ++i) write_file(ssh / ("q" + std::to_string(i)), "Host q\n");
       }},
      {"a wildcard matching 1,000 files",
       [&] {
         fill_folder(ssh / "many", 0, 1000);
         write_file(ssh / "config", "Include " + ssh.string() + "/many/*\n");
       }},
      {"a wildcard matching 20,000 files (held)", [&] { fill_folder(ssh / "many", 1000, 20000); }},
      {"an included 256 MiB line",
       [&] {
         write_file(ssh / "config", "Include " + ssh.string() + "/big\n");
         write_filled(ssh / "big", "", 256 * kMiB);
       }},
      {"an included 256 MiB Include line (held)",
       [&] { write_filled(ssh / "big", "Include q", 256 * kMiB); }},
  };
  std::printf("%-42s %9s %9s %9s %6s %9s %5s | %10s %8s\n", "case", "best ms", "median ms",
              "peak MiB", "reads", "no-op ms", "good", "ssh -G ms", "ssh MiB");
  bool all_good = true;
  for (const auto& c : cases) {
    c.make();
    std::vector<double> millis;
    double peak = 0;
    double idle = 0;
    const auto reads_before = config_reach_readings();
    for (int run = 0; run < runs; ++run) {
      send_key();
      reset_peak();
      const auto start = std::chrono::steady_clock::now();
      block_on(sync_run(device.engine));
      millis.push_back(millis_since(start));
      peak = std::max(peak, peak_mib());
    }
    const auto reads = config_reach_readings() - reads_before;
    // A run with nothing to write, timed on its own.
    reset_peak();
    const auto idle_start = std::chrono::steady_clock::now();
    block_on(sync_run(device.engine));
    idle = millis_since(idle_start);
    peak = std::max(peak, peak_mib());
    std::sort(millis.begin(), millis.end());
    const auto [ssh_millis, ssh_mib] = ssh_reading(ssh / "config");
    const bool good = peak < kPeakBoundMiB;
    all_good = all_good && good;
    std::printf("%-42s %9.1f %9.1f %9.1f %6.1f %9.1f %5s | %10.1f %8.1f\n", c.label, millis.front(),
                millis[millis.size() / 2], peak, static_cast<double>(reads) / runs, idle,
                good ? "yes" : "NO", ssh_millis, ssh_mib);
  }
  std::filesystem::remove(ssh / "big");
  std::printf("every case under %.0f MiB: %s\n", kPeakBoundMiB, all_good ? "yes" : "no");
  return all_good ? 0 : 1;
}
