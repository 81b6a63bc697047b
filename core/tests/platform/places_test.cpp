// The places read from the environment at start-up. These tests change the process's
// environment, so they build no app and start no background threads.
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/temp_dir.h"
#include "util/app_error.h"

namespace pel {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// XDG_DATA_HOME counts only when it is an absolute path; otherwise the data folder is .local/share
// under HOME. The application's own folder name is appended in both cases.
TEST(PlacesFromEnvironment, AppDataComesFromTheDataHomeOrTheHomeFolder) {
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
    // Each case sets or unsets the variable explicitly, so the environment the tests were started
    // in cannot decide the result.
    if (c.xdg_data_home) {
      env.set("XDG_DATA_HOME", *c.xdg_data_home);
    } else {
      env.unset("XDG_DATA_HOME");
    }
    // The optional is dereferenced unchecked here and below, so a new case has to give a home.
    env.set("HOME", *c.home);
    auto places = platform::places_from_environment();
    EXPECT_EQ(places.home, fs::path(*c.home));
    EXPECT_EQ(places.app_data(), fs::path(c.expected));
  }
}

// Each call reads the environment anew: after the variable changes from "first" to "second", the
// next call answers with the second folder.
TEST(PlacesFromEnvironment, CreateNothingAndFollowTheEnvironmentOfTheirReading) {
  TempDir dir;
  ScopedEnv env;
  env.set("XDG_DATA_HOME", (dir / "first").string());
  EXPECT_EQ(platform::places_from_environment().app_data(),
            dir / "first" / "net.ternwick.pellmora");
  // Asking for the path must not create it. Even the parent folder is still missing, so code that
  // writes there has to create the folders first.
  EXPECT_FALSE(fs::exists(dir / "first"));
  env.set("XDG_DATA_HOME", (dir / "second").string());
  EXPECT_EQ(platform::places_from_environment().app_data(),
            dir / "second" / "net.ternwick.pellmora");
}

TEST(PlacesFromEnvironment, UserNameFromTheEnvironment) {
  struct Case {
    const char* label;
    std::optional<std::string> username;
    std::optional<std::string> user;
    const char* expected;
  };
  // An unset variable and an empty one differ here: an empty USERNAME gives an empty name and USER
  // is not consulted. The byte \xFF can never occur in UTF-8, so that USERNAME is treated as
  // unusable and USER is taken.
  const Case cases[] = {
      {"USERNAME first", "win", "unix", "win"},
      {"USER when USERNAME unset", std::nullopt, "unix", "unix"},
      {"an empty USERNAME counts as set", "", "unix", ""},
      {"invalid UTF-8 is passed over", "\xFF", "unix", "unix"},
      {"neither set", std::nullopt, std::nullopt, "root"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    // std::nullopt removes the variable, while an empty string sets it to nothing; the cases
    // depend on that difference.
    if (c.username)
      env.set("USERNAME", *c.username);
    else
      env.unset("USERNAME");
    if (c.user)
      env.set("USER", *c.user);
    else
      env.unset("USER");
    EXPECT_EQ(platform::places_from_environment().local_user, c.expected) << c.label;
  }
}

TEST(PlacesFromEnvironment, AgentSocketsFromTheirVariablesWhenNotEmpty) {
  ScopedEnv env;
  env.set("SSH_AUTH_SOCK", "/run/agent.sock");
  // An empty value means no socket, the same as an unset variable.
  env.set("PELLMORA_PAGEANT_SOCK", "");
  auto places = platform::places_from_environment();
  EXPECT_EQ(places.agents.openssh, fs::path("/run/agent.sock"));
  EXPECT_EQ(places.agents.pageant, std::nullopt);

  env.unset("SSH_AUTH_SOCK");
  // Unlike the data home, a relative socket path is not rejected but kept as it stands.
  env.set("PELLMORA_PAGEANT_SOCK", "relative.sock");
  places = platform::places_from_environment();
  EXPECT_EQ(places.agents.openssh, std::nullopt);
  EXPECT_EQ(places.agents.pageant, fs::path("relative.sock"));
}

TEST(PlacesFromEnvironment, LocalAppDataOnlyFromAnAbsoluteLocalAppData) {
  ScopedEnv env;
  // A Windows path with a drive letter is relative on this platform, because an absolute path
  // begins with '/'. It is therefore passed over like the empty and the plainly relative one.
  for (const char* local : {"", "relative/AppData", "C:\\Users\\me\\AppData\\Local"}) {
    env.set("LOCALAPPDATA", local);
    EXPECT_EQ(platform::places_from_environment().local_app_data, std::nullopt) << local;
  }
  env.unset("LOCALAPPDATA");
  EXPECT_EQ(platform::places_from_environment().local_app_data, std::nullopt);
  env.set("LOCALAPPDATA", "/srv/local");
  EXPECT_EQ(platform::places_from_environment().local_app_data, fs::path("/srv/local"));
}

TEST(Places, WithoutADataFolderTheAppDataFolderIsAnOtherError) {
  // A default Places has no data home. That is no error until app_data() is asked for, so code
  // that never needs the folder can work without one.
  Places places;
  try {
    places.app_data();
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.variant(), ErrorVariant::other);
    EXPECT_EQ(e.message(), "app data folder: unknown home folder");
  }
  // Filling in the data home is enough to make the same object answer; the earlier failure is not
  // remembered.
  places.data_home = "/x";
  EXPECT_EQ(places.app_data(), fs::path("/x/net.ternwick.pellmora"));
}

}  // namespace
}  // namespace pel
