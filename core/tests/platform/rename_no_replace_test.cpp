/*
 * Renames files, folders and links inside a fresh temporary folder and checks that a taken target
 * name is refused with both sides left intact. Every case runs through the direct function and
 * through the fallback, which must agree. A missing source must be reported as such by both.
 */
#include "platform/rename_no_replace.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.h"

namespace pel {
namespace {

namespace fs = std::filesystem;

using RenameFn = std::function<std::error_code(const fs::path&, const fs::path&)>;

// The same rules hold for the system call and for the way round it that file systems
// without the no-replace flag get.
TEST(RenameNoReplace, RenamesOnlyOntoAFreeName) {
  const std::pair<const char*, RenameFn> variants[] = {
      {"renameat2", platform::rename_no_replace},
      {"fallback", platform::rename_no_replace_fallback},
  };
  // The target, where there is one, is always a plain file; only the kind of source varies.
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make_source;
    bool target_taken;
  } cases[] = {
      {"a file to a free name", [](const fs::path& p) { test::write_text(p, "source"); }, false},
      {"a file onto a file", [](const fs::path& p) { test::write_text(p, "source"); }, true},
      {"a folder to a free name", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"a folder onto a file", [](const fs::path& p) { fs::create_directory(p); }, true},
      {"a broken link to a free name", [](const fs::path& p) { fs::create_symlink("nowhere", p); },
       false},
      {"a link onto a file", [](const fs::path& p) { fs::create_symlink("nowhere", p); }, true},
  };
  for (const auto& [variant, rename] : variants) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(variant) + ": " + c.label);
      test::TempDir dir;
      fs::path source = dir / "source", target = dir / "target";
      c.make_source(source);
      // symlink_status looks at the link itself. Following it would report a broken link as
      // not_found, and the comparisons after the rename would say nothing.
      auto type = fs::symlink_status(source).type();
      if (c.target_taken) test::write_text(target, "target");

      std::error_code error = rename(source, target);
      // A plain rename would replace the file when the source is a file or a link, and would fail
      // with "not a directory" for a folder. Expecting file_exists for all three shows that the
      // taken name itself is what stops the rename.
      if (c.target_taken) {
        EXPECT_EQ(error, std::errc::file_exists);
        EXPECT_EQ(fs::symlink_status(source).type(), type);
        EXPECT_EQ(test::read_text(target), "target");
      } else {
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(fs::symlink_status(source).type(), fs::file_type::not_found);
        EXPECT_EQ(fs::symlink_status(target).type(), type);
      }
    }
  }
}

// The target name is free here, so the error can only come from the source.
TEST(RenameNoReplace, AMissingSourceIsTheSystemError) {
  test::TempDir dir;
  EXPECT_EQ(platform::rename_no_replace(dir / "a", dir / "b"),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(platform::rename_no_replace_fallback(dir / "a", dir / "b"),
            std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace pel
