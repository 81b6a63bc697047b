/*
 * Checks how folders are made and how an existing data tree is narrowed at start-up. Folders for
 * app data and folders for the user are made by separate functions, because the first must be
 * private whatever the umask says and the second must follow it. The tests set modes with chmod
 * where the starting mode matters and mostly read them back through a helper that looks at a link
 * itself, not at its target.
 */
#include "fs/ensure_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"
#include "util/app_error.h"

namespace pel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

mode_t folder_mode(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Sets the umask for the scope, as a desktop session usually has it.
class ScopedUmask {
 public:
  // The mask belongs to the whole process, so the old one returned here is kept and put back by
  // the destructor.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(EnsureDir, CreatesMissingParentsAndLeavesAnExistingFolderAlone) {
  TempDir dir;
  const auto deep = dir / "a" / "b" / "c";
  ensure_dir(deep);
  EXPECT_TRUE(fs::is_directory(deep));

  // An existing folder keeps its mode and its contents.
  ASSERT_EQ(::chmod(deep.c_str(), 0701), 0);
  test::write_text(deep / "file", "x");
  ensure_dir(deep);
  struct stat info {};
  ::stat(deep.c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0701u);
  EXPECT_EQ(test::read_text(deep / "file"), "x");

  // A link to a folder counts as the folder.
  fs::create_directory_symlink(deep, dir / "link");
  ensure_dir(dir / "link");
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

TEST(EnsureDir, AFileInTheWayIsAnIoErrorNamingThePath) {
  TempDir dir;
  test::write_text(dir / "file", "x");
  // The second path has the file in place of a parent folder, so the failure comes from a step
  // above the last one.
  for (const auto& path : {dir / "file", dir / "file" / "sub"}) {
    SCOPED_TRACE(path);
    try {
      ensure_dir(path);
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.variant(), ErrorVariant::io);
      EXPECT_EQ(e.message().rfind(path.string() + ": ", 0), 0u) << e.message();
    }
  }
  EXPECT_EQ(test::read_text(dir / "file"), "x");
}

TEST(EnsureDir, DataFoldersAreOwnerOnlyWhileUserFoldersFollowTheUmask) {
  ScopedUmask umask(022);
  TempDir dir;
  ensure_dir(dir / "data" / "app" / "sync");
  // Parents made on the way must be 0700 too, not just the last folder. Under the same mask the
  // user folders below get 0777 without 022, which is 0755.
  for (const auto& made : {dir / "data", dir / "data" / "app", dir / "data" / "app" / "sync"})
    EXPECT_EQ(folder_mode(made), 0700u) << made;

  ensure_user_dir(dir / "home" / "user");
  EXPECT_EQ(folder_mode(dir / "home"), 0755u);
  EXPECT_EQ(folder_mode(dir / "home" / "user"), 0755u);
}

TEST(EnsureDir, StartUpNarrowsTheDataFolderWithoutFollowingLinks) {
  TempDir dir;
  const auto data = dir / "app";
  const auto outside = dir / "outside";
  fs::create_directories(data / "sync" / "user-1");
  fs::create_directories(outside);
  struct Entry {
    fs::path path;
    mode_t before;
    mode_t after;
  };
  // The rights of group and others go and the owner's stay: 0755 becomes 0700, so a script remains
  // executable, and 0400 is not widened to 0600. The two files outside can be reached from the
  // data folder only through links and keep 0644.
  const std::vector<Entry> entries{
      {data / "snippets.json", 0644, 0600},  {data / "sync" / "user-1" / "state.json", 0666, 0600},
      {data / "narrow.json", 0400, 0400},    {data / "script", 0755, 0700},
      {outside / "linked.json", 0644, 0644}, {outside / "under-linked-folder.json", 0644, 0644},
  };
  for (const auto& entry : entries) {
    test::write_text(entry.path, "x");
    ASSERT_EQ(::chmod(entry.path.c_str(), entry.before), 0);
  }
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((data / "sync").c_str(), 0775), 0);
  ASSERT_EQ(::chmod((data / "sync" / "user-1").c_str(), 0711), 0);
  ASSERT_EQ(::chmod(outside.c_str(), 0755), 0);
  fs::create_symlink(outside / "linked.json", data / "link.json");
  fs::create_directory_symlink(outside, data / "linked-folder");
  ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0644), 0);

  make_app_data_private(data);

  for (const auto& entry : entries) EXPECT_EQ(folder_mode(entry.path), entry.after) << entry.path;
  EXPECT_EQ(folder_mode(data), 0700u);
  EXPECT_EQ(folder_mode(data / "sync"), 0700u);
  EXPECT_EQ(folder_mode(data / "sync" / "user-1"), 0700u);
  EXPECT_EQ(folder_mode(outside), 0755u) << "a linked folder is not followed";
  EXPECT_EQ(folder_mode(data / "pipe"), 0644u) << "only files and folders are narrowed";

  // A data folder that is itself a link is left as it is, and so is what it points to.
  fs::create_directory_symlink(outside, dir / "linked-app");
  make_app_data_private(dir / "linked-app");
  EXPECT_EQ(folder_mode(outside), 0755u);
  EXPECT_EQ(folder_mode(outside / "linked.json"), 0644u);
  // A missing folder is nothing to narrow.
  make_app_data_private(dir / "missing");
  // The call must not create the folder either.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace pel
