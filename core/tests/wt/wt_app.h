// A whole app whose Windows Terminal folders are a fake tree inside its temporary folder: its
// local application data folder and SystemRoot point there and PATH names no real folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/app_core.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "wt/model/profile.h"
#include "wt/schemes/scheme.h"

namespace pel::wt::test_support {

namespace fs = std::filesystem;
using nlohmann::json;

inline constexpr const char* kStableSettings =
    "Packages/Microsoft.WindowsTerminal_8wekyb3d8bbwe/LocalState/settings.json";

// One colour scheme as a settings file or the store holds it.
inline json scheme_json(const std::string& name) {
  json out = {{"name", name}, {"background", "#2E3440"}, {"foreground", "#D8DEE9"}};
  for (const char* key : {"black", "red", "green", "yellow", "blue", "purple", "cyan", "white",
                          "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue",
                          "brightPurple", "brightCyan", "brightWhite"}) {
    out[key] = "#3B4252";
  }
  return out;
}

inline Scheme user_scheme(const std::string& name) {
  return Scheme::from_json(JsonValue(scheme_json(name)));
}

// A profile "Prod" of kind ssh.
inline Profile ssh_profile(const std::string& id, const std::string& host) {
  Profile profile;
  profile.id = id;
  profile.name = "Prod";
  profile.kind = ProfileKind::ssh;
  profile.host = host;
  return profile;
}

// A shell script standing in for wt.exe: appends its process id to "starts", writes its
// arguments one per line to "args" beside itself, and stays while a file "hold" is there. The
// tests' PATH names no real folder, so it sets its own.
inline void write_fake_wt(const fs::path& path) {
  fs::create_directories(path.parent_path());
  test::write_text(path,
                   "#!/bin/sh\n"
                   "PATH=/usr/bin:/bin\n"
                   "dir=$(dirname \"$0\")\n"
                   "echo $$ >> \"$dir/starts\"\n"
                   "printf '%s\\n' \"$@\" > \"$dir/args.$$\"\n"
                   "mv \"$dir/args.$$\" \"$dir/args\"\n"
                   "while [ -e \"$dir/hold\" ]; do sleep 0.01; done\n");
  ::chmod(path.c_str(), 0755);
}

// The setup hook is left to the test (it may start the migration job). Without
// `with_local_app_data` the app knows no local application data folder, as on a Linux desktop.
class WtApp {
 public:
  explicit WtApp(bool with_local_app_data = true)
      : app_(false, [with_local_app_data](Places& places) {
          // The home folder lies in the app's temporary folder, beside "local".
          if (with_local_app_data) places.local_app_data = places.home->parent_path() / "local";
        }) {
    fs::create_directories(local());
    env_.set("SystemRoot", (app_.dir().path() / "Windows").string());
    env_.set("PATH", "/nonexistent");
  }

  test::TestApp& app() { return app_; }
  test::ScopedEnv& env() { return env_; }
  fs::path root() const { return app_.dir().path(); }
  fs::path local() const { return root() / "local"; }
  fs::path store() const { return app_.app_data() / "wt-profiles.json"; }
  fs::path fragments() const { return local() / "Microsoft/Windows Terminal/Fragments"; }
  fs::path fragment() const { return fragments() / "Pellmora/pellmora.json"; }
  fs::path old_fragment() const { return fragments() / "PEL Desktop/pel-desktop.json"; }
  fs::path windows_apps_wt() const { return local() / "Microsoft/WindowsApps/wt.exe"; }

  void write(const fs::path& path, const std::string& text) const {
    fs::create_directories(path.parent_path());
    test::write_text(path, text);
  }
  json read_json(const fs::path& path) const { return json::parse(test::read_text(path)); }

  CallAnswer call(const std::string& name, json args) { return app_.call(name, std::move(args)); }
  // The answer of a call that must succeed.
  json ok(const std::string& name, json args) {
    auto answer = call(name, args);
    EXPECT_TRUE(answer.ok()) << name << " " << args.dump() << ": " << answer.error_message();
    return json::parse(answer.value.dump());
  }
  json save(json profile) { return ok("wt_profile_save", {{"profile", std::move(profile)}}); }
  json remove(const std::string& id) { return ok("wt_profile_delete", {{"id", id}}); }

 private:
  test::TestApp app_;
  test::ScopedEnv env_;
};

}  // namespace pel::wt::test_support
