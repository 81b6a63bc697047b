// Two quick changes of one store or settings file: whatever order their tasks and file work
// would run in, the one sent last is what stays. The first is held back at its start until the
// second has answered or waits for it.
#include <gtest/gtest.h>

#include <future>

#include "support/held_call.h"
#include "support/store_app.h"

namespace pel {
namespace {

using nlohmann::json;

// Each case sends two changes to the same field through the same command, holds the first back,
// and then reads the field. If the held change were written last, its value would show up in place
// of the second one.
TEST(StoreChanges, TheChangeSentLastIsTheOneThatStays) {
  struct Case {
    const char* label;
    const char* command;
    json first;
    json second;
    const char* read;
    // Where the changed value sits in the answer of the read command, such as /0/name for the name
    // of the first snippet.
    json::json_pointer field;
    json expected;
  } cases[] = {
      {"app settings",
       "app_settings_set",
       {{"settings", {{"locale", "ru"}}}},
       {{"settings", {{"locale", "en"}}}},
       "app_settings_get",
       json::json_pointer("/locale"),
       "en"},
      {"terminal settings",
       "terminal_settings_set",
       {{"settings", {{"theme", "solar"}}}},
       {{"settings", {{"theme", "mono-2"}}}},
       "terminal_settings_get",
       json::json_pointer("/theme"),
       "mono-2"},
      {"host metadata",
       "hosts_meta_set_host",
       {{"alias", "web"}, {"meta", {{"notes", "first"}}}},
       {{"alias", "web"}, {"meta", {{"notes", "second"}}}},
       "hosts_meta_get",
       json::json_pointer("/hosts/web/notes"),
       "second"},
      {"snippets",
       "snippets_save",
       {{"snippet", {{"id", "s0"}, {"name", "first"}, {"command", "c"}}}},
       {{"snippet", {{"id", "s0"}, {"name", "second"}, {"command", "c"}}}},
       "snippets_list",
       json::json_pointer("/0/name"),
       "second"},
  };
  test::LanguageFlagGuard language;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::StoreApp app;
    // Both snippet saves use the id s0, which is stored here beforehand, so both are changes of
    // one existing snippet and it stays at index 0 of the list.
    app.put("snippets.json", R"({"snippets": [{"id": "s0", "name": "n", "command": "c"}]})");
    auto& dispatcher = app.base().dispatcher();
    test::HeldCall held(c.command);
    // The hook must be in place before the first call starts, or that call could run through
    // unheld.
    dispatcher.set_task_hook(held.hook());
    auto first = start_call(dispatcher, c.command, c.first);
    auto second = start_call(dispatcher, c.command, c.second);
    // The second call has to finish while the first has not yet been let go by the test; a
    // time-out here means that the two block each other.
    ASSERT_EQ(second.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    const auto later = second.get();
    held.let_go();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    const auto earlier = first.get();
    // The change that was overtaken must still answer with success, not with a refusal.
    ASSERT_TRUE(earlier.ok()) << earlier.error_message();
    ASSERT_TRUE(later.ok()) << later.error_message();
    // The hook comes off before the read. It also must not stay installed past this round, because
    // held is destroyed before app.
    dispatcher.set_task_hook(nullptr);
    const auto stored = app.call(c.read);
    ASSERT_TRUE(stored.ok()) << stored.error_message();
    const auto read = json::parse(stored.value.dump());
    // A missing field reads as null here, so it fails as a mismatch that prints the document; at()
    // alone would throw.
    EXPECT_EQ(read.contains(c.field) ? read.at(c.field) : json(), c.expected) << read;
  }
}

}  // namespace
}  // namespace pel
