// The terminal commands against a real sshd on loopback: output, window changes, exit records,
// ordering of writes, refusals, and a page that stops taking output.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "host/web_channels.h"
#include "ssh/ssh_state.h"
#include "ssh/terminal/terminal_output.h"
#include "support/ssh_session_app.h"
#include "support/wait.h"
#include "util/base64.h"

namespace pel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What a remote `cat` sends to a page that falls behind: several times what the buffers between
// the two hold (the pty, sshd, the sockets, libssh's window, the terminal's queue and the page's
// window: about 2 MiB on loopback), so that a server that is not held back would run ahead by
// more than the limit, and the cat would end while the page takes nothing.
constexpr std::size_t kHeldBackFile = 16u << 20;
constexpr std::size_t kRunAheadLimit = 8u << 20;

struct OpenTerminal {
  std::uint32_t id = 0;
  std::shared_ptr<test::ChannelRecorder> output;
};

class Terminals : public ::testing::Test, public test::SshSessionApp {
 public:
  std::shared_ptr<SshState> state() { return app.app().state<SshState>(); }

  CallAnswer open(std::uint32_t session_id, std::shared_ptr<test::ChannelRecorder>& output,
                  std::uint32_t cols = 80, std::uint32_t rows = 24) {
    auto channel = recorded_channel();
    output = channel.first;
    return app.call(
        "ssh_terminal_open",
        {{"sessionId", session_id}, {"cols", cols}, {"rows", rows}, {"onOutput", channel.second}});
  }
  OpenTerminal open_ok(std::uint32_t session_id, std::uint32_t cols = 80, std::uint32_t rows = 24) {
    OpenTerminal terminal;
    auto answer = open(session_id, terminal.output, cols, rows);
    EXPECT_TRUE(answer.ok()) << answer.error_message();
    if (answer.ok()) terminal.id = answer.value.get<std::uint32_t>();
    return terminal;
  }
  CallAnswer write(std::uint32_t id, const std::string& data) {
    return app.call("ssh_terminal_write", {{"id", id}, {"data", data}});
  }
  CallAnswer resize(std::uint32_t id, std::uint32_t cols, std::uint32_t rows) {
    return app.call("ssh_terminal_resize", {{"id", id}, {"cols", cols}, {"rows", rows}});
  }
  CallAnswer close(std::uint32_t id) { return app.call("ssh_terminal_close", {{"id", id}}); }

  // The exit records the terminal's channel carried, once it has ended.
  std::vector<std::string> exit_records(const OpenTerminal& terminal) {
    EXPECT_TRUE(terminal.output->wait_ended()) << "the terminal's channel never ended";
    std::vector<std::string> records;
    for (const auto& record : terminal.output->records()) records.push_back(record.dump());
    return records;
  }
};

// Typed commands are echoed by the remote terminal, so each waits for text that only the
// command's output can contain.
TEST_F(Terminals, OutputWindowChangesAndTheExitStatus) {
  test::SshdServer server;
  const auto session = connect(server, "box");
  auto terminal = open_ok(session, 80, 24);
  EXPECT_EQ(terminal.id, 0u) << "the first terminal of a run";

  ASSERT_TRUE(write(terminal.id, "echo $((40+2)) term-type=$TERM\n").ok());
  EXPECT_NE(terminal.output->wait_for_output("42 term-type=xterm-256color"), std::string::npos)
      << terminal.output->output();

  struct Size {
    std::uint32_t cols, rows;
  } sizes[] = {{80, 24}, {132, 43}, {7, 3}};
  std::size_t from = 0;
  for (const auto& size : sizes) {
    if (size.cols != 80) ASSERT_TRUE(resize(terminal.id, size.cols, size.rows).ok());
    ASSERT_TRUE(write(terminal.id, "echo size-$(stty size | tr ' ' x)-end\n").ok());
    const auto expected =
        "size-" + std::to_string(size.rows) + "x" + std::to_string(size.cols) + "-end";
    const auto at = terminal.output->wait_for_output(expected, from);
    EXPECT_NE(at, std::string::npos) << expected << " in " << terminal.output->output();
    if (at != std::string::npos) from = at;
  }

  ASSERT_TRUE(write(terminal.id, "echo to-stderr-$((1+1)) >&2; exit 3\n").ok());
  EXPECT_NE(terminal.output->wait_for_output("to-stderr-2"), std::string::npos);
  EXPECT_EQ(exit_records(terminal), std::vector<std::string>{R"({"code":3,"type":"exit"})"});

  // The terminal is gone: writes and window changes name it, a close still succeeds.
  auto late_write = write(terminal.id, "x");
  EXPECT_EQ(late_write.error_kind(), "other");
  EXPECT_EQ(late_write.error_message(), "terminal 0 is closed");
  EXPECT_EQ(resize(terminal.id, 10, 10).error_message(), "terminal 0 is closed");
  auto late_close = close(terminal.id);
  ASSERT_TRUE(late_close.ok());
  EXPECT_TRUE(late_close.value.is_null());
  EXPECT_EQ(state()->terminals()->size(), 0u);
}

