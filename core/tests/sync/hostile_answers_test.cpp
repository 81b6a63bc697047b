// Item pages within their size limit whose reading would take many times their size in memory
// (many small values, one huge number, one huge string, a syntax error after a long run of white
// space or in or after a long string), or nest without end: a sync run refuses each as an
// unexpected response before it is built, and the device keeps every file as it was (its activity
// log tells of the failure). A sealed item whose plaintext would do the same is left out as not
// usable, and changes nothing of the device's own files either.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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
#include "sync/crypto/sealing.h"
#include "sync/sync_devices.h"
#include "util/base64.h"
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

// Each shape is a test of its own: every one reads tens of megabytes, so they run side by side.
class HostileAnswers : public ::testing::TestWithParam<std::string> {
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

  // The next change page is `page`: the run fails with `reason`, or, without a reason, leaves
  // the page's item out as not usable; no file of the device changes but the sync state's
  // record of the run.
  void expect_refused(const std::string& page, const std::string& reason) {
    ASSERT_LE(page.size(), kItemAnswerLimit) << "the page is within its size limit";
    const auto mirror = a.sync_dir() / "remote.json";
    auto before = device_files_and_bytes(a.app.dir().path());
    service.script("GET", "/api/desktop/sync/items",
                   test::FakeResponse::text(200, page, "application/json"));
    const auto error = run();
    if (reason.empty()) {
      ASSERT_FALSE(error) << error->message();
      EXPECT_THAT(test::log_of(a), ::testing::Contains(::testing::HasSubstr("not usable")));
      // The run itself is recorded (its time, the mirror); the device's files are not touched.
      auto after = device_files_and_bytes(a.app.dir().path());
      for (const auto& record : {mirror, a.sync_dir() / "state.json"}) {
        after.erase(record.string());
        before.erase(record.string());
      }
      EXPECT_EQ(after, before);
      return;
    }
    ASSERT_TRUE(error) << "the page was read";
    EXPECT_EQ(error->kind(), "other");
    const std::string message = "unexpected response from the server (" + reason + ")";
    EXPECT_EQ(error->message(), message);
    EXPECT_EQ(device_files_and_bytes(a.app.dir().path()), before);
    EXPECT_EQ(test::log_of(a).back(), "Sync failed: " + message);
  }

  // A page holding one snippets item whose sealed plaintext is `plaintext`.
  std::string sealed_item_page(const std::string& plaintext) {
    const auto keys = a.keys().keys;
    const Uuid id = item_id_for(keys, "snippets", "snippets");
    const auto sealed = aead_seal(keys.key.span(), item_aad(keys.vault_id, keys.key_version, id, 1),
                                  text_bytes(plaintext));
    nlohmann::json item = {{"itemId", uuid_text(id)},
                           {"revision", 1},
                           {"seq", 1000},
                           {"ciphertext", base64_encode(sealed)},
                           {"keyVersion", keys.key_version},
                           {"deviceId", test::kDeviceA}};
    return nlohmann::json{{"items", {item}}, {"nextSeq", 1000}}.dump();
  }

  const std::string too_large = "too large: the value would take more than " +
                                std::to_string(2 * kItemAnswerLimit / (1024 * 1024)) +
                                " MiB in memory";

  const std::string too_much_white_space = "too large: a run of white space longer than " +
                                           std::to_string(kMaxJsonWhiteSpace) + " characters";

  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::FakeVault fake_vault{service, accounts};
  test::SyncTestDevice a{accounts, service, kDeviceA, "desk"};
};

TEST_P(HostileAnswers, AreRefusedAndNothingChanges) {
  std::string one_letter_keys = "{";
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    for (char c : {letter, static_cast<char>(letter - 'a' + 'A')}) {
      if (one_letter_keys.size() > 1) one_letter_keys += ',';
      one_letter_keys += std::string("\"") + c + "\":0";
    }
  }
  one_letter_keys += '}';
  struct Shape {
    const char* label;
    std::function<std::string()> page;
    std::string reason;  // empty: the item is left out as not usable
  };
  // A string is refused once the lexer's copies of it pass the bound: three times its bytes.
  const std::size_t huge_string = 2 * kItemAnswerLimit / 3 + 1024 * 1024;
  const std::string long_string = R"({"items":[],"extra":")" + std::string(1024 * 1024, 'x');
  const Shape shapes[] = {
      // 9 MB of "[]": three bytes a value, tens of bytes each once built.
      {"EmptyArrays",
       [] { return R"({"items":[)" + comma_joined_copies("[]", 3'000'000) + R"(],"nextSeq":1})"; },
       too_large},
      // An ignored member holding objects of every one-letter key: about 9 MB.
      {"OneCharacterKeys",
       [&] {
         return R"({"items":[],"extra":[)" + comma_joined_copies(one_letter_keys, 30'000) + "]}";
       },
       too_large},
      {"DeepNesting",
       [] { return R"({"items":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}"; },
       "recursion limit exceeded: arrays and objects nest deeper than 64 levels"},
      // An ignored member whose number is a valid double, one megabyte long.
      {"HugeNumber",
       [] { return R"({"items":[],"extra":0.)" + std::string(1024 * 1024, '0') + "1}"; },
       "too large: a number longer than 128 characters"},
      {"HugeString",
       [&] { return R"({"items":[],"extra":")" + std::string(huge_string, 'x') + "\"}"; },
       too_large},
      // A megabyte of line breaks or of spaces before a byte that is not JSON: the parser's
      // error would quote every one of them, each line break as eight characters.
      {"LineBreaksBeforeABadByte", [] { return std::string(1024 * 1024, '\n') + "!"; },
       too_much_white_space},
      {"SpacesBeforeABadByte",
       [] { return R"({"items":[],"extra":)" + std::string(1024 * 1024, ' ') + "!}"; },
       too_much_white_space},
      // A megabyte of string that ends in a fault, or is followed by one: the parser's error
      // would hold several copies of the string.
      {"StringWithAControlByte", [&] { return long_string + "\x01\"}"; },
       "Syntax error at line 1, column " + std::to_string(long_string.size() + 1)},
      {"StringCutShort", [&] { return long_string; },
       "Eof error at line 1, column " + std::to_string(long_string.size())},
      {"StringWithABadEscape", [&] { return long_string + "\\q\"}"; },
       "Syntax error at line 1, column " + std::to_string(long_string.size() + 2)},
      {"StringBeforeABadByte", [&] { return long_string + "\", !}"; },
       "Syntax error at line 1, column " + std::to_string(long_string.size() + 4)},
      // A snippets plaintext (which reads as no snippets) with an ignored member of 3 MB of
      // "[]": read in full, it would be usable.
      {"HostilePlaintext",
       [&] {
         return sealed_item_page(R"({"v":1,"kind":"snippets","name":"snippets","x":[)" +
                                 comma_joined_copies("[]", 1'000'000) + "]}");
       },
       ""},
  };
  const auto shape = std::find_if(std::begin(shapes), std::end(shapes),
                                  [this](const Shape& row) { return row.label == GetParam(); });
  ASSERT_NE(shape, std::end(shapes));
  expect_refused(shape->page(), shape->reason);
}

INSTANTIATE_TEST_SUITE_P(Shapes, HostileAnswers,
                         ::testing::Values("EmptyArrays", "OneCharacterKeys", "DeepNesting",
                                           "HugeNumber", "HugeString", "LineBreaksBeforeABadByte",
                                           "SpacesBeforeABadByte", "StringWithAControlByte",
                                           "StringCutShort", "StringWithABadEscape",
                                           "StringBeforeABadByte", "HostilePlaintext"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace pel
