#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

#include "platform/windows_command_line.h"
#include "util/app_error.h"

extern char** environ;

namespace pel::platform {

namespace {

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe make_pipe(const std::filesystem::path& program) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw AppError::io_errno(program, errno);
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// The caller's environment with `overrides` replacing or adding variables.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : overrides) {
      if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') {
        replaced = true;
        break;
      }
    }
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Waits for the child behind `pidfd` to end and reaps it.
ChildExit reap(int pidfd) {
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) != 0) {
    if (errno == EAGAIN) {
      // The pidfd was made non-blocking (an event loop watching it does that): wait for the
      // end here instead, so the child is never left a zombie.
      pollfd ended{pidfd, POLLIN, 0};
      ::poll(&ended, 1, -1);
      continue;
    }
    // ECHILD: someone ignores SIGCHLD and the system reaped it already.
    if (errno != EINTR) return {};
  }
  if (info.si_code == CLD_EXITED) return {info.si_status, 0};
  return {std::nullopt, info.si_status};
}

struct ChildLaunch {
  pid_t pid = -1;
  UniqueFd pidfd;
  UniqueFd output;
  UniqueFd errors;
};

ChildLaunch launch(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const ChildOptions& options, bool own_session) {
  SpawnActions actions;
  std::optional<Pipe> output;
  std::optional<Pipe> errors;
  if (options.piped) {
    output = make_pipe(program);
    errors = make_pipe(program);
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), output->write.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), errors->write.get(), STDERR_FILENO);
  }
  // Whatever another thread opened without close-on-exec stays with the core as well.
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  // The child starts with no signal blocked or ignored, whatever the starting thread had.
  SpawnAttributes attributes;
  sigset_t signals;
  ::sigemptyset(&signals);
  ::posix_spawnattr_setsigmask(attributes.get(), &signals);
  ::sigfillset(&signals);
  ::posix_spawnattr_setsigdefault(attributes.get(), &signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_session) flags |= POSIX_SPAWN_SETSID;
  ::posix_spawnattr_setflags(attributes.get(), flags);

  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());
  auto argv = pointers_to(words);
  std::vector<std::string> environment;
  std::vector<char*> envp;
  if (!options.environment.empty()) {
    environment = child_environment(options.environment);
    envp = pointers_to(environment);
  }

  ChildLaunch child;
  int failed = ::posix_spawn(&child.pid, program.c_str(), actions.get(), attributes.get(),
                             argv.data(), envp.empty() ? environ : envp.data());
  if (failed != 0) throw AppError::io_errno(program, failed);
  // The id cannot be recycled before the child is reaped, which only this process does.
  // Through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
  child.pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  if (!child.pidfd.valid()) {
    const int error = errno;
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    throw AppError::io_errno(program, error);
  }
  if (output) child.output = std::move(output->read);
  if (errors) child.errors = std::move(errors->read);
  return child;
}

}  // namespace

ChildProcess ChildProcess::start(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const ChildOptions& options) {
  auto launched = launch(program, args, options, false);
  ChildProcess child;
  child.pid_ = launched.pid;
  child.pidfd_ = std::move(launched.pidfd);
  child.output_ = std::move(launched.output);
  child.errors_ = std::move(launched.errors);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      output_(std::move(other.output_)),
      errors_(std::move(other.errors_)),
      exit_(std::exchange(other.exit_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    output_ = std::move(other.output_);
    errors_ = std::move(other.errors_);
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  kill_and_reap();
}

ChildExit ChildProcess::wait() {
  if (!exit_) exit_ = reap(pidfd_.get());
  return *exit_;
}

void ChildProcess::kill_and_reap() noexcept {
  if (!pidfd_.valid() || exit_) return;
  // The id is still this child's: it cannot be recycled before the child is reaped.
  ::kill(pid_, SIGKILL);
  exit_ = reap(pidfd_.get());
}

std::string HiddenCommand::windows_command_line() const {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  return quote_command_line(words);
}

HiddenCommand hidden_command(std::filesystem::path program, std::vector<std::string> args) {
  return HiddenCommand{std::move(program),
                       std::move(args),
                       {true, {{"LC_ALL", "C"}}},
                       HiddenCommand::kCreateNoWindow};
}

void spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    OnChildEnd on_end) {
  // The waiter exists before the child does: a child is never left without one to reap it.
  std::promise<UniqueFd> handoff;
  std::thread waiter;
  try {
    waiter = std::thread([started = handoff.get_future(), on_end = std::move(on_end)]() mutable {
      try {
        UniqueFd pidfd = started.get();
        if (!pidfd.valid()) return;
        const ChildExit exit = reap(pidfd.get());
        if (on_end) on_end(exit);
      } catch (...) {
      }
    });
  } catch (const std::system_error& e) {
    throw AppError::io(program, e.code());
  }
  waiter.detach();
  try {
    auto launched = launch(program, args, {}, true);
    handoff.set_value(std::move(launched.pidfd));
  } catch (...) {
    handoff.set_value(UniqueFd());
    throw;
  }
}

void adopt_child(pid_t pid, OnChildEnd on_end) {
  auto watch = [pid, on_end = std::move(on_end)] {
    int status = 0;
    pid_t ended;
    while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Reaped elsewhere after all: how it ended is not known.
    if (ended != pid) return;
    ChildExit exit;
    if (WIFEXITED(status)) {
      exit.code = WEXITSTATUS(status);
    } else {
      exit.signal = WTERMSIG(status);
    }
    try {
      if (on_end) on_end(exit);
    } catch (...) {
    }
  };
  try {
    std::thread(std::move(watch)).detach();
  } catch (const std::system_error&) {
    // Without a thread to wait on it the child stays unreaped until this process ends; the
    // link it was given has gone out all the same.
  }
}

bool child_failed(const ChildExit& exit) {
  return (exit.code && *exit.code != 0) || exit.signal != 0;
}

std::string child_exit_text(const std::string& program, const ChildExit& exit) {
  if (exit.code) return program + " ended with exit status " + std::to_string(*exit.code);
  return program + " was ended by signal " + std::to_string(exit.signal);
}

}  // namespace pel::platform