TEST_F(Terminals, EveryWayATerminalEndsGivesOneExitRecord) {
  test::SshdServer server;
  struct Case {
    const char* label;
    std::function<void(Terminals&, const OpenTerminal&)> end;
    const char* record;
  } cases[] = {
      {"exit 0",
       [](Terminals& t, const OpenTerminal& term) { ASSERT_TRUE(t.write(term.id, "exit\n").ok()); },
       R"({"code":0,"type":"exit"})"},
      {"killed by a signal",
       [](Terminals& t, const OpenTerminal& term) {
         ASSERT_TRUE(t.write(term.id, "kill -KILL $$\n").ok());
       },
       R"({"code":null,"type":"exit"})"},
      {"closed by the page",
       [](Terminals& t, const OpenTerminal& term) {
         auto closed = t.close(term.id);
         ASSERT_TRUE(closed.ok());
         EXPECT_TRUE(closed.value.is_null());
         EXPECT_EQ(t.write(term.id, "x").error_message(),
                   "terminal " + std::to_string(term.id) + " is closed");
       },
       R"({"code":null,"type":"exit"})"},
  };
  const auto session = connect(server, "box");
  for (const auto& c : cases) {
    auto terminal = open_ok(session);
    // A prompt-independent sign that the shell runs before it is ended.
    ASSERT_TRUE(write(terminal.id, "echo ready-$((2*3))\n").ok());
    ASSERT_NE(terminal.output->wait_for_output("ready-6"), std::string::npos) << c.label;
    c.end(*this, terminal);
    EXPECT_EQ(exit_records(terminal), std::vector<std::string>{c.record}) << c.label;
  }
  EXPECT_EQ(state()->terminals()->size(), 0u);
}

TEST_F(Terminals, DisconnectingEndsEveryTerminalOfTheSessionOnly) {
  test::SshdServer server;
  const auto first = connect(server, "box");
  const auto second = connect(server, "other");
  auto a = open_ok(first);
  auto b = open_ok(first);
  auto survivor = open_ok(second);
  EXPECT_EQ(std::vector<std::uint32_t>({a.id, b.id, survivor.id}),
            std::vector<std::uint32_t>({0, 1, 2}))
      << "terminal ids count across sessions";
  ASSERT_TRUE(write(a.id, "exit 7\n").ok());
  EXPECT_EQ(exit_records(a), std::vector<std::string>{R"({"code":7,"type":"exit"})"});

  ASSERT_TRUE(app.call("ssh_disconnect", {{"sessionId", first}}).ok());
  EXPECT_EQ(exit_records(b), std::vector<std::string>{R"({"code":null,"type":"exit"})"});
  EXPECT_FALSE(survivor.output->channel()->ended());
  ASSERT_TRUE(write(survivor.id, "echo alive-$((3*3))\n").ok());
  EXPECT_NE(survivor.output->wait_for_output("alive-9"), std::string::npos);
}

