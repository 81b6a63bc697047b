// Running an OpenSSH client beside our own code in a benchmark: its wall time, its CPU time and
// its peak resident memory.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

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
};

// Runs `command` (standard input and output on /dev/null) under GNU time, whose own small
// process spawns it: a direct child of a benchmark would carry the benchmark's resident size as
// its peak. CPU time and peak include the processes the client starts and waits for (ssh).
// `report` is a scratch file for time's figures.
inline PeerRun run_peer(const std::vector<std::string>& command,
                        const std::filesystem::path& report) {
  std::vector<std::string> argv{"/usr/bin/time", "-f", "%U %S %M", "-o", report.string()};
  argv.insert(argv.end(), command.begin(), command.end());
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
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
  double user = 0, system = 0, peak_kib = 0;
  std::ifstream(report) >> user >> system >> peak_kib;
  run.cpu_seconds = user + system;
  run.peak_mib = peak_kib / 1024.0;
  return run;
}

}  // namespace pel::bench
