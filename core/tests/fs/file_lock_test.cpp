#include "fs/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "util/app_error.h"

namespace pel {
namespace {

TEST(FileLocks, KeepEveryOtherOpeningOutUntilTheHolderLetsGo) {
  test::TempDir dir;
  const auto path = dir.path() / "data" / "account-refresh.lock";

  // Two openings in one process are two holders.
  FileLock first(path);
  ASSERT_TRUE(first.try_lock());
  {
    FileLock second(path);
    EXPECT_FALSE(second.try_lock());
    first.unlock();
    EXPECT_TRUE(second.try_lock());
    EXPECT_FALSE(first.try_lock());
  }
  // Closing the file let go.
  EXPECT_TRUE(first.try_lock());
  first.unlock();

  // Another process: the child holds the lock until the parent closes the pipe, then ends.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls after fork in a process with threads.
    ::close(ready[0]);
    ::close(release[1]);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    const char held = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
    if (::write(ready[1], &held, 1) != 1) ::_exit(2);
    char byte = 0;
    while (::read(release[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(held, 'y');
  FileLock parent(path);
  EXPECT_FALSE(parent.try_lock());
  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A process that ends lets go with its descriptor.
  EXPECT_TRUE(parent.try_lock());
}

TEST(FileLocks, AreOwnerOnlyRegularFilesInAPrivateFolder) {
  test::TempDir dir;
  const auto folder = dir.path() / "data";
  FileLock made(folder / "made.lock");
  struct stat info {};
  ASSERT_EQ(::stat((folder / "made.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A lock file an older run left open to others is narrowed.
  const auto wide = folder / "wide.lock";
  ::close(::open(wide.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::chmod(wide.c_str(), 0644), 0);
  FileLock narrowed(wide);
  ASSERT_EQ(::stat(wide.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A link in its place is never followed, and a folder is no lock file.
  std::filesystem::create_symlink(wide, folder / "link.lock");
  std::filesystem::create_directory(folder / "folder.lock");
  for (const char* name : {"link.lock", "folder.lock"}) {
    EXPECT_THROW(FileLock(folder / name), AppError) << name;
  }
}

}  // namespace
}  // namespace pel
