// The terminal's output pump and its bound, against a page that paces its output: bytes handed
// to such a page count against the bound until they pass on to it, and a page that goes away
// releases the connection at once.
#include "ssh/terminal/terminal_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "lib/memory_host.h"
#include "lib/paced_output.h"
#include "util/runtime.h"

namespace pel {
namespace {

using namespace std::chrono_literals;

// A page that holds every byte until the test lets it pass.
class PacedChannel : public MemoryChannel, public PacedOutput {
 public:
  PacedChannel() : MemoryChannel(0) {}
  void on_bytes_passed(std::function<void(std::size_t)> passed) override {
    std::lock_guard lock(lock_);
    passed_ = std::move(passed);
  }
  void pass(std::size_t bytes) {
    std::function<void(std::size_t)> passed;
    {
      std::lock_guard lock(lock_);
      passed = passed_;
    }
    ASSERT_TRUE(passed) << "the pump never asked to be told";
    passed(bytes);
  }

 private:
  std::mutex lock_;
  std::function<void(std::size_t)> passed_;
};

struct Pump {
  std::shared_ptr<MemoryChannel> page;
  std::atomic<int> wakes{0};
  std::shared_ptr<TerminalOutputGate> gate =
      std::make_shared<TerminalOutputGate>(100, [this] { ++wakes; });
  std::optional<TerminalOutputSender> output;

  explicit Pump(std::shared_ptr<MemoryChannel> channel) : page(std::move(channel)) {
    auto [sender, receiver] = make_unbounded_channel<TerminalOutputEvent>();
    output.emplace(std::move(sender));
    spawn_detached(terminal_output_pump(std::move(receiver), gate, page,
                                        std::make_shared<TerminalRegistry>(), 0));
  }
  ~Pump() {
    TerminalOutputEvent end;
    end.exit = true;
    output->send(std::move(end));
    page->wait_until([](const auto&, bool ended) { return ended; }, 20s);
  }

  // What the connection thread does with a read: counts it, queues it; then waits until the
  // page has it.
  void read(std::size_t bytes) {
    const auto had = page->messages().size();
    gate->queued(bytes);
    TerminalOutputEvent event;
    event.bytes.assign(bytes, 'x');
    output->send(std::move(event));
    ASSERT_TRUE(
        page->wait_until([&](const auto& messages, bool) { return messages.size() > had; }, 20s));
  }
};

TEST(TerminalOutputPump, BytesAPagePacesCountAgainstTheBoundUntilTheyPass) {
  struct Case {
    const char* name;
    bool paced;
    bool room_after_120;  // the bound is 100
  } cases[] = {
      {"a page that takes bytes as they come frees room at once", false, true},
      {"a page that paces its output holds the connection back", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto paced = std::make_shared<PacedChannel>();
    Pump pump(c.paced ? std::static_pointer_cast<MemoryChannel>(paced)
                      : std::make_shared<MemoryChannel>(1));
    pump.read(80);
    EXPECT_TRUE(pump.gate->has_room());
    pump.read(40);
    EXPECT_EQ(pump.gate->has_room(), c.room_after_120);
    if (!c.paced) continue;
    const int wakes = pump.wakes;
    paced->pass(30);
    EXPECT_EQ(pump.wakes, wakes + 1) << "the waiting connection is woken as bytes pass";
    EXPECT_TRUE(pump.gate->has_room());
  }
}

// Output held for a page that went away would never pass: the terminal must not wait for it.
TEST(TerminalOutputPump, APageThatGoesAwayReleasesTheConnectionWithoutMoreOutput) {
  auto page = std::make_shared<PacedChannel>();
  Pump pump(page);
  pump.read(150);
  ASSERT_FALSE(pump.gate->has_room());
  const int wakes = pump.wakes;
  page->close();
  EXPECT_TRUE(pump.gate->is_consumer_gone());
  EXPECT_GT(pump.wakes, wakes) << "the connection thread is woken to close the channel";
}

}  // namespace
}  // namespace pel
