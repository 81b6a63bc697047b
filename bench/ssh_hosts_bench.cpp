// The host list of a large ~/.ssh/config: ssh_hosts through the dispatcher (read, parse, resolve
// every alias, the answer's JSON) at 1,000 to 16,000 hosts, beside OpenSSH's own resolver in the
// same run (`ssh -G` of one alias of the same file, which reads and matches the whole file as
// ssh does before every connection), and beside every alias tried against every block in turn,
// as the list was worked out before it kept an index of literal patterns. The file is the tests'
// generated one: about 83 bytes a host, three wildcard blocks whatever the count.
//
//   pellmora_bench_ssh_hosts [RUNS] [LARGEST] [ours]   (5 runs, 16000 hosts by default; "ours"
//                                                      times ssh_hosts alone, for a profiler)
//   pellmora_bench_ssh_hosts include [RUNS] [MiB]      (3 runs of a 256 MiB include by default)
//   pellmora_bench_ssh_hosts domains [RUNS] [LARGEST]  (3 runs, 16000 blocks by default)
//   pellmora_bench_ssh_hosts wildcards|match [RUNS] [MiB]   (3 runs of 64 MiB by default)
//
// "domains" lists 1,000 to 16,000 blocks whose every pattern holds a wildcard, as configs that
// cover each host's domain forms write them (`Host h-N h-N.*`, a HostName and a User each),
// beside `ssh -G` of the last host. Good: 16,000 within 24 times the time of 1,000. Best of 3
// each, same run, on 8 cores at load 17; before each alias tried every wildcard block:
//
//   blocks   ssh_hosts (before)   ssh -G (one alias)
//    1000     16.8 ms (146 ms)         35.2 ms
//    2000     30.7 ms (580 ms)         32.0 ms
//    4000     57.2 ms (2100 ms)        36.1 ms
//    8000    132.0 ms (8134 ms)        55.3 ms
//   16000    197.5 ms (36939 ms)       51.9 ms
//   16000 blocks take 11.8 times what 1000 take (before: 252 times; ssh -G: 1.5 times).
//
// "wildcards" lists 64 MiB of `Host wN*` / `User u` blocks and two hosts after them, "match"
// 64 MiB of `Match host wN*` blocks; each gives the peak memory ssh_hosts adds, against the
// config's bytes, beside `ssh -G`. Good: under 4 times the bytes.
//
//   64 MiB of 2842499 wildcard blocks: ssh_hosts 2561 ms, +100.8 MiB peak (1.58 times the
//     bytes); ssh -G 2667 ms, 7.6 MiB peak (before: 10244 ms, +1181 MiB)
//   64 MiB of 2274000 Match blocks: ssh_hosts 3404 ms, +1.1 MiB peak; ssh -G 13029 ms, 7.7 MiB
//     peak (before: 9845 ms, +832 MiB)
//
// The second form lists a config whose Include names one large file (a few hosts, then a
// Host * block of comments and option lines, most of them repeated values the resolver never
// uses) and gives the peak memory ssh_hosts adds to the process and its time, beside `ssh -G`'s
// peak and time on the same file. Good: under 128 MiB, and within 5 times ssh -G's time.
// (No line that ssh gathers across lines, such as SendEnv: ssh takes quadratic time over those.)
//
//   256 MiB include: ssh_hosts 472 ms, +0.2 MiB peak; ssh -G 3411 ms, 7.7 MiB peak
//   (best of 3 each, same run, on 6 cores at load ~25; before line-by-line reading the host list
//   held the whole file: 275 MiB and 12 s)
//
// Figures (best of 5 runs each, ours and the peer in the same run, on 8 cores shared with the
// other developers' builds and tests; "tried in turn" one run each). A later run at load 17, with
// blocks kept packed and every pattern shape indexed: 1000 hosts 17.3 ms, 16000 204.6 ms (11.8
// times; ssh -G 28.7 and 82.4 ms), the build before it 32.1 and 432.6 ms in the same minutes.
//
//   hosts    ssh_hosts   tried in turn   ssh -G (one alias)
//    1000      8.8 ms        96.0 ms          4.6 ms
//    2000     17.5 ms       358.5 ms          6.5 ms
//    4000     35.6 ms      1407.2 ms         11.3 ms
//    8000     71.5 ms      5672.0 ms         19.0 ms
//   16000    147.4 ms     22891.2 ms         36.8 ms
//   16000 hosts take 16.8 times what 1000 take (ssh -G: 8.0 times; tried in turn: 238 times).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "peer_run.h"
#include "reply_size.h"
#include "ssh/config/ssh_config.h"
#include "support/many_hosts_config.h"
#include "support/sshd_server.h"
#include "support/test_app.h"

