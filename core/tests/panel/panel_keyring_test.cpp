// The panel in the invoke tool with the session in the real credential store (gnome-keyring on a
// private bus; these tests run under scripts/keyring-test-env) and the service faked on loopback.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/secret_store.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace pel {
namespace {

TEST(GnomeKeyringPanel, TheInvokeToolSubscribesAndShowsAPanelWindow) {
  if (std::getenv("PELLMORA_KEYRING_TEST") == nullptr)
    GTEST_SKIP() << "needs scripts/keyring-test-env";
  test::TempDir dir;
  test::FakeService service;
  test::FakeAccounts accounts{service};
  const auto path = dir.path() / "data" / "net.ternwick.pellmora" / "account.json";
  auto store = platform_secret_store();
  test::seed_signed_in_session(accounts, service, path, *store,
                               "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  auto result = test::run_invoke(
      dir.path().string(),
      {"--script", "--timeout", "1", "platform_view_subscribe", R"({"onEvent":"$channel"})"},
      R"({"cmd":"platform_view_show","args":{"bounds":[0,0,640,480]}})"
      "\n");
  auto [answers, events] = test::invoke_output(result);
  ASSERT_EQ(answers.size(), 2u) << result.out << result.err;
  EXPECT_EQ(answers[0]["ok"], nullptr);
  // The tool has no window "main", so the panel gets a window of its own.
  EXPECT_EQ(answers[1]["ok"], nlohmann::json({{"mode", "window"}}));
  ASSERT_GE(events.size(), 2u) << result.err;
  EXPECT_EQ(events[0], nlohmann::json({{"type", "loading"}, {"loading", false}}));
  EXPECT_EQ(events[1], nlohmann::json({{"type", "loading"}, {"loading", true}}));
  EXPECT_EQ(accounts.handoff_calls(), 1u);
  ASSERT_EQ(accounts.handoff_codes().size(), 1u);
  EXPECT_EQ(result.err.find(accounts.handoff_codes()[0]), std::string::npos);
}

}  // namespace
}  // namespace pel
