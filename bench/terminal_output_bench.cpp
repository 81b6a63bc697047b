// Terminal output through a real sshd on loopback: how fast `cat` of a large file reaches the
// terminal's output channel, and how much memory the process holds while a slow page takes the
// output (the channel window and the per-terminal queue should bound it).
//
//   pellmora_bench_terminal_output [FILE_MIB] [SLOW_PAGE_MIB_PER_SECOND] [ROUNDS]
//
// With the output pump sending everything queued as one message (256 MiB, 3 rounds, other
// lanes' builds and tests on the same cores): ours 32.5-48.0 MB/s, CPU 4.0-6.0 s, resident
// growth under 3.5 MiB; ssh -tt 20.3-28.5 MB/s, CPU 5.2-7.5 s (its whole run); median ratio
// 1.15. A page taking 8 MiB/s holds the process's growth to 3.9 MiB.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_core.h"
#include "lib/call.h"
#include "lib/memory_host.h"
#include "peer_run.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "ssh/session/connection_actor.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts output instead of keeping it; optionally takes it no faster than a set rate.
class CountingChannel : public pel::Channel {
 public:
  void set_rate(double bytes_per_second) { bytes_per_second_ = bytes_per_second; }
  bool send(const nlohmann::ordered_json& message) override {
    std::lock_guard guard(lock_);
    if (message.contains("type") && message["type"] == "exit") exited_ = true;
    changed_.notify_all();
    return true;
  }
  bool send_bytes(std::span<const std::uint8_t> bytes) override {
    if (const double rate = bytes_per_second_; rate > 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(bytes.size() / rate));
    }
    std::lock_guard guard(lock_);
    received_ += bytes.size();
    tail_.append(bytes.end() - std::min<std::size_t>(bytes.size(), 64), bytes.end());
    if (tail_.size() > 64) tail_.erase(0, tail_.size() - 64);
    // Only a wait for text looks at the bytes; waking the waiter for the exit on every piece
    // would cost the process more than the counting.
    if (tail_wanted_) changed_.notify_all();
    return true;
  }
  void end() override {}
  void on_closed(std::function<void()>) override {}

  bool wait_for_tail(const std::string& text) {
    std::unique_lock guard(lock_);
    tail_wanted_ = true;
    const bool seen = changed_.wait_for(guard, std::chrono::minutes(10),
                                        [&] { return tail_.find(text) != std::string::npos; });
    tail_wanted_ = false;
    return seen;
  }
  bool wait_exit() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::minutes(10), [&] { return exited_; });
  }
  std::size_t received() {
    std::lock_guard guard(lock_);
    return received_;
  }

 private:
  std::atomic<double> bytes_per_second_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t received_ = 0;
  std::string tail_;
  bool tail_wanted_ = false;
  bool exited_ = false;
};

class BenchHost : public pel::MemoryHost {
 public:
  std::shared_ptr<CountingChannel> last;
  pel::ChannelPtr channel_from_argument(const nlohmann::json& value) override {
    if (value != "$counting") return MemoryHost::channel_from_argument(value);
    last = std::make_shared<CountingChannel>();
    return last;
  }
};

std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // the whole process's, the page's counting included
  std::size_t bytes = 0;
  std::size_t peak_growth_kib = 0;
};

