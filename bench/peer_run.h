// Running an OpenSSH client beside our own code in a benchmark: its wall time, its CPU time and
// its peak resident memory.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace pel::bench {

struct PeerRun {
  double seconds = -1;  // -1: the run failed
  double cpu_seconds = 0;
  double peak_mib = 0;
  double minor_faults = 0;      // pages the kernel mapped in on first touch
  double context_switches = 0;  // voluntary and involuntary
};

// GNU time's command line for `command`, writing its figures to `report`: time's own small
// process spawns the client, since a direct child of a benchmark would carry the benchmark's
// resident size as its peak. CPU time and peak include the processes the client starts and
// waits for (ssh).
inline std::vector<std::string> timed(const std::vector<std::string>& command,
                                      const std::filesystem::path& report) {
  std::vector<std::string> argv{"/usr/bin/time", "-f", "%U %S %M %R %w %c", "-o", report.string()};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

inline std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Adds time's CPU and peak figures from `report` to `run`.
inline PeerRun read_time_report(const std::filesystem::path& report, PeerRun run) {
  double user = 0, system = 0, peak_kib = 0, faults = 0, waits = 0, preempted = 0;
  std::ifstream(report) >> user >> system >> peak_kib >> faults >> waits >> preempted;
  run.cpu_seconds = user + system;
  run.peak_mib = peak_kib / 1024.0;
  run.minor_faults = faults;
  run.context_switches = waits + preempted;
  return run;
}

// Runs `command` under time with standard input and output on /dev/null. `report` is a scratch
// file for time's figures.
inline PeerRun run_peer(const std::vector<std::string>& command,
                        const std::filesystem::path& report) {
  auto argv = timed(command, report);
  auto args = argv_of(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int status = 0;
  ::waitpid(pid, &status, 0);
  PeerRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", command[0].c_str());
    return {};
  }
  return read_time_report(report, run);
}

// Runs `command` under time as a terminal's client would be used: its standard input and
// output are pipes to this process, which writes `prepare` and waits for `ready` to come back,
// then starts the clock, writes `work` and reads the output until the client exits. The time is
// the work's alone, with the client's own start-up left out. Standard error goes to /dev/null.
inline PeerRun run_interactive_peer(const std::vector<std::string>& command,
                                    const std::filesystem::path& report, const std::string& prepare,
                                    const std::string& ready, const std::string& work) {
  auto argv = timed(command, report);
  auto args = argv_of(argv);
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(input[1]);
    ::close(output[0]);
    return {};
  }
  const auto write_all = [&](const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const auto n = ::write(input[1], text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  };
  std::vector<char> buffer(1 << 16);
  write_all(prepare);
  for (std::string seen; seen.find(ready) == std::string::npos;) {
    const auto n = ::read(output[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    seen.append(buffer.data(), static_cast<std::size_t>(n));
  }
  const auto start = std::chrono::steady_clock::now();
  write_all(work);
  while (::read(output[0], buffer.data(), buffer.size()) > 0) {
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  PeerRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(input[1]);
  ::close(output[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", command[0].c_str());
    return {};
  }
  return read_time_report(report, run);
}

}  // namespace pel::bench
