// A reading process of a memory benchmark: the benchmark runs itself (or a peer) once per reader
// and shape under GNU time, and the process's exit code says how the reading ended.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "peer_run.h"
#include "util/text_checks.h"

namespace pel::bench {

// Exit codes of a reading process.
constexpr int kRead = 0;
constexpr int kRefused = 3;
constexpr int kOverGuard = 4;
constexpr int kLongMessage = 5;  // refused, with a message at or over the benchmark's length
constexpr int kNotText = 6;      // refused, with a message that is not UTF-8
constexpr int kCrashed = 7;      // ended by a signal

// The peers' address-space guard: a shape that would take the machine's memory ends "over the
// guard" instead.
constexpr rlim_t kPeerGuard = rlim_t{4} << 30;

// python3's json module reading the file named by its one argument, under the guard, ending with
// the exit codes above.
inline std::string python_json_reader() {
  return "import json, resource, sys\n"
         "resource.setrlimit(resource.RLIMIT_AS, (" +
         std::to_string(kPeerGuard) + ", " + std::to_string(kPeerGuard) +
         "))\n"
         "try:\n"
         "    json.load(open(sys.argv[1]))\n"
         "except MemoryError:\n"
         "    sys.exit(" +
         std::to_string(kOverGuard) +
         ")\n"
         "except (ValueError, RecursionError):\n"
         "    sys.exit(" +
         std::to_string(kRefused) + ")\n";
}

struct Reading {
  int outcome = 0;
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_mib = 0;
};

// A refusal's outcome, by its message; a long message is shown by its start.
inline int refusal_outcome(const std::string& message, std::size_t long_characters,
                           const char* what = "") {
  const bool long_message = message.size() >= long_characters;
  std::fprintf(stderr, "    (%s%s%s)\n", what,
               message.substr(0, long_message ? 200 : message.size()).c_str(),
               long_message ? ("… " + std::to_string(message.size()) + " characters").c_str() : "");
  if (long_message) return kLongMessage;
  return is_valid_utf8(message) ? kRefused : kNotText;
}

// Runs `command` under time; `report` is a scratch file for time's figures.
inline Reading run_reader(const std::vector<std::string>& command,
                          const std::filesystem::path& report) {
  auto argv = timed(command, report);
  auto args = argv_of(argv);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Reading reading;
  reading.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // GNU time exits with its command's status, and with 128 and the signal when it was ended by one.
  reading.outcome = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (reading.outcome > 128) reading.outcome = kCrashed;
  // Time puts a line of its own before its figures when the command fails.
  std::ifstream lines(report);
  std::string line, figures;
  while (std::getline(lines, line))
    if (!line.empty() && (line[0] == '.' || (line[0] >= '0' && line[0] <= '9'))) figures = line;
  double user = 0, system = 0, peak_kib = 0;
  std::istringstream(figures) >> user >> system >> peak_kib;
  reading.peak_mib = peak_kib / 1024.0;
  reading.cpu_seconds = user + system;
  return reading;
}

inline const char* outcome_text(int outcome) {
  switch (outcome) {
    case kRead:
      return "read";
    case kRefused:
      return "refused";
    case kOverGuard:
      return "over the guard";
    case kNotText:
      return "not text";
    case kLongMessage:
      return "long message";
    case kCrashed:
      return "crashed";
    default:
      return "failed";
  }
}

// Each reader's process before it reads anything, the floor its peaks are measured above: this
// benchmark's own (`self --read idle`, which also stands for nlohmann's) and python3's.
struct IdlePeaks {
  double ours = 0;
  double python = 0;
};

inline IdlePeaks idle_peaks(const std::filesystem::path& self,
                            const std::filesystem::path& scratch) {
  const auto empty = scratch / "empty.json";
  std::ofstream(empty) << "{}";
  const auto report = scratch / "time.txt";
  return {run_reader({self.string(), "--read", "idle", empty.string()}, report).peak_mib,
          run_reader({"/usr/bin/python3", "-c", python_json_reader(), empty.string()}, report)
              .peak_mib};
}

}  // namespace pel::bench
