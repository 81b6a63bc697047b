#include "fs/app_data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "support/temp_dir.h"
#include "util/app_error.h"

namespace pel {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(AppDataDir, ComesFromTheDataHomeOrTheHomeFolder) {
  struct Case {
    const char* label;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::string expected;
  };
  const Case cases[] = {
      {"XDG_DATA_HOME wins", "/x/data", "/home/ann", "/x/data/net.ternwick.pellmora"},
      {"HOME when XDG_DATA_HOME is unset", std::nullopt, "/home/ann",
       "/home/ann/.local/share/net.ternwick.pellmora"},
      {"a relative XDG_DATA_HOME is ignored", "rel/data", "/home/ann",
       "/home/ann/.local/share/net.ternwick.pellmora"},
      {"an empty XDG_DATA_HOME is ignored", "", "/home/bob",
       "/home/bob/.local/share/net.ternwick.pellmora"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv env;
    if (c.xdg_data_home) {
      env.set("XDG_DATA_HOME", *c.xdg_data_home);
    } else {
      env.unset("XDG_DATA_HOME");
    }
    env.set("HOME", *c.home);
    EXPECT_EQ(app_data_dir(), fs::path(c.expected));
  }
}

TEST(AppDataDir, IsNeitherCreatedNorCached) {
  TempDir dir;
  ScopedEnv env;
  env.set("XDG_DATA_HOME", (dir / "first").string());
  EXPECT_EQ(app_data_dir(), dir / "first" / "net.ternwick.pellmora");
  EXPECT_FALSE(fs::exists(dir / "first"));
  env.set("XDG_DATA_HOME", (dir / "second").string());
  EXPECT_EQ(app_data_dir(), dir / "second" / "net.ternwick.pellmora");
}

TEST(AppDataDir, AFailingResolverGivesOtherAppDataFolder) {
  {
    ScopedAppDataResolver failing(
        []() -> fs::path { throw std::runtime_error("no roaming folder"); });
    try {
      app_data_dir();
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.variant(), ErrorVariant::other);
      EXPECT_EQ(e.message(), "app data folder: no roaming folder");
    }
    {
      ScopedAppDataResolver inner([] { return fs::path("/elsewhere"); });
      EXPECT_EQ(app_data_dir(), fs::path("/elsewhere"));
    }
    EXPECT_THROW(app_data_dir(), AppError) << "the outer resolver is back";
  }
  ScopedEnv env;
  env.set("XDG_DATA_HOME", "/x");
  EXPECT_EQ(app_data_dir(), fs::path("/x/net.ternwick.pellmora"));
}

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
