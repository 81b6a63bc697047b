// Trash runs in a child process (pellmora-invoke): GLib fixes the user's data folder on first
// use, so each case needs a process of its own with its own XDG_DATA_HOME.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace pel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each trashed item has two parts: its content under "files" and a record of the same name plus
// ".trashinfo" under "info".
std::string trash_info(const fs::path& trash, const std::string& name) {
  return test::read_text(trash / "info" / (name + ".trashinfo"));
}

TEST(FsTrash, MovesItemsIntoTheFreedesktopTrashOfTheDataFolder) {
  test::TempDir root;
  fs::path base = fs::canonical(root.path());
  fs::create_directories(base / "home");
  fs::create_directories(base / "work/folder/inner");
  test::write_text(base / "work/folder/inner/f.txt", "f");
  test::write_text(base / "work/note.txt", "note");
  // The target does not exist, so this item can only be trashed by moving the link itself.
  fs::create_symlink("nowhere", base / "work/broken");

  json paths = {(base / "work/note.txt").string(), (base / "work/folder").string(),
                (base / "work/broken").string()};
  auto result = test::run_invoke(base.string(), {"fs_trash", json{{"paths", paths}}.dump()});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  // Success prints a JSON null, not an empty output.
  EXPECT_EQ(json::parse(result.out), nullptr);

  fs::path trash = base / "data/Trash";
  for (auto name : {"note.txt", "folder", "broken"}) {
    // symlink_status looks at the link itself. A check that follows links would report "broken" as
    // absent in both places, whether or not it was moved.
    EXPECT_EQ(fs::symlink_status(base / "work" / name).type(), fs::file_type::not_found) << name;
    EXPECT_NE(fs::symlink_status(trash / "files" / name).type(), fs::file_type::not_found) << name;
    EXPECT_NE(trash_info(trash, name).find("Path=" + (base / "work" / name).string()),
              std::string::npos);
  }
  EXPECT_EQ(test::read_text(trash / "files/note.txt"), "note");
  EXPECT_EQ(test::read_text(trash / "files/folder/inner/f.txt"), "f");
}

TEST(FsTrash, APathAsTheListingShowsItTrashesTheItemItStandsFor) {
  test::TempDir root;
  fs::path base = fs::canonical(root.path());
  for (auto folder : {"home", "work"}) fs::create_directories(base / folder);
  // The lone byte E9 is not valid UTF-8. The next file has the same visible name in proper UTF-8,
  // so the test can tell which of the two was taken.
  test::write_text(base / "work/caf\xe9.txt", "latin-1");
  test::write_text(base / "work/caf\xc3\xa9.txt", "utf-8");
  // EF BF BD is the replacement character, standing where the undecodable byte was. No file has
  // this literal name, so the command must map it back to the Latin-1 file and leave its UTF-8
  // neighbour alone.
  json paths = {(base / "work").string() + "/caf\xef\xbf\xbd.txt"};
  auto result = test::run_invoke(base.string(), {"fs_trash", json{{"paths", paths}}.dump()});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_FALSE(fs::exists(base / "work/caf\xe9.txt"));
  EXPECT_EQ(test::read_text(base / "data/Trash/files/caf\xe9.txt"), "latin-1");
  EXPECT_EQ(test::read_text(base / "work/caf\xc3\xa9.txt"), "utf-8");
}

TEST(FsTrash, AnItemThatCannotBeTrashedStaysWhereItIs) {
  test::TempDir root;
  fs::path base = fs::canonical(root.path());
  for (auto folder : {"home", "data", "work/locked"}) fs::create_directories(base / folder);
  test::write_text(base / "work/locked/kept.txt", "kept");
  test::write_text(base / "work/first.txt", "first");
  // The unprivileged user may use the trash and `work`, but not change `locked`.
  for (auto folder : {"", "home", "data", "work"}) fs::permissions(base / folder, fs::perms::all);
  // Moving an entry out of a folder needs write permission on that folder. Without it "kept.txt"
  // can be read but not moved.
  fs::permissions(base / "work/locked", fs::perms::owner_read | fs::perms::owner_exec |
                                            fs::perms::others_read | fs::perms::others_exec);

  std::vector<std::string> argv;
  // Root is not held back by these permission bits, so the child would succeed in trashing the
  // file. Only the child drops to the other user; the test process keeps its rights for setup and
  // cleanup.
  if (test::running_as_root()) {
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  json paths = {(base / "work/first.txt").string(), (base / "work/locked/kept.txt").string()};
  // These go after the optional prefix, since setpriv runs whatever follows its own options.
  for (std::string arg : {std::string(PELLMORA_INVOKE_PATH), std::string("fs_trash"),
                          json{{"paths", paths}}.dump()}) {
    argv.push_back(arg);
  }
  auto result = test::run_process(
      argv, {{"HOME", (base / "home").string()}, {"XDG_DATA_HOME", (base / "data").string()}});
  // A failure is told by exit code 1, with the error as JSON on standard output.
  ASSERT_EQ(result.exit_code, 1) << result.out << result.err;
  auto error = json::parse(result.out);
  EXPECT_EQ(error["kind"], "other");
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("trash: ")) << error;
  EXPECT_EQ(test::read_text(base / "work/locked/kept.txt"), "kept") << "never deleted instead";
  EXPECT_EQ(test::read_text(base / "data/Trash/files/first.txt"), "first")
      << "the item before it stays in the trash";
}

}  // namespace
}  // namespace pel
