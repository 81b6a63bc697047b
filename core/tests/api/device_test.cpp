#include "api/device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/tokens.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"
#include "util/ids.h"
#include "util/runtime.h"

namespace pel {
namespace {

using test::FakeAccounts;
using test::FakeService;

const char* const kRegisteredDeviceId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

TEST(DeviceNames, TakeTheFirstSourceAndDropWhatCannotBeSeen) {
  const std::string long_name(200, 'x');
  struct Case {
    const char* label;
    DeviceNameSources sources;
    std::string name;
  };
  const Case cases[] = {
      {"computer name first", {"  OFFICE-PC ", "laptop", "file\n"}, "OFFICE-PC"},
      {"blank computer name, host name set", {"   ", "laptop", "file"}, "Pellmora"},
      {"host name", {std::nullopt, "laptop", "file"}, "laptop"},
      {"the file, with its line feed",
       {std::nullopt, std::nullopt, "workstation\n"},
       "workstation"},
      {"nothing at all", {}, "Pellmora"},
      {"zero-width space", {"work\u200Bstation", {}, {}}, "workstation"},
      {"soft hyphen", {"work\u00ADstation", {}, {}}, "workstation"},
      {"controls and tags", {"a\tb\x7F\u0085c\U000E0041", {}, {}}, "abc"},
      {"only invisible", {"\u200B\uFEFF", {}, {}}, "Pellmora"},
      {"space left by a removal", {"\u200B pc \u200E", {}, {}}, "pc"},
      {"200 characters", {long_name, {}, {}}, std::string(128, 'x')},
      {"a space at the cut",
       {std::string(127, 'y') + " \u00E9" + "zz", {}, {}},
       std::string(127, 'y')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_name_from(c.sources), c.name) << c.label;
  }
  std::string cyrillic;
  for (int i = 0; i < 130; ++i) cyrillic += "\u0436";
  std::string expected;
  for (int i = 0; i < 128; ++i) expected += "\u0436";
  EXPECT_EQ(device_name_from({cyrillic, {}, {}}), expected);
  EXPECT_EQ(device_name(), device_name());
}

// A signed-in session with a cached token, ready to register.
class DeviceRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    test::seed_signed_in_session(accounts, service, path(), *store, kRegisteredDeviceId);
    client = std::make_unique<ApiClient>(account_file_read(test::read_text(path())), path(), store);
  }

  std::filesystem::path path() const { return dir.path() / "account.json"; }
  std::string stored_id() const { return account_file_read(test::read_text(path())).device_id; }
  void set_fresh_sign_in(bool value) {
    client->with_tokens([&](TokenCache& tokens) { tokens.fresh_sign_in = value; });
  }
  bool fresh_sign_in() {
    return client->with_tokens([](TokenCache& tokens) { return tokens.fresh_sign_in; });
  }
  AppError failure() {
    try {
      block_on(device_ensure_registered(*client));
    } catch (const AppError& e) {
      return e;
    }
    ADD_FAILURE() << "registered";
    return AppError::other("(no error)");
  }
  std::vector<std::string> registering_ids() const {
    std::vector<std::string> ids;
    for (const auto& request : service.requests()) {
      if (request.path == "/api/desktop/devices")
        ids.push_back(request.header("X-PEL-Device-ID").value_or(""));
    }
    return ids;
  }

  test::TempDir dir;
  FakeService service;
  FakeAccounts accounts{service};
  std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
  std::unique_ptr<ApiClient> client;
};

TEST_F(DeviceRegistration, SendsNamePlatformAndVersionEveryTimeAndClearsTheFlag) {
  set_fresh_sign_in(true);
  block_on(device_ensure_registered(*client));
  block_on(device_ensure_registered(*client));
  EXPECT_FALSE(fresh_sign_in());
  EXPECT_EQ(registering_ids(),
            (std::vector<std::string>{kRegisteredDeviceId, kRegisteredDeviceId}));
  const auto request = service.requests().back();
  EXPECT_EQ(request.body,
            nlohmann::ordered_json(
                {{"name", device_name()}, {"platform", "linux"}, {"appVersion", "0.2.0"}})
                .dump());
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  ASSERT_TRUE(accounts.devices().contains(kRegisteredDeviceId));
}

