// Transfer throughput beside OpenSSH's clients on the same sshd (loopback), once straight and
// once through a relay that adds a round trip: one large file and many small files, uploaded
// and downloaded by our transfers, by `sftp`, by `sftp -B 261120 -R 64` and by `scp -O`. Each
// run gives its wall time, the client's CPU time (for OpenSSH's clients with the ssh they
// start), its peak resident memory, the pages the kernel had to map in for it (minor faults) and
// its context switches; the ratio is the fastest peer's time over ours (above 1: we are faster),
// and our CPU time is given over the fastest peer's. The test sshd gives its sessions an empty
// home, so no shell start-up files are timed.
//
//   pellmora_bench_transfer [BIG_MIB] [SMALL_COUNT] [ADDED_RTT_MS...]
//
// Defaults: 1024 MiB, 10,000 files of 4 KiB, added round trips 0 and 20 ms.
//
// Where our CPU goes on a 1 GiB file at no added delay (`perf record -g -p` on this process
// during our own run only; RelWithDebInfo build, 8 cores shared with other builds, so the wall
// times are noisy and the CPU time, page faults and switches are the figures to compare):
//
//   Before the transfer path kept its buffers: upload 12.96 s CPU, 236,573 minor faults (peers
//   3.96-4.26 s, under 2,700 faults); download 8.13 s CPU, 37,163 faults (peers 4.27-5.28 s).
//   Upload samples: kernel 48 % (mostly mapping pages in and handing them back: page-table
//   writes, unmapping, clearing, madvise and brk from the allocator's trimming), memmove 22 %
//   and memset 15 % (copies and zeroing that first touch freshly faulted pages), the kernel's
//   file read into new pages 13 %, cipher and MAC (libcrypto) 4.6 %, libssh 0.8 %, ours 1.2 %.
//   The process's allocator settings fix the mmap threshold, which leaves the trim threshold at
//   its 128 KiB default: every 1 MiB read block, 1 MiB pipe copy and 256 KiB request that
//   was freed at the top of the heap went back to the system and was faulted in again.
//
//   With the buffers kept (the file reader reuses one block, the pipe between reader and writer
//   and each SFTP client reuse a window's worth of chunks and packets, and give them back when
//   the transfer ends): upload 2.64 s CPU, 4,657 faults (peers 3.59-4.00 s); download 5.48 s
//   CPU, 2,504 faults (peers 5.12-6.13 s). Upload samples now: the kernel's TCP send and the
//   file read 47 % (wake-ups between the connection thread and the workers about 9 %), memmove
//   14 % (the copies into the request and into libssh's buffers), libcrypto 22 %, ours 3 %.
//   Download samples: kernel 60 %, most of it system calls of the connection thread's passes:
//   libssh reads the socket 4 KiB per poll (recv 16 %, poll 15 %), the wake-up descriptor's
//   read each pass 5 %, writing the local file 15 %; libcrypto 8 %, memmove 3.5 %, ours 5 %.
//
//   Three later runs with the buffers kept (1 GiB, no added delay, five other builds on the
//   same cores; ours / fastest peer in the same run; the last two with the connection's loop
//   reading its wake-up descriptor back only when woken, the last under perf):
//     upload   3.02-6.24 s / 4.55-7.39 s, CPU 1.72-2.50 s / 2.52-3.45 s (0.68-0.75 of it),
//              peak 36.6-36.9 MiB, 4,474-4,566 faults, 24,602-26,094 switches;
//     download 4.45-9.40 s / 3.43-5.52 s, CPU 3.32-4.22 s / 3.42-4.47 s (0.76-1.23 of it),
//              peak 31.2-32.3 MiB, 1,364-2,476 faults (the peers 28,000-56,000), ~40,000
//              switches (the peers 21,000-36,000).
//   Our process's samples over one upload and one download (`perf record -F 999 -p`, flat):
//   kernel 57 % (26 % lands on interrupt re-enabling in this virtual machine, i.e. the TCP and
//   file paths behind it; socket and file copies 10 %; poll, recv, read and write entries 7 %;
//   page faults and unmapping 1.1 %), memmove and memset 22 % (the write's copy into its
//   request, libssh's copies into and out of its buffers, the pipe's copy between reader and
//   writer), libcrypto 7 %, futexes and wake-ups 1 %, malloc 1.3 %, libssh 0.8 %, ours 1 %.
//   The allocator no longer shows; what is left beyond the cipher is copies and the connection
//   thread's system calls. The download's wall time is held by the connection thread, not the
//   CPU: libssh reads the socket 4 KiB per poll, so a 1 GiB download is some 260,000 passes of
//   poll and recv on one thread.
//   The kept buffers are in the tree: the upload's CPU falls from 12.96 s to 1.72-2.64 s (the
//   peers 2.52-4.00 s) and its faults from 236,573 to under 4,700; the download's from 8.13 s
//   to 3.32-5.48 s (the peers 3.42-6.13 s), its faults from 37,163 to under 2,600. A full run
//   that once failed with them (the SFTP client's tests aborting in glibc's heap checks, a
//   cancelled large upload in the real program not ending) had linked stale objects of a build
//   made while merging; on a clean build the SFTP, transfer, endpoint and pool suites pass at
//   twice the cores and the real program's files test passes under load. The skipped wake-up
//   reads are not in the tree: they can lose a wake-up when a write lands between the flag's
//   reset and the descriptor's read.
//
//   Reads in flight per download, 8 MiB against 4 MiB and 2 MiB (1 GiB, same binary and
//   session, peers in the same run, a machine at a load of 11-15 from other builds):
//     no added delay: 8 MiB 7.86 s (peers 9.57-11.05 s), 4 MiB 3.49 s (peers 6.13-6.76 s),
//                     2 MiB 4.77 s (peers 7.11-8.70 s); peak 35.8, 30.8 and 27.6 MiB;
//     20 ms added:    8 MiB 12.68 s (peers 19.44-22.93 s), 4 MiB 12.75 s (peers 17.06-19.56 s),
//                     2 MiB 17.19 s (peers 18.29-19.88 s).
//   4 MiB keeps a 20 ms path as full as 8 MiB did; under load 8 MiB was far worse: on two
//   cores beside busy loops the server, holding 8 MiB of replies, spent its time copying and
//   mapping its buffers and sent 0.5 MB/s for seconds while our side waited for data.
//
//   Ciphers on this CPU (`openssl speed -evp`, 32 KiB blocks, machine under load):
//   chacha20-poly1305 3.5 GB/s, aes-128-gcm 2.8 GB/s, aes-256-gcm 2.6 GB/s. libssh takes both
//   from OpenSSL, and OpenSSH's clients negotiate chacha20-poly1305 too, so its default stays:
//   no faster authenticated cipher exists here, and the cipher is a fifth of our upload's CPU.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "delay_relay.h"
#include "peer_run.h"
#include "platform/memory.h"
#include "ssh/session/connection_actor.h"
#include "support/process.h"
#include "support/sshd_server.h"
#include "support/test_app.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

