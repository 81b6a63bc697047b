// What the tests that run several sync devices of one user share: the devices' ids, a run as
// the background task makes it, the activity log's lines, the files of ~/.ssh and a fixture of
// two devices.
#pragma once

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/sync_device.h"

namespace pel::test {

inline constexpr const char* kDeviceA = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
inline constexpr const char* kDeviceB = "9b2e6d4a-1c3f-4e5a-8b7c-6d5e4f3a2b1c";
inline constexpr const char* kDeviceC = "c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e5f";

// One sync run under the engine's run lock.
asio::awaitable<void> locked_run(std::shared_ptr<SyncEngine> engine);

std::vector<std::string> log_of(SyncTestDevice& device);

std::filesystem::path ssh_dir(SyncTestDevice& device);
// Writes a file of ~/.ssh, making ~/.ssh (owner only) and the file's folders first.
void write_ssh(SyncTestDevice& device, const std::string& name, const std::string& text);
std::string read_ssh(SyncTestDevice& device, const std::string& name);

// Two devices of one user on one fake service, A ("desk") and B ("laptop"), both unlocked with a
// vault A made.
class TwoSyncDevices : public ::testing::Test {
 protected:
  void SetUp() override;

  // A vault made on the service through A, with the header as the service keeps it.
  TestVault create_vault();
  // A run that must end without an error.
  static void run_clean(SyncTestDevice& device);

  FakeService service;
  FakeAccounts accounts{service};
  FakeVault fake_vault{service, accounts};
  SyncTestDevice a{accounts, service, kDeviceA, "desk"};
  SyncTestDevice b{accounts, service, kDeviceB, "laptop"};
  TestVault vault;
};

}  // namespace pel::test
