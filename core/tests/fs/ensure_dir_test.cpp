#include "fs/ensure_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"
#include "util/app_error.h"

namespace pel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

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

}  // namespace
}  // namespace pel
