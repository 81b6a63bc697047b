#include "diag/system/tool_probe.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <optional>

#include "diag/parse/ping_reply.h"
#include "platform/child_process.h"
#include "util/app_error.h"

namespace pel {

namespace {

struct OutputPipe {
  OutputPipe(const asio::any_io_executor& executor, int fd) : stream(executor, fd) {}
  asio::posix::stream_descriptor stream;
  std::array<char, 4096> chunk;
  std::string text;
  bool ended = false;
};

void read_to_end(std::shared_ptr<OutputPipe> pipe, std::shared_ptr<Wakeup> wakeup) {
  auto& chunk = pipe->chunk;
  pipe->stream.async_read_some(asio::buffer(chunk),
                               [pipe, wakeup](const std::error_code& error, std::size_t size) {
                                 if (!error) {
                                   pipe->text.append(pipe->chunk.data(), size);
                                   read_to_end(pipe, wakeup);
                                   return;
                                 }
                                 // The end of the output, or a failed read: either way nothing more
                                 // will come.
                                 pipe->ended = true;
                                 wakeup->notify();
                               });
}

struct ExitWatch {
  ExitWatch(const asio::any_io_executor& executor, int fd) : stream(executor, fd) {}
  asio::posix::stream_descriptor stream;
  bool exited = false;
};

// The exit watch only hears of an exit after it started waiting; one that came before is seen
// here.
bool has_exited(int exit_fd) {
  pollfd ready{exit_fd, POLLIN, 0};
  return ::poll(&ready, 1, 0) == 1;
}

bool is_not_found(const AppError& error) {
  return error.kind() == "notFound";
}

}  // namespace

asio::awaitable<ProbeOutcome> tool_probe(ToolCommand command, ProbeControl& control) {
  auto executor = co_await asio::this_coro::executor;
  const auto started = std::chrono::steady_clock::now();
  std::optional<platform::ChildProcess> child;
  try {
    child.emplace(platform::hidden_command(command.program, command.args).start());
  } catch (const AppError& error) {
    if (is_not_found(error)) co_return probe_outcome::ToolFailed{error.message()};
    co_return probe_outcome::Lost{};
  }
  // A watch of its own: the reactor makes its descriptor non-blocking, which a duplicate of the
  // child's own would share, and the child's reaping needs a blocking one.
  const int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0));
  if (exit_fd < 0) co_return probe_outcome::Lost{};

  auto output = std::make_shared<OutputPipe>(executor, child->output().release());
  auto errors = std::make_shared<OutputPipe>(executor, child->errors().release());
  auto exit = std::make_shared<ExitWatch>(executor, exit_fd);
  read_to_end(output, control.wakeup);
  read_to_end(errors, control.wakeup);
  exit->stream.async_wait(asio::posix::stream_descriptor::wait_read,
                          [exit, wakeup = control.wakeup](const std::error_code& error) {
                            if (!error) exit->exited = true;
                            wakeup->notify();
                          });
  // Pending reads end with the probe; their handlers only note it and notify.
  struct CloseAll {
    OutputPipe& output;
    OutputPipe& errors;
    ExitWatch& exit;
    ~CloseAll() {
      std::error_code ignored;
      output.stream.close(ignored);
      errors.stream.close(ignored);
      exit.stream.close(ignored);
    }
  } close_all{*output, *errors, *exit};

  WakeTimer limit(executor, control.wakeup);
  limit.set(started + command.timeout + kToolGrace);
  for (;;) {
    if (control.aborted) co_return probe_outcome::Lost{};
    if (output->ended && errors->ended && (exit->exited || has_exited(child->exit_fd()))) break;
    if (limit.due()) co_return probe_outcome::Lost{};
    co_await control.wakeup->wait();
  }
  child->wait();
  auto reply = read_ping_reply(output->text);
  if (!reply) co_return probe_outcome::Lost{};
  co_return probe_outcome::Answered{reply->rtt_ms, reply->ttl};
}

}  // namespace pel