namespace {

using pel::bench::time_runs;

// ssh_hosts through the dispatcher, up to the reply text; its size in bytes.
std::size_t ssh_hosts_reply(pel::Dispatcher& dispatcher) {
  return pel::bench::reply_size(dispatcher, "ssh_hosts", nlohmann::json::object());
}

// Every alias against every block, the blocks that apply folded by the resolver.
std::size_t resolve_tried_in_turn(const std::filesystem::path& home) {
  const auto parsed = pel::load_ssh_config(pel::ssh_config_path(home), home);
  std::size_t count = 0;
  for (const auto& alias : parsed.aliases) {
    pel::resolve_host_config(parsed.blocks, alias, home, "bench").to_json();
    ++count;
  }
  return count;
}

double peak_mib() {
  return pel::bench::own_size_mib("VmHWM:");
}

// A file of `mib` MiB: four hosts, then a catch-all block of comments and option lines.
void write_large_include(const std::filesystem::path& path, std::size_t mib) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int i = 0; i < 4; ++i)
    out << "Host big-" << i << "\n  HostName 10.1.0." << i + 1 << "\n  Port 220" << i << "\n";
  out << "Host *\n";
  std::string chunk;
  while (chunk.size() < 1024 * 1024) {
    chunk += "# a comment line that ssh passes over, as the host list does\n";
    chunk += "  ServerAliveInterval 30\n";
    chunk += "  Compression yes\n";
    chunk += "  ConnectTimeout 10\n";
  }
  for (std::size_t written = 0; written < mib * 1024 * 1024; written += chunk.size()) out << chunk;
}

int large_include(int runs, std::size_t mib) {
  pel::test::TestApp app;
  const auto ssh_dir = app.home() / ".ssh";
  std::filesystem::create_directories(ssh_dir);
  write_large_include(ssh_dir / "large.conf", mib);
  // An absolute path: ssh anchors a relative one at the password database's home, not the test's.
  pel::test::write_ssh_config(
      app.home(), "Include " + (ssh_dir / "large.conf").string() + "\nHost small\n  Port 2222\n");
  const auto config = ssh_dir / "config";
  const auto report_file = app.dir() / "time-report";
  const auto answer = app.call("ssh_hosts");
  if (!answer.ok() || answer.value["hosts"].size() != 5) {
    std::fprintf(stderr, "ssh_hosts did not list the 5 hosts: %s\n", answer.value.dump().c_str());
    return 1;
  }

  double ours_ms = 1e12;
  double ours_peak = 0;
  for (int run = 0; run < runs; ++run) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = peak_mib();
    const auto start = std::chrono::steady_clock::now();
    if (ssh_hosts_reply(app.dispatcher()) == 0) return 1;
    ours_ms = std::min(
        ours_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    ours_peak = std::max(ours_peak, peak_mib() - before);
  }
  pel::bench::PeerRun peer_best;
  peer_best.seconds = 1e12;
  for (int run = 0; run < runs; ++run) {
    const auto result = pel::bench::run_peer(
        {"/usr/bin/ssh", "-G", "-T", "-F", config.string(), "--", "big-3"}, report_file);
    if (result.seconds < 0) return 1;
    if (result.seconds < peer_best.seconds) peer_best = result;
  }
  std::printf(
      "%zu MiB include: ssh_hosts %.0f ms, +%.1f MiB peak; ssh -G %.0f ms, %.1f MiB peak "
      "(%.1f times ssh -G's time)\n",
      mib, ours_ms, ours_peak, peer_best.seconds * 1000, peer_best.peak_mib,
      ours_ms / (peer_best.seconds * 1000));
  return ours_peak < 128 && ours_ms < 5 * peer_best.seconds * 1000 ? 0 : 2;
}

