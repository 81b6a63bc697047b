/*
 * Exercises the hub that numbers, queues and delivers channel messages to a web page, with a fake
 * page standing in for the browser. Sends land in the hub's queue and ask for a flush; flush()
 * then hands the whole batch over as one script, which entries() parses back into rows. The
 * generation taken from the hub ties a channel to one page, so page_changed() closes the old
 * channels and drops their queued messages. The later cases cover pacing, where bytes beyond a
 * window wait in the channel until the page acknowledges earlier ones.
 */
#include "host/web_channels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "util/json_write.h"

namespace pel {
namespace {

// A hub whose page is a list of delivered entries, parsed back from the delivery scripts.
struct FakePage {
  std::atomic<int> flush_requests{0};
  std::vector<std::string> scripts;
  // Both callbacks capture this, so a FakePage must stay where it was built; copying or moving it
  // would leave the hub writing into the old object. The hub is declared last because its
  // callbacks use the two members above it.
  std::shared_ptr<ChannelHub> hub = std::make_shared<ChannelHub>(
      [this] { ++flush_requests; }, [this](std::string script) { scripts.push_back(script); });

  // Every [id, index, kind, payload] the page received, in order.
  nlohmann::json entries() const {
    nlohmann::json all = nlohmann::json::array();
    const std::string prefix = "window.__PELLMORA_DELIVER__&&window.__PELLMORA_DELIVER__(";
    for (const auto& script : scripts) {
      EXPECT_EQ(script.rfind(prefix, 0), 0u);
      // The slice drops the prefix and the two characters that close the call, leaving the JSON
      // array of the batch. A change to how the delivery script ends must be matched here.
      auto batch =
          nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
      for (auto& entry : batch) all.push_back(entry);
    }
    return all;
  }
};

TEST(WebChannels, MessagesAreNumberedPerChannelAndEndWithTheNextNumber) {
  FakePage page;
  auto first = page.hub->channel(3, page.hub->generation());
  auto second = page.hub->channel(4, page.hub->generation());
  EXPECT_EQ(page.hub->channel(3, page.hub->generation()), first) << "one id, one channel";
  EXPECT_TRUE(first->send(ojson{{"a", 1}}));
  // Base64 packs these three bytes into four characters without padding: 0, 255, 7 becomes "AP8H",
  // the payload expected below under kind 1. Kind 0 carries JSON, and kind 2 is the end marker,
  // which has no payload.
  const std::uint8_t bytes[] = {0, 255, 7};
  EXPECT_TRUE(second->send_bytes(bytes));
  EXPECT_TRUE(first->send(ojson("text")));
  first->end();
  EXPECT_FALSE(first->send(ojson(1))) << "nothing goes after the end marker";
  EXPECT_EQ(page.flush_requests, 1) << "one flush per batch, however many sends";
  page.hub->flush();
  EXPECT_EQ(page.scripts.size(), 1u);
  EXPECT_EQ(page.entries(),
            nlohmann::json::parse(R"([[3,0,0,{"a":1}],[4,0,1,"AP8H"],[3,1,0,"text"],[3,2,2]])"));

  // After its end, the id names a fresh channel.
  auto again = page.hub->channel(3, page.hub->generation());
  EXPECT_NE(again, first);
  page.hub->flush();
  EXPECT_EQ(page.scripts.size(), 1u) << "an empty queue evaluates nothing";
}

TEST(WebChannels, SendsFromManyThreadsKeepEachChannelsOrder) {
  FakePage page;
  constexpr int threads = 4;
  constexpr int per_thread = 2500;
  std::vector<ChannelPtr> channels;
  for (int t = 0; t < threads; ++t)
    channels.push_back(page.hub->channel(t, page.hub->generation()));
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    // The index t is captured by value because the loop changes it while earlier threads run. The
    // channels vector is complete before the first thread starts, so the threads can read it
    // without a lock.
    senders.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) channels[t]->send(ojson{{"i", i}});
      channels[t]->end();
    });
  }
  // Flushes run while the senders are busy, as the main loop would.
  std::atomic<bool> sending{true};
  std::thread flusher([&] {
    while (sending) page.hub->flush();
  });
  // The order matters: senders finish first, then the flusher is stopped and joined, and a last
  // flush collects what it left behind. The page's scripts have no lock, so this thread may flush
  // or read them only after that join.
  for (auto& sender : senders) sender.join();
  sending = false;
  flusher.join();
  page.hub->flush();
  // next[id] is the index expected from that channel's next entry. Channels may interleave freely,
  // but within one channel index and payload must both count up from 0, and nothing may follow the
  // end marker. The marker takes a number too, so each count finishes at 2500 + 1 = 2501.
  std::vector<int> next(threads, 0);
  std::vector<bool> ended(threads, false);
  for (const auto& entry : page.entries()) {
    int id = entry[0];
    ASSERT_FALSE(ended[id]);
    EXPECT_EQ(entry[1], next[id]);
    if (entry[2] == 2) {
      ended[id] = true;
    } else {
      EXPECT_EQ(entry[3]["i"], next[id]);
    }
    ++next[id];
  }
  for (int t = 0; t < threads; ++t) {
    EXPECT_TRUE(ended[t]);
    EXPECT_EQ(next[t], per_thread + 1);
  }
}

