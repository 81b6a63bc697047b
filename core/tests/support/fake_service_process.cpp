/*
 * Forks the service program with its standard output tied to a pipe, then reads the pipe up to the
 * first newline, which ends the JSON line giving the port and URL. The constructor returns only
 * once these are known, so a test can connect at once. The destructor ends the child with SIGTERM
 * and reaps it.
 */
#include "support/fake_service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "util/unique_fd.h"

namespace pel::test {

FakeServiceProcess::FakeServiceProcess(const std::vector<std::string>& options) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("fake service: no pipe");
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  std::vector<std::string> argv{PELLMORA_FAKE_SERVICE_PATH};
  argv.insert(argv.end(), options.begin(), options.end());
  std::vector<char*> args;
  // These pointers reach into argv's strings, so argv must stay unchanged until execv. Building
  // them before the fork leaves the child nothing to allocate.
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fake service: could not start");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(write_end.get(), 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  pid_ = pid;
  // With the parent's own copy gone, a child that exits early ends the read loop by end of file.
  write_end.reset();
  // The first line is the program's {"port", "url"} once it listens.
  std::string line;
  pollfd ready = {read_end.get(), POLLIN, 0};
  while (line.find('\n') == std::string::npos) {
    char buffer[256];
    if (::poll(&ready, 1, 30'000) <= 0) break;
    auto got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  // A constructor that throws gets no destructor call, so the child must be killed and reaped
  // here.
  try {
    auto announced = nlohmann::json::parse(line.substr(0, line.find('\n')));
    port_ = announced.at("port").get<std::uint16_t>();
    url_ = announced.at("url").get<std::string>();
    certificate_ = announced.value("certificate", std::string());
  } catch (const std::exception&) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("fake service: did not announce its port: " + line);
  }
}

FakeServiceProcess::~FakeServiceProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace pel::test
