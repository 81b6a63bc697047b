/*
 * Runs child processes over pipes and gathers what they print. run_process, run_process_watching
 * and the two run_invoke forms all end in run_process_holding_input, which forks, feeds standard
 * input, reads both outputs until they close or time runs out, and then reaps the child.
 * run_in_child is separate: it forks without starting a program and carries one text back.
 * invoke_output takes a finished ProcessResult apart line by line.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace pel::test {

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, const std::string& input,
                          std::chrono::seconds timeout) {
  return run_process_watching(argv, env, input, timeout, {});
}

ProcessResult run_process_watching(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& env,
                                   const std::string& input, std::chrono::seconds timeout,
                                   const std::function<void(const std::string&)>& on_errors) {
  return run_process_holding_input(argv, env, input, timeout, on_errors, {});
}

ProcessResult run_process_holding_input(const std::vector<std::string>& argv,
                                        const std::map<std::string, std::string>& env,
                                        const std::string& input, std::chrono::seconds timeout,
                                        const std::function<void(const std::string&)>& on_errors,
                                        const std::function<void()>& before_input_ends) {
  // O_CLOEXEC closes the pipe ends in the started program; dup2 leaves the flag off its copies, so
  // only 0, 1 and 2 survive. Otherwise the child would hold the write end of its own input and
  // never see it end.
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  // The environment and arguments are prepared before the fork, because in a child forked from a
  // threaded process allocating memory may hang on a lock another thread held.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Comes after the inherited entries so that the caller's values win.
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  // These point into env_strings and argv_copy, which must not change or go away before execve.
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // execve does not search PATH, so argv[0] has to be a path. It returns only on failure; the
    // caller then sees exit code 127, as from a shell, and _exit skips the exit handlers and
    // stream buffers copied from the parent.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent must drop the child's ends: while it held a write end itself, reading the outputs
  // would never reach their end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Writing to a child that has already ended would otherwise kill the test process; now write
  // fails and the loop below stops. The setting stays in force for the whole process.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    std::size_t written = 0;
    while (written < input.size()) {
      ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
  }
  if (before_input_ends) before_input_ends();
  close(in_pipe[1]);

  ProcessResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  // The clock starts once the input is written and before_input_ends has returned, so neither uses
  // up the timeout.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int open_count = 2;
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Output read so far is kept. The kill makes WIFEXITED false below, which gives exit code
      // -1.
      kill(pid, SIGKILL);
      break;
    }
    // Nothing ready or an interrupted call: go round again, where the deadline is checked.
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP can come with data still in the pipe, so the end is taken from read returning 0
      // and not from the flag.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        // Passes the whole text gathered so far, not just the new piece.
        if (i == 1 && on_errors) on_errors(result.err);
      }
    }
  }
  // Only a timeout leaves pipes open here.
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ProcessResult run_invoke(const std::string& root, const std::vector<std::string>& args,
                         const std::string& input) {
  std::vector<std::string> argv{PELLMORA_INVOKE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, {{"HOME", root + "/home"}, {"XDG_DATA_HOME", root + "/data"}}, input);
}

ProcessResult run_invoke_holding_input(const std::string& root,
                                       const std::vector<std::string>& args,
                                       const std::string& input,
                                       const std::function<void()>& before_input_ends) {
  std::vector<std::string> argv{PELLMORA_INVOKE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process_holding_input(argv,
                                   {{"HOME", root + "/home"}, {"XDG_DATA_HOME", root + "/data"}},
                                   input, std::chrono::seconds(60), {}, before_input_ends);
}

InvokeOutput invoke_output(const ProcessResult& result) {
  InvokeOutput output;
  for (const auto* text : {&result.out, &result.err}) {
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      // With exceptions turned off, a line that is not JSON comes back as a discarded value and is
      // skipped.
      auto value = nlohmann::json::parse(line, nullptr, false);
      if (value.is_discarded()) continue;
      if (text == &result.out) {
        output.answers.push_back(value);
      } else if (value.contains("message")) {
        output.messages.push_back(value["message"]);
      }
    }
  }
  return output;
}

// The child shares no memory with the parent after the fork: what `body` changes is lost, and only
// its returned text comes back through the pipe.
std::string run_in_child(const std::function<std::string()>& body, pid_t* child_pid) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string report;
    try {
      report = body();
    } catch (...) {
      report = "child threw";
    }
    [[maybe_unused]] auto n = ::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // Set before the wait. By the time the function returns the child has been reaped, so the id no
  // longer names a running process.
  if (child_pid) *child_pid = pid;
  std::string report;
  char buffer[512];
  // Reads to the end before waiting; a child whose report overfills the pipe would otherwise block
  // in write while the parent waits for it.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Shows the raw wait status: a child killed by SIGKILL gives "child died with status 9".
  if (!WIFEXITED(status)) return "child died with status " + std::to_string(status);
  return report;
}

}  // namespace pel::test
