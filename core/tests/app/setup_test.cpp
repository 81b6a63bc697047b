#include <gtest/gtest.h>
#include <sys/stat.h>

#include "api/api_client.h"
#include "lib/language.h"
#include "support/captured_stderr.h"
#include "support/memory_secret_store.h"
#include "support/test_app.h"
#include "util/ids.h"

namespace pel {
namespace {

using test::read_text;
using test::write_text;

bool is_lower_hyphenated_uuid(const std::string& id) {
  return id.size() == 36 && is_uuid_text(id) && id == [&] {
    std::string lower = id;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }();
}

// Setup scenarios run on a fresh app each time, with account.json prepared beforehand.
class SetupHook : public ::testing::Test {
 protected:
  test::TestApp app{false};
  std::filesystem::path account() { return app.app_data() / "account.json"; }
  void prepare(const std::string& text) {
    std::filesystem::create_directories(app.app_data());
    write_text(account(), text);
  }
  std::shared_ptr<ApiClient> run_setup() {
    setup(app.app());
    return app.app().states().try_get<ApiClient>();
  }
};

TEST_F(SetupHook, MissingAccountFileIsWrittenOnceWithANewDeviceId) {
  auto client = run_setup();
  ASSERT_TRUE(client);
  auto written = read_text(account());
  auto record = account_file_read(written);
  EXPECT_EQ(record.version, 1u);
  EXPECT_TRUE(is_lower_hyphenated_uuid(record.device_id)) << record.device_id;
  EXPECT_EQ(client->account().device_id, record.device_id);
  EXPECT_EQ(client->account_path(), account());

  // A second start keeps the id and does not rewrite the file.
  struct stat before {};
  ASSERT_EQ(stat(account().c_str(), &before), 0);
  test::TestApp second_app{false};
  std::filesystem::create_directories(second_app.app_data());
  std::filesystem::copy_file(account(), second_app.app_data() / "account.json");
  struct stat copied {};
  ASSERT_EQ(stat((second_app.app_data() / "account.json").c_str(), &copied), 0);
  setup(second_app.app());
  struct stat after {};
  ASSERT_EQ(stat((second_app.app_data() / "account.json").c_str(), &after), 0);
  EXPECT_EQ(copied.st_ino, after.st_ino) << "the file was replaced";
  EXPECT_EQ(second_app.app().states().try_get<ApiClient>()->account().device_id, record.device_id);
}

TEST_F(SetupHook, DeviceIdsInOtherAcceptedFormsAreKeptByteForByte) {
  for (std::string id :
       {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}",
        "urn:uuid:3f2504e0-4f89-41d3-9a0c-0305e82c3301", "3f2504e04f8941d39a0c0305e82c3301"}) {
    test::TestApp fresh{false};
    std::filesystem::create_directories(fresh.app_data());
    const std::string text = "{\"version\":1,\"deviceId\":\"" + id + "\",\"extra\":[1,2]}";
    write_text(fresh.app_data() / "account.json", text);
    setup(fresh.app());
    EXPECT_EQ(read_text(fresh.app_data() / "account.json"), text) << id;
    EXPECT_EQ(fresh.app().states().try_get<ApiClient>()->account().device_id, id);
  }
}

TEST_F(SetupHook, InvalidDeviceIdsAreReplacedAndTheFileRewritten) {
  for (std::string text : {R"({"version":1,"deviceId":""})", R"({"version":1,"deviceId":"abc"})",
                           R"({"server":"https://example.org"})"}) {
    test::TestApp fresh{false};
    std::filesystem::create_directories(fresh.app_data());
    write_text(fresh.app_data() / "account.json", text);
    setup(fresh.app());
    auto record = account_file_read(read_text(fresh.app_data() / "account.json"));
    EXPECT_EQ(record.version, 1u) << text;
    EXPECT_TRUE(is_lower_hyphenated_uuid(record.device_id)) << text;
  }
}

TEST_F(SetupHook, PlainHttpServerOtherThanLocalhostIsIgnoredForTheRun) {
  const std::string text =
      R"({"version":1,"server":"http://example.org","deviceId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"})";
  prepare(text);
  auto client = run_setup();
  EXPECT_EQ(read_text(account()), text);
  EXPECT_FALSE(client->account().server.has_value());
  EXPECT_EQ(client->base_url(), PELLMORA_SERVICE_URL "/");
}

TEST_F(SetupHook, LocalhostServerIsUsed) {
  prepare(
      R"({"version":1,"server":"http://localhost:8080","deviceId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"})");
  auto client = run_setup();
  EXPECT_EQ(client->base_url(), "http://localhost:8080/");
}

TEST_F(SetupHook, UnparsableFileIsMovedAsideAndReplaced) {
  for (std::string text :
       {"{not json", R"({"deviceId":"a","deviceId":"b"})", "", R"({"version":-1})"}) {
    test::TestApp fresh{false};
    std::filesystem::create_directories(fresh.app_data());
    write_text(fresh.app_data() / "account.json", text);
    setup(fresh.app());
    auto record = account_file_read(read_text(fresh.app_data() / "account.json"));
    EXPECT_TRUE(is_lower_hyphenated_uuid(record.device_id)) << text;
    EXPECT_FALSE(record.server || record.user || record.session_id);
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fresh.app_data())) {
      if (entry.path().filename().string().rfind("account.json.bad-", 0) == 0) {
        ++aside;
        EXPECT_EQ(read_text(entry.path()), text) << "the old bytes are kept";
      }
    }
    EXPECT_EQ(aside, 1) << text;
  }
}

TEST_F(SetupHook, AnUnparsableFileLeavesALineThatQuotesNothingOfIt) {
  // The reader's message would quote this value.
  prepare(R"({"version":"session-4f1d9c","deviceId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"})");
  test::CapturedStderr log;
  run_setup();
  EXPECT_NE(log.text().find(account().string() + " does not parse: moved aside to "),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("session-4f1d9c"), std::string::npos) << log.text();
}

TEST_F(SetupHook, UnreadableFileIsLeftInPlaceAndNeverWrittenThisRun) {
  std::filesystem::create_directories(account() / "inside");
  auto client = run_setup();
  ASSERT_TRUE(client);
  EXPECT_TRUE(std::filesystem::is_directory(account() / "inside"));
  EXPECT_TRUE(is_lower_hyphenated_uuid(client->account().device_id));
  EXPECT_FALSE(client->account_path().has_value())
      << "later account changes must not replace a file that could not be read";
}

TEST_F(SetupHook, TheClientSharesTheRegisteredCredentialStore) {
  auto test_store = std::make_shared<test::MemorySecretStore>();
  app.app().states().manage<SecretStore>(test_store);
  auto client = run_setup();
  EXPECT_EQ(client->secrets().get(), test_store.get());
  EXPECT_EQ(app.app().states().try_get<SecretStore>().get(), test_store.get());

  // Without one, setup makes the platform's store and registers it.
  test::TestApp fresh{false};
  setup(fresh.app());
  auto made = fresh.app().states().try_get<SecretStore>();
  ASSERT_TRUE(made);
  EXPECT_EQ(fresh.app().states().try_get<ApiClient>()->secrets().get(), made.get());
}

TEST(SetupHookWithoutDataFolder, LeavesTheFlagAndKeepsAnInMemoryId) {
  set_messages_in_english(true);
  test::TestApp app(false, [](Places& places) { places.data_home.reset(); });
  test::CapturedStderr log;
  setup(app.app());
  EXPECT_NE(log.text().find("pellmora-WARNING"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("setup: this device's id is kept for this run only: app data folder: "
                            "unknown home folder"),
            std::string::npos)
      << log.text();
  auto client = app.app().states().try_get<ApiClient>();
  ASSERT_TRUE(client);
  EXPECT_TRUE(messages_in_english()) << "an unknown folder leaves the flag as it was";
  EXPECT_FALSE(client->account_path().has_value());
  EXPECT_TRUE(is_lower_hyphenated_uuid(client->account().device_id));
  EXPECT_FALSE(std::filesystem::exists(app.dir().path() / "data"));
  set_messages_in_english(false);
}

TEST_F(SetupHook, LanguageFlagFollowsTheSettingsFile) {
  struct Case {
    const char* settings;
    bool english;
  } cases[] = {
      {R"({"locale":"en"})", true},
      {R"({"locale":"ru","activeLocale":"en"})", false},
      {R"({"locale":"system","activeLocale":"en"})", true},
      {R"({"locale":"system","activeLocale":"ru"})", false},
      {R"({"locale":"de","activeLocale":"en"})", true},
      {R"({"locale":"system"})", false},
      {"{broken", false},
  };
  for (const auto& c : cases) {
    test::TestApp fresh{false};
    set_messages_in_english(!c.english);
    std::filesystem::create_directories(fresh.app_data());
    write_text(fresh.app_data() / "app-settings.json", c.settings);
    setup(fresh.app());
    EXPECT_EQ(messages_in_english(), c.english) << c.settings;
  }
  set_messages_in_english(false);
}

}  // namespace
}  // namespace pel