TEST(WebChannels, APageThatGoesAwayClosesItsChannelsAndTellsTheOwners) {
  FakePage page;
  auto generation = page.hub->generation();
  auto channel = page.hub->channel(0, generation);
  int told = 0;
  channel->on_closed([&] { ++told; });
  EXPECT_TRUE(channel->send(ojson("queued before the reload")));
  // The change comes before any flush, so the message accepted above is still queued when its page
  // goes away. Its send returned true, which therefore promises queueing and not delivery.
  page.hub->page_changed();
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(channel->send(ojson("after")));
  EXPECT_FALSE(channel->send_bytes({}));
  page.hub->flush();
  EXPECT_TRUE(page.scripts.empty()) << "messages for the old page are dropped";
  int late = 0;
  channel->on_closed([&] { ++late; });
  EXPECT_EQ(late, 1) << "an owner that asks after the close is told at once";
  EXPECT_EQ(told, 1);

  // A call the old page made, read after the new page arrived, gets a closed channel.
  auto stale = page.hub->channel(0, generation);
  int stale_told = 0;
  stale->on_closed([&] { ++stale_told; });
  EXPECT_EQ(stale_told, 1);
  EXPECT_FALSE(stale->send(ojson(1)));
  // Id 0 is usable again with the current generation: what closes a channel is the page it
  // belonged to, not its number.
  EXPECT_TRUE(page.hub->channel(0, page.hub->generation())->send(ojson(1)));
}

TEST(WebChannels, ASendThatFindsThePageGoneClosesTheChannel) {
  FakePage page;
  auto channel = page.hub->channel(0, page.hub->generation());
  int told = 0;
  channel->on_closed([&] { ++told; });
  // Closed through the hub's own list first; a channel made outside it notices on send.
  auto outside = std::make_shared<WebChannel>(page.hub, 9, page.hub->generation());
  int outside_told = 0;
  outside->on_closed([&] { ++outside_told; });
  page.hub->page_changed();
  EXPECT_FALSE(outside->send(ojson(1)));
  EXPECT_EQ(outside_told, 1);
  EXPECT_EQ(told, 1);
}

TEST(WebChannels, JsonTextReachesThePageAsWritten) {
  FakePage page;
  auto channel = page.hub->channel(5, page.hub->generation());
  EXPECT_TRUE(channel->send_json_text(R"({"rttMs":0.30000000000000004,"lossPct":12.0})"));
  page.hub->flush();
  ASSERT_EQ(page.scripts.size(), 1u);
  // Searches the raw script instead of entries(), since parsing would turn the numbers into
  // doubles and hide whether their spelling, such as 12.0, was kept.
  EXPECT_NE(page.scripts[0].find(R"([5,0,0,{"rttMs":0.30000000000000004,"lossPct":12.0}])"),
            std::string::npos)
      << page.scripts[0];
}

