// Folder listings of 100,000 files end to end, beside `ls -l` and OpenSSH's `sftp` in the same
// run: fs_list of a local folder beside `ls -l` of it, and sftp_list of the same folder over
// the test sshd on loopback beside `sftp -b` running `ls -l` there. Ours goes through the
// dispatcher, on the runtime and the blocking pool, up to the reply text the window hands the
// page. Each run gives its wall time, its CPU time and its peak memory: for the peers GNU
// time's figures (the sftp figures include the ssh it starts and its own connection set-up,
// given alone as well); for ours the growth of this process's peak resident size over its
// size just before the call.
//
//   pellmora_bench_fs_list [FILE_COUNT] [RUNS]
//
// Figures (100,000 files of 14-20 byte names, a 21.6 MB reply; best of 3 runs each, ours and
// the peer in the same run, on 8 cores shared with the other developers' builds and tests):
//
//   Before (each entry a JSON document tree, the answer dumped from the tree and copied again
//   into the reply):
//     local   fs_list 2.02 s, CPU 2.09 s, peak +200.0 MiB   ls -l 1.47 s, CPU 1.45 s, 26.4 MiB
//     remote  sftp_list 4.47 s, CPU 2.21 s, peak +204.1 MiB
//             sftp -b 5.78 s (set-up alone 0.58 s), CPU 3.02 s, 21.5 MiB
//   After (entries as small records over one text buffer, paths never stored, the answer written
//   straight into its text and the reply made in that text's own buffer; remote entries taken
//   from each READDIR reply as it comes, without the server's long names):
//     local   fs_list 0.88-0.99 s, CPU 0.78-0.90 s, peak +30.4-30.6 MiB
//             ls -l 1.58-1.71 s, CPU 1.52-1.55 s, 26.4 MiB         (time 0.55-0.58 of ls)
//     remote  sftp_list 2.92-3.02 s, CPU 0.95-0.98 s, peak +30.3-30.4 MiB
//             sftp -b 4.89-5.24 s (set-up alone 0.54 s), CPU 2.91-3.06 s, 21.3-21.8 MiB
//                                                                   (time 0.56-0.62 of sftp)
//   What is left of our peak is the reply text itself (21.6 MB) and the listing's records and
//   names (about 90 bytes an entry here) while the answer is written.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "peer_run.h"
#include "platform/memory.h"
#include "reply_size.h"
#include "support/sshd_server.h"
#include "support/test_app.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

using pel::bench::own_size_mib;
using pel::bench::seconds_of;

struct Figures {
  double seconds = -1;  // -1: the run failed
  double cpu_seconds = 0;
  double peak_mib = 0;
  double idle_mib = 0;  // ours: the resident size when the call began
  std::size_t reply_bytes = 0;
};

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

Figures run_ours(pel::Dispatcher& dispatcher, const std::string& command, const json& args) {
  pel::platform::release_free_memory();
  std::ofstream("/proc/self/clear_refs") << "5";
  Figures figures;
  figures.idle_mib = own_size_mib("VmRSS:");
  const double cpu_before = cpu_seconds();
  const auto start = Clock::now();
  figures.reply_bytes = pel::bench::reply_size(dispatcher, command, args);
  if (figures.reply_bytes == 0) return {};
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.cpu_seconds = cpu_seconds() - cpu_before;
  figures.peak_mib = own_size_mib("VmHWM:") - figures.idle_mib;
  return figures;
}

Figures run_peer(const std::vector<std::string>& command, const fs::path& report) {
  const auto run = pel::bench::run_peer(command, report);
  Figures figures;
  figures.seconds = run.seconds;
  figures.cpu_seconds = run.cpu_seconds;
  figures.peak_mib = run.peak_mib;
  return figures;
}

// The best of `runs` by wall time; the peak is the largest seen.
template <class Run>
Figures best_of(int runs, Run run) {
  Figures best;
  double peak = 0;
  for (int i = 0; i < runs; ++i) {
    Figures figures = run();
    if (figures.seconds < 0) return {};
    peak = std::max(peak, figures.peak_mib);
    if (best.seconds < 0 || figures.seconds < best.seconds) best = figures;
  }
  best.peak_mib = peak;
  return best;
}

