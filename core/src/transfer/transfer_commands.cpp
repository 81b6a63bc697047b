#include "transfer/transfer_commands.h"

#include "ssh/sftp/sftp_session.h"
#include "ssh/ssh_state.h"
#include "transfer/endpoint/local_endpoint.h"
#include "transfer/endpoint/sftp_endpoint.h"
#include "transfer/transfer_engine.h"
#include "util/runtime.h"

namespace pel {

namespace {

asio::awaitable<EndpointPtr> open_endpoint(SshState& ssh, const Location& location) {
  if (!location.session_id) co_return make_local_endpoint();
  // Obtained before an id is given, so an unusable session rejects the call.
  auto client = co_await sftp_session(ssh, *location.session_id);
  co_return make_sftp_endpoint(std::move(client), *location.session_id);
}

}  // namespace

void register_transfer_commands(CommandRegistry& registry) {
  registry.add(task_command("transfer_start", [](Invocation& call) -> asio::awaitable<ojson> {
    auto request = call.arg<TransferRequest>("request");
    auto channel = call.channel("onEvent");
    auto transfers = call.state<Transfers>();
    auto ssh = call.state<SshState>();
    EndpointPtr from = co_await open_endpoint(*ssh, request.from);
    EndpointPtr to = co_await open_endpoint(*ssh, request.to);

    const std::uint32_t id = transfers->next_id();
    CancelFlag cancel;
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

  registry.add(at_once_command("transfer_cancel", [](Invocation& call) -> ojson {
    auto transfers = call.state<Transfers>();
    auto id = call.arg<std::uint32_t>("id");
    if (auto cancel = transfers->find(id)) cancel->cancel();
    return nullptr;
  }));
}

}  // namespace pel
