// Programs the core starts: posix_spawn with an argument vector (never a shell), none of the
// core's own descriptors left open in the child, signals back to their defaults, and the
// child's end watched through a pidfd, so it is always reaped and a recycled process id is
// never mistaken for it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/unique_fd.h"

namespace pel::platform {

struct ChildOptions {
  // Standard input from /dev/null, standard output and error into pipes that the caller reads.
  // Otherwise the child shares the caller's three.
  bool piped = false;
  // Variables set for the child over the caller's environment, such as {"LC_ALL", "C"} for
  // output that is parsed.
  std::vector<std::pair<std::string, std::string>> environment;
};

struct ChildExit {
  // The exit status; nothing when a signal ended the child.
  std::optional<int> code;
  int signal = 0;
};

// A child owned by its caller. Dropped while it runs, it is killed and reaped, so nothing the
// caller gave up on keeps running or stays behind as a zombie.
class ChildProcess {
 public:
  // Runs `program` with `args` after it (the program's path is its first word). A program that
  // cannot be started (missing, not executable) is an io error whose context is its path.
  static ChildProcess start(const std::filesystem::path& program,
                            const std::vector<std::string>& args, const ChildOptions& options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Readable once the child has ended: an event loop waits on it, then calls wait().
  int exit_fd() const { return pidfd_.get(); }
  // The read ends of a piped child's standard output and error (invalid otherwise).
  UniqueFd& output() { return output_; }
  UniqueFd& errors() { return errors_; }

  // Blocks until the child has ended and reaps it; asked again, gives the same answer.
  ChildExit wait();

 private:
  ChildProcess() = default;
  void kill_and_reap() noexcept;

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd output_;
  UniqueFd errors_;
  std::optional<ChildExit> exit_;
};

// How a system tool whose output the core reads is started: no console window, input from the
// null device, standard output and error into pipes, messages in the C locale (the readers know
// only the tools' English and Russian texts), killed when the process is dropped.
struct HiddenCommand {
  // The Windows process-creation flag that keeps a console window from showing.
  static constexpr std::uint32_t kCreateNoWindow = 0x08000000;

  std::filesystem::path program;
  std::vector<std::string> args;
  ChildOptions options;
  std::uint32_t creation_flags = kCreateNoWindow;

  // The command line Windows starts the tool with: each word quoted as its rules require.
  std::string windows_command_line() const;
  ChildProcess start() const { return ChildProcess::start(program, args, options); }
};

HiddenCommand hidden_command(std::filesystem::path program, std::vector<std::string> args);

// How a program that runs on its own ended, told on the thread that reaped it.
using OnChildEnd = std::function<void(const ChildExit&)>;

// Starts `program` with `args` and lets it run on its own, in a session of its own, sharing
// the caller's standard streams: the caller never waits for it and it is never killed; a
// thread of its own reaps it when it ends and then tells `on_end`, when given. Fails as
// ChildProcess::start does.
void spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    OnChildEnd on_end = nullptr);

// Takes over a child of this process that another starter (a library) left unreaped: a thread of
// its own reaps it when it ends and then tells `on_end`, when given.
void adopt_child(pid_t pid, OnChildEnd on_end = nullptr);

// Whether a program that ended so failed: a non-zero exit status or a signal.
bool child_failed(const ChildExit& exit);
// "{program} ended with exit status {}" or "{program} was ended by signal {}".
std::string child_exit_text(const std::string& program, const ChildExit& exit);

}  // namespace pel::platform
