/*
 * Checks the JSON form of the account record in both directions. The first test writes records to
 * disk, compares the whole text including indentation, and reads the second one back. The other
 * test never touches the disk: it hands JSON strings to the reader and compares the record's own
 * serialised form, or expects a JsonError.
 */
#include "api/account_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pel {
namespace {

const char* const kId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

TEST(AccountFile, IsWrittenInItsFixedKeyOrderWithNullsForAbsentValues) {
  test::TempDir dir;
  // The test creates neither folder, so the write has to make the missing parents itself.
  const auto path = dir.path() / "new" / "folder" / "account.json";

  AccountFile signed_out;
  signed_out.version = 1;
  signed_out.device_id = kId;
  account_file_write(path, signed_out);
  // The std::string around the first literal is needed because kId is a plain pointer, and two
  // character pointers cannot be added.
  EXPECT_EQ(test::read_text(path), std::string("{\n"
                                               "  \"version\": 1,\n"
                                               "  \"server\": null,\n"
                                               "  \"deviceId\": \"") +
                                       kId +
                                       "\",\n"
                                       "  \"user\": null,\n"
                                       "  \"sessionId\": null\n"
                                       "}\n");

  // The copy keeps version and device id, so only the three nullable values change. The second
  // write goes to the same path and must replace the earlier text completely.
  AccountFile signed_in = signed_out;
  signed_in.server = "https://example.org";
  signed_in.user = AccountUser{"u1", "a@example.org", "Ann", "ann"};
  signed_in.session_id = "s1";
  account_file_write(path, signed_in);
  EXPECT_EQ(test::read_text(path), std::string("{\n"
                                               "  \"version\": 1,\n"
                                               "  \"server\": \"https://example.org\",\n"
                                               "  \"deviceId\": \"") +
                                       kId +
                                       "\",\n"
                                       "  \"user\": {\n"
                                       "    \"id\": \"u1\",\n"
                                       "    \"email\": \"a@example.org\",\n"
                                       "    \"name\": \"Ann\",\n"
                                       "    \"nickname\": \"ann\"\n"
                                       "  },\n"
                                       "  \"sessionId\": \"s1\"\n"
                                       "}\n");
  // What was written reads back the same.
  auto back = account_file_read(test::read_text(path));
  // Both sides are compared as JSON values, so each field that to_json emits takes part in the
  // check.
  EXPECT_EQ(back.to_json(), signed_in.to_json());
}

TEST(AccountFile, ReadsAnyKeyOrderNullsTheArrayFormAndTheUserRules) {
  struct Case {
    const char* label;
    std::string text;
    // Expected record as written back, or empty when the file must be refused.
    std::string written;
  };
  // Version and device id have no null form: when absent they come back as 0 and an empty string,
  // while the other three come back as null.
  const std::string signed_out_default =
      R"({"version":0,"server":null,"deviceId":"","user":null,"sessionId":null})";
  // Array elements are matched by position, in the order version, server, deviceId, user,
  // sessionId, so [1,null,"d"] sets the first three and a sixth element is refused. Unknown keys
  // are skipped, but a repeated known key is an error at either level. The version is an unsigned
  // 32-bit number: 4294967296 is one more than the largest value that fits.
  const Case cases[] = {
      {"empty object takes every default", "{}", signed_out_default},
      {"keys in another order, unknown keys ignored",
       R"({"sessionId":"s","user":{"id":"u"},"extra":[1],"deviceId":"d","version":1})",
       R"({"version":1,"server":null,"deviceId":"d","user":{"id":"u","email":"","name":"","nickname":""},"sessionId":"s"})"},
      {"nulls for the optional values",
       R"({"version":1,"server":null,"deviceId":"d","user":null,"sessionId":null})",
       R"({"version":1,"server":null,"deviceId":"d","user":null,"sessionId":null})"},
      {"array of all five fields", R"([1,"https://example.org","d",{"id":"u","nickname":"n"},"s"])",
       R"({"version":1,"server":"https://example.org","deviceId":"d","user":{"id":"u","email":"","name":"","nickname":"n"},"sessionId":"s"})"},
      {"shorter array leaves the rest absent", R"([1,null,"d"])",
       R"({"version":1,"server":null,"deviceId":"d","user":null,"sessionId":null})"},
      {"user given as an array", R"({"user":["u","e","n","k"]})",
       R"({"version":0,"server":null,"deviceId":"","user":{"id":"u","email":"e","name":"n","nickname":"k"},"sessionId":null})"},
      {"user's unknown keys ignored", R"({"user":{"id":"u","avatar":"x"}})",
       R"({"version":0,"server":null,"deviceId":"","user":{"id":"u","email":"","name":"","nickname":""},"sessionId":null})"},
      {"repeated top-level key", R"({"deviceId":"a","deviceId":"b"})", ""},
      {"repeated key inside the user", R"({"user":{"id":"a","id":"b"}})", ""},
      {"user field of the wrong type", R"({"user":{"id":5}})", ""},
      {"user that is a string", R"({"user":"u"})", ""},
      {"negative version", R"({"version":-1})", ""},
      {"version past 32 bits", R"({"version":4294967296})", ""},
      {"server of the wrong type", R"({"server":1})", ""},
      {"array of six fields", R"([1,null,"d",null,null,1])", ""},
      {"not an object", R"("account")", ""},
      {"not JSON", "{version: 1}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty string can serve as the mark for refusal because a record never serialises to
    // nothing; even the default one has all five keys.
    if (c.written.empty()) {
      EXPECT_THROW(account_file_read(c.text), JsonError);
      continue;
    }
    // The dump is compact and compared as text, so this also proves that the output order does not
    // follow the input order.
    EXPECT_EQ(account_file_read(c.text).to_json().dump(), c.written);
  }
}

}  // namespace
}  // namespace pel