// `count` blocks that cover each host's domain forms, as such configs write them.
std::string domain_forms_config(std::size_t count) {
  std::string text;
  text.reserve(count * 60);
  for (std::size_t index = 0; index < count; ++index) {
    const auto n = std::to_string(index);
    text += "Host h-" + n + " h-" + n + ".*\n  HostName 10." + std::to_string(index >> 8 & 255) +
            "." + std::to_string(index & 255) + ".1\n  User u" + n + "\n";
  }
  return text;
}

// Peak memory that ssh_hosts adds, and its best time, over `runs` calls.
struct OwnRun {
  double ms = 1e12;
  double peak_mib = 0;
};
OwnRun measure_ssh_hosts(pel::Dispatcher& dispatcher, int runs) {
  OwnRun own;
  for (int run = 0; run < runs; ++run) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = peak_mib();
    const auto start = std::chrono::steady_clock::now();
    if (ssh_hosts_reply(dispatcher) == 0) std::abort();
    own.ms = std::min(
        own.ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
    own.peak_mib = std::max(own.peak_mib, peak_mib() - before);
  }
  return own;
}

pel::bench::PeerRun best_peer_run(const std::vector<std::string>& command,
                                  const std::filesystem::path& report, int runs) {
  pel::bench::PeerRun best;
  best.seconds = 1e12;
  for (int run = 0; run < runs; ++run) {
    const auto result = pel::bench::run_peer(command, report);
    if (result.seconds < 0) std::exit(1);
    if (result.seconds < best.seconds) best = result;
  }
  return best;
}

// Blocks whose every pattern holds a wildcard, 1,000 to `largest` of them, each beside ssh -G of
// the last host.
int domain_forms(int runs, std::size_t largest) {
  pel::test::TestApp app;
  const auto config = app.home() / ".ssh" / "config";
  const auto report_file = app.dir() / "time-report";
  std::printf("%8s %12s %20s\n", "blocks", "ssh_hosts", "ssh -G (one alias)");
  double first_ours = 0, first_peer = 0, last_ours = 0, last_peer = 0;
  for (std::size_t count = 1000; count <= largest; count *= 2) {
    pel::test::write_ssh_config(app.home(), domain_forms_config(count));
    const auto answer = app.call("ssh_hosts");
    if (!answer.ok() || answer.value["hosts"].size() != count ||
        answer.value["hosts"][count - 1]["user"] != "u" + std::to_string(count - 1))
      return 1;
    const auto ours = measure_ssh_hosts(app.dispatcher(), runs);
    const auto peer = best_peer_run(
        {"/usr/bin/ssh", "-G", "-T", "-F", config.string(), "--", "h-" + std::to_string(count - 1)},
        report_file, runs);
    std::printf("%8zu %9.1f ms %17.1f ms\n", count, ours.ms, peer.seconds * 1000);
    std::fflush(stdout);
    if (first_ours == 0) {
      first_ours = ours.ms;
      first_peer = peer.seconds * 1000;
    }
    last_ours = ours.ms;
    last_peer = peer.seconds * 1000;
  }
  std::printf("%zu blocks take %.1f times what 1000 take (ssh -G: %.1f times).\n", largest,
              last_ours / first_ours, last_peer / first_peer);
  return last_ours < 24 * first_ours ? 0 : 2;
}

