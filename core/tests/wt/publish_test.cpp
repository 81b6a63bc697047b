/*
 * Follows profiles from a store to the JSON fragment that Windows Terminal reads: fragments are
 * written or removed, a store is published, and an older fragment is replaced by the current one.
 * The tests use real files below a temporary directory, with the store and the fragments under
 * separate folders, so one side can be made to fail while the other still works. wt_publish
 * reports through its arguments: it changes the store it is given and adds warnings to the
 * environment, so tests look at those objects as well as at the disk. A failure is set up by
 * putting a directory where a file belongs, or a file where a folder belongs.
 */
#include "wt/publish.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/app_error.h"
#include "wt/wt_app.h"

namespace pel::wt {
namespace {

using test_support::json;
using ::testing::ElementsAre;
using ::testing::StartsWith;
namespace fs = std::filesystem;

using test_support::ssh_profile;
using test_support::user_scheme;

// Takes an ordered_json because that type keeps members in file order; plain nlohmann::json sorts
// its keys and would hide a change of order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// GoogleTest builds a new fixture object for each test, so each gets its own dir_ and starts
// without files from the one before.
class WtFragments : public ::testing::Test {
 protected:
  fs::path local() const { return dir_.path() / "local"; }
  fs::path store() const { return dir_.path() / "data" / "wt-profiles.json"; }
  fs::path fragment() const { return fragment_path(local()); }
  fs::path old_fragment() const { return old_fragment_path(local()); }
  // Creates missing parent folders first, since a test starts with neither the store's folder nor
  // a fragment's.
  void write(const fs::path& path, const std::string& text) const {
    fs::create_directories(path.parent_path());
    test::write_text(path, text);
  }
  // Reads the file again on each call, so a result taken before a publish doesn't show what that
  // publish wrote.
  nlohmann::ordered_json fragment_json() const {
    return nlohmann::ordered_json::parse(test::read_text(fragment()));
  }
  // Returns a new environment with the last three members empty. A test that wants to read
  // warnings must keep its own copy and pass that one on.
  WtEnv env() const { return WtEnv{store(), local(), {}, {}, {}}; }

