/*
 * Checks what a transfer sends on its channel: how often progress goes out, and the exact JSON of
 * each message kind. The throttle test sets the clock by hand, so it needs no real waiting. The
 * other compares dumped text, which pins the order of the fields as well as their values.
 */
#include "transfer/transfer_events.h"

#include <gtest/gtest.h>

#include "lib/memory_host.h"

namespace pel {
namespace {

using namespace std::chrono_literals;

TEST(EmitProgress, SendsAtMostOncePer100MsUnlessForced) {
  struct Step {
    std::chrono::milliseconds at;  // since the start
    bool forced;
    bool sent;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The wait counts from the last message, forced or not: after the forced one at 40 ms, 120 ms is
  // only 80 ms later and stays silent, while 140 ms is exactly 100 ms later and is sent.
  const Case cases[] = {
      {"nothing unforced before 100 ms",
       {{0ms, false, false}, {99ms, false, false}, {100ms, false, true}}},
      {"two calls 50 ms apart",
       {{150ms, false, true}, {200ms, false, false}, {250ms, false, true}}},
      {"forced right after a message",
       {{100ms, false, true}, {101ms, true, true}, {150ms, false, false}}},
      {"a forced message restarts the wait",
       {{40ms, true, true}, {120ms, false, false}, {140ms, false, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = std::make_shared<MemoryChannel>(0);
    auto now = std::chrono::steady_clock::time_point{};
    TransferProgress progress(channel, CancelFlag(), [&now] { return now; });
    std::size_t expected = 0;
    for (const auto& step : c.steps) {
      now = std::chrono::steady_clock::time_point{} + step.at;
      // The byte count repeats the step's time, so the newest message can be tied to the step that
      // sent it.
      progress.done_bytes = static_cast<std::uint64_t>(step.at.count());
      emit_progress(progress, step.forced);
      if (step.sent) ++expected;
      ASSERT_EQ(channel->messages().size(), expected) << "at " << step.at.count() << " ms";
      if (step.sent) EXPECT_EQ(channel->messages().back().json["doneBytes"], step.at.count());
    }
  }
}

TEST(TransferMessages, CarryTheirFieldsInOrder) {
  auto channel = std::make_shared<MemoryChannel>(0);
  TransferProgress progress(channel, CancelFlag());
  progress.done_bytes = 7;
  progress.done_files = 2;
  // 0xFF never occurs in valid UTF-8; the message must still serialize, with U+FFFD (EF BF BD) in
  // its place.
  progress.current = "bad\xff name";
  emit_progress(progress, true);
  send_scanned(*channel, 10, 3);
  send_done(*channel, {"/a", "/b"}, 1);
  send_failed(*channel, AppError::cancelled());
  auto messages = channel->messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].json.dump(),
            "{\"type\":\"progress\",\"doneBytes\":7,\"doneFiles\":2,\"current\":\"bad\xEF\xBF\xBD "
            "name\"}");
  EXPECT_EQ(messages[1].json.dump(), R"({"type":"scanned","totalBytes":10,"totalFiles":3})");
  EXPECT_EQ(messages[2].json.dump(), R"({"type":"done","created":["/a","/b"],"skipped":1})");
  EXPECT_EQ(messages[3].json.dump(),
            R"({"type":"failed","error":{"kind":"cancelled","message":"cancelled by the user"}})");
}

}  // namespace
}  // namespace pel
