// A refusal quotes what the caller sent by its first characters only: a huge value never comes
// back as a huge message, whichever command's own check refuses it.
#include <gtest/gtest.h>

#include "support/test_app.h"

namespace pel {
namespace {

using nlohmann::json;

TEST(LongValues, EveryRefusalQuotesAnExcerptOfTheValue) {
  test::TestApp app;
  const std::string letters(1 << 20, 'a');
  const std::string absolute = "/" + letters;
  const std::string home = app.home().string();
  test::write_text(app.home() / "item.txt", "kept");
  const auto channel = [&app] { return app.host().new_channel().second; };
  struct Case {
    std::string command;
    json args;
  };
  const Case cases[] = {
      {"fs_open", {{"path", absolute}}},
      {"fs_open", {{"path", letters}}},
      {"fs_list", {{"path", absolute}}},
      {"fs_list", {{"path", letters}}},
      {"fs_create_dir", {{"parent", absolute}, {"name", "x"}}},
      {"fs_create_dir", {{"parent", home}, {"name", letters}}},
      {"fs_rename", {{"path", absolute}, {"newName", "x"}}},
      {"fs_rename", {{"path", home + "/item.txt"}, {"newName", letters}}},
      {"fs_reveal", {{"path", absolute}}},
      {"fs_reveal", {{"path", letters}}},
      {"fs_watch", {{"path", absolute}, {"onEvent", channel()}}},
      {"fs_watch", {{"path", letters}, {"onEvent", channel()}}},
      {"diag_ping", {{"target", letters}, {"onEvent", channel()}}},
      {"diag_traceroute", {{"target", letters}, {"onEvent", channel()}}},
      {"diag_tcp", {{"target", letters}, {"onEvent", channel()}}},
      {"diag_resolve", {{"target", letters}}},
      {"ssh_connect", {{"alias", letters}, {"onEvent", channel()}}},
      {"ssh_key_delete", {{"name", letters}}},
  };
  for (const auto& c : cases) {
    auto answer = app.call(c.command, c.args);
    const std::string message = answer.error_message();
    EXPECT_FALSE(answer.ok()) << c.command;
    EXPECT_LT(message.size(), 1000u) << c.command << ": " << message.substr(0, 300);
    if (message.find("aaaa") != std::string::npos)
      EXPECT_NE(message.find("…"), std::string::npos) << c.command << ": " << message;
  }
  EXPECT_EQ(test::read_text(app.home() / "item.txt"), "kept");
}

}  // namespace
}  // namespace pel
