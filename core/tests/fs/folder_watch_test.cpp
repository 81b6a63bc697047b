/*
 * Calls the fs_watch and fs_unwatch commands on a test application and reads what arrives on
 * in-memory channels. WatchFixture ties the application to a temporary folder, starts watches and
 * counts the running ones through the Watchers state. Where a message is due the tests wait for it
 * with a time limit; where none may come they sleep for kSettle first, since silence can be judged
 * only after a batch window has closed. One test goes round the command and starts a watch on a
 * channel of its own whose sends fail.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fs/watch/folder_watches.h"
#include "fs/watchers.h"
#include "support/test_app.h"
#include "support/wait.h"

namespace pel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Long enough for a batch window to close and its message to arrive.
constexpr auto kSettle = kWatchBatchWindow * 3;

struct WatchFixture {
  test::TestApp app;
  test::TempDir dir;
  // Must stay below dir, because members are initialised in the order of their declaration and
  // this reads dir.path().
  fs::path folder = fs::canonical(dir.path());

  // Starts a watch; gives its id and channel.
  std::pair<std::uint32_t, std::shared_ptr<MemoryChannel>> watch(const fs::path& path) {
    // new_channel gives both ends: the channel the test reads, and the argument that stands for it
    // in the command's onEvent.
    auto [channel, argument] = app.host().new_channel();
    auto answer = app.call("fs_watch", {{"path", path.string()}, {"onEvent", argument}});
    // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(answer.ok()) << answer.error_message();
    return {answer.value.get<std::uint32_t>(), channel};
  }
  std::size_t running() { return app.app().state<Watchers>()->watches().size(); }
};

// Dumping and parsing again turns each message into a plain json value, which sorts its keys, so a
// comparison does not depend on the order they were sent in.
std::vector<json> messages(const MemoryChannel& channel) {
  std::vector<json> out;
  for (const auto& m : channel.messages()) out.push_back(json::parse(m.json.dump()));
  return out;
}

// Answers true as soon as count or more messages are there, counted from the channel's start. A
// test that needs an exact number must check it afterwards.
bool wait_for_messages(const MemoryChannel& channel, std::size_t count) {
  return channel.wait_until([count](const auto& m, bool) { return m.size() >= count; }, 5s);
}

TEST(FsWatch, TenQuickCreatesGiveOneBatchAndSubFoldersAreNotWatched) {
  WatchFixture f;
  fs::create_directory(f.folder / "sub");
  auto [id, channel] = f.watch(f.folder);
  EXPECT_EQ(id, 0u) << "the first watch of a run";

  // Done before anything changes in the folder itself, so a single message here could only come
  // from the sub-folder.
  test::write_text(f.folder / "sub/deeper.txt", "x");
  std::this_thread::sleep_for(kSettle);
  EXPECT_TRUE(messages(*channel).empty()) << "a change inside a sub-folder";

  for (int i = 0; i < 10; ++i) test::write_text(f.folder / ("f" + std::to_string(i)), "x");
  ASSERT_TRUE(wait_for_messages(*channel, 1));
  // The first message may arrive while later ones are still on their way; this pause lets a second
  // batch show itself before the exact comparison.
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(messages(*channel), (std::vector<json>{{{"type", "changed"}}}));

  fs::rename(f.folder / "f0", f.folder / "renamed");
  ASSERT_TRUE(wait_for_messages(*channel, 2)) << "a later change gives a new batch";
}

TEST(FsWatch, IdsCountUpAndUnwatchStopsAndEndsTheChannel) {
  WatchFixture f;
  auto [first, first_channel] = f.watch(f.folder);
  auto [second, second_channel] = f.watch(f.folder);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 1u);

  // Unwatching answers null and ends that watch's channel, while the other watch of the same
  // folder keeps its own.
  EXPECT_EQ(f.app.call("fs_unwatch", {{"id", first}}).value, nullptr);
  EXPECT_TRUE(first_channel->ended());
  test::write_text(f.folder / "new.txt", "x");
  // This message shows that the change was noticed, which gives the empty first channel below its
  // meaning.
  ASSERT_TRUE(wait_for_messages(*second_channel, 1))
      << "the other watch of the same folder goes on";
  std::this_thread::sleep_for(kSettle);
  EXPECT_TRUE(messages(*first_channel).empty());

  // An id already stopped, one never given out, and the stopped one once more: each is answered
  // like a normal unwatch.
  for (std::uint32_t id : {first, 99u, first}) {
    auto answer = f.app.call("fs_unwatch", {{"id", id}});
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(answer.value, nullptr);
  }
  EXPECT_EQ(f.running(), 1u);
  auto [third, third_channel] = f.watch(f.folder);
  EXPECT_EQ(third, 2u) << "ids are not reused";
}

TEST(FsWatch, AFolderReachedThroughALinkIsWatchedWhereItIs) {
  WatchFixture f;
  fs::create_directory(f.folder / "real");
  fs::create_directory_symlink(f.folder / "real", f.folder / "via");
  auto [id, channel] = f.watch(f.folder / "via");
  // The change is made through the real folder and not through the link the watch was asked for.
  test::write_text(f.folder / "real/x", "x");
  EXPECT_TRUE(wait_for_messages(*channel, 1));
}

TEST(FsWatch, DeletingTheWatchedFolderIsReportedAndTheWatchStays) {
  WatchFixture f;
  fs::create_directory(f.folder / "doomed");
  auto [id, channel] = f.watch(f.folder / "doomed");
  fs::remove(f.folder / "doomed");
  ASSERT_TRUE(wait_for_messages(*channel, 1));
  EXPECT_EQ(messages(*channel)[0]["type"], "changed");
  // The watch of a deleted folder still counts as running until fs_unwatch takes it away.
  EXPECT_EQ(f.running(), 1u);
  EXPECT_EQ(f.app.call("fs_unwatch", {{"id", id}}).value, nullptr);
  EXPECT_EQ(f.running(), 0u);
}

TEST(FsWatch, Errors) {
  WatchFixture f;
  test::write_text(f.folder / "file.txt", "x");
  auto [channel, argument] = f.app.host().new_channel();
  struct Case {
    std::string path;
    std::string kind;
    std::string message;
  } cases[] = {
      {(f.folder / "file.txt").string(), "notADirectory",
       "not a folder: " + (f.folder / "file.txt").string()},
      {(f.folder / "nope").string(), "notFound",
       (f.folder / "nope").string() + ": No such file or directory"},
      {"rel", "invalidPath", "path must be absolute: rel"},
  };
  for (const auto& c : cases) {
    auto answer = f.app.call("fs_watch", {{"path", c.path}, {"onEvent", argument}});
    EXPECT_EQ(answer.error_kind(), c.kind) << c.path;
    EXPECT_EQ(answer.error_message(), c.message) << c.path;
  }
  EXPECT_EQ(f.running(), 0u);
  // Three failed calls came before this one, yet it gets id 0.
  EXPECT_EQ(f.watch(f.folder).first, 0u) << "failed watches take no id";
}

// A page that went away without saying so: every send fails, no close is ever reported.
class SilentlyGoneChannel : public Channel {
 public:
  // Atomic because the watch may send from another thread than the one that reads the count.
  std::atomic<int> sends{0};
  bool send(const nlohmann::ordered_json&) override {
    ++sends;
    return false;
  }
  bool send_bytes(std::span<const std::uint8_t>) override { return false; }
  void end() override {}
  void on_closed(std::function<void()>) override {}
};

TEST(FsWatch, AWatchWhoseSendFailsRemovesItself) {
  WatchFixture f;
  auto watchers = f.app.app().state<Watchers>();
  auto gone = std::make_shared<SilentlyGoneChannel>();
  // Started directly and not by fs_watch, so that the test can hand in its own channel.
  std::uint32_t id = start_folder_watch(watchers, f.folder.string(), gone);
  test::write_text(f.folder / "x", "x");
  // The result of the wait is not used; the check after it decides whether the watch is gone.
  test::wait_until([&] { return f.running() == 0; });
  EXPECT_EQ(f.running(), 0u);
  EXPECT_EQ(gone->sends, 1);

  test::write_text(f.folder / "y", "y");
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(gone->sends, 1) << "the removed watch sends nothing more";
  EXPECT_EQ(f.app.call("fs_unwatch", {{"id", id}}).value, nullptr);
}

TEST(FsWatch, AWatchWhosePageClosesRemovesItself) {
  WatchFixture f;
  auto [id, channel] = f.watch(f.folder);
  EXPECT_EQ(f.running(), 1u);
  // No wait follows, so closing the channel must have removed the watch by the time close returns.
  channel->close();
  EXPECT_EQ(f.running(), 0u);

  auto [closed, argument] = f.app.host().new_channel();
  closed->close();
  auto answer = f.app.call("fs_watch", {{"path", f.folder.string()}, {"onEvent", argument}});
  EXPECT_TRUE(answer.ok());
  EXPECT_EQ(f.running(), 0u) << "a page already gone gets no running watch";
}

}  // namespace
}  // namespace pel
