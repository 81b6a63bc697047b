#include "sync/sync_devices.h"

#include "fs/private_dir.h"
#include "lib/language.h"
#include "support/temp_dir.h"
#include "sync/api/vault_api.h"
#include "sync/sync_cycle.h"
#include "util/runtime.h"

namespace pel::test {

asio::awaitable<void> locked_run(std::shared_ptr<SyncEngine> engine) {
  auto lock = engine->run_lock.lock();
  auto guard = co_await std::move(lock);
  auto run = sync_run(engine);
  co_await std::move(run);
}

std::vector<std::string> log_of(SyncTestDevice& device) {
  return device.engine->with_state([](SyncEngineState& state) {
    std::vector<std::string> lines;
    for (const auto& entry : state.log) lines.push_back(entry.message);
    return lines;
  });
}

std::filesystem::path ssh_dir(SyncTestDevice& device) {
  return device.engine->home / ".ssh";
}

void write_ssh(SyncTestDevice& device, const std::string& name, const std::string& text) {
  ensure_private_dir(ssh_dir(device));
  const auto path = ssh_dir(device) / name;
  std::filesystem::create_directories(path.parent_path());
  write_text(path, text);
}

std::string read_ssh(SyncTestDevice& device, const std::string& name) {
  return read_text(ssh_dir(device) / name);
}

void TwoSyncDevices::SetUp() {
  set_messages_in_english(true);
  vault = create_vault();
  for (auto* device : {&a, &b}) device->unlock(vault);
}

TestVault TwoSyncDevices::create_vault() {
  auto made = make_test_vault();
  auto put = put_vault(*a.api, VaultUpload{made.header, 0});
  made.header = std::get<VaultHeader>(block_on(std::move(put)));
  return made;
}

void TwoSyncDevices::run_clean(SyncTestDevice& device) {
  try {
    block_on(locked_run(device.engine));
  } catch (const AppError& error) {
    FAIL() << error.kind() << ": " << error.message();
  }
}

}  // namespace pel::test
