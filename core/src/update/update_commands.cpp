// The updater's commands: the check and the installation of the release it found.
#include <utility>

#include "api/api_client.h"
#include "lib/dispatcher.h"
#include "update/minisign.h"
#include "update/update_check.h"
#include "update/update_install.h"
#include "util/runtime.h"

namespace pel {

namespace {

asio::awaitable<void> set_pending(UpdateState& state, std::optional<PendingUpdate> pending) {
  auto guard = co_await state.pending_lock.lock();
  state.pending = std::move(pending);
}

asio::awaitable<ojson> app_check_update(Invocation& call) {
  auto client = call.state<ApiClient>();
  auto state = call.state<UpdateState>();
  std::string base_url = api_base_url(*client);
  auto checking = update_check(*client, state->settings, base_url);
  auto result = co_await std::move(checking);
  std::optional<PendingUpdate> pending;
  if (result.handle) pending = PendingUpdate{std::move(*result.handle), std::move(base_url)};
  auto storing = set_pending(*state, std::move(pending));
  co_await std::move(storing);
  co_return result.check.to_json();
}

// The pending release when it was found on the server in force, else a new check's.
asio::awaitable<UpdateHandle> release_to_install(ApiClient& client, UpdateState& state,
                                                 const std::string& base_url) {
  std::optional<PendingUpdate> taken;
  {
    auto guard = co_await state.pending_lock.lock();
    taken = std::exchange(state.pending, std::nullopt);
  }
  if (taken && taken->base_url == base_url) co_return std::move(taken->handle);
  auto checking = update_check(client, state.settings, base_url);
  auto result = co_await std::move(checking);
  if (result.handle) co_return std::move(*result.handle);
  if (!result.check.automatic) throw update_error_to_app(UpdaterFault::platformMissing);
  throw AppError::update_failed("there is no update to install");
}

// Clears the installing flag when the installation ends in any way but the process's end.
struct InstallingFlag {
  std::atomic<bool>& flag;
  bool keep = false;
  ~InstallingFlag() {
    if (!keep) flag.store(false);
  }
};

// The progress channel ends with the installation, whichever way it ends.
struct ProgressEnd {
  ChannelPtr channel;
  ~ProgressEnd() { channel->end(); }
};

asio::awaitable<ojson> app_install_update(Invocation& call) {
  auto progress = call.channel("onProgress");
  ProgressEnd ending{progress};
  auto client = call.state<ApiClient>();
  auto state = call.state<UpdateState>();
  if (state->installing.exchange(true)) throw AppError::busy("installing an update");
  InstallingFlag installing{state->installing};
  const std::string base_url = api_base_url(*client);
  auto choosing = release_to_install(*client, *state, base_url);
  UpdateHandle handle = co_await std::move(choosing);

  std::optional<AppError> failure;
  try {
    auto downloading = update_download(*client, handle, state->settings, progress);
    auto package = co_await std::move(downloading);
    minisign_verify(state->settings.public_key, handle.signature, package.hash, handle.version);
    auto job = [settings = state->settings, handle, file = package.file()] {
      update_install_job(settings, handle, file);
    };
    co_await run_blocking(std::move(job));
    package.keep();
  } catch (const AppError& e) {
    failure = e;
  }
  if (failure) {
    // A failed download, signature or installer start leaves the release ready for a retry.
    auto restoring = set_pending(*state, PendingUpdate{std::move(handle), base_url});
    co_await std::move(restoring);
    throw *failure;
  }
  installing.keep = true;
  state->settings.restart();
  co_return nullptr;
}

}  // namespace

void register_update_commands(CommandRegistry& registry) {
  registry.add(task_command("app_check_update", answers("UpdateCheck"), app_check_update));
  registry.add(task_command("app_install_update",
                            takes(channel_arg("onProgress")).sends("InstallProgress"),
                            app_install_update));
}

}  // namespace pel
