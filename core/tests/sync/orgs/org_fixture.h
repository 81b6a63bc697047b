// An organisation on the fake service with two accounts, each on a device of its own with an
// unlocked personal vault: an editor and a plain member.
#pragma once

#include <string>
#include <vector>

#include "support/fake_accounts.h"
#include "support/fake_orgs.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/sync_device.h"
#include "sync/sync_engine.h"

namespace pel::test {

// Has to stay a well-formed UUID, since users of the fixture dereference parse_uuid of it.
inline const char* const kOrgId = "6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e";

inline AccountUser org_editor() {
  return {"1b4e28ba-2fa1-4d2b-883f-0016d3cca427", "eve@example.com", "Eve", "eve"};
}
inline AccountUser org_member() {
  return {"a8098c1a-f86e-41da-bd6a-0800200c9a66", "max@example.com", "Max", "max"};
}

class OrgFixture {
 public:
  // Both people get an unlocked vault and are added with its public key, but the organisation has
  // no shared vault yet and nobody has been handed a key; a test does that itself. The last flag
  // of each entry tells the editor (true) from the plain member (false).
  OrgFixture() {
    editor.unlock(editor_vault);
    member.unlock(member_vault);
    orgs.add_organization(kOrgId, "Acme Ops", "Acme Ops");
    orgs.add_member(kOrgId,
                    {org_editor().id, "Eve", editor_vault.header.identity_public_key, true});
    orgs.add_member(kOrgId,
                    {org_member().id, "Max", member_vault.header.identity_public_key, false});
  }

  // The activity log's texts at warn level, oldest first.
  static std::vector<std::string> warnings(SyncTestDevice& device) {
    std::vector<std::string> texts;
    // The lambda returns the log by value, so the loop walks a copy and not the engine's live
    // state.
    for (const auto& entry : device.engine->with_state([](SyncEngineState& s) { return s.log; }))
      if (entry.level == SyncLogLevel::warn) texts.push_back(entry.message);
    return texts;
  }

  // Declaration order matters: the members below are built from service and accounts, and
  // destruction runs in reverse, so those two outlive their users.
  FakeService service;
  FakeAccounts accounts{service};
  FakeVault vault{service, accounts};
  FakeOrgs orgs{service, accounts};
  // The background task and folder watching are off on both devices, leaving the test to run each
  // sync step.
  SyncTestDevice editor{accounts,
                        service,
                        "0e3c6a4b-57d1-4f6e-9a2b-3c4d5e6f7a81",
                        "eve-pc",
                        {.start_task = false, .watch_folders = false},
                        org_editor()};
  SyncTestDevice member{accounts,
                        service,
                        "5d7e9f1a-2b3c-4d5e-8f6a-7b8c9d0e1f23",
                        "max-pc",
                        {.start_task = false, .watch_folders = false},
                        org_member()};
  TestVault editor_vault = make_test_vault();
  TestVault member_vault = make_test_vault();
};

}  // namespace pel::test
