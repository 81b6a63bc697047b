/*
 * Registers the commands that start and cancel a transfer. Starting opens the source side, then
 * the destination side, enters a cancel flag under a new id in the shared Transfers state, and
 * answers with that id while a detached task does the copying. Cancelling looks the flag up by id
 * and sets it; the task takes the entry out when the transfer ends.
 */
#include "transfer/transfer_commands.h"

#include "ssh/sftp/sftp_session.h"
#include "ssh/ssh_state.h"
#include "transfer/endpoint/local_endpoint.h"
#include "transfer/endpoint/sftp_endpoint.h"
#include "transfer/transfer_engine.h"
#include "util/runtime.h"

namespace pel {

namespace {

// `location` is held by reference across the awaits, so the caller's request must outlive this
// coroutine; `ssh` is shared by value.
asio::awaitable<EndpointPtr> open_endpoint(std::shared_ptr<SshState> ssh,
                                           const Location& location) {
  if (!location.session_id) co_return make_local_endpoint();
  const std::uint32_t session_id = *location.session_id;
  // Obtained before an id is given, so an unusable session rejects the call.
  auto client = co_await sftp_session(*ssh, session_id);
  // The opener keeps its own share of the SSH state, because the transfer may call it after the
  // command has answered.
  SftpChannelOpener more_channels = [ssh, session_id] {
    return sftp_own_channel(*ssh, session_id);
  };
  co_return make_sftp_endpoint(std::move(client), session_id, std::move(more_channels));
}

}  // namespace

void register_transfer_commands(CommandRegistry& registry) {
  registry.add(
      task_command("transfer_start",
                   takes(arg<TransferRequest>("request", "TransferRequest"), channel_arg("onEvent"))
                       .answers("u32")
                       .sends("TransferEvent"),
                   [](Invocation& call) -> asio::awaitable<ojson> {
                     auto request = call.get<TransferRequest>("request");
                     auto channel = call.channel("onEvent");
                     auto transfers = call.state<Transfers>();
                     auto ssh = call.state<SshState>();
                     auto opening_from = open_endpoint(ssh, request.from);
                     EndpointPtr from = co_await std::move(opening_from);
                     auto opening_to = open_endpoint(ssh, request.to);
                     EndpointPtr to = co_await std::move(opening_to);

                     const std::uint32_t id = transfers->next_id();
                     CancelFlag cancel;
                     // Entered before the task is spawned: the task removes the entry at its end,
                     // and a removal that came first would leave the id behind for good.
                     transfers->insert(id, cancel);
                     TransferJob job{std::move(from),
                                     std::move(to),
                                     std::move(request.sources),
                                     std::move(request.dest_dir),
                                     request.mode,
                                     std::move(channel),
                                     cancel,
                                     transfers,
                                     id};
                     spawn_detached(transfer_task(std::move(job)));
                     co_return id;
                   }));

  registry.add(at_once_command("transfer_cancel", takes(arg<std::uint32_t>("id")),
                               [](Invocation& call) -> ojson {
                                 auto transfers = call.state<Transfers>();
                                 auto id = call.get<std::uint32_t>("id");
                                 // An id whose transfer has already ended finds nothing and still
                                 // answers null. Setting the flag only asks: the task stops at its
                                 // next check and reports the outcome on its own channel.
                                 if (auto cancel = transfers->find(id)) cancel->cancel();
                                 return nullptr;
                               }));
}

}  // namespace pel