TEST_F(DeviceRegistration, RevokedRightAfterASignInTakesOneNewIdOnce) {
  const std::string before = test::read_text(path());
  accounts.revoke_device(kRegisteredDeviceId);
  set_fresh_sign_in(true);
  block_on(device_ensure_registered(*client));

  const std::string renewed = stored_id();
  EXPECT_NE(renewed, kRegisteredDeviceId);
  EXPECT_TRUE(is_uuid_text(renewed));
  EXPECT_EQ(renewed, uuid_text(*parse_uuid(renewed)));  // canonical form
  EXPECT_EQ(api_device_id(*client), renewed);
  EXPECT_EQ(registering_ids(), (std::vector<std::string>{kRegisteredDeviceId, renewed}));
  EXPECT_TRUE(accounts.devices().contains(renewed));
  EXPECT_FALSE(fresh_sign_in());
  EXPECT_NE(test::read_text(path()), before);

  // Revoked again within the same sign-in: reported, and the id stays.
  accounts.revoke_device(renewed);
  auto error = failure();
  EXPECT_EQ(error.kind(), "revoked");
  EXPECT_EQ(error.message(), "this device was revoked");
  EXPECT_EQ(stored_id(), renewed);
  EXPECT_EQ(registering_ids().size(), 3u);
}

TEST_F(DeviceRegistration, RevokedWithoutASignInThisRunIsReportedAndKeepsTheId) {
  const std::string before = test::read_text(path());
  accounts.revoke_device(kRegisteredDeviceId);
  EXPECT_EQ(failure().kind(), "revoked");
  EXPECT_EQ(api_device_id(*client), kRegisteredDeviceId);
  EXPECT_EQ(test::read_text(path()), before);
  EXPECT_EQ(registering_ids().size(), 1u);
}

TEST_F(DeviceRegistration, ADeviceLimitKeepsTheFlagForALaterRevokedAnswer) {
  accounts.set_device_limit(0);
  set_fresh_sign_in(true);
  auto error = failure();
  EXPECT_EQ(error.kind(), "deviceLimit");
  EXPECT_EQ(error.message(), "the account has reached its limit of active devices");
  EXPECT_TRUE(fresh_sign_in());

  accounts.set_device_limit(5);
  accounts.revoke_device(kRegisteredDeviceId);
  block_on(device_ensure_registered(*client));
  EXPECT_NE(api_device_id(*client), kRegisteredDeviceId);
}

TEST_F(DeviceRegistration, AFailedRewriteIsTheAnswerAndTheNewIdIsUsedAllTheSame) {
  accounts.revoke_device(kRegisteredDeviceId);
  set_fresh_sign_in(true);
  // A folder where the file should be makes the atomic rename fail.
  std::filesystem::remove(path());
  std::filesystem::create_directory(path());
  std::filesystem::create_directory(path() / "keep");
  auto error = failure();
  EXPECT_THAT(error.message(), ::testing::HasSubstr("account.json"));
  EXPECT_NE(api_device_id(*client), kRegisteredDeviceId);
  EXPECT_EQ(registering_ids().size(), 1u);
}

TEST_F(DeviceRegistration, TheBackgroundTaskRegistersOnce) {
  auto shared = std::shared_ptr<ApiClient>(std::move(client));
  device_register_task(shared);
  ASSERT_TRUE(service.wait_for_requests(2));  // the refresh, then the registration
  EXPECT_EQ(registering_ids(), (std::vector<std::string>{kRegisteredDeviceId}));
}

}  // namespace
}  // namespace pel