double cpu_seconds_so_far() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Run cat_through_terminal(pel::Dispatcher& dispatcher, BenchHost& host, const std::string& file,
                         double rate) {
  auto opened =
      pel::call_and_wait(dispatcher, "ssh_terminal_open",
                         {{"sessionId", 0}, {"cols", 80}, {"rows", 24}, {"onOutput", "$counting"}});
  if (!opened.ok()) {
    std::fprintf(stderr, "open failed: %s\n", opened.error_message().c_str());
    std::exit(1);
  }
  auto channel = host.last;
  const auto id = opened.value.get<std::uint32_t>();
  pel::call_and_wait(dispatcher, "ssh_terminal_write",
                     {{"id", id}, {"data", "stty raw -echo; echo RE''ADY\n"}});
  channel->wait_for_tail("READY");
  // From here on the page is as slow as asked.
  channel->set_rate(rate);
  const std::size_t before = channel->received();
  const std::size_t baseline = resident_kib();
  std::atomic<bool> done{false};
  std::size_t peak = baseline;
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, resident_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto start = Clock::now();
  const double cpu_before = cpu_seconds_so_far();
  pel::call_and_wait(dispatcher, "ssh_terminal_write",
                     {{"id", id}, {"data", "cat " + file + "; exit\n"}});
  channel->wait_exit();
  const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds_so_far() - cpu_before;
  done = true;
  sampler.join();
  return Run{seconds, cpu, channel->received() - before, peak - baseline};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program's entry point does, so that the memory figures are the program's.
  pel::platform::configure_allocator();
  const std::size_t file_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const double slow_mib_per_second = argc > 2 ? std::strtod(argv[2], nullptr) : 8;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

  pel::test::TempDir root;
  pel::test::SshdServer server;
  const auto home = root.path() / "home";
  pel::test::write_ssh_config(home, server.config_block("bench"));
  const auto data = root.path() / "data";
  std::filesystem::create_directories(data / "net.ternwick.pellmora");
  pel::test::write_text(data / "net.ternwick.pellmora/known_hosts",
                        "[127.0.0.1]:" + std::to_string(server.port()) + " " +
                            server.host_key_algorithm() + " " + server.host_key_base64() + "\n");

  const auto file = (root.path() / "big").string();
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
    for (std::size_t i = 0; i < file_mib; ++i) out.write(block.data(), block.size());
  }

  auto host = std::make_shared<BenchHost>();
  auto places = pel::platform::places_from_environment();
  places.home = home;
  places.data_home = data;
  auto core = pel::build_app_core(host, std::move(places));
  pel::setup(*core->app);
  auto& dispatcher = *core->dispatcher;
  auto connected =
      pel::call_and_wait(dispatcher, "ssh_connect", {{"alias", "bench"}, {"onEvent", "$channel"}});
  if (!connected.ok()) {
    std::fprintf(stderr, "connect failed: %s\n", connected.error_message().c_str());
    return 1;
  }

  // OpenSSH's client through a pty on the same sshd, used as ours is: a shell, then the command
  // typed into it, timed from there until the client exits, its output read by this process as
  // a terminal would.
  const auto openssh = root.path() / "openssh";
  std::filesystem::create_directories(openssh);
  pel::test::write_text(openssh / "known_hosts", "[127.0.0.1]:" + std::to_string(server.port()) +
                                                     " " + server.host_key_algorithm() + " " +
                                                     server.host_key_base64() + "\n");
  pel::test::write_text(openssh / "config", server.config_block("bench") + "  UserKnownHostsFile " +
                                                (openssh / "known_hosts").string() +
                                                "\n  StrictHostKeyChecking yes\n  BatchMode yes\n");
  const std::string config = (openssh / "config").string();
  const double bytes = static_cast<double>(file_mib) * (1 << 20);

  // Rounds alternate which client goes first, so neither always meets a warmer or busier
  // machine; the medians are what to compare.
  std::vector<double> ours_rates, peer_rates;
  for (int round = 0; round < rounds; ++round) {
    const auto run_ours = [&] {
      const auto fast = cat_through_terminal(dispatcher, *host, file, 0);
      ours_rates.push_back(bytes / fast.seconds / 1e6);
      std::printf(
          "ours:        %zu MiB in %.2f s = %.1f MB/s, CPU %.2f s, resident growth peak %zu KiB\n",
          fast.bytes >> 20, fast.seconds, ours_rates.back(), fast.cpu_seconds,
          fast.peak_growth_kib);
    };
    const auto run_peer = [&] {
      const auto cat = pel::bench::run_interactive_peer(
          {"/usr/bin/ssh", "-tt", "-F", config, "bench"}, openssh / "time",
          "stty raw -echo; echo RE''ADY\n", "READY", "cat " + file + "; exit\n");
      if (cat.seconds <= 0) return;  // run_interactive_peer said why
      peer_rates.push_back(bytes / cat.seconds / 1e6);
      std::printf(
          "ssh -tt:     %zu MiB in %.2f s = %.1f MB/s, CPU %.2f s (its whole run), peak %.1f "
          "MiB\n",
          file_mib, cat.seconds, peer_rates.back(), cat.cpu_seconds, cat.peak_mib);
    };
    if (round % 2 == 0) {
      run_ours();
      run_peer();
    } else {
      run_peer();
      run_ours();
    }
  }
  if (peer_rates.empty()) return 1;
  const double ours_median = median(ours_rates);
  const double peer_median = median(peer_rates);
  std::printf("median of %d rounds: ours %.1f MB/s, ssh -tt %.1f MB/s, ratio %.2f\n", rounds,
              ours_median, peer_median, ours_median / peer_median);
  const auto slow = cat_through_terminal(dispatcher, *host, file, slow_mib_per_second * (1 << 20));
  std::printf("slow page (%.1f MiB/s): %zu MiB in %.2f s, resident growth peak %zu KiB\n",
              slow_mib_per_second, slow.bytes >> 20, slow.seconds, slow.peak_growth_kib);
  pel::call_and_wait(dispatcher, "ssh_disconnect", {{"sessionId", 0}});
  pel::ConnectionThreads::wait_all_ended(std::chrono::seconds(30));
  return 0;
}