using pel::bench::own_size_mib;
using pel::bench::seconds_of;

constexpr std::size_t kSmallSize = 4096;

void make_data(const fs::path& root, std::size_t big_mib, int small_count) {
  fs::create_directories(root / "small");
  std::string block(1024 * 1024, '\0');
  std::uint32_t state = 88172645u;
  for (auto& byte : block) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  std::ofstream big(root / "big.bin", std::ios::binary);
  for (std::size_t i = 0; i < big_mib; ++i) {
    block[i % block.size()] ^= 1;  // no two blocks alike
    big.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  for (int i = 0; i < small_count; ++i) {
    std::ofstream small(root / "small" / ("f" + std::to_string(i)), std::ios::binary);
    small.write(block.data() + (i % 1000), kSmallSize);
  }
}

// Files and bytes below `root`, to check that every client copied everything.
std::pair<std::uint64_t, std::uint64_t> content_of(const fs::path& root) {
  if (fs::is_regular_file(root)) return {1, fs::file_size(root)};
  std::uint64_t files = 0, bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    bytes += entry.file_size();
  }
  return {files, bytes};
}

struct Measure {
  double seconds = -1;  // -1: the run failed
  double cpu_seconds = 0;
  double peak_mib = 0;
  double idle_mib = 0;  // ours: the resident size when the run began
  double minor_faults = 0;
  double context_switches = 0;
};

