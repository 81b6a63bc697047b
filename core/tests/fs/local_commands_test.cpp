/*
 * Runs the commands that create, rename, delete, trash, open and reveal local items, and checks
 * both their answers and what is left on disk. CommandFixture supplies the application and a work
 * folder with a locked part, and expect_errors runs tables of failing calls, dropping privileges
 * where a case asks for it. RecordingOpener takes the desktop's place, so nothing is launched. The
 * last tests cover names that are not valid UTF-8, which the page knows by a replacement character
 * and hands back in its paths.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "platform/file_opener.h"
#include "support/odd_names_folder.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/unprivileged.h"

namespace pel {
namespace {

using test::names_in;

namespace fs = std::filesystem;
using nlohmann::json;

// A work folder that the unprivileged user can reach, with a sub-folder it cannot change.
struct CommandFixture {
  test::TestApp app;
  test::TempDir dir;
  // Resolved at once, because commands answer with resolved paths and the tests compare them as
  // text. Must stay between dir and locked, since each member is built from the one before.
  fs::path work = fs::canonical(dir.path());
  fs::path locked = work / "locked";

  CommandFixture() {
    test::open_to_everyone(work);
    fs::create_directory(locked);
    // Written before the write permission is taken away, so that it works without root too.
    test::write_text(locked / "kept.txt", "kept");
    // Everyone may list and enter the folder, but nobody has the right to write, so an
    // unprivileged user can neither add nor remove an item in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
  }
  // With an empty argument the result is the work folder with a slash at its end, as joining a
  // path with an empty one gives. Several tests pass a parent in that form.
  std::string at(const std::string& relative) const { return (work / relative).string(); }
  void file(const std::string& relative, const std::string& text = "") {
    test::write_text(work / relative, text);
  }
};

// One failing call with the error it must give. unprivileged marks a case that root would be
// allowed to do and that therefore needs the privileges dropped.
struct ErrorCase {
  const char* label;
  json args;
  std::string kind;
  std::string message;
  bool unprivileged = false;
};

void expect_errors(test::TestApp& app, const std::string& command,
                   const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    // Filled for marked cases only. It is destroyed at the end of each round, so the next case
    // starts with full privileges again.
    std::optional<test::ScopedUnprivileged> drop;
    if (c.unprivileged) drop.emplace();
    auto answer = app.call(command, c.args);
    // The answer's value is printed too, which shows what came back if the call succeeded against
    // expectation.
    EXPECT_EQ(answer.error_kind(), c.kind) << command << ": " << c.label << " " << answer.value;
    EXPECT_EQ(answer.error_message(), c.message) << command << ": " << c.label;
  }
}

TEST(FsCreateDir, CreatesOneFolderAndAnswersItsPath) {
  CommandFixture f;
  fs::create_directory_symlink(f.work, f.work / "via");
  auto answer = f.app.call("fs_create_dir", {{"parent", f.at("via")}, {"name", "New folder"}});
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  // The parent was given through the link, but the answer names the folder by its resolved path.
  EXPECT_EQ(answer.value, f.at("New folder"));
  EXPECT_TRUE(fs::is_directory(f.work / "New folder"));
}

TEST(FsCreateDir, Errors) {
  CommandFixture f;
  fs::create_directory(f.work / "taken");
  f.file("file.txt");
  // One case gives a missing parent together with a bad name, to fix which of the two errors comes
  // first. The case marked true would succeed as root, so it runs without privileges.
  expect_errors(f.app, "fs_create_dir",
                {
                    {"an existing name: the I/O error, not the rename's text",
                     {{"parent", f.at("")}, {"name", "taken"}},
                     "alreadyExists",
                     f.at("taken") + ": File exists"},
                    {"a bad name",
                     {{"parent", f.at("")}, {"name", ".."}},
                     "invalidName",
                     "invalid name: \"..\": reserved"},
                    {"a missing parent is reported before a bad name",
                     {{"parent", f.at("gone")}, {"name", "a/b"}},
                     "notFound",
                     f.at("gone") + ": No such file or directory"},
                    {"a parent that is a file",
                     {{"parent", f.at("file.txt")}, {"name", "x"}},
                     "notADirectory",
                     "not a folder: " + f.at("file.txt")},
                    {"a relative parent",
                     {{"parent", "work"}, {"name", "x"}},
                     "invalidPath",
                     "path must be absolute: work"},
                    {"a parent the user may not change",
                     {{"parent", f.at("locked")}, {"name", "x"}},
                     "permissionDenied",
                     f.at("locked/x") + ": Permission denied",
                     true},
                });
  // The refused call must not have made the folder either.
  EXPECT_FALSE(fs::exists(f.work / "locked/x"));
}

struct RenameCase {
  const char* label;
  std::vector<std::string> files;  // made before the rename, each holding its own name
  std::string source;
  std::string new_name;
  // Holds either kind of result; which one is meant follows from whether the call succeeds. An
  // unexpected success fails all the same, since no file has the name of an error kind as its
  // path.
  json answer;                     // the new path, or the error kind
  std::vector<std::string> after;  // the folder's names afterwards
};

TEST(FsRename, NeverReplacesAnotherItem) {
  // In the last column a plain name means that the file kept its name, and "old>new" that it was
  // renamed. The case with Notes and notes shows that a name differing only in case may belong to
  // another file, which must survive.
  RenameCase cases[] = {
      {"a free name", {"a.txt"}, "a.txt", "b.txt", "b.txt", {"a.txt>b.txt"}},
      {"the same name changes nothing", {"a.txt"}, "a.txt", "a.txt", "a.txt", {"a.txt"}},
      {"only the letter case changes",
       {"report.txt"},
       "report.txt",
       "Report.TXT",
       "Report.TXT",
       {"report.txt>Report.TXT"}},
      {"onto another file",
       {"a.txt", "b.txt"},
       "a.txt",
       "b.txt",
       "alreadyExists",
       {"a.txt", "b.txt"}},
      {"onto another file whose name differs only in case",
       {"Notes", "notes"},
       "notes",
       "Notes",
       "alreadyExists",
       {"Notes", "notes"}},
      {"a bad new name", {"a.txt"}, "a.txt", "x/y", "invalidName", {"a.txt"}},
      {"a missing source", {"a.txt"}, "nope", "b", "notFound", {"a.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new fixture for each case, so no file from an earlier case can stand in the way.
    CommandFixture f;
    fs::path folder = f.work / "r";
    fs::create_directory(folder);
    // The contents tell later which file it was, even after its name has changed.
    for (const auto& name : c.files) test::write_text(folder / name, name);
    auto answer =
        f.app.call("fs_rename", {{"path", (folder / c.source).string()}, {"newName", c.new_name}});
    if (answer.ok()) {
      EXPECT_EQ(answer.value, (folder / c.answer.get<std::string>()).string());
    } else {
      // The JSON string from the table is compared directly with the error kind.
      EXPECT_EQ(answer.error_kind(), c.answer) << answer.error_message();
    }
    // "old>new": the file made as `old` now carries the name `new`.
    std::vector<std::string> expected;
    // For "a.txt>b.txt" the arrow is at position 5, which gives the old name a.txt and the new
    // name b.txt; b.txt must then hold the text "a.txt". Without an arrow both names are the whole
    // entry.
    for (const auto& rename : c.after) {
      auto arrow = rename.find('>');
      std::string old_name = arrow == std::string::npos ? rename : rename.substr(0, arrow);
      std::string new_name = arrow == std::string::npos ? rename : rename.substr(arrow + 1);
      EXPECT_EQ(test::read_text(folder / new_name), old_name) << new_name;
      expected.push_back(new_name);
    }
    // The table follows the order of the story, while names_in is compared in sorted order.
    std::sort(expected.begin(), expected.end());
    // Comparing the full list also catches a temporary name left behind.
    EXPECT_EQ(names_in(folder), expected);
  }
}

TEST(FsRename, TakenNameMessageAndLinksAndHardLinks) {
  CommandFixture f;
  f.file("a.txt", "a");
  f.file("b.txt", "b");
  auto taken = f.app.call("fs_rename", {{"path", f.at("a.txt")}, {"newName", "b.txt"}});
  EXPECT_EQ(taken.error_message(), "already exists: " + f.at("b.txt"));

  // The target is relative, and the test below wants it unchanged: the link is renamed as an item
  // of its own and not followed.
  fs::create_symlink("a.txt", f.work / "link");
  auto link = f.app.call("fs_rename", {{"path", f.at("link")}, {"newName", "moved-link"}});
  ASSERT_TRUE(link.ok()) << link.error_message();
  EXPECT_TRUE(fs::is_symlink(f.work / "moved-link"));
  EXPECT_EQ(fs::read_symlink(f.work / "moved-link"), "a.txt");
  EXPECT_TRUE(fs::is_regular_file(f.work / "a.txt")) << "the link's target keeps its name";

  // Two names of one file that differ only in case: the same inode, yet another name.
  fs::create_directory(f.work / "h");
  test::write_text(f.work / "h/data", "x");
  fs::create_hard_link(f.work / "h/data", f.work / "h/DATA");
  // POSIX rename does nothing and reports success when both names belong to one file. Going by its
  // result alone would announce a new name while both old ones are still there, so the command has
  // to answer alreadyExists.
  auto hard = f.app.call("fs_rename", {{"path", f.at("h/data")}, {"newName", "DATA"}});
  EXPECT_EQ(hard.error_kind(), "alreadyExists");
  EXPECT_EQ(names_in(f.work / "h"), (std::vector<std::string>{"DATA", "data"}))
      << "the item is back under its name and no temporary is left";
}

// The message names the source and not the target, although it is the folder that refuses the
// change.
TEST(FsRename, SystemRefusalNamesTheSource) {
  CommandFixture f;
  expect_errors(f.app, "fs_rename",
                {{"a folder the user may not change",
                  {{"path", f.at("locked/kept.txt")}, {"newName", "x"}},
                  "permissionDenied",
                  f.at("locked/kept.txt") + ": Permission denied",
                  true},
                 {"the root",
                  {{"path", "/"}, {"newName", "x"}},
                  "invalidPath",
                  "path does not end in a name: /"}});
  EXPECT_TRUE(fs::exists(f.work / "locked/kept.txt"));
}

TEST(FsDeletePermanently, RemovesItemsButNeverWhatLinksPointTo) {
  CommandFixture f;
  fs::create_directories(f.work / "target/deep");
  f.file("target/deep/t.txt", "t");
  fs::create_directories(f.work / "tree/sub");
  f.file("tree/sub/f.txt");
  // A link inside the tree being deleted. The removal has to take the link away without going into
  // the folder it leads to.
  fs::create_directory_symlink(f.work / "target", f.work / "tree/sub/to-target");
  fs::create_directory_symlink(f.work / "target", f.work / "dir-link");
  f.file("readonly.txt");
  // Removing a file needs the right to write in its folder, not in the file, so a read-only file
  // goes like the others.
  fs::permissions(f.work / "readonly.txt", fs::perms::owner_read);
  // The link's target does not exist, so a check that follows links would call this path missing.
  fs::create_symlink(f.work / "nowhere", f.work / "broken");

  auto answer = f.app.call(
      "fs_delete_permanently",
      {{"paths", {f.at("tree"), f.at("dir-link"), f.at("readonly.txt"), f.at("broken")}}});
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value, nullptr);
  for (auto gone : {"tree", "dir-link", "readonly.txt", "broken"}) {
    // symlink_status looks at the link itself. fs::exists would follow it and say that a broken
    // link is gone even if it were still there.
    EXPECT_EQ(fs::symlink_status(f.work / gone).type(), fs::file_type::not_found) << gone;
  }
  // The target was linked from inside the tree and from a path given directly; neither removal may
  // reach it.
  EXPECT_EQ(test::read_text(f.work / "target/deep/t.txt"), "t");
}

TEST(FsDeletePermanently, AMissingPathTouchesNothingAndAFailureStopsInOrder) {
  CommandFixture f;
  f.file("one");
  f.file("two");
  // The missing path stands between two good ones. Since "one" survives, all paths must have been
  // checked before the first item was removed.
  auto missing =
      f.app.call("fs_delete_permanently", {{"paths", {f.at("one"), f.at("nope"), f.at("two")}}});
  EXPECT_EQ(missing.error_message(), f.at("nope") + ": No such file or directory");
  EXPECT_TRUE(fs::exists(f.work / "one"));
  EXPECT_TRUE(fs::exists(f.work / "two"));

  fs::permissions(f.work, fs::perms::all);  // the unprivileged user may delete in `work`
  // This path exists and passes the check made beforehand, but its folder is locked, so the
  // failure comes only when the removal is tried.
  std::filesystem::path kept = f.work / "locked/kept.txt";
  {
    // The block ends the loss of privileges before the files are looked at.
    test::ScopedUnprivileged unprivileged;
    auto midway =
        f.app.call("fs_delete_permanently", {{"paths", {f.at("one"), kept.string(), f.at("two")}}});
    EXPECT_EQ(midway.error_kind(), "permissionDenied");
    EXPECT_EQ(midway.error_message(), kept.string() + ": Permission denied");
  }
  EXPECT_FALSE(fs::exists(f.work / "one")) << "items before the failure are gone";
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(f.work / "two")) << "items after it are untouched";
}

TEST(FsTrash, AMissingPathTrashesNothing) {
  CommandFixture f;
  f.file("one");
  auto answer = f.app.call("fs_trash", {{"paths", {f.at("one"), f.at("nope")}}});
  EXPECT_EQ(answer.error_kind(), "notFound");
  EXPECT_TRUE(fs::exists(f.work / "one"));
  // Not even the trash folder was set up, so the paths are checked before any trashing begins.
  EXPECT_FALSE(fs::exists(f.app.dir().path() / "data/Trash"));
}

// Records what would have been opened or revealed; never launches anything.
class RecordingOpener : public platform::FileOpener {
 public:
  // What the desktop will answer: nothing means success, a text is the reason for the failure.
  std::optional<std::string> failure;
  std::optional<std::string> open(const fs::path& path) override {
    return record("open " + path.string());
  }
  std::optional<std::string> reveal(const fs::path& path) override {
    return record("reveal " + path.string());
  }
  // Gives a copy made under the lock, so the caller can compare it while further calls may come
  // in.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Notes the call before answering, so a call that is told to fail is recorded as well. The lock
  // is there because a command may run on another thread than the test.
  std::optional<std::string> record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    return failure;
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST(FsOpenAndReveal, HandTheResolvedItemToTheDesktop) {
  CommandFixture f;
  auto opener = std::make_shared<RecordingOpener>();
  // Puts the recorder in place of the real opener until the end of the test.
  platform::ScopedFileOpener scoped(opener);
  fs::create_directory(f.work / "real");
  f.file("real/doc.txt");
  fs::create_directory_symlink(f.work / "real", f.work / "via");
  fs::create_symlink(f.work / "nowhere", f.work / "broken");

  // The folder part of the path leads through a link, and the desktop is handed the path with that
  // link resolved.
  EXPECT_EQ(f.app.call("fs_open", {{"path", f.at("via/doc.txt")}}).value, nullptr);
  // A broken link can still be revealed, because it is the link itself that is shown and not its
  // target.
  EXPECT_EQ(f.app.call("fs_reveal", {{"path", f.at("broken")}}).value, nullptr);
  EXPECT_EQ(opener->calls(),
            (std::vector<std::string>{"open " + f.at("real/doc.txt"), "reveal " + f.at("broken")}));

  // From here on each call that reaches the recorder fails with this text, which the commands put
  // behind "open: " or "reveal: ".
  opener->failure = "no application for text/plain";
  expect_errors(
      f.app, "fs_open",
      {{"the desktop fails",
        {{"path", f.at("real/doc.txt")}},
        "other",
        "open: no application for text/plain"},
       {"the root is no item", {{"path", "/"}}, "invalidPath", "path does not end in a name: /"},
       {"missing",
        {{"path", f.at("nope")}},
        "notFound",
        f.at("nope") + ": No such file or directory"}});
  expect_errors(
      f.app, "fs_reveal",
      {{"the desktop fails",
        {{"path", f.at("real")}},
        "other",
        "reveal: no application for text/plain"},
       {"the root is no item", {{"path", "/"}}, "invalidPath", "path does not end in a name: /"}});
  // Two calls succeeded and two were refused by the recorder, which makes four. The two root cases
  // and the missing file do not appear.
  EXPECT_EQ(opener->calls().size(), 4u) << "checks fail before the desktop is asked";
}

// Names that are not UTF-8 reach the page with U+FFFD in place of their bad bytes; the page's
// paths find those items again.
constexpr const char* kShownE = "\xef\xbf\xbd";  // how the page shows the byte \xe9 (or \xe8)

TEST(ShownNames, APathFromAListingReachesTheItemItShows) {
  CommandFixture f;
  // In Latin-1 the byte e9 is é. In UTF-8 it would begin a longer sequence that the full stop
  // cannot continue, so it is shown as U+FFFD.
  f.file("caf\xe9.txt", "latin-1");
  f.file("caf\xc3\xa9.txt", "utf-8");  // café in UTF-8: another name, shown as itself
  fs::create_directory(f.work / "d\xff");
  f.file("d\xff/in\xe9.txt", "inner");
  auto opener = std::make_shared<RecordingOpener>();
  platform::ScopedFileOpener scoped(opener);

  auto listed = f.app.call("fs_list", {{"path", f.at("")}});
  ASSERT_TRUE(listed.ok()) << listed.error_message();
  std::vector<std::string> shown;
  for (const auto& entry : listed.value["entries"]) {
    // Leaves out the locked folder that the fixture makes in every work folder.
    if (entry["name"] != "locked") shown.push_back(entry["path"]);
  }
  const std::string folder_shown = f.at(std::string("d") + kShownE);
  // The folder comes first. Of the two files the real é is U+00E9 and so sorts before U+FFFD.
  EXPECT_EQ(shown, (std::vector<std::string>{folder_shown, f.at("caf\xc3\xa9.txt"),
                                             f.at(std::string("caf") + kShownE + ".txt")}));

  // Through a shown folder to a shown file.
  const std::string inner = folder_shown + "/in" + kShownE + ".txt";
  // Both the folder and the file are given by their shown names, so each part of the path has to
  // be matched with the real item in turn.
  ASSERT_TRUE(f.app.call("fs_open", {{"path", inner}}).ok());
  // The desktop gets the real bytes of the names, since the shown ones exist nowhere on disk.
  EXPECT_EQ(opener->calls(), std::vector<std::string>{"open " + f.at("d\xff/in\xe9.txt")});
  auto inside = f.app.call("fs_list", {{"path", folder_shown}});
  ASSERT_TRUE(inside.ok()) << inside.error_message();
  // The answer goes back to the page in the shown form, and that form can be used for the next
  // call.
  EXPECT_EQ(inside.value["path"], folder_shown);

  auto renamed = f.app.call("fs_rename", {{"path", f.at(std::string("caf") + kShownE + ".txt")},
                                          {"newName", "cafe.txt"}});
  ASSERT_TRUE(renamed.ok()) << renamed.error_message();
  EXPECT_EQ(renamed.value, f.at("cafe.txt"));
  // The contents prove which of the two files was renamed; from the names alone this could not be
  // told.
  EXPECT_EQ(test::read_text(f.work / "cafe.txt"), "latin-1");
  EXPECT_EQ(test::read_text(f.work / "caf\xc3\xa9.txt"), "utf-8") << "the other café stays";

  // json::array makes it plain that this is a list with one element, where braces around one value
  // could be read as the value itself.
  ASSERT_TRUE(f.app.call("fs_delete_permanently", {{"paths", json::array({folder_shown})}}).ok());
  EXPECT_FALSE(fs::exists(f.work / "d\xff"));
}

TEST(ShownNames, TwoNamesShownAlikeAreRefusedAndKept) {
  CommandFixture f;
  // The bytes e9 and e8 are both replaced by U+FFFD, so these two files have the same shown name.
  f.file("caf\xe9.txt", "e acute");
  f.file("caf\xe8.txt", "e grave");
  auto opener = std::make_shared<RecordingOpener>();
  platform::ScopedFileOpener scoped(opener);
  // The shown path in its plain form, which fits both files and so cannot say which one is meant.
  const std::string path = f.at(std::string("caf") + kShownE + ".txt");
  const std::string message =
      "invalid name: " + path + " stands for 2 items whose names are not valid UTF-8";
  // The commands below must refuse with the same text, because picking either file could change or
  // destroy the wrong one.
  expect_errors(f.app, "fs_rename",
                {{"rename", {{"path", path}, {"newName", "x.txt"}}, "invalidName", message}});
  expect_errors(f.app, "fs_delete_permanently",
                {{"delete", {{"paths", json::array({path})}}, "invalidName", message}});
  expect_errors(f.app, "fs_trash",
                {{"trash", {{"paths", json::array({path})}}, "invalidName", message}});
  expect_errors(f.app, "fs_open", {{"open", {{"path", path}}, "invalidName", message}});
  EXPECT_EQ(test::read_text(f.work / "caf\xe9.txt"), "e acute");
  EXPECT_EQ(test::read_text(f.work / "caf\xe8.txt"), "e grave");
  // The refusal to open came before the desktop was asked.
  EXPECT_TRUE(opener->calls().empty());
}

// A name that is not UTF-8 beside a name that really holds U+FFFD: both are shown alike, never
// by one path. Deleting what the listing shows removes exactly that item or is refused.
TEST(ShownNames, LookAlikesAreDeletedOneByOneOrRefused) {
  // Three files: one named by the lone byte c3, one really named U+FFFD, and one with an ordinary
  // name that must outlive every deletion here.
  CommandFixture f;
  const std::string mark = kShownE;
  f.file("\xc3", "latin-1");
  f.file(mark, "real mark");
  f.file("other.txt", "bystander");
  // Lists the folder afresh at every call, because the path given to a name depends on which other
  // names are there. The result is looked up by a flag: false gives the plain path, true the one
  // with a NUL in it.
  const auto list = [&] {
    auto listed = f.app.call("fs_list", {{"path", f.at("")}});
    EXPECT_TRUE(listed.ok()) << listed.error_message();
    return test::paths_shown_as(listed.value, mark);
  };
  auto paths = list();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[false], f.at(mark));
  // The path is the shown name, a NUL and the hex digits of the byte, three characters more than
  // the plain path. No file name can contain a NUL, so it cannot hit another item by chance.
  EXPECT_EQ(paths[true], f.at(mark) + std::string("\0c3", 3));

  // The message shows the path without its NUL part, as a person would see it in the listing.
  const std::string refusal = "invalid name: " + f.at(mark) +
                              ": the name is not valid UTF-8 and another item of its folder is "
                              "shown the same way";
  expect_errors(
      f.app, "fs_delete_permanently",
      {{"the look-alike", {{"paths", json::array({paths[true]})}}, "invalidName", refusal}});
  expect_errors(
      f.app, "fs_trash",
      {{"the look-alike", {{"paths", json::array({paths[true]})}}, "invalidName", refusal}});
  expect_errors(
      f.app, "fs_rename",
      {{"the look-alike", {{"path", paths[true]}, {"newName", "x"}}, "invalidName", refusal}});
  // After three refusals both look-alikes must still hold their own text.
  EXPECT_EQ(test::read_text(f.work / "\xc3"), "latin-1");
  EXPECT_EQ(test::read_text(f.work / mark), "real mark");

  // The plain path fits the file really named U+FFFD, and an exact name is taken before a
  // look-alike. The file named c3 must stay.
  ASSERT_TRUE(f.app.call("fs_delete_permanently", {{"paths", json::array({paths[false]})}}).ok());
  EXPECT_FALSE(fs::exists(f.work / mark));
  EXPECT_EQ(test::read_text(f.work / "\xc3"), "latin-1");

  // Alone again, the name is reached by the path it is shown with.
  paths = list();
  ASSERT_EQ(paths.size(), 1u);
  ASSERT_TRUE(f.app.call("fs_delete_permanently", {{"paths", json::array({paths[false]})}}).ok());
  EXPECT_FALSE(fs::exists(f.work / "\xc3"));
  EXPECT_EQ(test::read_text(f.work / "other.txt"), "bystander");
}

}  // namespace
}  // namespace pel