// Each call is dispatched without waiting for the one before, as the page does.
TEST_F(Terminals, ManySmallWritesArriveInTheOrderTheyWereCalled) {
  test::SshdServer server;
  const auto session = connect(server, "box");
  auto terminal = open_ok(session);
  const auto received = app.dir().path() / "received";
  constexpr std::size_t kWrites = 10000;
  ASSERT_TRUE(write(terminal.id, "stty raw -echo; echo RE''ADY; head -c " +
                                     std::to_string(kWrites) + " > " + received.string() +
                                     "; echo DO''NE\n")
                  .ok());
  ASSERT_NE(terminal.output->wait_for_output("READY"), std::string::npos);

  struct CountingResponder : Responder {
    std::atomic<std::size_t>* answered;
    std::atomic<std::size_t>* failed;
    void resolve(const ojson&) override { ++*answered; }
    void reject_record(const nlohmann::json&) override { ++*failed, ++*answered; }
    void reject_text(const std::string&) override { ++*failed, ++*answered; }
  };
  std::atomic<std::size_t> answered{0}, failed{0};
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string sent;
  for (std::size_t i = 0; i < kWrites; ++i) {
    // The alphabet's position shifts every lap, so a swap within or across laps shows.
    const char byte = alphabet[(i + i / alphabet.size()) % alphabet.size()];
    sent.push_back(byte);
    auto responder = std::make_shared<CountingResponder>();
    responder->answered = &answered;
    responder->failed = &failed;
    CommandPayload payload;
    payload.json = {{"id", terminal.id}, {"data", std::string(1, byte)}};
    app.dispatcher().invoke("ssh_terminal_write", std::move(payload), responder);
  }
  ASSERT_NE(terminal.output->wait_for_output("DONE", 0, 60s), std::string::npos);
  test::wait_until([&] { return answered >= kWrites; }, 30s);
  EXPECT_EQ(answered.load(), kWrites);
  EXPECT_EQ(failed.load(), 0u);
  const auto arrived = test::read_text(received);
  const auto mismatch = std::mismatch(arrived.begin(), arrived.end(), sent.begin(), sent.end());
  EXPECT_EQ(arrived.size(), sent.size());
  EXPECT_TRUE(mismatch.first == arrived.end())
      << "first out of order at byte " << (mismatch.first - arrived.begin());
}

TEST_F(Terminals, RefusedTerminalOpensUseNoIdAndRegisterNothing) {
  test::SshdServer refusing({.extra_config = {"PermitTTY no"}});
  test::SshdServer normal;
  const auto refused_session = connect(refusing, "no-tty");
  std::shared_ptr<test::ChannelRecorder> output;
  auto refused = open(refused_session, output);
  EXPECT_EQ(refused.error_kind(), "ssh") << refused.error_message();
  EXPECT_EQ(refused.error_message().rfind("ssh: ", 0), 0u) << refused.error_message();
  EXPECT_TRUE(output->wait_ended());
  EXPECT_TRUE(output->records().empty()) << "no exit record for a terminal that never opened";
  EXPECT_EQ(state()->terminals()->size(), 0u);

  auto never_issued = open(41, output);
  EXPECT_EQ(never_issued.error_kind(), "notConnected");
  EXPECT_EQ(never_issued.error_message(), "SSH session 41 is not connected");

  const auto session = connect(normal, "box");
  EXPECT_EQ(open_ok(session).id, 0u) << "failed opens consume no terminal id";
}

TEST_F(Terminals, UnknownTerminalIds) {
  struct Case {
    const char* command;
    json args;
    const char* kind;
    const char* message;
  } cases[] = {
      {"ssh_terminal_write", {{"id", 5}, {"data", "ls\n"}}, "other", "terminal 5 is closed"},
      {"ssh_terminal_write", {{"id", 5}, {"data", ""}}, "other", "terminal 5 is closed"},
      {"ssh_terminal_resize",
       {{"id", 4294967295u}, {"cols", 1}, {"rows", 1}},
       "other",
       "terminal 4294967295 is closed"},
      {"ssh_terminal_close", {{"id", 5}}, "", ""},
  };
  for (const auto& c : cases) {
    auto answer = app.call(c.command, c.args);
    EXPECT_EQ(answer.error_kind(), c.kind) << c.command;
    EXPECT_EQ(answer.error_message(), c.message) << c.command;
    if (std::string(c.kind).empty()) EXPECT_TRUE(answer.ok() && answer.value.is_null());
  }
  auto numeric_data = app.call("ssh_terminal_write", {{"id", 5}, {"data", 12}});
  EXPECT_EQ(numeric_data.kind, CallAnswer::Kind::rejectedText);
}