Measure run_peer(const std::vector<std::string>& command, const fs::path& report) {
  const auto run = pel::bench::run_peer(command, report);
  return Measure{run.seconds, run.cpu_seconds,  run.peak_mib,
                 0,           run.minor_faults, run.context_switches};
}

void reset_own_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// One transfer through the dispatcher.
Measure run_ours(pel::test::TestApp& app, const json& from, const json& to,
                 const std::string& source, const std::string& dest) {
  reset_own_peak();
  const double idle = own_size_mib("VmRSS:");
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  auto made = app.host().new_channel();
  json request = {
      {"from", from}, {"to", to}, {"sources", {source}}, {"destDir", dest}, {"mode", "copy"}};
  auto start = Clock::now();
  auto answer = app.call("transfer_start", {{"request", request}, {"onEvent", made.second}});
  if (!answer.ok()) {
    std::fprintf(stderr, "transfer_start: %s\n", answer.error_message().c_str());
    return {};
  }
  made.first->wait_until([](const auto&, bool ended) { return ended; }, std::chrono::hours(2));
  Measure measure;
  measure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  measure.cpu_seconds = seconds_of(after.ru_utime) + seconds_of(after.ru_stime) -
                        seconds_of(before.ru_utime) - seconds_of(before.ru_stime);
  measure.peak_mib = own_size_mib("VmHWM:");
  measure.idle_mib = idle;
  measure.minor_faults = static_cast<double>(after.ru_minflt - before.ru_minflt);
  measure.context_switches = static_cast<double>(after.ru_nvcsw - before.ru_nvcsw) +
                             static_cast<double>(after.ru_nivcsw - before.ru_nivcsw);
  auto messages = made.first->messages();
  if (messages.empty() || messages.back().json.value("type", "") != "done") {
    std::fprintf(stderr, "transfer: %s\n",
                 messages.empty() ? "no message" : messages.back().json.dump().c_str());
    return {};
  }
  return measure;
}

// A relay in a process of its own, so that its threads count for neither side.
struct RelayProcess {
  pid_t pid = -1;
  int stop_fd = -1;
  std::uint16_t port = 0;

  RelayProcess(std::uint16_t target, std::chrono::milliseconds delay) {
    int port_pipe[2], stop_pipe[2];
    if (::pipe(port_pipe) != 0 || ::pipe(stop_pipe) != 0) throw std::runtime_error("pipe");
    pid = ::fork();
    if (pid == 0) {
      ::close(port_pipe[0]);
      ::close(stop_pipe[1]);
      {
        pel::bench::DelayRelay relay(target, delay);
        const std::uint16_t listening = relay.port();
        [[maybe_unused]] auto sent = ::write(port_pipe[1], &listening, sizeof listening);
        char byte;
        [[maybe_unused]] auto ended = ::read(stop_pipe[0], &byte, 1);
      }
      _exit(0);  // a forked copy: the parent's objects are not this process's to clean up
    }
    ::close(port_pipe[1]);
    ::close(stop_pipe[0]);
    stop_fd = stop_pipe[1];
    if (::read(port_pipe[0], &port, sizeof port) != sizeof port) throw std::runtime_error("relay");
    ::close(port_pipe[0]);
  }
  ~RelayProcess() {
    ::close(stop_fd);
    ::waitpid(pid, nullptr, 0);
  }
};

struct Client {
  const char* name;
  // The command for a copy of `source` into the existing folder `dest`; `up` when the source is
  // local. `config` is the OpenSSH client configuration naming the host "box".
  std::function<std::vector<std::string>(const std::string& config, const std::string& source,
                                         const std::string& dest, bool up, bool folder)>
      command;
};