// A terminal's page acknowledges the bytes its emulator took; the hub holds the rest.
TEST(WebChannels, AnAcknowledgingPageGetsAWindowAheadAndEachAcknowledgementLetsMorePass) {
  FakePage page;
  const auto generation = page.hub->generation();
  auto channel = page.hub->channel(2, generation);
  auto plain = page.hub->channel(7, generation);
  std::size_t passed = 0;
  // This callback is the one difference in setup between channel 2, which is paced, and channel 7,
  // which is not. It reports bytes as they are let through to the page, not as they are sent.
  std::dynamic_pointer_cast<WebChannel>(channel)->on_bytes_passed(
      [&](std::size_t bytes) { passed += bytes; });
  // Half a window per piece: two pieces fill the window exactly and the third has to wait. The
  // record and end marker sent after it wait as well, although they carry no bytes, because
  // passing it would break the channel's order.
  const std::vector<std::uint8_t> piece(kPageOutputWindow / 2, 'x');
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(channel->send_bytes(piece));
    EXPECT_TRUE(plain->send_bytes(piece)) << "a channel nobody paces holds nothing";
  }
  EXPECT_TRUE(channel->send(ojson{{"type", "exit"}}));
  channel->end();
  auto delivered = [&](int id) {
    page.hub->flush();
    std::vector<int> indexes;
    for (const auto& entry : page.entries())
      if (entry[0] == id) indexes.push_back(entry[1]);
    return indexes;
  };
  EXPECT_EQ(delivered(2), (std::vector<int>{0, 1}))
      << "the third piece, the record and the end wait";
  EXPECT_EQ(delivered(7), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(passed, kPageOutputWindow);

  // An acknowledgement from a page that has gone, or for another channel, lets nothing pass.
  page.hub->acknowledge(2, generation - 1, kPageOutputWindow);
  page.hub->acknowledge(3, generation, kPageOutputWindow);
  EXPECT_EQ(delivered(2), (std::vector<int>{0, 1}));

  // Acknowledging one piece frees half a window, just enough for the third. With nothing held in
  // front of them any more, the record and the end marker follow as indexes 3 and 4.
  page.hub->acknowledge(2, generation, piece.size());
  EXPECT_EQ(delivered(2), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(passed, 3 * piece.size());
  EXPECT_EQ(page.entries().back(), nlohmann::json::parse("[2,4,2]"));
  EXPECT_NE(page.hub->channel(2, generation), channel)
      << "once its end marker has gone, the id names a fresh channel";
}

TEST(WebChannels, APageThatGoesAwayDropsWhatWasHeldForIt) {
  FakePage page;
  auto channel =
      std::dynamic_pointer_cast<WebChannel>(page.hub->channel(0, page.hub->generation()));
  std::size_t passed = 0;
  int told = 0;
  channel->on_bytes_passed([&](std::size_t bytes) { passed += bytes; });
  channel->on_closed([&] { ++told; });
  // One piece fills the whole window, so the first send goes out and the second is accepted but
  // held.
  const std::vector<std::uint8_t> piece(kPageOutputWindow, 'x');
  EXPECT_TRUE(channel->send_bytes(piece));
  EXPECT_TRUE(channel->send_bytes(piece));
  page.hub->flush();
  ASSERT_EQ(page.entries().size(), 1u);

  page.hub->page_changed();
  EXPECT_EQ(told, 1) << "the owner learns that its held output will never be taken";
  // Neither the next page (which has no such channel) nor a late acknowledgement of the old
  // one brings the held piece out.
  page.hub->acknowledge(0, page.hub->generation(), piece.size());
  // Goes straight to the old channel object, bypassing the hub's lookup by id and generation, so
  // the closed channel itself must refuse to release the held piece.
  channel->acknowledge(piece.size());
  page.hub->flush();
  EXPECT_EQ(page.entries().size(), 1u);
  EXPECT_EQ(passed, piece.size());
  EXPECT_FALSE(channel->send_bytes(piece));
}

}  // namespace
}  // namespace pel