// `mib` MiB of blocks of one wildcard pattern (or of Match blocks) and a User line, and a few
// hosts after them.
int wildcard_blocks(int runs, std::size_t mib, bool match) {
  pel::test::TestApp app;
  const auto config = app.home() / ".ssh" / "config";
  const auto report_file = app.dir() / "time-report";
  std::string text;
  std::size_t index = 0;
  while (text.size() < mib * 1024 * 1024)
    text += (match ? "Match host w" : "Host w") + std::to_string(index++) + "*\n  User u\n";
  if (match) text += "Host *\n  User u\n";
  const double bytes_mib = static_cast<double>(text.size()) / (1024 * 1024);
  text += "Host w1x w77x\n  Port 2222\n";
  pel::test::write_ssh_config(app.home(), text);
  text.clear();
  text.shrink_to_fit();
  const auto answer = app.call("ssh_hosts");
  if (!answer.ok() || answer.value["hosts"].size() != 2 || answer.value["hosts"][1]["user"] != "u")
    return 1;
  const auto ours = measure_ssh_hosts(app.dispatcher(), runs);
  const auto peer = best_peer_run({"/usr/bin/ssh", "-G", "-T", "-F", config.string(), "--", "w77x"},
                                  report_file, runs);
  std::printf(
      "%.0f MiB of %zu %s blocks: ssh_hosts %.0f ms, +%.1f MiB peak (%.2f times the bytes); "
      "ssh -G %.0f ms, %.1f MiB peak\n",
      bytes_mib, index, match ? "Match" : "wildcard", ours.ms, ours.peak_mib,
      ours.peak_mib / bytes_mib, peer.seconds * 1000, peer.peak_mib);
  return ours.peak_mib < 4 * bytes_mib ? 0 : 2;
}

struct Row {
  std::size_t hosts = 0;
  double ours = 0;
  double tried_in_turn = 0;
  double peer = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "include")
    return large_include(argc > 2 ? std::atoi(argv[2]) : 3,
                         argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 256);
  if (argc > 1 && std::string(argv[1]) == "domains")
    return domain_forms(argc > 2 ? std::atoi(argv[2]) : 3,
                        argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 16000);
  if (argc > 1 && (std::string(argv[1]) == "wildcards" || std::string(argv[1]) == "match"))
    return wildcard_blocks(argc > 2 ? std::atoi(argv[2]) : 3,
                           argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 64,
                           std::string(argv[1]) == "match");
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::size_t largest = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 16000;
  const bool ours_only = argc > 3 && std::string(argv[3]) == "ours";

  pel::test::TestApp app;
  const auto config = app.home() / ".ssh" / "config";
  const auto report_file = app.dir() / "time-report";
  std::vector<Row> rows;
  std::printf("%8s %12s %15s %20s\n", "hosts", "ssh_hosts", "tried in turn", "ssh -G (one alias)");
  for (std::size_t hosts = 1000; hosts <= largest; hosts *= 2) {
    pel::test::write_ssh_config(app.home(), pel::test::many_hosts_config(hosts));
    Row row{hosts};
    // Checked once: every host listed.
    const auto answer = app.call("ssh_hosts");
    if (!answer.ok() || answer.value["hosts"].size() != hosts) return 1;
    row.ours = time_runs(runs, [&] {
                 if (ssh_hosts_reply(app.dispatcher()) == 0) std::abort();
               }).best;
    if (ours_only) {
      std::printf("%8zu %9.1f ms\n", row.hosts, row.ours);
      continue;
    }
    row.tried_in_turn = time_runs(1, [&] {
                          if (resolve_tried_in_turn(app.home()) != hosts) std::abort();
                        }).best;
    // The last host: ssh reads the whole file to the end for any alias, and matches it there.
    const std::vector<std::string> peer = {"/usr/bin/ssh",
                                           "-G",
                                           "-T",
                                           "-F",
                                           config.string(),
                                           "--",
                                           pel::test::many_hosts_alias(hosts - 1)};
    row.peer = 1e12;
    for (int run = 0; run < runs; ++run) {
      const auto result = pel::bench::run_peer(peer, report_file);
      if (result.seconds < 0) return 1;
      row.peer = std::min(row.peer, result.seconds * 1000);
    }
    std::printf("%8zu %9.1f ms %12.1f ms %17.1f ms\n", row.hosts, row.ours, row.tried_in_turn,
                row.peer);
    std::fflush(stdout);
    rows.push_back(row);
  }
  if (rows.size() > 1) {
    const auto& first = rows.front();
    const auto& last = rows.back();
    std::printf(
        "%zu hosts take %.1f times what %zu take (ssh -G: %.1f times; tried in turn: %.0f "
        "times).\n",
        last.hosts, last.ours / first.ours, first.hosts, last.peer / first.peer,
        last.tried_in_turn / first.tried_in_turn);
  }
  return 0;
}