 private:
  test::TempDir dir_;
};

TEST_F(WtFragments, EachProfileCarriesOnlyWhatItHas) {
  auto bare_ssh = ssh_profile("p1", "prod-1");
  Profile command;
  command.id = "p2";
  command.name = "Shell";
  command.kind = ProfileKind::command;
  command.commandline = "pwsh -NoLogo";
  command.starting_directory = "C:\\Users\\me";
  auto size_only = ssh_profile("p3", "a");
  size_only.font_size = 12;
  auto face_only = ssh_profile("p4", "a");
  face_only.font_face = "Cascadia Mono";
  auto everything = ssh_profile("p5", "a");
  everything.icon = "🚀";
  everything.color_scheme = "Nord";
  everything.tab_color = "#1E90FF";
  everything.font_face = "Cascadia Mono";
  everything.font_size = 10.5;

  // The five profiles run from no optional values to all of them, so an absent value must show as
  // a missing key, not as null or an empty text.
  fragment_write(fragment(), {bare_ssh, command, size_only, face_only, everything},
                 {user_scheme("Nord")});
  auto written = fragment_json();
  EXPECT_THAT(keys_of(written), ElementsAre("profiles", "schemes"));
  const auto& profiles = written["profiles"];
  EXPECT_THAT(keys_of(profiles[0]), ElementsAre("guid", "name", "commandline"));
  // The GUID is spelled out rather than taken from profile_guid("p1"), so a change in how it is
  // derived from the id fails here.
  EXPECT_EQ(profiles[0]["guid"], "{64b5c85e-81e6-5163-b84a-05c45dce9455}");
  EXPECT_EQ(profiles[0]["commandline"], "ssh.exe prod-1");
  EXPECT_THAT(keys_of(profiles[1]),
              ElementsAre("guid", "name", "commandline", "startingDirectory"));
  EXPECT_EQ(profiles[1]["commandline"], "pwsh -NoLogo");
  EXPECT_EQ(profiles[2]["font"], (json{{"size", 12.0}}));
  EXPECT_EQ(profiles[3]["font"], (json{{"face", "Cascadia Mono"}}));
  EXPECT_THAT(keys_of(profiles[4]), ElementsAre("guid", "name", "commandline", "icon",
                                                "colorScheme", "tabColor", "font"));
  EXPECT_THAT(keys_of(profiles[4]["font"]), ElementsAre("face", "size"));
  // JSON comparison treats 12 and 12.0 as equal, so only the raw text shows that the size is
  // written as a floating-point number.
  EXPECT_THAT(test::read_text(fragment()), ::testing::HasSubstr("\"size\": 12.0\n"));
  EXPECT_EQ(written["schemes"].size(), 1u);
  EXPECT_FALSE(written["schemes"][0].contains("cursorColor"));
}

TEST_F(WtFragments, WithoutProfilesTheFileAndItsEmptyFolderGo) {
  fragment_write(fragment(), {}, {});  // nothing there: no error

  fragment_write(fragment(), {ssh_profile("p1", "a")}, {});
  ASSERT_TRUE(fs::exists(fragment()));
  // An empty profile list means removal: the file goes, then its folder if nothing else is in it.
  // The common fragments folder above it has to stay.
  fragment_write(fragment(), {}, {});
  EXPECT_FALSE(fs::exists(fragment().parent_path()));
  EXPECT_TRUE(fs::exists(wt_fragments_dir(local())));

  write(fragment().parent_path() / "notes.txt", "mine");
  write(fragment(), "{}");
  fragment_write(fragment(), {}, {});
  EXPECT_FALSE(fs::exists(fragment()));
  EXPECT_TRUE(fs::exists(fragment().parent_path())) << "a folder that is not empty stays";

  // The fragment path is now an empty directory, which std::filesystem::remove would delete
  // without complaint, so the refusal has to come from the code under test.
  fs::create_directories(fragment());
  try {
    fragment_write(fragment(), {}, {});
    ADD_FAILURE() << "a folder in the file's place was accepted";
  } catch (const AppError& e) {
    // Only the path and the colon are compared, because the reason after them is not fixed by this
    // test.
    EXPECT_THAT(e.message(), StartsWith(fragment().string() + ": "));
  }
}

TEST_F(WtFragments, TheOldFragmentGoesWithItsFolderWhenEmpty) {
  // The result tells whether there was a file to remove; a missing one gives false, not an error.
  EXPECT_FALSE(remove_old_fragment(local()));
  write(old_fragment(), "{}");
  EXPECT_TRUE(remove_old_fragment(local()));
  EXPECT_FALSE(fs::exists(old_fragment().parent_path()));

  write(old_fragment(), "{}");
  write(old_fragment().parent_path() / "other.json", "{}");
  EXPECT_TRUE(remove_old_fragment(local()));
  EXPECT_FALSE(fs::exists(old_fragment()));
  EXPECT_TRUE(fs::exists(old_fragment().parent_path()));

  // A directory at the file's path is neither "nothing there" nor a success, so it must throw
  // instead of returning false.
  fs::create_directories(old_fragment());
  EXPECT_THROW(remove_old_fragment(local()), AppError);
}

TEST_F(WtFragments, PublishingPrunesUnusedSchemesAndPutsTheOwnOnesFirst) {
  Store store;
  auto uses_nord = ssh_profile("p1", "a");
  uses_nord.color_scheme = "Nord";
  auto uses_dark = ssh_profile("p2", "b");
  uses_dark.color_scheme = "Pellmora Dark";
  store.profiles = {uses_nord, uses_dark};
  // Only "Nord" is used by a profile. "nord" differs in letter case and counts as unused, so it is
  // pruned along with "Gone".
  store.schemes = {user_scheme("Gone"), user_scheme("Nord"), user_scheme("nord")};
  write(old_fragment(), "{}");

  // The call needs this-> because the new variable hides the method of the same name, even inside
  // its own initialiser.
  auto env = this->env();
  wt_publish(env, store);
  EXPECT_EQ(store.version, 1u);
  ASSERT_EQ(store.schemes.size(), 1u);
  EXPECT_EQ(store.schemes[0].name, "Nord");
  // The caller's store is updated in place, so it must equal what is read back from disk, pruning
  // and version included.
  EXPECT_EQ(wt_store_load(this->store()).store, store);
  auto fragment = fragment_json();
  std::vector<std::string> names;
  for (const auto& scheme : fragment["schemes"]) names.push_back(scheme["name"]);
  // Both of the application's own schemes are published although no profile uses the light one,
  // and neither is added to the stored list.
  EXPECT_THAT(names, ElementsAre("Pellmora Dark", "Pellmora Light", "Nord"));
  EXPECT_FALSE(fs::exists(old_fragment()));
  EXPECT_EQ(env.warnings, std::vector<std::string>{});
}

TEST_F(WtFragments, AnOldFragmentThatCannotGoIsAWarning) {
  // A directory in place of the old file makes its removal fail. By then the new fragment is what
  // counts, so publishing goes on and only warns.
  fs::create_directories(old_fragment());
  Store store;
  store.profiles = {ssh_profile("p1", "a")};
  auto env = this->env();
  wt_publish(env, store);
  ASSERT_EQ(env.warnings.size(), 1u);
  EXPECT_THAT(env.warnings[0], StartsWith("the old PEL Desktop fragment could not be removed: " +
                                          old_fragment().string() + ": "));
  EXPECT_TRUE(fs::exists(fragment()));
}

TEST_F(WtFragments, AStoreThatCannotBeWrittenStopsPublishing) {
  // Makes "data" a plain file, so the store's folder cannot be created. This needs no special file
  // permissions.
  write(store().parent_path(), "a file where the folder should be");
  write(old_fragment(), "{}");
  Store store;
  store.profiles = {ssh_profile("p1", "a")};
  auto env = this->env();
  EXPECT_THROW(wt_publish(env, store), AppError);
  // The store must be saved before either fragment is touched: when saving fails, the old fragment
  // is still there and the profiles in it are not lost.
  EXPECT_FALSE(fs::exists(fragment()));
  EXPECT_TRUE(fs::exists(old_fragment()));
}

// A store edited by hand: one profile a save would have kept (untidily written) between two it
// would have refused.
const char* const kHandEditedStore = R"({"version": 1, "profiles": [
  {"id": "p1", "name": "Evil", "kind": "ssh", "host": "-oProxyCommand=calc.exe"},
  {"id": "p2", "name": " Prod ", "kind": "ssh", "host": " prod-1 ",
   "startingDirectory": "C:\\"},
  {"id": "p3", "name": "Shell", "kind": "command", "commandline": "cmd",
   "startingDirectory": "C:\\a\nb"}]})";

