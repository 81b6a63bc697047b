/*
 * Runs the commands that read and change host metadata and groups against a store in a fresh
 * StoreApp, and checks what they answer, what ends up in the file and how many wakes they cause.
 * Most tests put a file in place, call a command by name with JSON arguments, and then compare. A
 * refused call must leave both the file and the wake count untouched, while an accepted change
 * rewrites the file and wakes once. The last tests call the validators directly, with input tables
 * that the page uses as well.
 */
#include "stores/hosts_meta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <vector>

#include "support/shared_input_rules.h"
#include "support/store_app.h"
#include "util/time.h"

namespace pel {
namespace {

using nlohmann::json;
using test::invalid_name;
using test::StoreApp;

const char* kFile = "hosts-meta.json";

// A document with one group "g1" ("#112233") and the given hosts.
std::string stored_document(const json& hosts) {
  // The dump is compact and carries the old stamp 7, while a save writes an indented file with a
  // new stamp. Comparing the file with this text byte for byte therefore shows whether a call has
  // rewritten it.
  return json{{"version", 1},
              {"hosts", hosts},
              {"groups", {{{"id", "g1"}, {"name", "One"}, {"color", "#112233"}}}},
              {"updatedAt", 7}}
      .dump();
}

// Answers list every field of an entry, also those never set. The defaults are filled in here and
// update() overwrites the named ones, so each expected entry also claims that all its other fields
// are at their defaults.
json entry_answer(json changes) {
  json entry = {{"group", nullptr}, {"tags", json::array()},    {"os", nullptr},
                {"color", nullptr}, {"terminalTheme", nullptr}, {"notes", ""}};
  entry.update(changes);
  return entry;
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(HostsMeta, WithoutAFileGetAnswersTheEmptyDocumentAndWritesNothing) {
  StoreApp app;
  auto answer = app.call("hosts_meta_get");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  // The answer has no "version", though the file does.
  EXPECT_EQ(answer.value.dump(), R"({"hosts":{},"groups":[],"updatedAt":0})");
  EXPECT_FALSE(app.contents(kFile));
}

TEST(HostsMeta, TheFileListsAliasesInByteOrderWithNullForAbsentTexts) {
  StoreApp app;
  // Version 7 and the unknown field "future" are accepted on reading but do not survive a save:
  // the file below has version 1 and no such field. The group without a color gets a null one.
  app.put(kFile,
          R"({"version": 7, "future": true, "hosts": {}, "groups": [{"id": "g", "name": "G"}]})");
  for (const char* alias : {"b", "\u00e4", "B", "a"}) {
    ASSERT_TRUE(
        app.call("hosts_meta_set_host", {{"alias", alias}, {"meta", {{"notes", alias}}}}).ok());
  }
  // This replaces the whole entry and does not merge with it: the notes "a" set in the loop are
  // not sent again, so the file below shows empty notes for this alias.
  auto answer = app.call("hosts_meta_set_host",
                         {{"alias", "a"}, {"meta", {{"group", "g"}, {"tags", {"x"}}}}});
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  // The stamp depends on the clock, so it is taken from the answer and then expected in the file.
  std::int64_t stamp = answer.value["updatedAt"];
  EXPECT_EQ(
      app.contents(kFile),
      "{\n"
      "  \"version\": 1,\n"
      "  \"hosts\": {\n"
      "    \"B\": {\n      \"group\": null,\n      \"tags\": [],\n      \"os\": null,\n"
      "      \"color\": null,\n      \"terminalTheme\": null,\n      \"notes\": \"B\"\n    },\n"
      "    \"a\": {\n      \"group\": \"g\",\n      \"tags\": [\n        \"x\"\n      ],\n      "
      "\"os\": null,\n"
      "      \"color\": null,\n      \"terminalTheme\": null,\n      \"notes\": \"\"\n    },\n"
      "    \"b\": {\n      \"group\": null,\n      \"tags\": [],\n      \"os\": null,\n"
      "      \"color\": null,\n      \"terminalTheme\": null,\n      \"notes\": \"b\"\n    },\n"
      "    \"\u00e4\": {\n      \"group\": null,\n      \"tags\": [],\n      \"os\": null,\n"
      "      \"color\": null,\n      \"terminalTheme\": null,\n      \"notes\": \"\u00e4\"\n    }\n"
      "  },\n"
      "  \"groups\": [\n    {\n      \"id\": \"g\",\n      \"name\": \"G\",\n      \"color\": "
      "null\n    }\n  ],\n"
      "  \"updatedAt\": " +
          std::to_string(stamp) +
          "\n"
          "}\n");
  auto got = app.call("hosts_meta_get");
  EXPECT_EQ(got.value, answer.value);
}

TEST(HostsMeta, ReadingRules) {
  // Aliases are data, so a repeated one is settled in favour of the later entry, but a repeated
  // known field makes the whole file unreadable. Null is fine for the optional texts and not for
  // tags or notes. Values are not checked on reading: "Plan9" and "red" come through, although the
  // set command refuses such values.
  struct Case {
    const char* label;
    std::string file;
    std::optional<json> reads_as;  // nothing: unreadable
  } cases[] = {
      {"a repeated alias keeps the later entry",
       R"({"hosts": {"web": {"notes": "first"}, "web": {"notes": "second"}}})",
       json{{"hosts", {{"web", entry_answer({{"notes", "second"}})}}},
            {"groups", json::array()},
            {"updatedAt", 0}}},
      {"null optionals and missing keys",
       R"({"hosts": {"web": {"group": null, "extra": 1}}, "groups": [{"color": null}], "updatedAt": 3})",
       json{{"hosts", {{"web", entry_answer(json::object())}}},
            {"groups", {{{"id", ""}, {"name", ""}, {"color", nullptr}}}},
            {"updatedAt", 3}}},
      {"stored values are not checked",
       R"({"hosts": {"-bad alias": {"os": "Plan9", "color": "red"}}})",
       json{{"hosts", {{"-bad alias", entry_answer({{"os", "Plan9"}, {"color", "red"}})}}},
            {"groups", json::array()},
            {"updatedAt", 0}}},
      {"a repeated top-level field", R"({"updatedAt": 1, "updatedAt": 2})", std::nullopt},
      {"a repeated field in a host entry", R"({"hosts": {"web": {"notes": "a", "notes": "b"}}})",
       std::nullopt},
      {"a repeated field in a group", R"({"groups": [{"id": "a", "id": "b"}]})", std::nullopt},
      {"tags null", R"({"hosts": {"web": {"tags": null}}})", std::nullopt},
      {"notes null", R"({"hosts": {"web": {"notes": null}}})", std::nullopt},
      {"hosts as a list", R"({"hosts": []})", std::nullopt},
      {"empty file", "", std::nullopt},
      {"white space only", "\n  \n", std::nullopt},
      {"text after the object", "{}{}", std::nullopt},
  };
  for (const auto& c : cases) {
    StoreApp app;
    app.put(kFile, c.file);
    auto answer = app.call("hosts_meta_get");
    if (c.reads_as) {
      ASSERT_TRUE(answer.ok()) << c.label << ": " << answer.error_message();
      // Parsing the dump again gives a json whose keys are sorted, so the comparison does not
      // depend on the order of fields in the answer.
      EXPECT_EQ(json::parse(answer.value.dump()), *c.reads_as) << c.label;
      continue;
    }
    EXPECT_EQ(answer.error_kind(), "other") << c.label;
    // rfind with position 0 tests for a prefix: the message has to begin with the path of the
    // file.
    EXPECT_EQ(answer.error_message().rfind(app.file(kFile).string() + ": ", 0), 0u)
        << c.label << ": " << answer.error_message();
    // The set commands fail the same way and leave the file as it was.
    auto set_host = app.call("hosts_meta_set_host", {{"alias", "web"}, {"meta", nullptr}});
    // Both calls carry valid arguments, so only the unreadable file can make them fail. If it were
    // taken for an empty document instead, the save would wipe out what the user had stored.
    auto set_groups = app.call("hosts_meta_set_groups", {{"groups", json::array()}});
    EXPECT_EQ(set_host.error_message(), answer.error_message()) << c.label;
    EXPECT_EQ(set_groups.error_message(), answer.error_message()) << c.label;
    EXPECT_EQ(app.contents(kFile), c.file) << c.label;
    EXPECT_EQ(app.take_wakes(), 0) << c.label;
  }
}

TEST(HostsMeta, SetHostChecksAndCleansTheEntry) {
  // The second list also has 33 tags, but only 31 distinct ones: t0 to t30, then " t0 " and "t5"
  // again. It is accepted because the limit of 32 is applied after trimming and after repeats are
  // dropped.
  std::vector<std::string> tags_33, tags_33_with_repeats;
  for (int i = 0; i < 33; ++i) tags_33.push_back("t" + std::to_string(i));
  tags_33_with_repeats.assign(tags_33.begin(), tags_33.begin() + 31);
  tags_33_with_repeats.push_back(" t0 ");
  tags_33_with_repeats.push_back("t5");

  // Most texts are trimmed before they are checked, which is why " linux " passes. Notes are the
  // exception: their outer blanks stay and only \r\n becomes \n, so a lone \r is refused. Case
  // matters for os and theme, while a color is lowered. When several fields are wrong the group is
  // reported before the tags.
  struct Case {
    const char* label;
    json meta;
    // Refusals are written as explicit std::string values because a bare literal could convert to
    // either alternative.
    std::variant<json, std::string> result;  // the stored entry, or the refusal's check text
  } cases[] = {
      {"tags trimmed, empty ones dropped, repeats kept once",
       {{"tags", {"a", " a ", "", "b"}}},
       entry_answer({{"tags", {"a", "b"}}})},
      {"33 tags", {{"tags", tags_33}}, std::string("tags: at most 32 per host")},
      {"33 tags of which two repeat",
       {{"tags", tags_33_with_repeats}},
       entry_answer({{"tags", std::vector<std::string>(tags_33.begin(), tags_33.begin() + 31)}})},
      {"tag of 32",
       {{"tags", {repeat("\u0436", 32)}}},
       entry_answer({{"tags", {repeat("\u0436", 32)}}})},
      {"tag of 33",
       {{"tags", {repeat("t", 33)}}},
       std::string("tag: up to 32 characters, no control characters")},
      {"tag with a tab inside",
       {{"tags", {"a\tb"}}},
       std::string("tag: up to 32 characters, no control characters")},
      {"color lowered", {{"color", "#ABCDEF"}}, entry_answer({{"color", "#abcdef"}})},
      {"color trimmed", {{"color", " #abcdef\t"}}, entry_answer({{"color", "#abcdef"}})},
      {"short color", {{"color", "#abc"}}, std::string("color: #RRGGBB")},
      {"color without #", {{"color", "ABCDEF"}}, std::string("color: #RRGGBB")},
      {"os in capitals", {{"os", "Linux"}}, std::string("os: unknown operating system")},
      {"os trimmed", {{"os", " linux "}}, entry_answer({{"os", "linux"}})},
      {"last os of the list", {{"os", "generic"}}, entry_answer({{"os", "generic"}})},
      {"theme trimmed",
       {{"terminalTheme", " pel-light "}},
       entry_answer({{"terminalTheme", "pel-light"}})},
      {"theme in capitals", {{"terminalTheme", "Pel"}}, std::string("terminal theme id")},
      {"notes with Windows line breaks",
       {{"notes", " a\r\nb "}},
       entry_answer({{"notes", " a\nb "}})},
      {"notes with a lone carriage return",
       {{"notes", "a\rb"}},
       std::string("notes: up to 4000 characters")},
      {"notes of 4000",
       {{"notes", repeat("n", 4000)}},
       entry_answer({{"notes", repeat("n", 4000)}})},
      {"notes of 4001",
       {{"notes", repeat("n", 4001)}},
       std::string("notes: up to 4000 characters")},
      {"notes of blanks are kept", {{"notes", "  "}}, entry_answer({{"notes", "  "}})},
      {"stored group", {{"group", " g1 "}}, entry_answer({{"group", "g1"}})},
      {"unknown group", {{"group", "g2"}}, std::string("group: no such group")},
      {"group checked before tags",
       {{"group", "g2"}, {"tags", tags_33}},
       std::string("group: no such group")},
  };
  for (const auto& c : cases) {
    StoreApp app;
    // The stored document has the group g1 and no other, which is what lets the case with " g1 "
    // pass and those with "g2" fail.
    app.put(kFile, stored_document(json::object()));
    // The alias is sent with blanks around it and has to come back as "web", so each accepted case
    // checks the trimming of aliases as well.
    auto answer = app.call("hosts_meta_set_host", {{"alias", " web "}, {"meta", c.meta}});
    if (auto* entry = std::get_if<json>(&c.result)) {
      ASSERT_TRUE(answer.ok()) << c.label << ": " << answer.error_message();
      EXPECT_EQ(json::parse(answer.value["hosts"].dump()), json({{"web", *entry}})) << c.label;
      EXPECT_EQ(app.take_wakes(), 1) << c.label;
      continue;
    }
    EXPECT_EQ(answer.error_kind(), "invalidName") << c.label;
    // The invalidName message is built from the check text alone, so the refused value is not part
    // of what is expected.
    EXPECT_EQ(answer.error_message(), invalid_name(std::get<std::string>(c.result))) << c.label;
    EXPECT_EQ(app.contents(kFile), stored_document(json::object())) << c.label;
    EXPECT_EQ(app.take_wakes(), 0) << c.label;
  }
}

TEST(HostsMeta, SetHostRefusesBadAliases) {
  // The metadata is valid in each round, so the alias is the only cause of the refusal. The last
  // one has a no-break space inside, which counts as bad just like the plain space in "a b".
  for (const char* alias : {"", "   ", "-web", "a b", "a*", "x\u00a0y"}) {
    StoreApp app;
    auto answer = app.call("hosts_meta_set_host", {{"alias", alias}, {"meta", {{"notes", "n"}}}});
    EXPECT_EQ(answer.error_message(), invalid_name("host alias")) << alias;
    EXPECT_FALSE(app.contents(kFile));
    EXPECT_EQ(app.take_wakes(), 0);
  }
}

TEST(HostsMeta, EmptyEntriesAreRemovedAndEveryCallRewritesAndWakes) {
  StoreApp app;
  app.put(kFile, stored_document({{"web", {{"notes", "n"}}}, {"db", {{"os", "debian"}}}}));
  // The steps share one app, so each starts from what the one before has left: db and web, then
  // web, still web, and at last nothing. A call that changes no entry, like the first and the
  // third, still has to save with a new stamp and wake.
  struct Step {
    const char* label;
    json args;
    std::vector<std::string> aliases_after;
  } steps[] = {
      {"meta null for an alias without entry",
       {{"alias", "none"}, {"meta", nullptr}},
       {"db", "web"}},
      {"meta missing counts as null", {{"alias", "db"}}, {"web"}},
      {"the same value again", {{"alias", "web"}, {"meta", {{"notes", "n"}}}}, {"web"}},
      {"blanks everywhere",
       {{"alias", "web"},
        {"meta",
         {{"group", " "},
          {"os", "\t"},
          {"color", ""},
          {"terminalTheme", " "},
          {"tags", {" ", ""}},
          {"notes", ""}}}},
       {}},
  };
  std::int64_t last_stamp = 7;
  for (const auto& step : steps) {
    // Read before the call, so that the stamp has a lower bound from the clock.
    auto before = now_ms();
    auto answer = app.call("hosts_meta_set_host", step.args);
    ASSERT_TRUE(answer.ok()) << step.label << ": " << answer.error_message();
    std::vector<std::string> aliases;
    for (const auto& [alias, entry] : answer.value["hosts"].items()) aliases.push_back(alias);
    EXPECT_EQ(aliases, step.aliases_after) << step.label;
    std::int64_t stamp = answer.value["updatedAt"];
    // Equal stamps are allowed, since two steps can fall into the same millisecond; going
    // backwards is not.
    EXPECT_GE(stamp, std::max(before, last_stamp)) << step.label;
    last_stamp = stamp;
    EXPECT_NE(app.contents(kFile)->find("\"updatedAt\": " + std::to_string(stamp)),
              std::string::npos)
        << step.label;
    // take_wakes is expected to give 1 after each step, so it counts from the previous take and
    // not from the start of the test.
    EXPECT_EQ(app.take_wakes(), 1) << step.label;
  }
  EXPECT_NE(app.contents(kFile)->find("\"hosts\": {},"), std::string::npos);
}

// The limit is on the number of entries a change would leave behind. With 5000 stored, one more
// alias would make 5001 and is refused, while editing h1 keeps the count at 5000 and is fine.
TEST(HostsMeta, AtMost5000EntriesButChangesAndRemovalsStillWork) {
  json hosts = json::object();
  for (int i = 0; i < 5000; ++i) hosts["h" + std::to_string(i)] = {{"notes", "n"}};
  StoreApp app;
  app.put(kFile, stored_document(hosts));

  auto added = app.call("hosts_meta_set_host", {{"alias", "new"}, {"meta", {{"notes", "n"}}}});
  EXPECT_EQ(added.error_message(), invalid_name("hosts: too many entries"));
  EXPECT_EQ(app.contents(kFile), stored_document(hosts));
  // Emptying a new alias is no new entry.
  ASSERT_TRUE(app.call("hosts_meta_set_host", {{"alias", "new"}, {"meta", {{"notes", ""}}}}).ok());
  ASSERT_TRUE(
      app.call("hosts_meta_set_host", {{"alias", "h1"}, {"meta", {{"notes", "changed"}}}}).ok());
  auto removed = app.call("hosts_meta_set_host", {{"alias", "h2"}, {"meta", nullptr}});
  ASSERT_TRUE(removed.ok());
  // Removing h2 leaves 4999, which makes room for the alias that was refused at the start; it
  // brings the count back to 5000.
  EXPECT_EQ(removed.value["hosts"].size(), 4999u);
  EXPECT_TRUE(app.call("hosts_meta_set_host", {{"alias", "new"}, {"meta", {{"notes", "n"}}}}).ok());
  // Four calls were accepted: the emptied new alias, the change, the removal and the late
  // addition. The refused one adds no wake.
  EXPECT_EQ(app.take_wakes(), 4);
}

TEST(HostsMeta, SetGroupsChecksTheList) {
  // The shorter list is the longer one without its last group, so the two differ only in being at
  // the limit and one past it.
  std::vector<json> groups_200, groups_201;
  for (int i = 0; i < 201; ++i)
    groups_201.push_back({{"id", "g" + std::to_string(i)}, {"name", "n"}});
  groups_200.assign(groups_201.begin(), groups_201.end() - 1);
  const std::string name_rule = "group name: 1–64 characters, no control characters";
  // Ids are compared after trimming, so "a" and " a " are duplicates. Several cases give no id at
  // all, which is allowed and leaves the name or color as the only thing to check.
  struct Case {
    const char* label;
    json groups;
    std::optional<std::string> refused_with;
  } cases[] = {
      {"200 groups", groups_200, std::nullopt},
      {"201 groups", groups_201, "groups: at most 200"},
      {"201 groups of which one is broken",
       [&] {
         // The blank name would be refused by itself, but the expected message is the one about
         // the count, so the size of the list is checked before any group in it.
         auto list = groups_201;
         list[0]["name"] = "";
         return json(list);
       }(),
       "groups: at most 200"},
      {"same id twice", json{{{"id", "a"}, {"name", "x"}}, {{"id", " a "}, {"name", "y"}}},
       "group id: duplicate"},
      {"id with a dot", json{{{"id", "a.b"}, {"name", "x"}}}, "group id"},
      {"id of 65", json{{{"id", repeat("i", 65)}, {"name", "x"}}}, "group id"},
      {"name of 64", json{{{"name", repeat("\u0436", 64)}}}, std::nullopt},
      {"name of 65", json{{{"name", repeat("n", 65)}}}, name_rule},
      {"blank name", json{{{"name", "  "}}}, name_rule},
      {"name with a line feed", json{{{"name", "a\nb"}}}, name_rule},
      {"short color", json{{{"name", "x"}, {"color", "#12345"}}}, "group color: #RRGGBB"},
      {"first failing group decides", json{{{"name", ""}}, {{"id", "a.b"}, {"name", "x"}}},
       name_rule},
  };
  for (const auto& c : cases) {
    StoreApp app;
    auto answer = app.call("hosts_meta_set_groups", {{"groups", c.groups}});
    if (!c.refused_with) {
      ASSERT_TRUE(answer.ok()) << c.label << ": " << answer.error_message();
      EXPECT_EQ(app.take_wakes(), 1) << c.label;
      continue;
    }
    EXPECT_EQ(answer.error_message(), invalid_name(*c.refused_with)) << c.label;
    // The app started without a file, so a refused list must not create one.
    EXPECT_FALSE(app.contents(kFile)) << c.label;
    EXPECT_EQ(app.take_wakes(), 0) << c.label;
  }
}

TEST(HostsMeta, SetGroupsGivesNewGroupsFreshIdsAndCleansTheRest) {
  StoreApp app;
  // The three groups cover a missing id, a blank id and a given one with blanks around it. The
  // first two must get new ids, the third keeps its own, trimmed.
  json groups = {{{
                      "name",
                      " Prod ",
                  },
                  {"color", " #AbCdEf "}},
                 {{"id", "  "}, {"name", "Dev"}},
                 {{"id", " kept_1 "}, {"name", "K"}}};
  auto first = app.call("hosts_meta_set_groups", {{"groups", groups}});
  // The same list is sent again, still without the ids from the first answer, so its first group
  // gets another new id. A caller that wants to keep a group has to send back its stored id;
  // without it the old group counts as removed.
  auto second = app.call("hosts_meta_set_groups", {{"groups", groups}});
  ASSERT_TRUE(first.ok()) << first.error_message();
  ASSERT_TRUE(second.ok()) << second.error_message();
  const auto& list = first.value["groups"];
  ASSERT_EQ(list.size(), 3u);
  // Fresh ids differ from run to run, so only their length and their being distinct can be
  // checked.
  EXPECT_EQ(list[0]["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(list[1]["id"].get<std::string>().size(), 36u);
  EXPECT_NE(list[0]["id"], list[1]["id"]);
  EXPECT_NE(list[0]["id"], second.value["groups"][0]["id"]);
  EXPECT_EQ(list[0]["name"], "Prod");
  EXPECT_EQ(list[0]["color"], "#abcdef");
  // The dump also fixes the order of the fields and shows that a color left out is answered as
  // null.
  EXPECT_EQ(list[2].dump(), R"({"id":"kept_1","name":"K","color":null})");
}

TEST(HostsMeta, RemovingAGroupClearsItFromItsHosts) {
  StoreApp app;
  app.put(kFile,
          json{{"hosts",
                {{"only-group", {{"group", "g1"}}},
                 {"group-and-notes", {{"group", "g1"}, {"notes", "n"}}},
                 {"other-group", {{"group", "g2"}}},
                 {"already-empty", json::object()}}},
               {"groups", {{{"id", "g1"}, {"name", "One"}}, {{"id", "g2"}, {"name", "Two"}}}}}
              .dump());
  // The new list leaves out g1, which is how a group is removed: there is no separate command in
  // use here for it.
  auto answer = app.call("hosts_meta_set_groups", {{"groups", {{{"id", "g2"}, {"name", "Two"}}}}});
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  // Clearing g1 leaves "only-group" with nothing in it, so that entry goes too, while
  // "group-and-notes" stays for its notes. "already-empty" never had a group and is dropped as
  // well, because saving drops empty entries whatever emptied them.
  EXPECT_EQ(json::parse(answer.value["hosts"].dump()),
            json({{"group-and-notes", entry_answer({{"notes", "n"}})},
                  {"other-group", entry_answer({{"group", "g2"}})}}));
  // A group is usable once stored, and not after it was removed.
  EXPECT_EQ(app.call("hosts_meta_set_host", {{"alias", "x"}, {"meta", {{"group", "g1"}}}})
                .error_message(),
            invalid_name("group: no such group"));
  EXPECT_TRUE(app.call("hosts_meta_set_host", {{"alias", "x"}, {"meta", {{"group", "g2"}}}}).ok());
}

TEST(HostsMeta, WrongArgumentTypesAreRejectedBeforeTheBody) {
  StoreApp app;
  // Wrong shapes, in contrast to bad values, give the answer kind rejectedText and not an
  // invalidName error. A null meta is a valid removal, but here the alias is missing; null is also
  // no substitute for a list of tags or groups.
  struct Case {
    const char* command;
    json args;
  } cases[] = {
      {"hosts_meta_set_host", {{"meta", nullptr}}},
      {"hosts_meta_set_host", {{"alias", "web"}, {"meta", {{"tags", nullptr}}}}},
      {"hosts_meta_set_host", {{"alias", "web"}, {"meta", {{"os", 3}}}}},
      {"hosts_meta_set_host", {{"alias", "web"}, {"meta", "linux"}}},
      {"hosts_meta_set_groups", {{"groups", nullptr}}},
      {"hosts_meta_set_groups", {{"groups", {{{"name", 1}}}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app.call(c.command, c.args).kind, CallAnswer::Kind::rejectedText) << c.args;
  }
  EXPECT_FALSE(app.contents(kFile));
  EXPECT_EQ(app.take_wakes(), 0);
}

TEST(HostsMeta, ConcurrentChangesLoseNothing) {
  StoreApp app;
  // Declared after app, so it is destroyed first. A future from std::async waits for its thread in
  // its destructor, so the calls are over before app goes, even if an assertion ends the test
  // early.
  std::vector<std::future<CallAnswer>> calls;
  for (int i = 0; i < 16; ++i) {
    // The async policy gives each call its own thread; without it a call could be put off until
    // get() and run one after the other.
    calls.push_back(std::async(std::launch::async, [&app, i] {
      return app.call("hosts_meta_set_host",
                      {{"alias", "h" + std::to_string(i)}, {"meta", {{"notes", "n"}}}});
    }));
  }
  for (auto& call : calls) ASSERT_TRUE(call.get().ok());
  // All entries live in one document. If two calls read it at the same time and then both saved,
  // the later save would drop the other's alias and fewer than 16 would be left.
  EXPECT_EQ(app.call("hosts_meta_get").value["hosts"].size(), 16u);
  // Wakes are not merged, even when changes come in close together.
  EXPECT_EQ(app.take_wakes(), 16);
}

// The page checks a host's tags before it sends them; both read the same table and limits.
nlohmann::json core_kept_tags(const nlohmann::json& input) {
  // Only the tags are filled in, so no other field of the entry can cause a refusal.
  HostMeta meta;
  meta.tags = input.get<std::vector<std::string>>();
  return host_meta_validate(meta, {}).tags;
}

TEST(HostsMeta, TagsFollowTheTableThePageShares) {
  test::expect_shared_cases("hostTags", core_kept_tags);
  test::expect_refused_just_past(test::shared_input_limit("hostTags", "maxCount"), core_kept_tags,
                                 [](std::size_t count) {
                                   auto tags = nlohmann::json::array();
                                   // The tags are numbered to keep them distinct. Equal ones would
                                   // be merged before counting, and the list would never go past
                                   // the limit.
                                   for (std::size_t i = 0; i < count; ++i)
                                     tags.push_back("t" + std::to_string(i));
                                   return tags;
                                 });
  // Characters, not bytes: each of these is two bytes long.
  test::expect_refused_just_past(
      test::shared_input_limit("hostTags", "maxChars"), core_kept_tags, [](std::size_t count) {
        // A single tag keeps the limit on the number of tags out of play, so only its length can
        // be refused.
        return nlohmann::json::array({test::repeated_text(count, "\u00e9")});
      });
}

// The page checks a group's name before it sends it; both read the same table and limits.
nlohmann::json core_kept_group_name(const nlohmann::json& input) {
  HostGroup group;
  group.name = input.get<std::string>();
  // One group goes in and its cleaned name comes out. The id is left unset, which is allowed for a
  // new group.
  return host_groups_validate({group}).at(0).name;
}

TEST(HostsMeta, GroupNamesFollowTheTableThePageShares) {
  test::expect_shared_cases("groupName", core_kept_group_name);
  // Characters, not bytes: each of these is two bytes long.
  test::expect_refused_just_past(
      test::shared_input_limit("groupName", "maxChars"), core_kept_group_name,
      [](std::size_t count) { return test::repeated_text(count, "\u00e9"); });
}

// Each table the page shares has a suite of the core that runs it.
TEST(HostsMeta, EverySharedInputTableHasACoreSuite) {
  std::vector<std::string> tables;
  for (const auto& entry : test::shared_input_cases().items())
    if (entry.key() != "about") tables.push_back(entry.key());
  std::sort(tables.begin(), tables.end());
  // A copy, since sorting works in place and the shared list should keep its order.
  auto known = test::kSharedInputTables;
  std::sort(known.begin(), known.end());
  // Equality works both ways: a table added to the shared cases but not to the list fails, and so
  // does a listed name whose table is gone.
  EXPECT_EQ(tables, known);
}

}  // namespace
}  // namespace pel