// A page that stops taking output ends the terminal: the SSH channel is closed, so the remote
// shell goes too, instead of the server filling a window nobody reads.
TEST_F(Terminals, APageThatGoesAwayClosesTheChannel) {
  test::SshdServer server;
  const auto session = connect(server, "box");
  auto terminal = open_ok(session);
  const auto pid_file = app.dir().path() / "shell_pid";
  ASSERT_TRUE(write(terminal.id, "echo $$ > " + pid_file.string() + "; echo PI''D\n").ok());
  ASSERT_NE(terminal.output->wait_for_output("PID"), std::string::npos);
  const auto shell =
      "/proc/" + test::read_text(pid_file).substr(0, test::read_text(pid_file).find('\n'));
  ASSERT_TRUE(std::filesystem::exists(shell));

  terminal.output->channel()->close();
  // Output still on its way (the shell's next prompt) may find the page gone first and end the
  // terminal before this write: either way the shell must go.
  write(terminal.id, "yes page-gone\n");
  test::wait_until([&] { return state()->terminals()->size() == 0; });
  EXPECT_EQ(state()->terminals()->size(), 0u);
  test::wait_until([&] { return !std::filesystem::exists(shell); });
  EXPECT_FALSE(std::filesystem::exists(shell)) << "the remote shell outlived its channel";
}

// A page slower than the server holds the server back through the channel window: when the
// remote `cat` has written its last byte, only about a window's worth (plus socket buffers) is
// still on its way, not the whole file piled up in the core. And every byte arrives, in order.
TEST_F(Terminals, ASlowPageHoldsTheServerBackAndLosesNothing) {
  test::SshdServer server;
  const auto session = connect(server, "box");
  auto terminal = open_ok(session);
  const auto big = app.dir().path() / "big";
  const auto finished = app.dir().path() / "finished";
  std::string content;
  for (std::size_t i = 0; content.size() < kHeldBackFile; ++i)
    content += "line " + std::to_string(i) + ";";
  test::write_text(big, content);
  ASSERT_TRUE(write(terminal.id, "stty raw -echo; echo RE''ADY\n").ok());
  ASSERT_NE(terminal.output->wait_for_output("READY"), std::string::npos);

  auto delivered = std::make_shared<std::atomic<std::size_t>>(0);
  auto channel = terminal.output->channel();
  channel->set_observer([delivered](const MemoryChannel::Message& m) {
    // About 12 MiB/s: far slower than the server can send over loopback.
    std::this_thread::sleep_for(std::chrono::microseconds(m.bytes.size() / 12));
    *delivered += m.bytes.size();
  });
  const auto start = terminal.output->output().size();
  ASSERT_TRUE(
      write(terminal.id, "cat " + big.string() + "; touch " + finished.string() + "\n").ok());
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(finished); }, 100s));
  const std::size_t in_flight = content.size() - std::min(content.size(), delivered->load());
  EXPECT_LT(in_flight, kRunAheadLimit)
      << "the server ran ahead of the page by " << (in_flight >> 20) << " MiB";

  test::wait_until([&] { return delivered->load() >= content.size(); }, 120s);
  std::string all;
  for (const auto& message : channel->messages())
    all.append(message.bytes.begin(), message.bytes.end());
  EXPECT_NE(all.find(content, start), std::string::npos) << "output lost or reordered";
}

// Where the process `pid` has read its open file `path` up to; 0 when it has not opened it.
std::uint64_t read_position(const std::string& pid, const std::filesystem::path& path) {
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + pid + "/fd", error)) {
    if (std::filesystem::read_symlink(fd.path(), error) != path) continue;
    std::ifstream info("/proc/" + pid + "/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("pos:", 0) == 0) return std::stoull(line.substr(4));
    }
  }
  return 0;
}

