/*
 * Calls the snippet list, save and delete commands through a test app and compares the answer, the
 * bytes of the stored file and the number of wakes. Tests usually seed the file first with raw
 * text, so that a refused call can be told from a rewrite byte by byte. A successful save or
 * delete is expected to count one wake, and a refused one none. Reading the wake count also clears
 * it, so a test reads it once, after the calls it wants counted. The last tests cover parallel
 * saves and the name rules shared with the page.
 */
#include "stores/snippets.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <vector>

#include "support/shared_input_rules.h"
#include "support/store_app.h"
#include "util/time.h"

namespace pel {
namespace {

using nlohmann::json;
using test::invalid_name;
using test::StoreApp;

const char* kSnippetsFile = "snippets.json";

// `more` is merged last, so a key in it replaces an earlier one. Without an `id` in it the record
// asks for a new snippet.
json snippet(std::string name, std::string command, json more = json::object()) {
  json record = {{"name", std::move(name)}, {"command", std::move(command)}};
  record.update(more);
  return record;
}

// A stored file of `count` snippets with the ids s0, s1, ...
std::string stored_snippets(int count) {
  // Starts as an explicit array because a default json value is null, and a count of 0 would then
  // store `"snippets": null`, which the commands refuse to read.
  json list = json::array();
  for (int i = 0; i < count; ++i) {
    list.push_back({{"id", "s" + std::to_string(i)}, {"name", "n"}, {"command", "c"}});
  }
  // Compact text without a final newline, unlike the indented form a save writes. A test that
  // finds this exact string again knows that the file was not rewritten, even with the same
  // content.
  return json{{"version", 1}, {"snippets", list}}.dump();
}

// `times` counts copies, not bytes: 100 copies of a two-byte letter make a string of 200 bytes.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Keeps order and duplicates, so one comparison checks both position and membership. Entries must
// have an `id`, since reading a missing key of a const json value is undefined.
std::vector<std::string> ids_of(const ojson& list) {
  std::vector<std::string> ids;
  for (const auto& entry : list) ids.push_back(entry["id"]);
  return ids;
}

TEST(Snippets, ListWithoutAFileIsEmptyAndWritesNothing) {
  StoreApp app;
  auto answer = app.call("snippets_list");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value, ojson::array());
  EXPECT_FALSE(app.contents(kSnippetsFile));
}

TEST(Snippets, ANewSnippetGetsAUuidAndIsStoredCleaned) {
  StoreApp app;
  // Taken before the call, so that the stored time can be shown to come from the save and not from
  // the 5 in the argument.
  auto before = now_ms();
  // A blank id counts as no id. Hosts are trimmed before duplicates are dropped, so " web " and
  // "web" become one entry, while "Web" stays because case matters.
  auto answer =
      app.call("snippets_save", {{"snippet", snippet("  deploy  ", "  make\r\n  install \r\n",
                                                     {{"id", "   "},
                                                      {"description", " two\r\nlines "},
                                                      {"updatedAt", 5},
                                                      {"hosts", {" web ", "web", "db", "Web"}},
                                                      {"extra", true}})}});
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  ASSERT_EQ(answer.value.size(), 1u);
  const auto& saved = answer.value[0];
  std::string id = saved["id"];
  EXPECT_EQ(id.size(), 36u);
  // The version digit of a UUID follows 8 digits, a hyphen, 4 digits and a hyphen, which puts it
  // at index 14.
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(saved["name"], "deploy");
  EXPECT_EQ(saved["command"], "  make\n  install \n");  // line breaks made plain, not trimmed
  EXPECT_EQ(saved["description"], "two\nlines");
  EXPECT_EQ(saved["hosts"], ojson({"web", "db", "Web"}));
  EXPECT_GE(saved["updatedAt"].get<std::int64_t>(), before);

  // ojson keeps keys in insertion order, so the comparison of the dumped text also fixes the order
  // of the keys in the file.
  auto expected_file = ojson{{"version", 1}, {"snippets", answer.value}};
  EXPECT_EQ(app.contents(kSnippetsFile), expected_file.dump(2) + "\n");
  EXPECT_EQ(app.take_wakes(), 1);
}

TEST(Snippets, SavingAnExistingIdChangesItInPlace) {
  StoreApp app;
  app.put(kSnippetsFile, stored_snippets(3));
  auto answer =
      app.call("snippets_save", {{"snippet", snippet("renamed", "ls", {{"id", " s1 "}})}});
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(ids_of(answer.value), (std::vector<std::string>{"s0", "s1", "s2"}));
  EXPECT_EQ(answer.value[1]["name"], "renamed");
  EXPECT_GT(answer.value[1]["updatedAt"].get<std::int64_t>(), 0);
  // The seeded records have no `updatedAt` and read as 0, so a 0 here shows that the save left the
  // neighbour's time alone.
  EXPECT_EQ(answer.value[0]["updatedAt"], 0);
  EXPECT_EQ(app.take_wakes(), 1);
}

// Save stops at the first match, while delete filters the whole list. From d, k, d the save
// changes index 0 and leaves index 2, then the delete leaves just k.
TEST(Snippets, TwoStoredSnippetsWithOneIdSaveChangesTheFirstAndDeleteRemovesBoth) {
  StoreApp app;
  app.put(
      kSnippetsFile,
      R"({"snippets": [{"id": "d", "name": "first"}, {"id": "k"}, {"id": "d", "name": "second"}]})");
  auto saved = app.call("snippets_save", {{"snippet", snippet("changed", "x", {{"id", "d"}})}});
  ASSERT_TRUE(saved.ok()) << saved.error_message();
  EXPECT_EQ(saved.value[0]["name"], "changed");
  EXPECT_EQ(saved.value[2]["name"], "second");

  auto deleted = app.call("snippets_delete", {{"id", "d"}});
  ASSERT_TRUE(deleted.ok()) << deleted.error_message();
  EXPECT_EQ(ids_of(deleted.value), std::vector<std::string>{"k"});
  EXPECT_EQ(app.take_wakes(), 2);
}

// An id that is well formed but not stored is an error, not a request to create a snippet under
// that id. The last case also shows trimming before the lookup, as the message names the id
// without its blanks.
TEST(Snippets, SaveRefusesBadIdsAndUnknownOnes) {
  struct Case {
    std::string id;
    std::string kind;
    std::string message;
  } cases[] = {
      {"a.b", "invalidName", invalid_name("snippet id")},
      {std::string(65, 'a'), "invalidName", invalid_name("snippet id")},
      {"caf\u00e9", "invalidName", invalid_name("snippet id")},
      {" missing-1 ", "other", "no snippet missing-1"},
  };
  for (const auto& c : cases) {
    // A new app for each case keeps the file and the wake count of one case out of the next.
    StoreApp app;
    app.put(kSnippetsFile, stored_snippets(1));
    auto answer = app.call("snippets_save", {{"snippet", snippet("n", "c", {{"id", c.id}})}});
    EXPECT_EQ(answer.error_kind(), c.kind) << c.id;
    EXPECT_EQ(answer.error_message(), c.message) << c.id;
    EXPECT_EQ(app.contents(kSnippetsFile), stored_snippets(1)) << c.id;
    EXPECT_EQ(app.take_wakes(), 0) << c.id;
  }
}

// The last case breaks two rules at once and expects the name's message, which pins the name check
// ahead of the command check.
TEST(Snippets, SaveChecksEachFieldInOrder) {
  const std::string name_rule = "snippet name: 1–100 characters, no control characters";
  const std::string command_rule = "snippet command: up to 10000 characters, no control characters";
  const std::string description_rule = "snippet description: up to 1000 characters";
  // The lists hold h0 to h200, then h0 to h199, then those 200 followed by the first 100 of them
  // again. The third has 300 entries but 200 distinct ones, so it passes only if duplicates go
  // before the limit is applied.
  std::vector<std::string> hosts_200, hosts_201, hosts_300_collapsing;
  for (int i = 0; i < 201; ++i) hosts_201.push_back("h" + std::to_string(i));
  hosts_200.assign(hosts_201.begin(), hosts_201.end() - 1);
  hosts_300_collapsing = hosts_200;
  // The range comes from `hosts_200` because a vector must not be given iterators into itself to
  // insert.
  hosts_300_collapsing.insert(hosts_300_collapsing.end(), hosts_200.begin(),
                              hosts_200.begin() + 100);

  struct Case {
    const char* label;
    json snippet;
    // The rule text inside the expected message, or nullopt when the save must succeed. Limits
    // apply to the cleaned value: the command with 2500 Windows line breaks has 5000 + 5000 + 2500
    // = 12500 characters as sent and exactly 10000 once each pair becomes one line feed.
    std::optional<std::string> refused_with;
  } cases[] = {
      {"name of spaces", snippet("   ", "ls"), name_rule},
      {"name of 100", snippet(std::string(100, 'n'), "ls"), std::nullopt},
      {"name of 100 non-ASCII letters", snippet(repeated("\u0436", 100), "ls"), std::nullopt},
      {"name of 101 non-ASCII letters", snippet(repeated("\u0436", 101), "ls"), name_rule},
      {"name of 101", snippet(std::string(101, 'n'), "ls"), name_rule},
      {"name with a tab", snippet("a\tb", "ls"), name_rule},
      {"missing name", json{{"command", "ls"}}, name_rule},
      {"command of blanks and line feeds", snippet("n", " \n \n"), command_rule},
      {"command with a lone carriage return", snippet("n", "a\rb"), command_rule},
      {"command with tabs and line feeds", snippet("n", "a\tb\nc"), std::nullopt},
      {"command of 10000", snippet("n", std::string(10000, 'c')), std::nullopt},
      {"command of 10001", snippet("n", std::string(10001, 'c')), command_rule},
      {"command of 10000 once Windows line breaks are merged",
       snippet("n", repeated("c", 5000) + repeated("\r\n", 2500) + repeated("c", 2500)),
       std::nullopt},
      {"description of 1000", snippet("n", "c", {{"description", std::string(1000, 'd')}}),
       std::nullopt},
      {"description of 1001", snippet("n", "c", {{"description", std::string(1001, 'd')}}),
       description_rule},
      {"description of 1000 inside blanks",
       snippet("n", "c", {{"description", "  " + std::string(1000, 'd') + "  "}}), std::nullopt},
      {"description with a bell", snippet("n", "c", {{"description", "a\u0007"}}),
       description_rule},
      {"empty host", snippet("n", "c", {{"hosts", {"web", "  "}}}), "snippet host alias"},
      {"host starting with a hyphen", snippet("n", "c", {{"hosts", {"-web"}}}),
       "snippet host alias"},
      {"host with a comma", snippet("n", "c", {{"hosts", {"a,b"}}}), "snippet host alias"},
      {"200 hosts", snippet("n", "c", {{"hosts", hosts_200}}), std::nullopt},
      {"201 hosts", snippet("n", "c", {{"hosts", hosts_201}}), "snippet hosts: at most 200"},
      {"300 hosts collapsing to 200", snippet("n", "c", {{"hosts", hosts_300_collapsing}}),
       std::nullopt},
      {"bad name and bad command", snippet("", "\r"), name_rule},
  };
  for (const auto& c : cases) {
    StoreApp app;
    auto answer = app.call("snippets_save", {{"snippet", c.snippet}});
    if (!c.refused_with) {
      ASSERT_TRUE(answer.ok()) << c.label << ": " << answer.error_message();
      EXPECT_EQ(app.take_wakes(), 1) << c.label;
      continue;
    }
    EXPECT_EQ(answer.error_kind(), "invalidName") << c.label;
    EXPECT_EQ(answer.error_message(), invalid_name(*c.refused_with)) << c.label;
    // The app started without a file, so a refused save must not create one either.
    EXPECT_FALSE(app.contents(kSnippetsFile)) << c.label;
    EXPECT_EQ(app.take_wakes(), 0) << c.label;
  }
}

// The limit concerns growth: a new snippet would be number 1001 and is refused, while an edit of
// s999, the last of the 1000, leaves the count as it was.
TEST(Snippets, AtMostAThousandButEditsStillWork) {
  StoreApp app;
  app.put(kSnippetsFile, stored_snippets(1000));
  auto added = app.call("snippets_save", {{"snippet", snippet("n", "c")}});
  EXPECT_EQ(added.error_message(), invalid_name("snippets: at most 1000"));
  EXPECT_EQ(app.contents(kSnippetsFile), stored_snippets(1000));

  auto edited = app.call("snippets_save", {{"snippet", snippet("n", "c", {{"id", "s999"}})}});
  ASSERT_TRUE(edited.ok()) << edited.error_message();
  EXPECT_EQ(edited.value.size(), 1000u);
  EXPECT_EQ(app.take_wakes(), 1);
}

TEST(Snippets, DeletingAnUnknownIdStillRewritesAndWakes) {
  StoreApp app;
  // The other version number and the unknown top-level key make the rewrite visible: the file
  // comes back with version 1 and without `other`.
  app.put(kSnippetsFile,
          R"({"version": 9, "other": 1, "snippets": [{"id": "a", "name": "kept"}]})");
  // The id is taken as given, not trimmed.
  auto answer = app.call("snippets_delete", {{"id", " a"}});
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(ids_of(answer.value), std::vector<std::string>{"a"});
  auto expected_file = ojson{{"version", 1}, {"snippets", answer.value}};
  EXPECT_EQ(app.contents(kSnippetsFile), expected_file.dump(2) + "\n");
  EXPECT_EQ(app.take_wakes(), 1);
}

// A save that took an unreadable file for an empty list would overwrite the user's snippets. The
// texts fail for different reasons, among them JSON cut short, a null list, a repeated key, a
// field of the wrong type and a byte order mark.
TEST(Snippets, ADamagedFileFailsEveryCommandAndIsLeftAlone) {
  const std::string damaged[] = {
      "",
      "  \n",
      "{\"snippets\": [",
      R"({"snippets": null})",
      R"({"snippets": [{"id": "a", "id": "b"}]})",
      R"({"snippets": [{"hosts": "web"}]})",
      R"({"snippets": [], "snippets": []})",
      "\xef\xbb\xbf{}",
  };
  for (const auto& text : damaged) {
    StoreApp app;
    app.put(kSnippetsFile, text);
    // The arguments are valid, so the failure can come from the file alone. The literals decay to
    // `const char*` in the deduced pairs, which gives the three one type, as the braced list
    // needs.
    for (auto [name, args] : {std::pair{"snippets_list", json::object()},
                              std::pair{"snippets_save", json{{"snippet", snippet("n", "c")}}},
                              std::pair{"snippets_delete", json{{"id", "a"}}}}) {
      auto answer = app.call(name, args);
      EXPECT_EQ(answer.error_kind(), "other") << name << " on " << text;
      // `rfind` with position 0 can match only at the start, so this checks that the message
      // begins with the file's full path.
      EXPECT_EQ(answer.error_message().rfind(app.file(kSnippetsFile).string() + ": ", 0), 0u)
          << name << ": " << answer.error_message();
    }
    EXPECT_EQ(app.contents(kSnippetsFile), text);
    EXPECT_EQ(app.take_wakes(), 0) << text;
  }
}

TEST(Snippets, StoredRecordsTakeDefaultsForMissingKeys) {
  StoreApp app;
  app.put(kSnippetsFile, R"({"snippets": [{"id": "a", "future": {"x": 1}}]})");
  auto answer = app.call("snippets_list");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  // The unknown key `future` is missing from the answer, and comparing text rather than values
  // also fixes the key order.
  EXPECT_EQ(answer.value.dump(),
            R"([{"id":"a","name":"","command":"","description":"","hosts":[],"updatedAt":0}])");
}

// These calls end as a rejected text, not as an error with a kind. A wrong type in `updatedAt` is
// rejected too, although a save replaces a valid number there anyway.
TEST(Snippets, WrongArgumentTypesAreRejectedBeforeTheBody) {
  StoreApp app;
  struct Case {
    const char* command;
    json args;
  } cases[] = {
      {"snippets_save", json::object()},
      {"snippets_save", {{"snippet", {{"hosts", "web"}}}}},
      {"snippets_save", {{"snippet", {{"updatedAt", "now"}}}}},
      {"snippets_delete", {{"id", 5}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app.call(c.command, c.args).kind, CallAnswer::Kind::rejectedText) << c.args;
  }
  EXPECT_FALSE(app.contents(kSnippetsFile));
  EXPECT_EQ(app.take_wakes(), 0);
}

// A save reads the list, changes it and writes it back. If two saves overlapped between read and
// write, the later write would drop the other's snippet and fewer than 16 names would remain.
TEST(Snippets, ConcurrentSavesLoseNothing) {
  StoreApp app;
  std::vector<std::future<CallAnswer>> calls;
  for (int i = 0; i < 16; ++i) {
    // The async policy is needed because the default one may defer the call until `get()`, which
    // would run the saves one after another. `i` is captured by value since the loop goes on
    // changing it.
    calls.push_back(std::async(std::launch::async, [&app, i] {
      return app.call("snippets_save", {{"snippet", snippet("n" + std::to_string(i), "c")}});
    }));
  }
  // If this assertion leaves the test early, the remaining futures still wait for their threads on
  // destruction. They are declared after `app`, so they are destroyed before it.
  for (auto& call : calls) ASSERT_TRUE(call.get().ok());
  auto answer = app.call("snippets_list");
  std::set<std::string> names;
  for (const auto& entry : answer.value) names.insert(entry["name"].get<std::string>());
  EXPECT_EQ(names.size(), 16u);
  // Overlapping saves must not share a wake: 16 saves count as 16.
  EXPECT_EQ(app.take_wakes(), 16);
}

// The page checks a snippet's name before it sends it; both read the same table and limits.
json core_kept_snippet_name(const json& input) {
  Snippet given;
  given.name = input.get<std::string>();
  // A valid command and a fixed id leave the name as the one field that can be refused.
  given.command = "uptime";
  // Gives back the name as validation leaves it, so the shared cases can compare the cleaned text
  // as well as the refusal.
  return snippet_validate(given, "s1").name;
}

TEST(Snippets, NamesFollowTheTableThePageShares) {
  test::expect_shared_cases("snippetName", core_kept_snippet_name);
  // Characters, not bytes: each of these is two bytes long.
  test::expect_refused_just_past(
      test::shared_input_limit("snippetName", "maxChars"), core_kept_snippet_name,
      [](std::size_t count) { return test::repeated_text(count, "\u00e9"); });
}

}  // namespace
}  // namespace pel
