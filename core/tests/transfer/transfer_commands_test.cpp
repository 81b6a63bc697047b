/*
 * Drives transfers through the command interface: a JSON request goes in, the answer holds a
 * number, and the messages follow on a channel. The first two tests run inside this process with
 * TestApp and a memory channel; the last one starts a separate process and reads the answer from
 * its output and the messages from its error stream. An accepted start answers while its task may
 * still be running, so a test waits for the channel to end before it judges the outcome.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "support/process.h"
#include "support/test_app.h"
#include "transfer_fixture.h"

namespace pel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The keys ignored and extra mean nothing to a transfer, so every accepted start also shows that
// unknown keys do no harm.
json local_request(const std::vector<std::string>& sources, const std::string& dest,
                   const char* mode = "copy") {
  return {{"from", {{"kind", "local"}}},
          {"to", {{"kind", "local"}, {"ignored", 1}}},
          {"sources", sources},
          {"destDir", dest},
          {"mode", mode},
          {"extra", true}};
}

struct Started {
  CallAnswer answer;
  std::shared_ptr<MemoryChannel> channel;
};

Started start(TestApp& app, const json& request) {
  auto made = app.host().new_channel();
  auto answer = app.call("transfer_start", {{"request", request}, {"onEvent", made.second}});
  return {answer, made.first};
}

// Running out of the 20 s is recorded as a failure and the messages so far are still returned,
// since a fatal assertion cannot be used in a function that returns a value. Going through text
// gives copies that share nothing with the channel.
std::vector<json> wait_for_end(const MemoryChannel& channel) {
  EXPECT_TRUE(channel.wait_until([](const auto&, bool ended) { return ended; }, 20s));
  std::vector<json> out;
  for (const auto& message : channel.messages()) out.push_back(json::parse(message.json.dump()));
  return out;
}

// All parts use one app because they share its counter: the first accepted start takes 1, the five
// rejected ones take nothing, and the next accepted one must get 2.
TEST(TransferCommands, IdsCountFromOneAndRejectedStartsUseNone) {
  TestApp app;
  fs::create_directories(app.dir().path() / "dest");
  write_file(app.dir().path() / "f.txt", "x");
  std::string dest = (app.dir().path() / "dest").string();
  std::string file = (app.dir().path() / "f.txt").string();

  auto first = start(app, local_request({file}, dest));
  ASSERT_TRUE(first.answer.ok()) << first.answer.text;
  EXPECT_EQ(first.answer.value, 1);
  EXPECT_EQ(wait_for_end(*first.channel).back()["type"], "done");

  struct Rejected {
    const char* name;
    json request;
    std::string kind;  // "" for the host's plain rejection
  };
  json no_session = local_request({file}, dest);
  no_session["from"] = {{"kind", "sftp"}};
  json bad_mode = local_request({file}, dest, "rename");
  json bad_kind = local_request({file}, dest);
  bad_kind["to"] = {{"kind", "ftp"}};
  json missing_key = local_request({file}, dest);
  missing_key.erase("destDir");
  json closed_session = local_request({file}, dest);
  closed_session["to"] = {{"kind", "sftp"}, {"sessionId", 5}};
  const Rejected rejected[] = {
      {"mode outside the list", bad_mode, ""},
      {"sftp location without a session id", no_session, ""},
      {"unknown location kind", bad_kind, ""},
      {"missing destDir", missing_key, ""},
      {"a session that is not open", closed_session, "notConnected"},
  };
  for (const auto& r : rejected) {
    SCOPED_TRACE(r.name);
    auto attempt = start(app, r.request);
    EXPECT_FALSE(attempt.answer.ok());
    EXPECT_EQ(attempt.answer.error_kind(), r.kind);
    // Of the five, the session that is not open is the one rejected with a kind; its message
    // quotes the 5 of the request.
    if (!r.kind.empty())
      EXPECT_EQ(attempt.answer.error_message(), "SSH session 5 is not connected");
    // Silence cannot be waited for, so a task started by mistake gets 20 ms to send something
    // before the channel is checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(attempt.channel->messages().empty());
  }

  // Checks happen in the task: a missing destination still gets an id.
  auto second = start(app, local_request({file}, (app.dir().path() / "missing").string()));
  EXPECT_EQ(second.answer.value, 2);
  auto messages = wait_for_end(*second.channel);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["error"]["kind"], "notFound");
}

TEST(TransferCommands, CancelSetsTheFlagOfARunningTransferOnly) {
  TestApp app;
  // Unknown and ended ids answer null.
  EXPECT_TRUE(app.call("transfer_cancel", {{"id", 41}}).value.is_null());

  fs::create_directories(app.dir().path() / "dest");
  fs::create_directories(app.dir().path() / "many");
  // 400 files of 64 KiB make 25 MiB, enough work that a cancel sent after the first message should
  // find the transfer still running.
  for (int i = 0; i < 400; ++i)
    write_file(app.dir().path() / "many" / ("f" + std::to_string(i)), big_content(64 * 1024));
  auto running = start(app, local_request({(app.dir().path() / "many").string()},
                                          (app.dir().path() / "dest").string()));
  ASSERT_TRUE(running.answer.ok());
  ASSERT_TRUE(running.channel->wait_until([](const auto& m, bool) { return !m.empty(); }, 20s));
  EXPECT_TRUE(app.call("transfer_cancel", {{"id", running.answer.value}}).value.is_null());
  auto messages = wait_for_end(*running.channel);
  EXPECT_EQ(messages.back()["error"]["kind"], "cancelled");
  EXPECT_FALSE(fs::exists(app.dir().path() / "dest" / "many"));
  // The same id once more, now that its transfer has ended: null again, so the answer alone does
  // not tell whether there was anything to cancel.
  EXPECT_TRUE(app.call("transfer_cancel", {{"id", running.answer.value}}).value.is_null());
}

TEST(TransferThroughInvokeTool, CopiesLocallyAndReportsEachMessage) {
  TempDir dir;
  write_file(dir.path() / "src" / "notes" / "a.txt", "alpha", 0600);
  fs::create_directories(dir.path() / "dest");
  json request =
      local_request({(dir.path() / "src" / "notes").string()}, (dir.path() / "dest").string());
  auto result =
      run_invoke(dir.path().string(),
                 {"transfer_start", json{{"request", request}, {"onEvent", "$channel"}}.dump()});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(json::parse(result.out), 1);
  std::vector<json> messages;
  std::istringstream lines(result.err);
  // Every line that is not empty has to be JSON; other output on this stream would make the parse
  // throw and fail the test.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) messages.push_back(json::parse(line));
  ASSERT_GE(messages.size(), 4u) << result.err;
  EXPECT_EQ(messages.front()["message"],
            (json{{"type", "scanned"}, {"totalBytes", 5}, {"totalFiles", 1}}));
  // The last line is the end marker, so done is the line before it.
  EXPECT_EQ(messages[messages.size() - 2]["message"],
            (json{{"type", "done"},
                  {"created", {(dir.path() / "dest" / "notes").string()}},
                  {"skipped", 0}}));
  EXPECT_EQ(messages.back()["end"], true);
  EXPECT_EQ(tree_of(dir.path() / "dest"), tree_of(dir.path() / "src"));
}

}  // namespace
}  // namespace pel::test
