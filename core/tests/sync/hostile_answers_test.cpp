// Item pages within their size limit whose parsed value would take many times their size in
// memory, or nest without end: a sync run refuses each as an unexpected response before it is
// built, and the device keeps every file as it was (its activity log tells of the failure).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "api/api_client.h"
#include "lib/language.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/sync_device.h"
#include "support/temp_dir.h"
#include "sync/api/vault_api.h"
#include "sync/sync_devices.h"
#include "util/runtime.h"

namespace pel {
namespace {

using test::kDeviceA;
using test::locked_run;

// Every file of the device (home, data and sync folders), by path, with its bytes; all but the
// activity log, which tells of the failed run.
std::map<std::string, std::string> device_files_and_bytes(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().filename() != "log.json")
      files[entry.path().string()] = test::read_text(entry.path());
  }
  return files;
}

// `count` copies of `element`, comma-separated.
std::string comma_joined_copies(const std::string& element, std::size_t count) {
  std::string out;
  out.reserve((element.size() + 1) * count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out += ',';
    out += element;
  }
  return out;
}

class HostileAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    set_messages_in_english(true);
    auto vault = test::make_test_vault();
    auto put = put_vault(*a.api, VaultUpload{vault.header, 0});
    vault.header = std::get<VaultHeader>(block_on(std::move(put)));
    a.unlock(vault);
    test::write_ssh(a, "config", "Host web\n  HostName 10.0.0.1\n");
    ASSERT_FALSE(run()) << "a first run stores the device's items";
  }

  std::optional<AppError> run() {
    try {
      block_on(locked_run(a.engine));
    } catch (const AppError& error) {
      return error;
    }
    return std::nullopt;
  }

  // The next change page is `page`: the run fails with `reason` and no file changes.
  void expect_refused(const std::string& page, const std::string& reason) {
    ASSERT_LE(page.size(), kItemAnswerLimit) << "the page is within its size limit";
    const auto before = device_files_and_bytes(a.app.dir().path());
    service.script("GET", "/api/desktop/sync/items",
                   test::FakeResponse::text(200, page, "application/json"));
    const auto error = run();
    ASSERT_TRUE(error) << "the page was read";
    EXPECT_EQ(error->kind(), "other");
    const std::string message = "unexpected response from the server (" + reason + ")";
    EXPECT_EQ(error->message(), message);
    EXPECT_EQ(device_files_and_bytes(a.app.dir().path()), before);
    EXPECT_EQ(test::log_of(a).back(), "Sync failed: " + message);
  }

  const std::string too_large = "too large: the value would take more than " +
                                std::to_string(2 * kItemAnswerLimit / (1024 * 1024)) +
                                " MiB in memory";

  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::FakeVault fake_vault{service, accounts};
  test::SyncTestDevice a{accounts, service, kDeviceA, "desk"};
};

TEST_F(HostileAnswers, APageOfEmptyArraysIsRefused) {
  // 9 MB of "[]": three bytes a value, tens of bytes each once built.
  expect_refused(R"({"items":[)" + comma_joined_copies("[]", 3'000'000) + R"(],"nextSeq":1})",
                 too_large);
}

TEST_F(HostileAnswers, APageOfOneCharacterKeysIsRefused) {
  // An ignored member holding objects of every one-letter key: about 6 MB.
  std::string object = "{";
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    for (char c : {letter, static_cast<char>(letter - 'a' + 'A')}) {
      if (object.size() > 1) object += ',';
      object += std::string("\"") + c + "\":0";
    }
  }
  object += '}';
  expect_refused(R"({"items":[],"extra":[)" + comma_joined_copies(object, 20'000) + "]}",
                 too_large);
}

TEST_F(HostileAnswers, ADeeplyNestedPageIsRefused) {
  expect_refused(R"({"items":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
                 "recursion limit exceeded: arrays and objects nest deeper than 64 levels");
}

}  // namespace
}  // namespace pel
