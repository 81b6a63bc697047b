/*
 * Checks the answers of fs_list and fs_home on real folders made for each test. ListingFixture
 * puts files, links, a pipe and a badly encoded name into one folder, and the tests compare the
 * listing with a table in its expected order. Further tests cover the exact answer text, the
 * resolution of links and dot-dot parts, and the error kinds and messages, one of which needs the
 * process to give up its privileges for the call.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/odd_names_folder.h"
#include "support/test_app.h"
#include "support/unprivileged.h"
#include "util/json_write.h"

namespace pel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sets access and modification time alike, in whole seconds since 1970. AT_SYMLINK_NOFOLLOW makes
// it act on a link itself and not on its target. A failed ASSERT leaves this helper but does not
// stop the test that called it.
void set_mtime(const fs::path& path, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// One of each kind of item a local folder can hold.
struct ListingFixture {
  test::TempDir dir;
  // One level below the temporary folder, so that the listing has a parent whose path is known as
  // well.
  fs::path folder = fs::canonical(dir.path()) / "listed";
  ListingFixture() {
    fs::create_directories(folder / "Folder");
    test::write_text(folder / "plain.txt", "hello");
    test::write_text(folder / ".hidden", "");
    test::write_text(folder / "readonly.txt", "");
    // Takes away every write bit, which the listing has to report as readonly.
    fs::permissions(folder / "readonly.txt", fs::perms::owner_read | fs::perms::group_read);
    test::write_text(folder / "old.txt", "");
    // One day before 1970: a time that exists on disk but is answered as null, unlike the 0 of
    // epoch.txt.
    set_mtime(folder / "old.txt", -86400);
    test::write_text(folder / "epoch.txt", "");
    set_mtime(folder / "epoch.txt", 0);
    // The byte ff occurs nowhere in UTF-8, so the listing shows U+FFFD, the bytes ef bf bd, in its
    // place.
    test::write_text(folder / "bad\xff.txt", "abc");
    fs::create_symlink("plain.txt", folder / "file-link");
    fs::create_directory_symlink("Folder", folder / "dir-link");
    fs::create_symlink("nowhere", folder / "broken");
    // A pipe is neither a file nor a folder and stands for the kind "other", both directly and as
    // the target of pipe-link.
    EXPECT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0);
    fs::create_symlink("pipe", folder / "pipe-link");
  }
};

TEST(FsList, ListsEveryKindOfItemInListingOrder) {
  ListingFixture f;
  test::TestApp app;
  auto answer = app.call("fs_list", {{"path", f.folder.string()}});
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value["path"], f.folder.string());
  EXPECT_EQ(answer.value["parent"], f.folder.parent_path().string());

  struct Expected {
    std::string name;
    std::string kind;
    std::uint64_t size;
    bool hidden;
    bool readonly;
    json link_target;
    json target_kind;
  } expected[] = {
      {"dir-link", "symlink", 0, false, false, "Folder", "directory"},
      {"Folder", "directory", 0, false, false, nullptr, nullptr},
      {".hidden", "file", 0, true, false, nullptr, nullptr},
      {"bad\xef\xbf\xbd.txt", "file", 3, false, false, nullptr, nullptr},
      {"broken", "symlink", 0, false, false, "nowhere", nullptr},
      {"epoch.txt", "file", 0, false, false, nullptr, nullptr},
      {"file-link", "symlink", 0, false, false, "plain.txt", "file"},
      {"old.txt", "file", 0, false, false, nullptr, nullptr},
      {"pipe", "other", 0, false, false, nullptr, nullptr},
      {"pipe-link", "symlink", 0, false, false, "pipe", "other"},
      {"plain.txt", "file", 5, false, false, nullptr, nullptr},
      {"readonly.txt", "file", 0, false, true, nullptr, nullptr},
  };
  const auto& entries = answer.value["entries"];
  // Stops the test on a wrong count, because the loop below reads entries by the index of the
  // expected table.
  ASSERT_EQ(entries.size(), std::size(expected)) << entries.dump(1);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& e = expected[i];
    const auto& got = entries[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(got["name"], e.name);
    // The path is built from the shown name, so the badly encoded file has U+FFFD in its path too.
    EXPECT_EQ(got["path"], f.folder.string() + "/" + e.name);
    EXPECT_EQ(got["kind"], e.kind);
    EXPECT_EQ(got["size"], e.size);
    EXPECT_EQ(got["hidden"], e.hidden);
    EXPECT_EQ(got["readonly"], e.readonly);
    EXPECT_EQ(got["mode"], nullptr);
    EXPECT_EQ(got["linkTarget"], e.link_target);
    EXPECT_EQ(got["targetKind"], e.target_kind);
    if (e.name == "old.txt") {
      EXPECT_EQ(got["modified"], nullptr) << "dated before 1970";
    } else if (e.name == "epoch.txt") {
      EXPECT_EQ(got["modified"], 0);
    } else {
      // Times are in milliseconds: 1,600,000,000,000 is a moment in September 2020, which a file
      // made just now must be later than. A time in seconds would be a thousand times too small
      // and fail.
      EXPECT_GT(got["modified"].get<std::uint64_t>(), 1'600'000'000'000u);
    }
  }
}

// Compares the answer as it was written, not as a parsed value, so the order of keys and the
// escaping count as well.
TEST(FsList, AnswerTextIsTheDocumentTreesTextForOddNames) {
  test::TempDir dir;
  test::OddNamesFolder odd(dir.path());
  test::TestApp app;
  auto answer = app.call("fs_list", {{"path", odd.shown()}});
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.written,
            to_compact_json(odd.expected_listing(test::OddNamesFolder::Side::local)));
}

TEST(FsList, AnswersTheResolvedFolderAndItsParent) {
  ListingFixture f;
  test::TestApp app;
  // The path asked for, then what must come back. A link and a dot-dot detour both end at the real
  // folder, and the parent is that of the resolved folder; the root has none.
  struct Case {
    std::string path;
    json resolved;
    json parent;
  } cases[] = {
      {(f.folder / "dir-link").string(), (f.folder / "Folder").string(), f.folder.string()},
      {(f.folder / "Folder/../Folder").string(), (f.folder / "Folder").string(), f.folder.string()},
      {"/", "/", nullptr},
  };
  for (const auto& c : cases) {
    auto answer = app.call("fs_list", {{"path", c.path}});
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    EXPECT_EQ(answer.value["path"], c.resolved) << c.path;
    EXPECT_EQ(answer.value["parent"], c.parent) << c.path;
  }
  auto empty = app.call("fs_list", {{"path", (f.folder / "Folder").string()}});
  // An empty folder gives an empty array, not null.
  EXPECT_EQ(empty.value["entries"], json::array());
}

TEST(FsList, Errors) {
  ListingFixture f;
  fs::create_directory(f.folder / "locked");
  fs::permissions(f.folder / "locked", fs::perms::none);
  // Lets the unprivileged user reach the test folder, so that the locked one is the first place
  // where it is refused.
  test::open_to_everyone(f.dir.path());
  test::TestApp app;
  struct Case {
    const char* label;
    std::string path;
    std::string kind;
    std::string message;
  } cases[] = {
      {"relative", "listed", "invalidPath", "path must be absolute: listed"},
      {"missing", (f.folder / "nope").string(), "notFound",
       (f.folder / "nope").string() + ": No such file or directory"},
      {"a link to a file: the resolved path", (f.folder / "file-link").string(), "notADirectory",
       "not a folder: " + (f.folder / "plain.txt").string()},
      {"a folder that cannot be read", (f.folder / "locked").string(), "permissionDenied",
       (f.folder / "locked").string() + ": Permission denied"},
  };
  for (const auto& c : cases) {
    // Root may read a folder whatever its mode says, so the refusal can be seen only without
    // privileges. The object is made anew in each round and gives them back at its end.
    test::ScopedUnprivileged unprivileged;
    auto answer = app.call("fs_list", {{"path", c.path}});
    EXPECT_EQ(answer.error_kind(), c.kind) << c.label;
    EXPECT_EQ(answer.error_message(), c.message) << c.label;
  }
  auto missing_key = app.call("fs_list", json::object());
  // A missing argument is reported as plain text and not with a kind and a message.
  EXPECT_EQ(missing_key.text, "command fs_list missing required key path");
}

TEST(FsHome, AnswersTheHomeFolder) {
  test::TestApp app;
  auto answer = app.call("fs_home");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value, app.home().string());
}

}  // namespace
}  // namespace pel