std::vector<std::string> sftp_command(const std::string& config, const std::string& source,
                                      const std::string& dest, bool up, bool folder,
                                      std::vector<std::string> options) {
  const auto batch = fs::path(config).parent_path() / "batch";
  std::ofstream(batch) << (up ? "put " : "get ") << (folder ? "-r " : "") << source << " " << dest
                       << "/\n";
  std::vector<std::string> argv{"/usr/bin/sftp", "-q", "-F", config, "-b", batch.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("box");
  return argv;
}

const Client kPeers[] = {
    {"sftp",
     [](const std::string& config, const std::string& source, const std::string& dest, bool up,
        bool folder) { return sftp_command(config, source, dest, up, folder, {}); }},
    {"sftp -B 261120 -R 64",
     [](const std::string& config, const std::string& source, const std::string& dest, bool up,
        bool folder) {
       return sftp_command(config, source, dest, up, folder, {"-B", "261120", "-R", "64"});
     }},
    {"scp -O",
     [](const std::string& config, const std::string& source, const std::string& dest, bool up,
        bool folder) {
       std::vector<std::string> argv{"/usr/bin/scp", "-O", "-q", "-F", config};
       if (folder) argv.push_back("-r");
       argv.push_back(up ? source : "box:" + source);
       argv.push_back(up ? "box:" + dest + "/" : dest + "/");
       return argv;
     }},
};

void print_measure(const char* client, const Measure& measure, double bytes) {
  if (measure.seconds < 0) {
    std::printf("    %-22s failed\n", client);
    return;
  }
  std::printf("    %-22s %8.2f s %9.1f MiB/s   CPU %7.2f s   peak %7.1f MiB", client,
              measure.seconds, bytes / measure.seconds / (1024 * 1024), measure.cpu_seconds,
              measure.peak_mib);
  if (measure.idle_mib > 0) std::printf(" (idle %.1f MiB)", measure.idle_mib);
  std::printf("   faults %.0f, switches %.0f\n", measure.minor_faults, measure.context_switches);
}

}  // namespace

