// The terminal commands: ssh_terminal_open, ssh_terminal_write, ssh_terminal_resize and
// ssh_terminal_close. Writes are queued on the calling thread, before their task starts, so
// they reach the server in the order they were called.
#include <any>

#include "lib/dispatcher.h"
#include "ssh/ssh_state.h"
#include "ssh/terminal/terminal_channel.h"
#include "ssh/terminal/terminal_registry.h"
#include "util/failure_log.h"
#include "util/runtime.h"

namespace pel {
namespace {

using QueuedInput = std::shared_ptr<InputDone>;

// Answers with the terminal's id only once its shell is running. The service moves to the
// connection, and the queue, gate and output receiver left in parts serve the writer and the
// output pump.
asio::awaitable<ojson> ssh_terminal_open(Invocation& call) {
  const auto session_id = call.get<std::uint32_t>("sessionId");
  const auto cols = call.get<std::uint32_t>("cols");
  const auto rows = call.get<std::uint32_t>("rows");
  auto on_output = call.channel("onOutput");
  auto state = call.state<SshState>();
  auto registry = state->terminals();
  auto connection = state->lookup_session(session_id).connection;

  // The waker lets the gate rouse the connection's loop when the consumer has made room or has
  // gone.
  auto parts = TerminalChannel::make(cols, rows, connection->waker());
  std::optional<AppError> failure;
  try {
    auto adding = connection->add_service(std::move(parts.service));
    co_await std::move(adding);
    // The channel reports here after the shell request succeeds, or with the error of the step
    // that failed.
    auto opening = await_input(std::move(parts.opened));
    co_await std::move(opening);
  } catch (const AppError& error) {
    failure = error;
  }
  if (failure) {
    // A terminal that never opened says nothing more on its channel.
    on_output->end();
    throw *failure;
  }

  const auto id = registry->next_id();
  // Registered before the pump starts, because the pump takes the id out when the output ends; the
  // other way round, a shell that exits at once could leave its entry behind for good.
  registry->insert(id, std::make_shared<TerminalWriter>(parts.inputs, connection->waker()));
  // Detached, since the output goes on long after this command has answered.
  spawn_detached(
      terminal_output_pump(std::move(parts.output), parts.gate, on_output, registry, id));
  co_return id;
}

// Runs on the calling thread: the write joins its terminal's queue before any later call can.
void queue_terminal_write(Invocation& call) {
  const auto id = call.get<std::uint32_t>("id");
  auto data = call.get<std::string>("data");
  auto writer = call.state<SshState>()->terminals()->find(id);
  if (!writer) return;  // the task reports the closed terminal
  // std::any accepts only copyable values, so the result is held through a shared pointer. Its
  // type must stay exactly QueuedInput, or the cast in ssh_terminal_write finds nothing.
  call.prelude_data() = std::make_shared<InputDone>((*writer)->write(std::move(data)));
}

asio::awaitable<ojson> ssh_terminal_write(Invocation& call) {
  const auto id = call.get<std::uint32_t>("id");
  auto data = call.get<std::string>("data");
  QueuedInput queued;
  // The pointer form of any_cast gives null, not an exception, when the prelude stored nothing.
  if (auto* prepared = std::any_cast<QueuedInput>(&call.prelude_data())) queued = *prepared;
  // Reached only without a queued write, so the data is never sent twice. The terminal is looked
  // up again here.
  if (!queued) {
    auto writer = terminal_writer(*call.state<SshState>()->terminals(), id);
    queued = std::make_shared<InputDone>(writer->write(std::move(data)));
  }
  auto sending = await_input(std::move(*queued));
  co_await std::move(sending);
  co_return nullptr;
}

// Without a prelude, the resize is queued when its task runs, so a write called after it may still
// enter the queue first.
asio::awaitable<ojson> ssh_terminal_resize(Invocation& call) {
  const auto id = call.get<std::uint32_t>("id");
  const auto cols = call.get<std::uint32_t>("cols");
  const auto rows = call.get<std::uint32_t>("rows");
  auto writer = terminal_writer(*call.state<SshState>()->terminals(), id);
  auto resizing = await_input(writer->resize(cols, rows));
  co_await std::move(resizing);
  co_return nullptr;
}

asio::awaitable<ojson> ssh_terminal_close(Invocation& call) {
  const auto id = call.get<std::uint32_t>("id");
  // Taken out of the registry before the wait, so that commands arriving meanwhile no longer find
  // the terminal. An unknown id is no error and also answers null.
  auto writer = call.state<SshState>()->terminals()->take(id);
  if (writer) {
    // The server answers with its own close, which ends the terminal's output pump.
    try {
      auto closing = await_input((*writer)->close());
      co_await std::move(closing);
    } catch (const AppError&) {
      // The channel may have ended by itself, which fails the inputs still queued; the terminal is
      // gone either way, so the command still succeeds.
      log_passed_failure("terminal " + std::to_string(id) + ": close");
    }
  }
  co_return nullptr;
}

}  // namespace

void register_terminal_commands(CommandRegistry& registry) {
  registry.add(task_command("ssh_terminal_open",
                            takes(arg<std::uint32_t>("sessionId"), arg<std::uint32_t>("cols"),
                                  arg<std::uint32_t>("rows"), channel_arg("onOutput"))
                                .answers("u32")
                                .sends("TerminalOutput"),
                            ssh_terminal_open));
  auto write =
      task_command("ssh_terminal_write", takes(arg<std::uint32_t>("id"), arg<std::string>("data")),
                   ssh_terminal_write);
  // Must be set before the command is added: it queues the data on the calling thread, and without
  // it the order of two quick writes would depend on which task ran first.
  write.prelude = queue_terminal_write;
  registry.add(std::move(write));
  registry.add(task_command(
      "ssh_terminal_resize",
      takes(arg<std::uint32_t>("id"), arg<std::uint32_t>("cols"), arg<std::uint32_t>("rows")),
      ssh_terminal_resize));
  registry.add(
      task_command("ssh_terminal_close", takes(arg<std::uint32_t>("id")), ssh_terminal_close));
}

}  // namespace pel