TEST_F(WtFragments, OnlyProfilesThatPassTheSaveChecksArePublishedAndTheOthersNamed) {
  write(store(), kHandEditedStore);
  // Loading accepts all three entries; the checks that refuse two of them are made when
  // publishing.
  auto stored = wt_store_load(store()).store;
  auto env = this->env();
  wt_publish(env, stored);

  // Must be a copy, since the parsed document is a temporary that ends with this statement.
  const auto profiles = fragment_json()["profiles"];
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0]["guid"], profile_guid("p2"));
  EXPECT_EQ(profiles[0]["name"], "Prod");
  EXPECT_EQ(profiles[0]["commandline"], "ssh.exe prod-1");
  // The name and host of p2 lose their outer spaces, and its starting directory is dropped because
  // the profile is of the ssh kind.
  EXPECT_THAT(keys_of(profiles[0]), ElementsAre("guid", "name", "commandline"));
  // The host of p1 starts with a dash, which ssh would read as an option. The directory of p3
  // holds a line break, because the raw string leaves \n for the JSON parser to turn into one.
  EXPECT_THAT(env.warnings,
              ElementsAre("the stored profile p1 is left out of the Windows Terminal fragment: " +
                              AppError::invalid("SSH host alias").message(),
                          "the stored profile p3 is left out of the Windows Terminal fragment: " +
                              AppError::invalid("starting directory").message()));
  EXPECT_EQ(wt_store_load(store()).store.profiles.size(), 3u) << "the store keeps all three";

  // The start-up move to the current fragment writes the same.
  fs::remove(fragment());
  // Publishing has saved the store, so the hand-edited text is put back. The old fragment is
  // needed too, as migration does nothing without it.
  write(store(), kHandEditedStore);
  write(old_fragment(), "{}");
  wt_migrate_job(store(), local());
  EXPECT_EQ(fragment_json()["profiles"], profiles);
  EXPECT_FALSE(fs::exists(old_fragment()));
}

