/*
 * Pins down how two versions of one synced item become a planned action, and the value-level rules
 * beneath that. The document tests go through the local merge helper, which builds both items and
 * calls merge_documents, and then through expect_action or expect_conflict. The action tells whose
 * content the result matches: pushLocal for this PC's, applyRemote for the service's, applyMerged
 * for neither. Later tests call merge_json_values and the small helpers directly, so a failure
 * there points at a single rule.
 */
#include "sync/merge/merge_documents.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/text_edits.h"
#include "sync/sync_fixtures.h"

namespace pel {
namespace {

using test::replaced;
using test::with_crlf;

using nlohmann::json;

const std::string& kPrivateKey = test::kPrivateKeyText;

const std::string& kConfig = test::kTwoHostConfig;

// Comes back on every action that expect_action accepts, pushes to the service included, so
// merge_documents has to carry it over from the remote item.
constexpr std::int64_t kRemoteRevision = 7;

// Runs the merge of the three versions of one item as planning does.
PlannedAction merge(ItemKind kind, const std::optional<json>& base, const json& local,
                    const json& remote) {
  auto local_item = make_local_item(kind, "item", local);
  RemoteItem remote_item;
  remote_item.digest = document_digest(kind, remote);
  remote_item.revision = kRemoteRevision;
  remote_item.kind = kind;
  remote_item.plaintext = Plaintext{1, "", "item", 0, "", "", remote};
  // An absent base goes in as a null pointer, which is distinct from a base that is present but of
  // another shape, such as the empty array used further down.
  return merge_documents(kind, base ? &*base : nullptr, local_item, remote_item, remote);
}

// Compares the full document even for applyRemote and pushLocal, because the merge may clean what
// it was given: duplicates dropped, line endings unified, extra members left out. nlohmann's
// equality treats 14 and 14.0 as the same, so a changed number form passes unnoticed here.
void expect_action(const PlannedAction& action, PlanAction expected, const json& document,
                   const char* name) {
  EXPECT_EQ(action.action, expected) << name;
  EXPECT_EQ(action.revision, kRemoteRevision) << name;
  EXPECT_EQ(action.document, document) << name << ": " << action.document.dump();
}

void expect_conflict(const PlannedAction& action, const char* name) {
  EXPECT_EQ(action.action, PlanAction::none) << name;
  EXPECT_EQ(action.status, ItemStatus::conflict) << name;
}

json text(std::string value) {
  return {{"text", std::move(value)}};
}

// The action follows from comparing the merged text with each side. With a block added on top here
// and 5432 changed to 6543 there, the result equals neither side and is applyMerged; when local
// already holds both edits, it equals local and becomes pushLocal.
TEST(MergeDocuments, ConfigTextsMergeByLines) {
  const std::string added_on_top = "Host jump\n  HostName jump.example.org\n\n" + kConfig;
  const std::string port_changed = replaced(kConfig, "5432", "6543");
  const std::string both = replaced(added_on_top, "5432", "6543");

  expect_action(merge(ItemKind::sshConfig, text(kConfig), text(added_on_top), text(port_changed)),
                PlanAction::applyMerged, text(both), "block on top, line below");
  // The same, written with CR LF on this PC and LF elsewhere: merged on LF texts.
  expect_action(
      merge(ItemKind::sshConfig, text(kConfig), text(with_crlf(added_on_top)), text(port_changed)),
      PlanAction::applyMerged, text(both), "CR LF here, LF there");
  // Members other than `text` are not carried over; one side already holding both changes is
  // taken as that side.
  expect_action(merge(ItemKind::sshConfig, text(kConfig), text(both),
                      json{{"text", port_changed}, {"extra", 1}}),
                PlanAction::pushLocal, text(both), "local holds the merge");
  expect_action(merge(ItemKind::sshConfig, text(added_on_top), text(added_on_top), text(both)),
                PlanAction::applyRemote, text(both), "only the remote changed");

  expect_conflict(
      merge(ItemKind::sshConfig, text(kConfig), text(replaced(kConfig, "deploy", "admin")),
            text(replaced(kConfig, "deploy", "root"))),
      "one line changed twice");
  // A record of another format without a base text counts as an empty base.
  expect_conflict(merge(ItemKind::sshConfig, json::array(), text(kConfig), text(port_changed)),
                  "everything added on both sides");
}

// Without a base there is no telling which side changed a line, so two written texts conflict
// unless they agree once line endings are unified. Blank goes beyond ASCII whitespace, as the
// first row shows. In the last row the common LF text is what the remote already has, hence
// applyRemote.
TEST(MergeDocuments, ConfigWithoutBaseFillsOnlyABlankSide) {
  const struct {
    const char* name;
    std::string local;
    std::string remote;
    std::optional<PlanAction> action;  // nothing: conflict
    std::string merged;
  } cases[] = {
      {"blank here", " \n\t\xe3\x80\x80\n", kConfig, PlanAction::applyRemote, kConfig},
      {"empty here", "", kConfig, PlanAction::applyRemote, kConfig},
      {"blank there", kConfig, "\n\n", PlanAction::pushLocal, kConfig},
      {"both written", kConfig, replaced(kConfig, "5432", "6543"), std::nullopt, ""},
      {"same text, other endings", with_crlf(kConfig) + "#", kConfig + "#", PlanAction::applyRemote,
       kConfig + "#"},
  };
  for (const auto& c : cases) {
    auto action = merge(ItemKind::sshConfig, std::nullopt, text(c.local), text(c.remote));
    if (c.action) {
      expect_action(action, *c.action, text(c.merged), c.name);
    } else {
      expect_conflict(action, c.name);
    }
  }
}

// The second case has local equal to the base, so only the remote changed. A config text would
// take the remote there, but a key pair is still left as a conflict instead of being replaced.
TEST(MergeDocuments, KeyPairsAlwaysConflict) {
  json a = {{"private", kPrivateKey}, {"public", "ssh-ed25519 AAAA"}};
  json b = {{"private", kPrivateKey + "x"}, {"public", "ssh-ed25519 BBBB"}};
  expect_conflict(merge(ItemKind::sshKey, std::nullopt, a, b), "no base");
  expect_conflict(merge(ItemKind::sshKey, a, a, b), "with a base");
}

// The union lists local lines first in their order, then the remote's lines not yet present.
// Repeated lines and entries that are not strings are dropped and do not affect the action: a
// remote of a, b, 3, b reads as a, b, so a union of a, b counts as applyRemote.
TEST(MergeDocuments, KnownHostsLinesAreUnited) {
  expect_action(
      merge(ItemKind::knownHosts, std::nullopt, {{"lines", {"a", "b"}}}, {{"lines", {"b", "c"}}}),
      PlanAction::applyMerged, {{"lines", {"a", "b", "c"}}}, "a b + b c");
  // A line removed here but kept there comes back; the base is not consulted.
  expect_action(merge(ItemKind::knownHosts, json{{"lines", {"a", "b"}}}, {{"lines", {"a"}}},
                      {{"lines", {"a", "b", 3, "b"}}}),
                PlanAction::applyRemote, {{"lines", {"a", "b"}}}, "removed here");
  expect_action(
      merge(ItemKind::knownHosts, std::nullopt, {{"lines", {"b", "a", "b"}}}, {{"lines", {"a"}}}),
      PlanAction::pushLocal, {{"lines", {"b", "a"}}}, "remote lines all here");
  expect_action(merge(ItemKind::knownHosts, std::nullopt, json::array(), {{"lines", {"x"}}}),
                PlanAction::applyRemote, {{"lines", {"x"}}}, "local not an object");
}

json snippet(const char* id, const char* command, std::int64_t updated_at) {
  return {{"id", id}, {"name", id}, {"command", command}, {"updatedAt", updated_at}};
}

json snippets(std::initializer_list<json> list) {
  return {{"snippets", json(list)}};
}

// Records are matched by id, and a member changed on both sides comes from the record with the
// higher updatedAt, or from local on a tie. A deleted record has no stamp to compare, so the
// document-level choice decides; these documents have no top-level stamp, and that choice is the
// remote. This is why an edit there outlives a deletion here, while a deletion there removes an
// edit made here.
TEST(MergeDocuments, SnippetsMergeRecordByRecord) {
  const json base = snippets({snippet("a", "ls", 1), snippet("b", "df", 1)});
  const struct {
    const char* name;
    json local;
    json remote;
    PlanAction action;
    json merged;
  } cases[] = {
      {"deleted here, edited there: survives", snippets({snippet("a", "ls", 1)}),
       snippets({snippet("a", "ls", 1), snippet("b", "df -h", 2)}), PlanAction::applyRemote,
       snippets({snippet("a", "ls", 1), snippet("b", "df -h", 2)})},
      {"edited here, deleted there: removed",
       snippets({snippet("a", "ls", 1), snippet("b", "df -h", 2)}),
       snippets({snippet("a", "ls", 1)}), PlanAction::applyRemote,
       snippets({snippet("a", "ls", 1)})},
      {"added on each side",
       snippets({snippet("a", "ls", 1), snippet("b", "df", 1), snippet("c", "w", 3)}),
       snippets({snippet("d", "id", 4), snippet("a", "ls", 1), snippet("b", "df", 1)}),
       PlanAction::applyMerged,
       snippets({snippet("a", "ls", 1), snippet("b", "df", 1), snippet("c", "w", 3),
                 snippet("d", "id", 4)})},
      {"edited on both, newer there", snippets({snippet("a", "ls -l", 2), snippet("b", "df", 1)}),
       snippets({snippet("a", "ls -a", 3), snippet("b", "du", 3)}), PlanAction::applyRemote,
       snippets({snippet("a", "ls -a", 3), snippet("b", "du", 3)})},
      {"edited on both, tie keeps this PC",
       snippets({snippet("a", "ls -l", 3), snippet("b", "df", 1)}),
       snippets({snippet("a", "ls -a", 3), snippet("b", "df", 1)}), PlanAction::pushLocal,
       snippets({snippet("a", "ls -l", 3), snippet("b", "df", 1)})},
  };
  for (const auto& c : cases) {
    expect_action(merge(ItemKind::snippets, base, c.local, c.remote), c.action, c.merged, c.name);
  }

  // Members of one snippet: the name changed here, the command there, stamps deciding nothing.
  json here = snippets({snippet("a", "ls", 1)});
  here["snippets"][0]["name"] = "list";
  json there = snippets({snippet("a", "ls -la", 1)});
  json both = snippets({snippet("a", "ls -la", 1)});
  both["snippets"][0]["name"] = "list";
  expect_action(merge(ItemKind::snippets, snippets({snippet("a", "ls", 1)}), here, there),
                PlanAction::applyMerged, both, "members of one record");
}

TEST(MergeDocuments, ListsWithoutIdsAreTakenWhole) {
  // A host's tags have no ids: the side with the newer document stamp gives the whole list.
  auto tags = [](json list, std::int64_t updated_at) {
    return json{{"hosts", {{"web", {{"tags", std::move(list)}}}}}, {"updatedAt", updated_at}};
  };
  json base = tags({"a", "b"}, 1);
  json remote = tags({"a", "b", "c"}, 3);
  // Both sides changed the tags from a, b. Local's stamp 5 beats 3, so b, a is taken whole and c
  // is not merged in.
  expect_action(merge(ItemKind::hostMeta, base, tags({"b", "a"}, 5), remote), PlanAction::pushLocal,
                tags({"b", "a"}, 5), "newer here");
  // Stamp 2 loses to 3, so the tags come from the remote, but groups exists on this side alone and
  // stays.
  json older_here = tags({"b", "a"}, 2);
  older_here["groups"] = json::array();
  json merged = remote;
  merged["groups"] = json::array();
  expect_action(merge(ItemKind::hostMeta, base, older_here, remote), PlanAction::applyMerged,
                merged, "newer there, a member added here");

  // One record without an id makes the whole list a plain value.
  json records_base = snippets({snippet("a", "ls", 1)});
  // The record without an id cannot be matched. Both lists differ from the base, so the remote's
  // is taken whole and this record is absent from the result.
  json records_local = snippets({snippet("a", "ls", 1), {{"name", "no id"}}});
  json records_remote = snippets({snippet("a", "ls", 1), snippet("b", "df", 1)});
  expect_action(merge(ItemKind::snippets, records_base, records_local, records_remote),
                PlanAction::applyRemote, records_remote, "no top-level stamp: remote list");
}

// Host entries are keyed by name and carry no stamp here, so the top-level updatedAt settles every
// clash, deletions included. A deletion at 5 beats an edit at 3 whichever side made it, and at 5
// against 5 local's edit survives the remote's deletion.
TEST(MergeDocuments, HostMetaFollowsTheNewerTopLevelStamp) {
  auto hosts = [](json entries, std::int64_t updated_at) {
    return json{{"hosts", std::move(entries)}, {"updatedAt", updated_at}};
  };
  const json base = hosts({{"web", {{"notes", "old"}}}, {"db", {{"notes", "db"}}}}, 1);
  const struct {
    const char* name;
    json local;
    json remote;
    PlanAction action;
    json merged;
  } cases[] = {
      {"deleted here later", hosts({{"db", {{"notes", "db"}}}}, 5),
       hosts({{"web", {{"notes", "new"}}}, {"db", {{"notes", "db"}}}}, 3), PlanAction::pushLocal,
       hosts({{"db", {{"notes", "db"}}}}, 5)},
      {"edited here earlier", hosts({{"web", {{"notes", "new"}}}, {"db", {{"notes", "db"}}}}, 3),
       hosts({{"db", {{"notes", "db"}}}}, 5), PlanAction::applyRemote,
       hosts({{"db", {{"notes", "db"}}}}, 5)},
      {"a tie keeps this PC", hosts({{"web", {{"notes", "new"}}}, {"db", {{"notes", "db"}}}}, 5),
       hosts({{"db", {{"notes", "db"}}}}, 5), PlanAction::pushLocal,
       hosts({{"web", {{"notes", "new"}}}, {"db", {{"notes", "db"}}}}, 5)},
  };
  for (const auto& c : cases) {
    expect_action(merge(ItemKind::hostMeta, base, c.local, c.remote), c.action, c.merged, c.name);
  }
}

TEST(MergeJsonValues, RulesApplyInOrder) {
  // The table below stores pointers, with null standing for an absent value, so these values need
  // names that outlive it.
  const json one = 1;
  const json two = 2;
  const json three = 3;
  // In the rows where one side alone changed, prefer_local points at the side that should lose, so
  // applying the preference too early would fail them. The flag decides only when both sides
  // differ from the base and from each other.
  const struct {
    const char* name;
    const json* base;
    const json* local;
    const json* remote;
    bool prefer_local;
    const json* result;
  } cases[] = {
      {"all absent", nullptr, nullptr, nullptr, true, nullptr},
      {"equal sides", &one, &two, &two, false, &two},
      {"only remote changed", &one, &one, &two, true, &two},
      {"only local changed", &one, &two, &one, false, &two},
      {"added here only", nullptr, &two, nullptr, false, &two},
      {"removed there only", &one, &one, nullptr, true, nullptr},
      {"removed here, changed there, prefer here", &one, nullptr, &two, true, nullptr},
      {"removed here, changed there, prefer there", &one, nullptr, &two, false, &two},
      {"both changed, prefer here", &one, &two, &three, true, &two},
      {"both changed, prefer there", &one, &two, &three, false, &three},
  };
  for (const auto& c : cases) {
    auto result = merge_json_values(c.base, c.local, c.remote, c.prefer_local);
    ASSERT_EQ(result.has_value(), c.result != nullptr) << c.name;
    if (result) {
      EXPECT_EQ(*result, *c.result) << c.name;
    }
  }
}

TEST(MergeJsonValues, NumbersOfAnotherFormAreChanges) {
  // 14.0 → 14 on this PC is a change, so the preferred local side keeps it.
  const json base = {{"x", 14.0}};
  const json local = {{"x", 14}};
  const json remote = {{"x", 15}};
  auto merged = merge_json_values(&base, &local, &remote, true);
  ASSERT_TRUE(merged);
  // The type is checked separately, as the comparison with 14 would also hold for 14.0.
  EXPECT_TRUE((*merged)["x"].is_number_integer());
  EXPECT_EQ((*merged)["x"], 14);
  // And unchanged only when the form is kept.
  const json same_form = {{"x", 14.0}};
  // Local now matches the base in both value and form, so the remote's 15 is taken despite the
  // preference for local.
  merged = merge_json_values(&base, &same_form, &remote, true);
  EXPECT_EQ((*merged)["x"], 15);
}

TEST(MergeJsonValues, ObjectStampsDecideBelowThemAndFractionsCountAsZero) {
  // The record stamps decide against the document-level preference.
  const json base = {{"r", {{"v", 1}, {"updatedAt", 1}}}};
  const json local = {{"r", {{"v", 2}, {"updatedAt", 1.5}}}};
  const json remote = {{"r", {{"v", 3}, {"updatedAt", 0}}}};
  auto merged = merge_json_values(&base, &local, &remote, false);
  EXPECT_EQ((*merged)["r"]["v"], 2) << "1.5 counts as 0, a tie keeps this PC";
  // Stamp 2 against local's 0 picks the remote although the last argument prefers local.
  const json newer_there = {{"r", {{"v", 3}, {"updatedAt", 2}}}};
  merged = merge_json_values(&base, &local, &newer_there, true);
  EXPECT_EQ((*merged)["r"]["v"], 3);
  // A stamp that is not a number changes nothing.
  const json text_stamp = {{"r", {{"v", 3}, {"updatedAt", "9"}}}};
  merged = merge_json_values(&base, &local, &text_stamp, true);
  EXPECT_EQ((*merged)["r"]["v"], 2);
}

TEST(MergeHelpers, OverlayTextAndStamp) {
  // Members of the second object win, as b goes from 2 to 3. If either argument is not an object,
  // the first comes back unchanged.
  EXPECT_EQ(json_overlay({{"a", 1}, {"b", 2}}, {{"b", 3}, {"c", 4}}),
            json({{"a", 1}, {"b", 3}, {"c", 4}}));
  EXPECT_EQ(json_overlay({{"a", 1}}, json::array({1})), json({{"a", 1}}));
  EXPECT_EQ(json_overlay(json::array({1}), {{"a", 1}}), json::array({1}));

  EXPECT_EQ(text_member({{"text", "x"}}), "x");
  EXPECT_EQ(text_member({{"text", 1}}), "");
  EXPECT_EQ(text_member(json::array()), "");

  // A stamp must be an integer that fits 64 signed bits: the largest unsigned value gives nothing
  // rather than wrapping to a negative, and 5.0 is refused although it is whole.
  const struct {
    const char* name;
    json document;
    std::optional<std::int64_t> stamp;
  } stamps[] = {
      {"integer", {{"updatedAt", 5}}, 5},
      {"negative", {{"updatedAt", -5}}, -5},
      {"largest signed",
       {{"updatedAt", std::numeric_limits<std::int64_t>::max()}},
       std::numeric_limits<std::int64_t>::max()},
      {"beyond signed", {{"updatedAt", std::numeric_limits<std::uint64_t>::max()}}, std::nullopt},
      {"fraction", {{"updatedAt", 5.0}}, std::nullopt},
      {"text", {{"updatedAt", "5"}}, std::nullopt},
      {"missing", json::object(), std::nullopt},
      {"no object", json::array({5}), std::nullopt},
  };
  for (const auto& c : stamps) EXPECT_EQ(updated_at_member(c.document), c.stamp) << c.name;
}

TEST(AppSettingsEquivalent, OnlyTheTenFieldsCount) {
  // Local holds the default settings. Against these, a remote with the theme alone still matches,
  // while one that does not read counts as different rather than as defaults.
  const json local = terminal_settings_document(TerminalSettings{});
  json integral = local;
  integral["fontSize"] = 13;
  json changed = local;
  changed["theme"] = "pel-light";
  json extra = local;
  extra["futureOption"] = 1;
  const struct {
    const char* name;
    ItemKind kind;
    json remote;
    bool equivalent;
  } cases[] = {
      {"extra unknown member", ItemKind::appSettings, extra, true},
      {"size written as an integer", ItemKind::appSettings, integral, true},
      {"fewer members", ItemKind::appSettings, {{"theme", "pel-dark"}}, true},
      {"another theme", ItemKind::appSettings, changed, false},
      {"remote does not read", ItemKind::appSettings, {{"scrollback", -1}}, false},
      {"another kind", ItemKind::hostMeta, local, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_settings_equivalent(c.kind, local, c.remote), c.equivalent) << c.name;
  }
  EXPECT_FALSE(app_settings_equivalent(ItemKind::appSettings, {{"theme", 1}}, local));
}

}  // namespace
}  // namespace pel
