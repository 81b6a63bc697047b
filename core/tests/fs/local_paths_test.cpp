/*
 * Exercises the checks that turn a caller's text into a filesystem path or throw an AppError. Most
 * tests build a folder tree with links in a temporary folder, run a check through a wrapper, and
 * compare one string holding either the path or the error's kind and message, so one table can mix
 * accepted and refused inputs. The two single-path checks differ in the last component: one
 * follows it and wants a folder, the other leaves it unresolved.
 */
#include "fs/local_paths.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.h"
#include "util/app_error.h"

namespace pel {
namespace {

namespace fs = std::filesystem;

// A folder tree with a link to a folder, a link to a file, a broken link and a file.
struct PathFixture {
  test::TempDir dir;
  // Resolved up front because the expected values are compared as text with resolved paths; a
  // temporary folder reached through a link would make them differ. It reads `dir`, so it must
  // stay declared after it.
  fs::path root = fs::canonical(dir.path());
  PathFixture() {
    fs::create_directories(root / "real/inner");
    test::write_text(root / "real/file.txt", "x");
    fs::create_directory_symlink(root / "real", root / "via");
    fs::create_symlink(root / "real/file.txt", root / "file-link");
    // The target is never created, so the link itself exists while following it fails.
    fs::create_symlink(root / "missing", root / "broken");
  }
  std::string text(const std::string& relative) const { return (root / relative).string(); }
};

struct Outcome {
  std::string value;  // the answer, or the error's kind and message
};

// Only AppError becomes text; another exception type passes through and fails the test.
Outcome outcome_of(const std::function<fs::path()>& check) {
  try {
    return {check().string()};
  } catch (const AppError& error) {
    return {std::string(error.kind()) + " " + error.message()};
  }
}

TEST(LocalPaths, RequireAbsoluteRefusesRelativeAndEmptyTexts) {
  for (std::string text : {"", "relative/x", "./x", "~/x"}) {
    EXPECT_EQ(outcome_of([&] { return require_absolute(text); }).value,
              "invalidPath path must be absolute: " + text);
  }
  // The check looks at the start of the text only: the parent-folder component comes back
  // unresolved.
  EXPECT_EQ(require_absolute("/a/../b").string(), "/a/../b");
}

TEST(LocalPaths, CheckLocalPathResolvesToAnExistingFolder) {
  PathFixture f;
  struct Case {
    const char* label;
    std::string text;
    std::string expected;
  } cases[] = {
      {"the root", "/", "/"},
      {"a plain folder", f.text("real"), f.text("real")},
      {"through a link", f.text("via/inner"), f.text("real/inner")},
      {"with a parent-folder component", f.text("real/inner/../inner/."), f.text("real/inner")},
      {"a file: the resolved path", f.text("file-link"),
       "notADirectory not a folder: " + f.text("real/file.txt")},
      {"missing: the text as passed", f.text("real/../nope"),
       "notFound " + f.text("real/../nope") + ": No such file or directory"},
      {"a broken link", f.text("broken"),
       "notFound " + f.text("broken") + ": No such file or directory"},
      {"relative", "real", "invalidPath path must be absolute: real"},
  };
  // A refusal for a missing item quotes the text unchanged, so "real/../nope" is not shortened to
  // "nope".
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of([&] { return check_local_path(c.text); }).value, c.expected) << c.label;
  }
}

// The parent is resolved first and the last name joined to it: "via/file.txt" becomes "real" plus
// "file.txt". Errors follow the same steps, so a missing item is named below the resolved parent.
TEST(LocalPaths, CheckExistingPathResolvesTheParentButNotTheItem) {
  PathFixture f;
  struct Case {
    const char* label;
    std::string text;
    std::string expected;
  } cases[] = {
      {"a file", f.text("real/file.txt"), f.text("real/file.txt")},
      {"a broken link stands for itself", f.text("broken"), f.text("broken")},
      {"a link to a folder is not followed", f.text("via"), f.text("via")},
      {"a parent reached through a link", f.text("via/file.txt"), f.text("real/file.txt")},
      {"trailing separator and dot are ignored", f.text("real/inner/./"), f.text("real/inner")},
      {"the root", "/", "invalidPath path does not end in a name: /"},
      {"ends in a parent-folder component", f.text("real/inner/.."),
       "invalidPath path does not end in a name: " + f.text("real/inner/..")},
      {"missing item: the joined path", f.text("via/nope"),
       "notFound " + f.text("real/nope") + ": No such file or directory"},
      {"missing parent: the parent as written", f.text("gone/x"),
       "notFound " + f.text("gone") + ": No such file or directory"},
      {"empty", "", "invalidPath path must be absolute: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of([&] { return check_existing_path(c.text); }).value, c.expected) << c.label;
  }
}

TEST(LocalPaths, CheckLocalPathsStopsAtTheFirstBadPath) {
  PathFixture f;
  EXPECT_TRUE(check_local_paths({}).empty());
  // The broken link passes because a list follows the rules for existing items, not those for
  // folders.
  auto resolved = check_local_paths({f.text("via/file.txt"), f.text("broken")});
  EXPECT_EQ(resolved, (std::vector<fs::path>{f.root / "real/file.txt", f.root / "broken"}));
  try {
    // Both later entries are bad; a message about "nope1" shows that "relative" was not the one
    // reported.
    check_local_paths({f.text("real/file.txt"), f.text("nope1"), "relative"});
    FAIL();
  } catch (const AppError& error) {
    EXPECT_EQ(error.message(), f.text("nope1") + ": No such file or directory");
  }
}

TEST(LocalPaths, EmbeddedNulIsRefusedRatherThanCutShort) {
  PathFixture f;
  // The explicit length of 3 keeps the NUL, which would otherwise end the literal at once. The
  // part before it names a real file, so a text cut at the NUL would be accepted.
  std::string text = f.text("real/file.txt") + std::string("\0/x", 3);
  EXPECT_EQ(outcome_of([&] { return check_existing_path(text); }).value.substr(0, 3), "io ");
}

}  // namespace
}  // namespace pel
