// The commands that open, answer and end SSH sessions: ssh_connect, ssh_answer, ssh_disconnect.
#include "lib/dispatcher.h"
#include "ssh/session/connection_actor.h"
#include "ssh/session/host_key_check.h"
#include "ssh/ssh_state.h"
#include "util/runtime.h"

namespace pel {
namespace {

ojson connect_answer(std::uint32_t session_id, bool created) {
  return ojson{{"sessionId", session_id}, {"created", created}};
}

// The onEvent channel has nothing more to say once the call has answered, whichever way.
struct EndChannelOnExit {
  ChannelPtr channel;
  ~EndChannelOnExit() { channel->end(); }
};

asio::awaitable<ojson> ssh_connect(Invocation& call) {
  const auto alias = call.get<std::string>("alias");
  auto events = call.channel("onEvent");
  // Declared ahead of the first co_return, so reusing a session, succeeding and throwing all end
  // the channel.
  EndChannelOnExit end_events{events};
  auto state = call.state<SshState>();
  // An alias with an open session gets that session's id back with created false; no settings are
  // read and no prompt is raised.
  if (auto open = state->find_open_session(alias)) co_return connect_answer(*open, false);

  const Places& places = call.app().places();
  ConnectRequest request;
  request.home = home_folder(places);
  request.local_user = places.local_user;
  request.agents = places.agents;
  // Captures copies rather than references, so the work shares no strings with the request being
  // filled in here.
  auto read_settings = [alias, home = request.home, user = request.local_user] {
    return settings_for_alias(alias, home, user);
  };
  // Reading the configuration touches the disk, so it goes through run_blocking instead of holding
  // up the coroutine's own thread.
  request.settings = co_await run_blocking(std::move(read_settings));
  request.app_known_hosts = app_known_hosts_path(places);
  request.user_known_hosts = request.home / ".ssh" / "known_hosts";
  request.prompts = state->prompts();
  request.events = events;
  request.timings = state->timings();

  // The request is moved away here and must not be used afterwards; the channel stays reachable
  // through the local copies.
  auto connection = SshConnection::start(std::move(request));
  co_await connection->wait_connected();
  // Registration comes after the wait, so a connection whose wait throws never gets a session id.
  const auto session_id = state->register_session(alias, std::move(connection));
  co_return connect_answer(session_id, true);
}

asio::awaitable<ojson> ssh_disconnect(Invocation& call) {
  const auto session_id = call.get<std::uint32_t>("sessionId");
  // The session leaves the state before the disconnect is awaited, so a second call with the same
  // id finds nothing to end. An unknown id is no error and also answers null.
  if (auto session = call.state<SshState>()->remove_session(session_id)) {
    co_await session->connection->disconnect();
  }
  co_return nullptr;
}

ojson ssh_answer(Invocation& call) {
  const auto prompt_id = call.get<std::uint32_t>("promptId");
  auto answer = call.get<PromptAnswer>("answer");
  // Answers false when no question waits under this id, for instance because it was already
  // answered or withdrawn.
  return call.state<SshState>()->prompts()->answer(prompt_id, std::move(answer));
}

}  // namespace

void register_ssh_session_commands(CommandRegistry& registry) {
  registry.add(task_command("ssh_connect",
                            takes(arg<std::string>("alias"), channel_arg("onEvent"))
                                .answers("ConnectResult")
                                .sends("SessionEvent"),
                            ssh_connect));
  registry.add(
      task_command("ssh_disconnect", takes(arg<std::uint32_t>("sessionId")), ssh_disconnect));
  // ssh_connect is still awaiting its connection when the user replies, so the reply comes in as a
  // command of its own, matched by promptId alone.
  registry.add(at_once_command(
      "ssh_answer",
      takes(arg<std::uint32_t>("promptId"), arg<PromptAnswer>("answer", "PromptAnswer")),
      ssh_answer));
}

}  // namespace pel