int main(int argc, char** argv) {
  // As the program's entry point does, so that the memory figures are the program's.
  pel::platform::configure_allocator();
  std::size_t big_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  int small_count = argc > 2 ? std::atoi(argv[2]) : 10000;
  std::vector<int> added_rtts;
  for (int i = 3; i < argc; ++i) added_rtts.push_back(std::atoi(argv[i]));
  if (added_rtts.empty()) added_rtts = {0, 20};

  pel::test::SshdOptions options;
  options.sftp = pel::test::SftpSubsystem::sftp_server;
  pel::test::SshdServer server(options);
  // Started before any thread of ours exists: they are forked.
  std::vector<std::unique_ptr<RelayProcess>> relays;
  for (int rtt : added_rtts) {
    relays.push_back(
        rtt > 0 ? std::make_unique<RelayProcess>(server.port(), std::chrono::milliseconds(rtt / 2))
                : nullptr);
  }

  pel::test::TestApp app;
  const fs::path local = app.dir().path() / "local";
  const fs::path remote = app.dir().path() / "remote";
  make_data(local / "source", big_mib, small_count);
  fs::create_directories(remote);
  pel::test::run_process(
      {"/bin/cp", "-al", (local / "source").string(), (remote / "source").string()});
  const double big_bytes = static_cast<double>(big_mib) * 1024 * 1024;
  const double small_bytes = static_cast<double>(small_count) * kSmallSize;
  std::printf("data: one file of %zu MiB, %d files of %zu bytes\n", big_mib, small_count,
              kSmallSize);

  for (std::size_t round = 0; round < added_rtts.size(); ++round) {
    const int rtt = added_rtts[round];
    const std::uint16_t port = relays[round] ? relays[round]->port : server.port();
    const std::string block = "Host box\n  HostName 127.0.0.1\n  Port " + std::to_string(port) +
                              "\n  IdentityFile " + server.client_key().string() + "\n";
    const std::string known = "[127.0.0.1]:" + std::to_string(port) + " " +
                              server.host_key_algorithm() + " " + server.host_key_base64() + "\n";
    pel::test::write_ssh_config(app.home(), block);
    fs::create_directories(app.app_data());
    pel::test::write_text(app.app_data() / "known_hosts", known);
    const fs::path openssh = app.dir().path() / ("openssh-" + std::to_string(rtt));
    fs::create_directories(openssh);
    pel::test::write_text(openssh / "known_hosts", known);
    pel::test::write_text(openssh / "config",
                          block + "  UserKnownHostsFile " + (openssh / "known_hosts").string() +
                              "\n  StrictHostKeyChecking yes\n  BatchMode yes\n");
    const std::string config = (openssh / "config").string();

    auto events = app.host().new_channel();
    auto connected = app.call("ssh_connect", {{"alias", "box"}, {"onEvent", events.second}});
    if (!connected.ok()) {
      std::fprintf(stderr, "ssh_connect: %s\n", connected.error_message().c_str());
      return 1;
    }
    const json sftp = {{"kind", "sftp"}, {"sessionId", connected.value["sessionId"]}};
    const json here = {{"kind", "local"}};

    std::printf("added round trip %d ms\n", rtt);
    // What each OpenSSH run spends before any file moves (ours runs on an open session).
    pel::test::write_text(openssh / "empty", "");
    const auto sftp_setup =
        run_peer({"/usr/bin/sftp", "-q", "-F", config, "-b", (openssh / "empty").string(), "box"},
                 openssh / "time");
    const auto ssh_setup =
        run_peer({"/usr/bin/ssh", "-F", config, "box", "true"}, openssh / "time");
    std::printf("  peers' set-up alone: sftp %.2f s, ssh (as scp starts it) %.2f s\n",
                sftp_setup.seconds, ssh_setup.seconds);
    struct Case {
      const char* name;
      const char* item;
      bool up;
      bool folder;
      double bytes;
    } cases[] = {
        {"large file upload", "big.bin", true, false, big_bytes},
        {"large file download", "big.bin", false, false, big_bytes},
        {"small files upload", "small", true, true, small_bytes},
        {"small files download", "small", false, true, small_bytes},
    };
    for (const auto& c : cases) {
      std::printf("  %s\n", c.name);
      const fs::path source = (c.up ? local : remote) / "source" / c.item;
      const fs::path out = (c.up ? remote : local) / "out";
      const auto expected = content_of(source);
      const auto check = [&](const char* client) {
        if (content_of(out) != expected) std::printf("    (%s copied something else)\n", client);
        fs::remove_all(out);
      };

      // Every run starts with the disk written out: the data just made, or the copy the run
      // before left and removed, would otherwise be flushed during whichever run comes next.
      fs::create_directories(out);
      ::sync();
      const auto ours =
          run_ours(app, c.up ? here : sftp, c.up ? sftp : here, source.string(), out.string());
      print_measure("ours", ours, c.bytes);
      check("ours");
      double fastest = -1;
      double fastest_cpu = 0;
      for (const auto& peer : kPeers) {
        fs::create_directories(out);
        ::sync();
        const auto theirs = run_peer(
            peer.command(config, source.string(), out.string(), c.up, c.folder), openssh / "time");
        print_measure(peer.name, theirs, c.bytes);
        check(peer.name);
        if (theirs.seconds > 0 && (fastest < 0 || theirs.seconds < fastest)) {
          fastest = theirs.seconds;
          fastest_cpu = theirs.cpu_seconds;
        }
      }
      if (ours.seconds > 0 && fastest > 0) {
        std::printf("    ratio to the fastest peer %.2f, our CPU over its CPU %.2f\n",
                    fastest / ours.seconds, ours.cpu_seconds / fastest_cpu);
      }
      std::fflush(stdout);
    }
    app.call("ssh_disconnect", {{"sessionId", connected.value["sessionId"]}});
  }
  pel::ConnectionThreads::wait_all_ended(std::chrono::seconds(30));
  relays.clear();
  return 0;
}