// Version 0 with the scheme name "PEL Dark"; migration turns these into version 1 and "Pellmora
// Dark".
const char* const kLegacyStore = R"({"version": 0, "profiles": [
  {"id": "p1", "name": "Prod", "kind": "ssh", "host": "prod-1", "colorScheme": "PEL Dark"}]})";

TEST_F(WtFragments, MigrationMovesTheOldFragmentAndRenamesLegacySchemes) {
  write(store(), kLegacyStore);
  write(old_fragment(), "{}");
  wt_migrate_job(store(), local());

  // Parses the file directly instead of using wt_store_load, so a rename made only while loading
  // could not pass for a saved one.
  auto stored = json::parse(test::read_text(store()));
  EXPECT_EQ(stored["version"], 1);
  EXPECT_EQ(stored["profiles"][0]["colorScheme"], "Pellmora Dark");
  auto fragment = fragment_json();
  EXPECT_EQ(fragment["profiles"][0]["colorScheme"], "Pellmora Dark");
  EXPECT_EQ(fragment["schemes"][0]["name"], "Pellmora Dark");
  EXPECT_FALSE(fs::exists(old_fragment().parent_path()));
}

TEST_F(WtFragments, MigrationWritesTheStoreOnlyWhenANameWasRenamed) {
  const char* plain =
      R"({"profiles": [{"id": "p1", "name": "Prod", "kind": "ssh", "host": "prod-1"}]})";
  write(store(), plain);
  write(old_fragment(), "{}");
  wt_migrate_job(store(), local());
  // Compares the exact text, so a save that altered only the layout or added a version would be
  // noticed.
  EXPECT_EQ(test::read_text(store()), plain);
  EXPECT_TRUE(fs::exists(fragment()));
  EXPECT_FALSE(fs::exists(old_fragment()));
}

TEST_F(WtFragments, MigrationChangesNothingWithoutAnOldFragmentOrWithABrokenStore) {
  write(store(), kLegacyStore);
  // The store has a name to rename, but without an old fragment the job must leave it alone and
  // not even create the fragments folder.
  wt_migrate_job(store(), local());
  EXPECT_EQ(test::read_text(store()), kLegacyStore);
  EXPECT_FALSE(fs::exists(wt_fragments_dir(local())));

  // The profile has no kind, so the store cannot be read. The job returns without throwing and
  // keeps the old fragment, which lets a later run try again.
  const char* broken = R"({"profiles": [{"id": "p1", "name": "Prod"}]})";
  write(store(), broken);
  write(old_fragment(), "{}");
  wt_migrate_job(store(), local());
  EXPECT_EQ(test::read_text(store()), broken);
  EXPECT_FALSE(fs::exists(fragment()));
  EXPECT_TRUE(fs::exists(old_fragment()));
}

TEST(WtMigration, TheSetupHookStartsIt) {
  test_support::WtApp wt;
  wt.write(wt.store(), kLegacyStore);
  wt.write(wt.old_fragment(), "{}");
  setup(wt.app().app());
  // Polls because the job need not be finished when setup returns. The checks below don't wait, so
  // they rely on the old fragment being removed last.
  EXPECT_TRUE(test::wait_until([&] { return !fs::exists(wt.old_fragment()); }));
  EXPECT_TRUE(fs::exists(wt.fragment()));
  EXPECT_EQ(wt.read_json(wt.store())["profiles"][0]["colorScheme"], "Pellmora Dark");
}

}  // namespace
}  // namespace pel::wt
