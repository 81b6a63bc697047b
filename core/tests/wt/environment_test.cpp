/*
 * Checks how the Windows Terminal code finds its way around the machine: splitting path lists,
 * deriving the store and fragment paths from a Places value, and choosing which wt.exe and ssh.exe
 * to run. Path lists are tested as plain text, while the lookups need real files, which a TempDir
 * holds. Those lookups read the process environment, so their tests change it through a ScopedEnv.
 * The last case sends a whole command through the app to see that an error gives the shared lock
 * back.
 */
#include "wt/environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fs/file_locks.h"
#include "platform/windows_places.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "util/app_error.h"
#include "wt/executables.h"

namespace pel::wt {
namespace {

using Parts = std::vector<std::string>;

TEST(WtPlaces, PathListsSplitTheWayEachSystemSpellsThem) {
  struct Case {
    const char* text;
    Parts parts;
  };
  // A double quote switches quoting on or off and is dropped from the part, so in "C:\a;b";C:\c
  // only the second semicolon splits. An unclosed quote lasts to the end of the text. Empty
  // entries are kept: a;;b; gives four parts, and an empty text gives one empty part.
  const Case windows[] = {
      {"", {""}},
      {R"(C:\Windows;C:\Tools)", {R"(C:\Windows)", R"(C:\Tools)"}},
      {R"("C:\a;b";C:\c)", {R"(C:\a;b)", R"(C:\c)"}},
      {R"(C:\x"y"z;w)", {R"(C:\xyz)", "w"}},
      {R"("unclosed;still one)", {"unclosed;still one"}},
      {"a;;b;", {"a", "", "b", ""}},
      {"/usr/bin:/bin", {"/usr/bin:/bin"}},
  };
  for (const auto& c : windows) {
    EXPECT_EQ(platform::split_windows_path_list(c.text), c.parts) << c.text;
  }
  // Quotes have no meaning here: "/a:b";/c is split at the colon between the quotes, and both
  // quote marks stay in the parts.
  const Case posix[] = {
      {"", {""}},
      {"/usr/bin:/bin", {"/usr/bin", "/bin"}},
      {"/usr/bin::bin:", {"/usr/bin", "", "bin", ""}},
      {R"("/a:b";/c)", {R"("/a)", R"(b";/c)"}},
  };
  for (const auto& c : posix) {
    EXPECT_EQ(platform::split_posix_path_list(c.text), c.parts) << c.text;
  }
}

TEST(WtPaths, FailWhenEitherFolderIsUnknown) {
  test::TempDir dir;
  Places places;
  places.data_home = dir.path() / "data";
  try {
    wt_paths(places);
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), "other");
    EXPECT_EQ(e.message(), "local app data folder: LOCALAPPDATA is not an absolute path");
  }

  places.local_app_data = dir.path() / "local";
  auto paths = wt_paths(places);
  EXPECT_EQ(paths.store_path, dir.path() / "data" / "net.ternwick.pellmora" / "wt-profiles.json");
  EXPECT_EQ(paths.local_app_data, dir.path() / "local");
  EXPECT_EQ(fragment_path(paths.local_app_data),
            dir.path() / "local/Microsoft/Windows Terminal/Fragments/Pellmora/pellmora.json");

  places.data_home.reset();
  try {
    wt_paths(places);
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "app data folder: unknown home folder");
  }
}

TEST(WtExecutables, OnlyAbsoluteFoldersAreSearched) {
  test::TempDir dir;
  test::ScopedEnv env;
  auto planted = dir.path() / "bin";
  std::filesystem::create_directories(planted);
  test::write_text(planted / "wt.exe", "");
  test::write_text(planted / "ssh.exe", "");
  auto absolute = dir.path() / "tools";
  std::filesystem::create_directories(absolute);
  test::write_text(absolute / "ssh.exe", "");

  // The relative entries name the planted folder from the working folder.
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // The leading colon makes an empty entry, which POSIX shells read as the working folder. Only
  // the last entry is absolute.
  env.set("PATH", ":bin:./bin:" + absolute.string());
  env.set("SystemRoot", "C:\\Windows");
  auto wt = search_path("wt.exe");
  auto ssh = find_ssh_exe();
  env.unset("PATH");
  auto unset = search_path("ssh.exe");
  // The working folder belongs to the whole process, so it is put back before dir goes out of
  // scope.
  std::filesystem::current_path(previous);

  // The only wt.exe is the planted one, so finding nothing shows that relative entries are
  // skipped. ssh.exe is in both folders, so its result shows that the search carries on to the
  // absolute entry.
  EXPECT_EQ(wt, std::nullopt);
  EXPECT_EQ(ssh, absolute / "ssh.exe");
  EXPECT_EQ(unset, std::nullopt);
}

TEST(WtExecutables, SystemAndPackageFoldersComeBeforePath) {
  test::TempDir dir;
  test::ScopedEnv env;
  auto on_path = dir.path() / "path";
  std::filesystem::create_directories(on_path);
  test::write_text(on_path / "wt.exe", "");
  test::write_text(on_path / "ssh.exe", "");
  env.set("PATH", on_path.string());
  auto local = dir.path() / "local";
  auto system_root = dir.path() / "Windows";
  env.set("SystemRoot", system_root.string());

  // Neither local nor system_root has been created yet, so both lookups fall through to PATH.
  EXPECT_EQ(find_wt_exe(local), on_path / "wt.exe");
  EXPECT_EQ(find_ssh_exe(), on_path / "ssh.exe");

  std::filesystem::create_directories(local / "Microsoft/WindowsApps");
  test::write_text(local / "Microsoft/WindowsApps/wt.exe", "");
  std::filesystem::create_directories(system_root / "System32/OpenSSH");
  test::write_text(system_root / "System32/OpenSSH/ssh.exe", "");
  EXPECT_EQ(find_wt_exe(local), local / "Microsoft/WindowsApps/wt.exe");
  EXPECT_EQ(find_ssh_exe(), system_root / "System32/OpenSSH/ssh.exe");
}

TEST(WtStateCommand, AFailedLoadLeavesTheLockFree) {
  test::TempDir local;
  test::TestApp app(true, [&](Places& places) { places.local_app_data = local.path(); });
  std::filesystem::create_directories(app.app_data());
  // This is valid JSON of the wrong shape, so the command fails while loading the store, after the
  // file has been read.
  test::write_text(app.app_data() / "wt-profiles.json", "{\"profiles\": 5}");

  auto answer = app.call("wt_state");
  EXPECT_EQ(answer.error_kind(), "other");
  EXPECT_THAT(answer.error_message(), ::testing::HasSubstr("wt-profiles.json: invalid type"));

  // try_to_lock returns at once, so a lock still held elsewhere fails the expectation instead of
  // hanging the test.
  std::unique_lock lock(file_locks::windows_terminal(), std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock());
}

}  // namespace
}  // namespace pel::wt