// The window's own page acknowledges what its emulator has taken, and its hub holds the rest.
// While the page takes nothing, the server is held back with a bounded amount on its way (the
// remote `cat` stops reading its file); once the page takes output again, every byte arrives,
// in order.
TEST_F(Terminals, APageThatStopsAcknowledgingHoldsTheServerBackAndLosesNothing) {
  test::SshdServer server;
  const auto session = connect(server, "box");
  // The page: the hub's deliveries decoded, on this thread, whenever the test flushes.
  std::string output;
  bool ended = false;
  std::size_t acknowledged = 0;
  // Each piece the page is handed, with what the page held unacknowledged before it.
  std::size_t largest_piece = 0;
  std::size_t pieces_past_the_window = 0;
  auto hub = std::make_shared<ChannelHub>(
      [] {},
      [&](const std::string& script) {
        // window.__PELLMORA_DELIVER__&&window.__PELLMORA_DELIVER__([...]);
        const auto from = script.find("([") + 1;
        for (const auto& entry :
             nlohmann::json::parse(script.substr(from, script.size() - from - 2))) {
          if (entry[0] != 0) continue;
          if (entry[2] == 1) {
            const auto piece = base64_decode(entry[3].get<std::string>()).value();
            if (output.size() - acknowledged >= kPageOutputWindow) ++pieces_past_the_window;
            largest_piece = std::max(largest_piece, piece.size());
            output += piece;
          }
          if (entry[2] == 2) ended = true;
        }
      });
  const auto take = [&](bool acknowledge) {
    hub->flush();
    if (acknowledge && output.size() > acknowledged) {
      hub->acknowledge(0, hub->generation(), output.size() - acknowledged);
      acknowledged = output.size();
    }
  };
  auto opened =
      app.call("ssh_terminal_open",
               {{"sessionId", session},
                {"cols", 80},
                {"rows", 24},
                {"onOutput", app.host().add_channel(hub->channel(0, hub->generation()))}});
  ASSERT_TRUE(opened.ok()) << opened.error_message();
  const auto id = opened.value.get<std::uint32_t>();

  const auto big = app.dir().path() / "big";
  const auto finished = app.dir().path() / "finished";
  const auto pid_file = app.dir().path() / "shell_pid";
  std::string content;
  for (std::size_t i = 0; content.size() < kHeldBackFile; ++i)
    content += "line " + std::to_string(i) + ";";
  test::write_text(big, content);
  ASSERT_TRUE(
      write(id, "stty raw -echo; echo $$ > " + pid_file.string() + "; echo RE''ADY\n").ok());
  ASSERT_TRUE(test::wait_until([&] {
    take(true);
    return output.find("READY") != std::string::npos;
  }));
  const std::string shell =
      test::read_text(pid_file).substr(0, test::read_text(pid_file).find('\n'));
  const auto start = output.size();
  ASSERT_TRUE(write(id, "cat " + big.string() + "; touch " + finished.string() + "\n").ok());

  // The remote `cat` runs until the page's window and the buffers on the way are full, then
  // stops: its read position stays put.
  std::uint64_t position = 0;
  int unchanged = 0;
  const bool held = test::wait_until(
      [&] {
        take(false);
        if (std::filesystem::exists(finished)) return true;  // it was not held; said below
        std::string children;
        std::getline(std::ifstream("/proc/" + shell + "/task/" + shell + "/children"), children);
        const auto cat = children.substr(0, children.find(' '));
        const auto now = cat.empty() ? 0 : read_position(cat, big);
        unchanged = now > 0 && now == position ? unchanged + 1 : 0;
        position = now;
        std::this_thread::sleep_for(100ms);
        return unchanged >= 10;
      },
      60s);
  ASSERT_TRUE(held) << "the server was never held back; cat read " << (position >> 20) << " MiB";
  ASSERT_FALSE(std::filesystem::exists(finished))
      << "the remote cat ran to its end while the page took nothing";
  // A piece passes while the page holds less than its window, and goes whole: the page holds
  // at most its window and one more piece. A piece is what waited in the terminal's queue: up
  // to its bound and the one read that filled it, which takes no more than libssh holds for
  // the channel (libssh tops a channel's receive window up to 1,280,000 bytes).
  constexpr std::size_t kLargestChannelRead = 1'280'000;
  EXPECT_EQ(pieces_past_the_window, 0u) << "a piece was handed to a page that held its window";
  EXPECT_LE(largest_piece, kTerminalOutputBound + kLargestChannelRead);
  EXPECT_LE(output.size() - acknowledged,
            kPageOutputWindow + kTerminalOutputBound + kLargestChannelRead)
      << "the page was handed more than its window and one more read";
  EXPECT_LT(position - std::min<std::uint64_t>(position, output.size() - start), kRunAheadLimit)
      << "the server ran ahead of the page by " << ((position - output.size() + start) >> 20)
      << " MiB";

  ASSERT_TRUE(test::wait_until(
      [&] {
        take(true);
        return std::filesystem::exists(finished) && output.size() - start >= content.size();
      },
      120s))
      << "the page got " << ((output.size() - start) >> 20) << " MiB once it took output again";
  EXPECT_NE(output.find(content, start), std::string::npos) << "output lost or reordered";
  EXPECT_FALSE(ended);
}

}  // namespace
}  // namespace pel