void print(const char* who, const Figures& figures) {
  if (figures.seconds < 0) {
    std::printf("  %-26s failed\n", who);
    return;
  }
  std::printf("  %-26s %7.3f s   CPU %7.3f s   peak %7.1f MiB", who, figures.seconds,
              figures.cpu_seconds, figures.peak_mib);
  if (figures.idle_mib > 0) {
    std::printf(" over an idle %.1f MiB, reply %.1f MB", figures.idle_mib,
                static_cast<double>(figures.reply_bytes) / 1e6);
  }
  std::printf("\n");
}

void print_ratio(const Figures& ours, const Figures& peer) {
  if (ours.seconds < 0 || peer.seconds < 0) return;
  std::printf("  ours / peer: time %.2f, CPU %.2f\n", ours.seconds / peer.seconds,
              ours.cpu_seconds / peer.cpu_seconds);
}

}  // namespace

int main(int argc, char** argv) {
  // As the program's entry point does, so that the memory figures are the program's.
  pel::platform::configure_allocator();
  const int file_count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;

  pel::test::SshdOptions options;
  options.sftp = pel::test::SftpSubsystem::sftp_server;
  pel::test::SshdServer server(options);
  pel::test::TestApp app;

  const fs::path folder = fs::canonical(app.dir().path()) / "listed";
  fs::create_directories(folder);
  for (int i = 0; i < file_count; ++i) {
    // Mixed names, so that the sort has work to do.
    std::string name = (i % 3 == 0   ? "Report-"
                        : i % 3 == 1 ? "photo_"
                                     : "\xc3\x84nderung ") +
                       std::to_string((i * 7919) % file_count) + ".txt";
    int fd = ::open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    ::close(fd);
  }
  std::printf("%d files, best of %d runs\n", file_count, runs);
  const fs::path report = app.dir().path() / "time";

  std::printf("local folder\n");
  const auto ls = best_of(runs, [&] {
    return run_peer({"/bin/ls", "-l", folder.string()}, report);
  });
  const auto local = best_of(runs, [&] {
    return run_ours(app.dispatcher(), "fs_list", {{"path", folder.string()}});
  });
  print("ls -l", ls);
  print("fs_list", local);
  print_ratio(local, ls);

  const std::string block = "Host box\n  HostName 127.0.0.1\n  Port " +
                            std::to_string(server.port()) + "\n  IdentityFile " +
                            server.client_key().string() + "\n";
  const std::string known = "[127.0.0.1]:" + std::to_string(server.port()) + " " +
                            server.host_key_algorithm() + " " + server.host_key_base64() + "\n";
  pel::test::write_ssh_config(app.home(), block);
  fs::create_directories(app.app_data());
  pel::test::write_text(app.app_data() / "known_hosts", known);
  const fs::path openssh = app.dir().path() / "openssh";
  fs::create_directories(openssh);
  pel::test::write_text(openssh / "known_hosts", known);
  pel::test::write_text(openssh / "config", block + "  UserKnownHostsFile " +
                                                (openssh / "known_hosts").string() +
                                                "\n  StrictHostKeyChecking yes\n  BatchMode yes\n");
  pel::test::write_text(openssh / "list", "ls -l " + folder.string() + "\n");
  pel::test::write_text(openssh / "empty", "");
  const std::string config = (openssh / "config").string();

  auto events = app.host().new_channel();
  auto connected = app.call("ssh_connect", {{"alias", "box"}, {"onEvent", events.second}});
  if (!connected.ok()) {
    std::fprintf(stderr, "ssh_connect: %s\n", connected.error_message().c_str());
    return 1;
  }
  const auto session = connected.value["sessionId"];
  std::printf("remote folder (sshd on loopback; ours on an open session)\n");
  const auto setup = best_of(runs, [&] {
    return run_peer(
        {"/usr/bin/sftp", "-q", "-F", config, "-b", (openssh / "empty").string(), "box"}, report);
  });
  const auto sftp = best_of(runs, [&] {
    return run_peer({"/usr/bin/sftp", "-q", "-F", config, "-b", (openssh / "list").string(), "box"},
                    report);
  });
  const auto remote = best_of(runs, [&] {
    return run_ours(app.dispatcher(), "sftp_list",
                    {{"sessionId", session}, {"path", folder.string()}});
  });
  print("sftp set-up alone", setup);
  print("sftp -b (ls -l)", sftp);
  print("sftp_list", remote);
  print_ratio(remote, sftp);
  app.call("ssh_disconnect", {{"sessionId", session}});
  return 0;
}
