// Saving and deleting profiles through the commands, with the fake Windows Terminal tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "fs/file_locks.h"
#include "support/unprivileged.h"
#include "wt/wt_app.h"

namespace pel::wt {
namespace {

using test_support::json;
using test_support::WtApp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Repeats whole characters, not bytes: repeat("é", 64) is 128 bytes of UTF-8 but 64 characters,
// which is how the name limit counts.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Keeps the order of the list, so an ElementsAre on the result checks places as well as names.
std::vector<std::string> listed_names(const json& list) {
  std::vector<std::string> names;
  for (const auto& element : list) names.push_back(element["name"]);
  return names;
}

// One save: the fields given over an ssh profile "Prod" for prod-1, and either the stored
// fields expected or the text of the invalidName error.
struct SaveCase {
  std::string name;
  // Laid over the base profile key by key. A null replaces the base value, which is how a case
  // takes the host away.
  json fields;
  // Only the keys listed are compared. A field that the save drops is expected as null.
  json stored;
  // Left empty when the save has to succeed; otherwise the message text that follows "invalid
  // name: ".
  std::string refused = "";
};

TEST(WtProfileSave, EveryFieldIsCheckedAndNormalisedInOrder) {
  // Blanks at the ends are trimmed before the length is checked, and they include U+3000 and
  // U+00A0. A tab is therefore harmless at the end of a name but refused in the middle, and a name
  // of blanks counts as having no characters.
  const std::string name_text = "profile name: 1–64 characters, no control characters";
  // Stands for a line that is too long as well as for one with a tab or line feed inside. A
  // missing or blank line has its own text, "command is required".
  const std::string command_text = "command: up to 1024 characters on one line";
  // U+FE0F, which asks for the coloured form of an emoji, is left out of the stored icon: U+2764
  // U+FE0F is kept as U+2764. Alone it leaves no emoji and is refused, whereas a blank icon simply
  // means none. The number sign passes because Unicode counts it among the emoji characters.
  const std::string icon_text = "icon must be an emoji";
  // Four emoji tied together by three zero-width joiners, 7 characters in all. With 9 more emoji
  // it reaches the limit of 16, and with 10 more it is one over.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
  // Limits are tried on both sides, such as a host of 255 and 256 bytes or a font size of 72 and
  // 72.5. The kind decides which fields survive: a command profile loses its host, and an ssh
  // profile loses its command line and starting folder. Some values are rewritten and not merely
  // trimmed: a tab colour goes to capitals, and PEL Dark becomes Pellmora Dark. When two fields
  // are bad, the one checked first is reported, so an empty name hides a size of 100.
  const SaveCase cases[] = {
      {"a name of 64 characters", {{"name", repeat("é", 64)}}, {{"name", repeat("é", 64)}}},
      {"a name of 65 characters", {{"name", repeat("é", 65)}}, {}, name_text},
      {"a name trimmed", {{"name", "\u3000 Prod \t"}}, {{"name", "Prod"}}},
      {"a name all blanks", {{"name", " \u00A0\t "}}, {}, name_text},
      {"a name with a tab inside", {{"name", "Pr\tod"}}, {}, name_text},
      {"a name with a C1 control", {{"name", "Pr\u0085od"}}, {}, name_text},

      {"a command without its line", {{"kind", "command"}}, {}, "command is required"},
      {"a command of blanks",
       {{"kind", "command"}, {"commandline", "  "}},
       {},
       "command is required"},
      {"a command of 1024 characters, host dropped",
       {{"kind", "command"}, {"commandline", repeat("x", 1024)}},
       {{"commandline", repeat("x", 1024)}, {"host", nullptr}}},
      {"a command of 1025 characters",
       {{"kind", "command"}, {"commandline", repeat("x", 1025)}},
       {},
       command_text},
      {"a command with a line feed",
       {{"kind", "command"}, {"commandline", "a\nb"}},
       {},
       command_text},
      {"a command with a tab", {{"kind", "command"}, {"commandline", "a\tb"}}, {}, command_text},
      {"a starting folder trimmed",
       {{"kind", "command"}, {"commandline", "cmd"}, {"startingDirectory", " C:\\a;b "}},
       {{"startingDirectory", "C:\\a;b"}}},
      {"a blank starting folder is none",
       {{"kind", "command"}, {"commandline", "cmd"}, {"startingDirectory", " "}},
       {{"startingDirectory", nullptr}}},
      {"a starting folder with a line feed",
       {{"kind", "command"}, {"commandline", "cmd"}, {"startingDirectory", "C:\\a\nb"}},
       {},
       "starting directory"},

      {"ssh without a host", {{"host", nullptr}}, {}, "SSH host is required"},
      {"ssh with a blank host", {{"host", " "}}, {}, "SSH host is required"},
      {"a host of 255 bytes", {{"host", repeat("h", 255)}}, {{"host", repeat("h", 255)}}},
      {"a host of 256 bytes", {{"host", repeat("h", 256)}}, {}, "SSH host alias"},
      {"a host beginning with a hyphen", {{"host", "-x"}}, {}, "SSH host alias"},
      {"a host with a space", {{"host", "pro d"}}, {}, "SSH host alias"},
      {"a host with a letter beyond ASCII", {{"host", "é"}}, {}, "SSH host alias"},
      {"a user and a zoned IPv6 address",
       {{"host", "user@[fe80::1%eth0]"}},
       {{"host", "user@[fe80::1%eth0]"}}},
      {"ssh drops a command line and folder",
       {{"commandline", "cmd"}, {"startingDirectory", "C:\\"}},
       {{"commandline", nullptr}, {"startingDirectory", nullptr}, {"host", "prod-1"}}},

      {"an emoji and U+FE0F", {{"icon", "\u2764\uFE0F"}}, {{"icon", "\u2764"}}},
      {"U+FE0F alone", {{"icon", "\uFE0F"}}, {}, icon_text},
      {"a letter", {{"icon", "A"}}, {}, icon_text},
      {"an emoji", {{"icon", "\U0001F680"}}, {{"icon", "\U0001F680"}}},
      {"an emoji and a full stop", {{"icon", "\U0001F680."}}, {}, icon_text},
      {"a number sign", {{"icon", "#"}}, {{"icon", "#"}}},
      {"a joined family", {{"icon", family}}, {{"icon", family}}},
      {"16 characters", {{"icon", repeat("\U0001F680", 16)}}, {{"icon", repeat("\U0001F680", 16)}}},
      {"17 characters", {{"icon", repeat("\U0001F680", 17)}}, {}, icon_text},
      {"a joined family and 9 more (16 with joiners)",
       {{"icon", family + repeat("\U0001F680", 9)}},
       {{"icon", family + repeat("\U0001F680", 9)}}},
      {"a joined family and 10 more", {{"icon", family + repeat("\U0001F680", 10)}}, {}, icon_text},
      {"a blank icon is none", {{"icon", " "}}, {{"icon", nullptr}}},

      {"a scheme name of 129 characters",
       {{"colorScheme", repeat("n", 129)}},
       {},
       "color scheme name"},
      {"an old scheme name", {{"colorScheme", "PEL Dark"}}, {{"colorScheme", "Pellmora Dark"}}},
      {"a built-in scheme", {{"colorScheme", " Campbell "}}, {{"colorScheme", "Campbell"}}},
      {"an unknown scheme", {{"colorScheme", "Nord"}}, {}, "unknown color scheme Nord"},

      {"a lower-case tab colour", {{"tabColor", "#a1b2c3"}}, {{"tabColor", "#A1B2C3"}}},
      {"a colour without #", {{"tabColor", "a1b2c3"}}, {}, "tab color must be #RRGGBB"},
      {"three digits", {{"tabColor", "#abc"}}, {}, "tab color must be #RRGGBB"},
      {"eight digits", {{"tabColor", "#a1b2c3d4"}}, {}, "tab color must be #RRGGBB"},

      {"a font face", {{"fontFace", " Cascadia Mono "}}, {{"fontFace", "Cascadia Mono"}}},
      {"a font face with a quote", {{"fontFace", "Cascadia\"Mono"}}, {}, "font name"},
      {"a font face of 65 characters", {{"fontFace", repeat("f", 65)}}, {}, "font name"},
      {"size 4", {{"fontSize", 4}}, {{"fontSize", 4.0}}},
      {"size 72", {{"fontSize", 72}}, {{"fontSize", 72.0}}},
      {"size 12.5 kept as given", {{"fontSize", 12.5}}, {{"fontSize", 12.5}}},
      {"size 3.9", {{"fontSize", 3.9}}, {}, "font size must be 4–72"},
      {"size 72.5", {{"fontSize", 72.5}}, {}, "font size must be 4–72"},
      {"the name is checked before the size", {{"name", ""}, {"fontSize", 100}}, {}, name_text},
  };

  // One app serves the whole table, so the store grows with each accepted case and a refusal must
  // leave it as it was.
  WtApp wt;
  std::size_t saved = 0;
  for (const auto& c : cases) {
    json profile = {{"name", "Prod"}, {"kind", "ssh"}, {"host", "prod-1"}};
    for (const auto& [key, value] : c.fields.items()) profile[key] = value;
    auto answer = wt.call("wt_profile_save", {{"profile", profile}});
    if (!c.refused.empty()) {
      EXPECT_EQ(answer.error_kind(), "invalidName") << c.name;
      EXPECT_EQ(answer.error_message(), "invalid name: " + c.refused) << c.name;
      continue;
    }
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error_message();
    // Written out and parsed again, so the comparison uses the values that a reader of the JSON
    // answer would get.
    auto state = json::parse(answer.value.dump());
    // saved goes up only for accepted cases. A wrong count stops the test, since back() below
    // would then pick some other profile.
    ASSERT_EQ(state["profiles"].size(), ++saved) << c.name << ": a new profile is appended";
    const auto& stored = state["profiles"].back();
    // Numbers in this JSON type compare by value, so a size stored as 4 would also equal the
    // expected 4.0.
    for (const auto& [key, value] : c.stored.items()) EXPECT_EQ(stored[key], value) << c.name;
    // The cases send no id, so the save has to make one.
    EXPECT_EQ(stored["id"].get<std::string>().size(), 36u) << c.name;
  }
  // The answers come from the app; reading the file shows that the same number of profiles really
  // reached the disk.
  EXPECT_EQ(wt.read_json(wt.store())["profiles"].size(), saved) << "refusals write nothing";
  EXPECT_EQ(wt.read_json(wt.store())["schemes"], json::array())
      << "own and built-in schemes are never copied";
}

TEST(WtProfileSave, AnUnknownIdIsReportedBeforeAnyField) {
  WtApp wt;
  // The empty name and the missing host would both be refused too, so this message shows that the
  // id is looked up first.
  auto answer =
      wt.call("wt_profile_save", {{"profile", {{"id", "nope"}, {"name", ""}, {"kind", "ssh"}}}});
  EXPECT_EQ(answer.error_kind(), "other");
  EXPECT_EQ(answer.error_message(), "no profile nope");
  EXPECT_FALSE(fs::exists(wt.store()));
}

TEST(WtProfileSave, ASavedProfileKeepsItsPlaceAndEqualNamesAndHostsAreKept) {
  WtApp wt;
  for (const char* name : {"A", "Same", "Same"}) {
    wt.save({{"name", name}, {"kind", "ssh"}, {"host", "prod-1"}});
  }
  auto state = wt.save({{"name", "C"}, {"kind", "command"}, {"commandline", "cmd"}});
  auto second = state["profiles"][1]["id"].get<std::string>();
  // With a known id the save replaces that entry where it stands. Two profiles are called Same and
  // share a host, and only the one with this id changes, so entries are matched by id and not by
  // name.
  state = wt.save({{"id", second}, {"name", "B"}, {"kind", "ssh"}, {"host", "prod-2"}});
  EXPECT_THAT(listed_names(state["profiles"]), ElementsAre("A", "B", "Same", "C"));
  EXPECT_EQ(state["profiles"][1]["id"], second);
  EXPECT_EQ(state["profiles"][1]["host"], "prod-2");
  EXPECT_EQ(state["profiles"][2]["host"], "prod-1");
}

TEST(WtProfileSave, TheHostRefusesBadArgumentsBeforeAnythingIsTouched) {
  WtApp wt;
  struct Case {
    const char* command;
    json args;
    std::string rejection;
  };
  // These fail while the arguments are being decoded. An absent key and a null are told apart: no
  // id at all is a missing key, while an id of null is an invalid value. Nothing is converted
  // either, so the text "12" is not taken as a font size.
  const Case cases[] = {
      {"wt_profile_save", json::object(), "command wt_profile_save missing required key profile"},
      {"wt_profile_save",
       {{"profile", {{"kind", "ssh"}}}},
       "invalid args `profile` for command `wt_profile_save`: missing field `name`"},
      {"wt_profile_save",
       {{"profile", {{"name", "A"}}}},
       "invalid args `profile` for command `wt_profile_save`: missing field `kind`"},
      {"wt_profile_save",
       {{"profile", {{"name", "A"}, {"kind", "bash"}}}},
       "invalid args `profile` for command `wt_profile_save`: unknown variant `bash`"},
      {"wt_profile_save",
       {{"profile", {{"name", 5}, {"kind", "ssh"}}}},
       "invalid args `profile` for command `wt_profile_save`: invalid type"},
      {"wt_profile_save",
       {{"profile", {{"name", "A"}, {"kind", "ssh"}, {"fontSize", "12"}}}},
       "invalid args `profile` for command `wt_profile_save`: invalid type"},
      {"wt_profile_delete", json::object(), "command wt_profile_delete missing required key id"},
      {"wt_profile_delete", {{"id", 1}}, "invalid args `id` for command `wt_profile_delete`: "},
      {"wt_open", json::object(), "command wt_open missing required key id"},
      {"wt_open", {{"id", nullptr}}, "invalid args `id` for command `wt_open`: "},
  };
  for (const auto& c : cases) {
    auto answer = wt.call(c.command, c.args);
    // A rejection is plain text, unlike a command's own failure, which has an error kind and a
    // message.
    EXPECT_EQ(answer.kind, CallAnswer::Kind::rejectedText) << c.args.dump();
    // Only the beginning is compared, so the details that follow it may change freely.
    EXPECT_THAT(answer.text, StartsWith(c.rejection)) << c.args.dump();
  }
  // Even a delete that finds nothing writes the store, so the absence of both shows that no
  // command got as far as running.
  EXPECT_FALSE(fs::exists(wt.store()));
  EXPECT_FALSE(fs::exists(wt.fragments()));
}

TEST(WtProfileSave, AUserSchemeIsCopiedOnceAndKeptWhileAProfileNamesIt) {
  WtApp wt;
  const auto settings = wt.local() / test_support::kStableSettings;
  wt.write(settings, json{{"schemes", {test_support::scheme_json("Nord")}}}.dump());

  auto nord = json{{"name", "P"}, {"kind", "ssh"}, {"host", "a"}, {"colorScheme", "Nord"}};
  // Both saves use the same fields without an id, so they add two separate profiles that name
  // Nord.
  auto first = wt.save(nord)["profiles"][0]["id"];
  auto second = wt.save(nord)["profiles"][1]["id"];
  EXPECT_THAT(listed_names(wt.read_json(wt.store())["schemes"]), ElementsAre("Nord"));
  // The fragment lists the app's own two schemes ahead of the copied one, while the store holds
  // only the copy.
  EXPECT_THAT(listed_names(wt.read_json(wt.fragment())["schemes"]),
              ElementsAre("Pellmora Dark", "Pellmora Light", "Nord"));

  // Nord is gone from the Windows Terminal settings, so the name can now be found only in the
  // store. Without that copy the next save would fail with "unknown color scheme Nord".
  wt.write(settings, "{}");
  nord["id"] = first;
  auto state = wt.save(nord);
  EXPECT_EQ(state["profiles"][0]["colorScheme"], "Nord") << "the stored copy still serves";
  EXPECT_EQ(state["schemes"].back()["name"], "Nord");
  EXPECT_EQ(state["schemes"].back()["source"], "user");

  // The second profile still names Nord, so the copy has to outlive this delete. It goes with the
  // next one, when no profile uses it any longer.
  state = wt.remove(first);
  EXPECT_THAT(listed_names(wt.read_json(wt.store())["schemes"]), ElementsAre("Nord"));
  state = wt.remove(second);
  // The last delete leaves a store with empty lists; the store file itself stays.
  EXPECT_EQ(wt.read_json(wt.store()),
            (json{{"version", 1}, {"profiles", json::array()}, {"schemes", json::array()}}));
  EXPECT_EQ(state["profiles"], json::array());
  EXPECT_EQ(state["warnings"], json::array());
  EXPECT_FALSE(fs::exists(wt.fragment().parent_path())) << "the fragment and its folder go";
  // Windows Terminal reads the fragments of other programs from this folder as well, so only the
  // app's own subfolder may be removed.
  EXPECT_TRUE(fs::exists(wt.fragments()));
}

TEST(WtProfileDelete, AnUnknownIdRewritesTheFilesAndAnswersTheSameList) {
  WtApp wt;
  // There is no store yet, and the delete creates one without profiles instead of reporting the
  // unknown id.
  auto state = wt.remove("nothing");
  EXPECT_EQ(state["profiles"], json::array());
  EXPECT_EQ(wt.read_json(wt.store())["version"], 1);

  wt.save({{"name", "A"}, {"kind", "ssh"}, {"host", "a"}});
  // Removed behind the app's back. The delete below changes no profile but publishes the whole
  // list again, which brings the fragment back.
  fs::remove(wt.fragment());
  state = wt.remove("nothing");
  EXPECT_THAT(listed_names(state["profiles"]), ElementsAre("A"));
  EXPECT_TRUE(fs::exists(wt.fragment())) << "republished";
}

// Everyone may list and enter such a folder, but nobody gets the right to add, replace or remove
// entries in it. Root is not bound by these bits, which is why the saves below run as an
// unprivileged user.
constexpr auto kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec |
                                 fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;

// `folder` and every folder above it up to the app's root made reachable for the unprivileged
// user.
void open_up_to_root(WtApp& wt, const fs::path& folder) {
  fs::create_directories(folder);
  // The walk ends only at wt.root(), so folder has to be the root itself or lie below it; the
  // parent of / is / again, and the loop would not stop.
  for (auto f = folder;; f = f.parent_path()) {
    test::open_to_everyone(f);
    if (f == wt.root()) break;
  }
}

TEST(WtProfileSave, AFragmentThatCannotBeWrittenIsAWarningAndTheOldOneStays) {
  WtApp wt;
  wt.write(wt.old_fragment(), "{}");
  open_up_to_root(wt, wt.app().app_data());
  // The store must stay writable here, so that the fragment is the only part of the save that
  // fails.
  fs::permissions(wt.app().app_data(), fs::perms::all);
  open_up_to_root(wt, wt.fragments());
  // The folder exists but takes no new entries, so the failure comes when Pellmora is to be
  // created inside it.
  fs::permissions(wt.fragments(), kReadOnlyFolder);
  json state;
  {
    // Covers only the save; the permission change and the file checks after it run with the usual
    // rights.
    test::ScopedUnprivileged unprivileged;
    state = wt.save({{"name", "A"}, {"kind", "ssh"}, {"host", "a"}});
  }
  fs::permissions(wt.fragments(), fs::perms::owner_all);
  // Stops the test if the count is wrong, since the next check reads the first warning.
  ASSERT_EQ(state["warnings"].size(), 1u) << state["warnings"];
  EXPECT_EQ(state["warnings"][0],
            "the profile is saved, but the Windows Terminal fragment could not be written: " +
                (wt.fragments() / "Pellmora").string() + ": Permission denied");
  // The store is written before the fragment, so the profile is kept and the failure becomes a
  // warning on a successful answer.
  EXPECT_THAT(listed_names(wt.read_json(wt.store())["profiles"]), ElementsAre("A"));
  // With no new fragment in place, the old one has to stay, or Windows Terminal would be left with
  // neither.
  EXPECT_TRUE(fs::exists(wt.old_fragment()));
  EXPECT_FALSE(fs::exists(wt.fragment()));
}

TEST(WtProfileSave, AStoreThatCannotBeWrittenFailsTheSaveAndLeavesTheFragment) {
  WtApp wt;
  // A first save under normal rights leaves a good store and fragment to compare with after the
  // failure.
  wt.save({{"name", "A"}, {"kind", "ssh"}, {"host", "a"}});
  const auto store = test::read_text(wt.store());
  const auto fragment = test::read_text(wt.fragment());
  open_up_to_root(wt, wt.app().app_data());
  fs::permissions(wt.app().app_data(), kReadOnlyFolder);
  CallAnswer answer;
  {
    test::ScopedUnprivileged unprivileged;
    answer =
        wt.call("wt_profile_save", {{"profile", {{"name", "B"}, {"kind", "ssh"}, {"host", "b"}}}});
  }
  fs::permissions(wt.app().app_data(), fs::perms::owner_all);
  // A failed store write is an error of the whole command, where a failed fragment write is only a
  // warning.
  EXPECT_EQ(answer.error_kind(), "permissionDenied") << answer.error_message();
  EXPECT_EQ(test::read_text(wt.store()), store);
  // An unchanged fragment shows that profile B was not published before the store had accepted it.
  EXPECT_EQ(test::read_text(wt.fragment()), fragment);

  std::unique_lock lock(file_locks::windows_terminal(), std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock()) << "the lock is free again";
}

TEST(WtProfileSave, ASaveAndADeleteStartedTogetherBothLand) {
  WtApp wt;
  // Both commands load the store, change it and write it back whole. If their steps could mix, one
  // would overwrite the other's result: a lost save leaves the list empty, and a lost delete
  // leaves Old in it. Such a clash depends on timing, hence the many rounds.
  for (int round = 0; round < 100; ++round) {
    // Replaces what the last round left. The text has no version, schemes or host, so the loader
    // has to accept a store without them.
    wt.write(wt.store(), R"({"profiles": [{"id": "old", "name": "Old", "kind": "ssh"}]})");
    const std::string name = "Round " + std::to_string(round);
    // std::launch::async gives each call its own thread; the default policy may put the work off
    // until get, which would run the two one after the other.
    auto save = std::async(std::launch::async, [&] {
      return wt.call("wt_profile_save",
                     {{"profile", {{"name", name}, {"kind", "ssh"}, {"host", "a"}}}});
    });
    auto remove = std::async(std::launch::async, [&] {
      return wt.call("wt_profile_delete", {{"id", "old"}});
    });
    // If this assertion ends the test early, the destructor of the other future still waits for
    // its thread, so the references to wt and name stay valid.
    ASSERT_TRUE(save.get().ok());
    ASSERT_TRUE(remove.get().ok());
    // Holds whichever command goes first, as the two touch different profiles.
    ASSERT_THAT(listed_names(wt.read_json(wt.store())["profiles"]), ElementsAre(name))
        << "round " << round;
    // The fragment has to agree as well: written outside the lock, a slower command could publish
    // a list that is already out of date.
    ASSERT_THAT(listed_names(wt.read_json(wt.fragment())["profiles"]), ElementsAre(name));
  }
}

TEST(WtCommands, WithoutALocalAppDataFolderEveryCommandFails) {
  // The argument leaves the app without a local app data folder.
  WtApp wt(false);
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"wt_profile_save", {{"profile", {{"name", "A"}, {"kind", "ssh"}, {"host", "a"}}}}},
           {"wt_profile_delete", {{"id", "a"}}},
           {"wt_open", {{"id", "a"}}}}) {
    // No profile has the id a, yet wt_open does not say so: the folders are worked out before the
    // store is read.
    auto answer = wt.call(command, args);
    EXPECT_EQ(answer.error_kind(), "other") << command;
    EXPECT_EQ(answer.error_message(), "local app data folder: LOCALAPPDATA is not an absolute path")
        << command;
  }
  EXPECT_FALSE(fs::exists(wt.store()));
}

}  // namespace
}  // namespace pel::wt
