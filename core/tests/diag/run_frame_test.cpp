// The frame of every diagnostics run and the cancel signal it listens to.
#include "diag/run_frame.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "diag/diag_fixture.h"
#include "util/runtime.h"

namespace pel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Each body ends in a different way, and every way must give the same closing sequence: out of the
// registry, an error event if there is an error, then one done event with the summary.
TEST(RunFrame, LeavesTheRegistryThenSendsTheErrorAndExactlyOneDone) {
  DiagSummary partial;
  partial.sent = 2;
  partial.received = 1;
  partial.loss_pct = 50.0;
  struct Case {
    const char* label;
    RunBody body;
    std::vector<std::string> types;
    json error;  // {kind, message} of the error event, or null
    std::uint64_t sent;
  };
  const Case cases[] = {
      {"finished",
       [partial](RunContext&) -> asio::awaitable<RunOutcome> {
         // A body that finishes hands back its figures and no error, so done is the only message.
         co_return RunOutcome{partial, std::nullopt};
       },
       {"done"},
       nullptr,
       2},
      {"failed with figures",
       [partial](RunContext&) -> asio::awaitable<RunOutcome> {
         // An error that is returned travels together with the figures, so done still reports 2
         // sent. The bodies below that throw have no way to pass figures on, and their summary
         // starts from 0.
         co_return RunOutcome{partial, AppError::tool_unavailable("ping")};
       },
       {"error", "done"},
       {{"kind", "toolUnavailable"}, {"message", "ping is not available on this computer"}},
       2},
      {"threw its error",
       [](RunContext&) -> asio::awaitable<RunOutcome> {
         // The co_return after the throw is not reached, but it makes the lambda a coroutine.
         // Without it the throw would happen in the plain call that creates the body and not when
         // the body is awaited.
         throw AppError::resolve("x.test", "no addresses");
         co_return RunOutcome{};
       },
       {"error", "done"},
       {{"kind", "resolve"}, {"message", "could not resolve x.test: no addresses"}},
       0},
      {"broke",
       [](RunContext&) -> asio::awaitable<RunOutcome> {
         // An exception that is not an AppError becomes kind "other", with its what() text behind
         // a fixed prefix.
         throw std::runtime_error("oops");
         co_return RunOutcome{};
       },
       {"error", "done"},
       {{"kind", "other"}, {"message", "background task failed: oops"}},
       0},
      {"threw something that is not an exception",
       [](RunContext&) -> asio::awaitable<RunOutcome> {
         // An int has no what() to quote, so the message falls back to "unknown failure". This
         // case fails if the frame catches std::exception only.
         throw 42;
         co_return RunOutcome{};
       },
       {"error", "done"},
       {{"kind", "other"}, {"message", "background task failed: unknown failure"}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::DiagFixture fixture;
    // The observer notes the registry's size at the moment of each send, which the finished list
    // of messages could not show afterwards.
    std::vector<std::size_t> registered_at_send;
    fixture.channel->set_observer([&, diag = fixture.diag](const MemoryChannel::Message&) {
      registered_at_send.push_back(diag->size());
    });
    spawn_run(std::move(fixture.context()), c.body);
    // Waits for the end of the channel and not just for done; a second done or a late error would
    // then be in the list and fail the comparison of types.
    ASSERT_TRUE(fixture.channel->wait_until([](const auto&, bool ended) { return ended; }, 10s));
    auto messages = fixture.messages();
    std::vector<std::string> types;
    for (const auto& message : messages) types.push_back(message["type"]);
    EXPECT_EQ(types, c.types);
    if (!c.error.is_null()) {
      EXPECT_EQ(messages[0]["kind"], c.error["kind"]);
      EXPECT_EQ(messages[0]["message"], c.error["message"]);
    }
    EXPECT_EQ(messages.back()["summary"]["sent"], c.sent);
    // One entry per message, each 0: the error event as well as done goes out after the run has
    // been removed.
    EXPECT_EQ(registered_at_send, std::vector<std::size_t>(types.size(), 0u))
        << "the run had left the registry before its last messages";
  }
}

TEST(CancelSignal, WaitCancelEndsOnTrueOrWhenTheSenderIsGone) {
  struct Case {
    const char* label;
    std::function<void(CancelSender&)> end;
  };
  const Case cases[] = {
      {"sent true", [](CancelSender& sender) { sender.send(true); }},
      {"sender dropped", [](CancelSender& sender) { auto gone = std::move(sender); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto [sender, receiver] = make_cancel_signal();
    // The wait blocks its own thread, so the test can watch through the future whether it is still
    // pending. The receiver is renamed in the capture because plain capture of a structured
    // binding needs C++20.
    auto waited =
        std::async(std::launch::async, [&receiver = receiver] { block_on(wait_cancel(receiver)); });
    // Running into the timeout is the expected result: nothing has been sent, so the wait must
    // still be going on.
    EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
    sender.send(false);
    EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout) << "false is no cancellation";
    EXPECT_FALSE(receiver.stopped());
    // The end comes from another thread, joined at once, so the signal has to wake a waiter across
    // threads. Dropping works by moving the sender into a local that is destroyed when the lambda
    // returns.
    std::thread([&, &sender = sender] { c.end(sender); }).join();
    EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
    // A dropped sender reads as stopped too, so a run cannot go on without anyone left to cancel
    // it.
    EXPECT_TRUE(receiver.stopped());
    block_on(wait_cancel(receiver));  // at once when it already holds
  }

  // The other direction: the receiver is destroyed first, by moving it into a block of its own.
  auto [sender, receiver] = make_cancel_signal();
  { auto gone = std::move(receiver); }
  sender.send(true);  // nobody listens: nothing happens
}

}  // namespace
}  // namespace pel
