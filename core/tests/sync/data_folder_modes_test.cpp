// The data folder as the program leaves it under a usual desktop umask (022): the stores, the
// sync engine's state with its plain copies of synced items, its log, mirror and organisation
// pins, the app's known_hosts. Two devices of one user on the fake service, so that one writes
// what it made and the other what it received; nothing may be readable by other local users,
// while the files written into ~/.ssh keep the modes they always had.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "fs/private_dir.h"
#include "lib/language.h"
#include "support/fake_accounts.h"
#include "support/fake_orgs.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/sync_device.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace pel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "lantern-orbit-quietly-91";
constexpr const char* kOrgId = "6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e";
const KdfParams kSmallKdf{"argon2id", 19, 8, 1, 1};

// Organisations take members by UUID.
AccountUser user() {
  return {"1b4e28ba-2fa1-4d2b-883f-0016d3cca427", "eve@example.com", "Eve", "eve"};
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The test's own folders (the temporary homes and data folders the fixture makes) are made
// private; what the program makes afterwards runs under the desktop's umask.
struct PrivateFixtureFolders {
  mode_t old_umask = ::umask(077);
};

class DataFolderModes : public ::testing::Test, PrivateFixtureFolders {
 protected:
  void SetUp() override {
    set_messages_in_english(true);
    for (auto* device : {&a, &b}) device->engine->new_wrap_kdf_params = kSmallKdf;
    ::umask(022);
  }
  void TearDown() override { ::umask(old_umask); }

  static nlohmann::json ok(test::SyncTestDevice& device, const std::string& name,
                           nlohmann::json args = nlohmann::json::object()) {
    auto answer = device.app.call(name, std::move(args));
    EXPECT_TRUE(answer.ok()) << name << ": " << answer.error_kind() << " "
                             << answer.error_message();
    return answer.value;
  }

  // Every file and folder under `folder` that a group or other user could read, write or enter,
  // with its mode; and the names of the files found.
  static std::pair<std::vector<std::string>, std::set<std::string>> open_to_others(
      const fs::path& folder) {
    std::vector<std::string> open;
    std::set<std::string> files;
    if ((mode_of(folder) & 077) != 0) open.push_back(folder.string());
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const mode_t mode = mode_of(entry.path());
      if ((mode & 077) != 0) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        open.push_back(fs::relative(entry.path(), folder).string() + " " + octal);
      }
      if (entry.is_regular_file()) files.insert(entry.path().filename().string());
    }
    return {open, files};
  }

  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::FakeVault fake_vault{service, accounts};
  test::FakeOrgs orgs{service, accounts};
  test::SyncTestDevice a{accounts,
                         service,
                         "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
                         "desk",
                         {.start_task = false, .watch_folders = false},
                         user()};
  test::SyncTestDevice b{accounts,
                         service,
                         "9b2e6d4a-1c3f-4e5a-8b7c-6d5e4f3a2b1c",
                         "laptop",
                         {.start_task = false, .watch_folders = false},
                         user()};
};

TEST_F(DataFolderModes, NothingTheProgramWritesIntoItsDataFolderIsOpenToOtherUsers) {
  // Everything a user keeps in the program on one device...
  ok(a, "app_settings_set", {{"settings", {{"locale", "en"}}}});
  ok(a, "snippets_save", {{"snippet", {{"name", "disk"}, {"command", "df -h"}}}});
  ok(a, "hosts_meta_set_host", {{"alias", "web"}, {"meta", {{"notes", "the front end"}}}});
  ok(a, "terminal_settings_set", {{"settings", {{"fontSize", 15}}}});
  ensure_private_dir(a.engine->home / ".ssh");
  test::write_text(a.engine->home / ".ssh" / "config", "Host web\n  HostName web.example.org\n");
  // The host keys the user accepted earlier (the program made that file owner-only then).
  const auto known_hosts = a.app.app_data() / "known_hosts";
  test::write_text(known_hosts,
                   "web.example.org ssh-ed25519 "
                   "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n");
  ASSERT_EQ(::chmod(known_hosts.c_str(), 0600), 0);
  ok(a, "sync_setup", {{"password", kPassword}});
  ok(a, "sync_now");

  // ... an organisation vault with its pinned key ...
  const auto header = fake_vault.header(user().id);
  ASSERT_TRUE(header);
  const auto identity = base64_decode((*header)["identityPublicKey"].get<std::string>());
  ASSERT_TRUE(identity);
  orgs.add_organization(kOrgId, "Acme Ops", "acme");
  orgs.add_member(kOrgId, {user().id, "Eve", Bytes(identity->begin(), identity->end()), true});
  ok(a, "org_vault_create", {{"orgId", kOrgId}});

  // ... and everything the other device receives.
  ok(b, "sync_unlock", {{"password", kPassword}});
  ok(b, "sync_now");

  for (auto* device : {&a, &b}) {
    const auto [open, files] = open_to_others(device->app.app_data());
    EXPECT_EQ(open, std::vector<std::string>{}) << device->app.app_data();
    for (const char* name : {"account.json", "snippets.json", "hosts-meta.json",
                             "terminal-settings.json", "state.json", "log.json", "remote.json"})
      EXPECT_TRUE(files.contains(name)) << name << " was written by " << device->app.app_data();
  }
  EXPECT_TRUE(open_to_others(a.app.app_data()).second.contains("app-settings.json"));
  EXPECT_TRUE(open_to_others(a.app.app_data()).second.contains("orgs.json"));
  EXPECT_TRUE(open_to_others(b.app.app_data()).second.contains("known_hosts"));

  // A file the program writes into ~/.ssh keeps the mode it has always had there.
  EXPECT_EQ(test::read_text(b.engine->home / ".ssh" / "config"),
            "Host web\n  HostName web.example.org\n");
  EXPECT_EQ(mode_of(b.engine->home / ".ssh" / "config"), 0600u);
}

}  // namespace
}  // namespace pel
