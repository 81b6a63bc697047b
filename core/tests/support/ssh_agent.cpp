#include "support/ssh_agent.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/process.h"
#include "support/wait.h"

namespace pel::test {

SshAgent::SshAgent() : socket_(dir_.path() / "agent.sock") {
  const std::string socket_text = socket_.string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("could not start ssh-agent");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    // No confirmation program: a key added with -c is never confirmed.
    ::unsetenv("SSH_ASKPASS");
    ::unsetenv("DISPLAY");
    ::execl("/usr/bin/ssh-agent", "ssh-agent", "-D", "-a", socket_text.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  // The socket file appears at bind(), a moment before the agent listens: wait until ssh-add
  // can talk to it (exit 1 means "no identities", 2 "cannot connect").
  const bool listening = wait_until([&] {
    return std::filesystem::exists(socket_) &&
           run_process({"/usr/bin/ssh-add", "-l"}, {{"SSH_AUTH_SOCK", socket_text}}).exit_code < 2;
  });
  if (!listening) throw std::runtime_error("no agent socket");
}

SshAgent::~SshAgent() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

void SshAgent::add(const std::filesystem::path& private_key,
                   const std::vector<std::string>& options) {
  std::vector<std::string> argv{"/usr/bin/ssh-add", "-q"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(private_key.string());
  auto result = run_process(argv, {{"SSH_AUTH_SOCK", socket_.string()}});
  if (result.exit_code != 0) throw std::runtime_error("ssh-add failed: " + result.err);
}

}  // namespace pel::test
