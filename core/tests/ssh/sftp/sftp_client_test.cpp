/*
 * Drives an SftpClient from both ends of its link: requests leave through SftpTransport::write and
 * replies come back through on_data. The fixture tests run against an sftp-server process in a
 * temporary folder, so results can be checked on disk. The other tests plug in small in-memory
 * transports that stay silent, answer with the wrong packet type, record requests for a later
 * answer or return short reads. A transport that replies needs its link to the client set before
 * start(), because start() already waits for an answer.
 */
#include "ssh/sftp/sftp_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "support/peers.h"
#include "support/sftp_pipe_server.h"
#include "support/temp_dir.h"
#include "util/runtime.h"

namespace pel::sftp {
namespace {

// A transport that swallows every request, optionally answering each with fixed bytes.
class SilentTransport : public SftpTransport {
 public:
  // Returning true reports the request as sent, so the client goes on to wait for a reply that
  // does not come and its own time limit has to end the wait.
  bool write(std::string) override { return true; }
};

// Gives each test its own folder, server and started client. The client is built on the server as
// its transport, so the link back can be made only afterwards, with attach().
class SftpClientAgainstServer : public ::testing::Test {
 protected:
  void SetUp() override {
    PEL_NEED_PEER(test::sftp_server_installed(), "openssh-sftp-server");
    server_ = std::make_shared<test::SftpPipeServer>(dir_.path());
    client_ = std::make_shared<SftpClient>(server_);
    // Must come before start(): the reply to the first request has to find the client.
    server_->attach(client_);
    block_on(client_->start());
  }
  void TearDown() override {
    // The pointer is still null when SetUp ends before making the server, and TearDown may run
    // even then.
    if (server_) server_->stop();
  }
  std::string root() const { return dir_.path().string(); }

  // Members are destroyed in reverse order, so the folder is declared first to outlive the client
  // and the server that works in it.
  test::TempDir dir_;
  std::shared_ptr<test::SftpPipeServer> server_;
  std::shared_ptr<SftpClient> client_;
};

TEST_F(SftpClientAgainstServer, AdoptsTheServerLimits) {
  EXPECT_TRUE(client_->extensions().contains("limits@openssh.com"));
  // Strictly above 32768, so a client that stayed at that size in spite of the announced extension
  // fails here.
  EXPECT_GT(client_->limits().max_read_length, 32768u);
  EXPECT_GT(client_->limits().max_write_length, 32768u);
}

TEST_F(SftpClientAgainstServer, FolderAndFileOperationsRoundTrip) {
  // The lambda object is a temporary that holds the captures the coroutine uses. It lives until
  // the end of the full expression, and block_on finishes within that.
  auto result = block_on([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    auto start = co_await client_->realpath(".");
    seen.push_back(start.at(0).filename);
    co_await client_->mkdir(root() + "/sub");
    auto handle =
        co_await client_->open(root() + "/sub/f.txt", kOpenWrite | kOpenCreate | kOpenExclusive);
    // The tail is written before the head, so the file reads "helloworld" only if the offsets are
    // honoured. That makes the size 10, and 4 bytes from offset 3 are "lowo".
    co_await client_->write(handle, 5, "world");
    co_await client_->write(handle, 0, "hello");
    co_await client_->close(handle);
    auto attrs = co_await client_->stat(root() + "/sub/f.txt");
    seen.push_back(std::to_string(*attrs.size));
    handle = co_await client_->open(root() + "/sub/f.txt", kOpenRead);
    auto first = co_await client_->read(handle, 3, 4);
    seen.push_back(first.value_or("<eof>"));
    // Offset 100 lies past the 10 bytes. The end of the file is an empty optional, not a failure,
    // and is recorded as "<eof>".
    auto past_end = co_await client_->read(handle, 100, 4);
    seen.push_back(past_end.value_or("<eof>"));
    co_await client_->close(handle);
    co_await client_->rename(root() + "/sub/f.txt", root() + "/sub/g.txt");
    co_await client_->setstat(root() + "/sub/g.txt", Attributes{.permissions = 0600});
    // The mask drops the file-type bits and leaves 0600, which is 384 in the decimal text expected
    // below.
    seen.push_back(std::to_string(
        (co_await client_->lstat(root() + "/sub/g.txt")).permissions.value() & 07777));
    auto dir = co_await client_->opendir(root() + "/sub");
    std::vector<std::string> names;
    // An empty optional ends the listing. The batches also carry "." and "..", and their order is
    // up to the server, hence the sort before comparing.
    while (auto batch = co_await client_->readdir(dir)) {
      for (auto& entry : *batch) names.push_back(entry.filename);
    }
    co_await client_->close(dir);
    std::sort(names.begin(), names.end());
    for (auto& name : names) seen.push_back(name);
    // The file has to go first, since rmdir refuses a folder with content.
    co_await client_->remove(root() + "/sub/g.txt");
    co_await client_->rmdir(root() + "/sub");
    co_return seen;
  }());
  std::vector<std::string> expected{root(), "10", "lowo", "<eof>", "384", ".", "..", "g.txt"};
  EXPECT_EQ(result, expected);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "sub"));
}

TEST_F(SftpClientAgainstServer, LinksAreReadAndStatFollowsThem) {
  std::filesystem::create_directory(dir_.path() / "target");
  // The link text is relative, so readlink must give back "target" as stored and not a resolved
  // path.
  std::filesystem::create_directory_symlink("target", dir_.path() / "link");
  auto [link_perm, followed_perm, target] =
      block_on([&]() -> asio::awaitable<std::tuple<std::uint32_t, std::uint32_t, std::string>> {
        auto l = co_await client_->lstat(root() + "/link");
        auto s = co_await client_->stat(root() + "/link");
        auto names = co_await client_->readlink(root() + "/link");
        // The mask 0xF000 keeps the file-type bits: 0xA000 is a symbolic link and 0x4000 a
        // directory. lstat must report the first and stat the second for the same path.
        co_return std::make_tuple(*l.permissions & 0xF000, *s.permissions & 0xF000,
                                  names.at(0).filename);
      }());
  EXPECT_EQ(link_perm, 0xA000u);
  EXPECT_EQ(followed_perm, 0x4000u);
  EXPECT_EQ(target, "target");
}

TEST_F(SftpClientAgainstServer, StatusRepliesBecomeFailuresWithTheirNames) {
  struct Case {
    const char* label;
    std::function<asio::awaitable<void>()> run;
    std::uint32_t code;
    std::string description_prefix;
  } cases[] = {
      {"stat of a missing file",
       [&]() -> asio::awaitable<void> { co_await client_->stat(root() + "/missing"); }, kNoSuchFile,
       "No such file: "},
      {"exclusive create of an existing file",
       [&]() -> asio::awaitable<void> {
         // The folder is made directly on disk, so the MKDIR request meets a taken name. SFTP
         // version 3 has no status for that, which is why the general kFailure is expected.
         std::filesystem::create_directory(dir_.path() / "taken");
         co_await client_->mkdir(root() + "/taken");
       },
       kFailure, "Failure: "},
      {"rmdir of a folder with content",
       [&]() -> asio::awaitable<void> {
         std::filesystem::create_directories(dir_.path() / "full/x");
         co_await client_->rmdir(root() + "/full");
       },
       kFailure, "Failure: "},
  };
  for (auto& c : cases) {
    try {
      block_on(c.run());
      ADD_FAILURE() << c.label << ": no failure";
    } catch (const SftpFailure& failure) {
      EXPECT_EQ(failure.kind(), SftpFailure::Kind::status) << c.label;
      EXPECT_EQ(failure.status_code(), c.code) << c.label;
      // rfind with position 0 is a starts-with test. Just the prefix is compared, because the text
      // after it is the server's.
      EXPECT_EQ(failure.description().rfind(c.description_prefix, 0), 0u)
          << c.label << ": " << failure.description();
    }
  }
}

TEST_F(SftpClientAgainstServer, ManyRequestsInFlightAllComplete) {
  std::filesystem::create_directory(dir_.path() / "d");
  std::atomic<int> completed{0};
  // One promise per request, in a vector that is not resized later, so the references held by the
  // coroutines stay valid.
  std::vector<std::promise<void>> done(300);
  for (int i = 0; i < 300; ++i) {
    // The loop index is captured by value, because the coroutine may run after the loop has moved
    // on.
    asio::co_spawn(
        Runtime::instance().executor(),
        [&, i]() -> asio::awaitable<void> {
          auto attrs = co_await client_->stat(root() + "/d");
          // Counted before the promise is set, so the total is final once all the futures are
          // ready.
          if (attrs.permissions && (*attrs.permissions & 0xF000) == 0x4000) ++completed;
          done[i].set_value();
        },
        asio::detached);
  }
  for (auto& promise : done) promise.get_future().wait();
  EXPECT_EQ(completed.load(), 300);
}

TEST_F(SftpClientAgainstServer, AServerThatDiesFailsWaitingAndLaterRequests) {
  server_->kill_server();
  // The first request may still meet the break while it waits; the second goes to a client that
  // has already failed. Both must report an I/O failure at once and not hang.
  for (int i = 0; i < 2; ++i) {
    try {
      block_on(client_->realpath("."));
      ADD_FAILURE() << "no failure";
    } catch (const SftpFailure& failure) {
      EXPECT_EQ(failure.kind(), SftpFailure::Kind::io);
      EXPECT_EQ(failure.description().rfind("I/O: ", 0), 0u) << failure.description();
    }
  }
  EXPECT_TRUE(client_->is_closed());
}

TEST(SftpClientTimeouts, SilentServerTimesOutAtStartAndOnRequests) {
  auto client = std::make_shared<SftpClient>(std::make_shared<SilentTransport>());
  try {
    block_on(client->start(std::chrono::milliseconds(300)));
    ADD_FAILURE() << "no failure";
  } catch (const SftpFailure& failure) {
    EXPECT_EQ(failure.description(), "Timeout");
  }
  // The failed start leaves the client usable for sending, so the same silent transport now tests
  // the limit for single requests.
  client->set_request_timeout(std::chrono::milliseconds(300));
  try {
    block_on(client->stat("/"));
    ADD_FAILURE() << "no failure";
  } catch (const SftpFailure& failure) {
    EXPECT_EQ(failure.kind(), SftpFailure::Kind::timeout);
    EXPECT_FALSE(client->is_closed()) << "a time-out does not close the client";
  }
}

TEST(SftpClientReplies, WrongReplyTypeIsAnUnexpectedPacket) {
  // Answers every request with an ATTRS packet, whatever was asked.
  struct AttrsEverywhere : SftpTransport {
    // Weak, because the client holds this transport through a shared_ptr and a strong link back
    // would keep both alive for good.
    std::weak_ptr<SftpClient> client;
    bool write(std::string bytes) override {
      WireReader reader(bytes);
      // Skips the length prefix to reach the type byte.
      reader.u32();
      std::uint8_t type = reader.u8();
      WireWriter reply;
      // INIT is answered properly, as otherwise start() would fail before the request under test.
      // It carries no request id, unlike the packets handled below.
      if (type == kInit) {
        reply.u8(kVersion).u32(3);
      } else {
        // The id is echoed, so the reply is matched to its request and just its type is wrong.
        write_attrs(reply.u8(kAttrs).u32(reader.u32()), {});
      }
      std::string framed = reply.framed();
      // The reply comes from another thread, outside the client's call to write. The thread owns a
      // copy of the bytes and a weak pointer, so it may outlast this call and the client.
      std::thread([weak = client, framed] {
        if (auto c = weak.lock()) c->on_data(framed);
      }).detach();
      return true;
    }
  };
  auto transport = std::make_shared<AttrsEverywhere>();
  auto client = std::make_shared<SftpClient>(transport);
  transport->client = client;
  block_on(client->start());
  EXPECT_TRUE(client->extensions().empty());
  try {
    block_on(client->realpath("."));
    ADD_FAILURE() << "no failure";
  } catch (const SftpFailure& failure) {
    EXPECT_EQ(failure.description(), "Unexpected packet");
  }
}

// Keeps every request it is given, for the test to answer.
class RecordingTransport : public SftpTransport {
 public:
  bool write(std::string bytes) override {
    {
      std::lock_guard guard(lock_);
      frames_.push_back(std::move(bytes));
    }
    // Signalled after the lock is released, so the woken thread can take it at once.
    changed_.notify_all();
    return true;
  }
  // The first `count` requests, once they have all been written.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock guard(lock_);
    // The limit keeps a client that stops sending from hanging the test; the frames collected by
    // then are returned as a copy.
    changed_.wait_for(guard, std::chrono::seconds(10), [&] { return frames_.size() >= count; });
    return frames_;
  }

 private:
  // Guards frames_, which the client's threads fill while the test thread reads it.
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> frames_;
};

TEST(SftpClientReplies, RepliesCutAnywhereInTheStreamArriveWhole) {
  // 36 distinct characters and 9000 fillers, 9036 bytes in all. The read of 9001 bytes at offset
  // 35 ends exactly at the last one.
  const std::string content = "0123456789abcdefghijklmnopqrstuvwxyz" + std::string(9000, '#');
  const std::pair<std::uint64_t, std::uint32_t> reads[] = {
      {0, 1}, {1, 4}, {5, 30}, {35, 9001}, {2, 2}};
  // Small pieces cut through the length prefix, type and id at different places. 100000 exceeds
  // the whole stream, so all replies then arrive in one call.
  for (std::size_t piece : {1, 2, 3, 4, 5, 7, 13, 4096, 100000}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    auto transport = std::make_shared<RecordingTransport>();
    auto client = std::make_shared<SftpClient>(transport);
    const auto feed = [&](const std::string& bytes) {
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        client->on_data(std::string_view(bytes).substr(at, piece));
      }
    };
    // start() blocks until VERSION arrives, so it runs on another thread while this one plays the
    // server.
    auto starting = std::async(std::launch::async, [&] { block_on(client->start()); });
    transport->wait_for(1);
    WireWriter version;
    version.u8(kVersion).u32(3);
    feed(version.framed());
    starting.get();

    std::vector<std::future<std::optional<std::string>>> answers;
    for (const auto& [offset, length] : reads) {
      // Offset and length are copied, because the loop may have moved on before the task reads
      // them.
      answers.push_back(std::async(std::launch::async, [&, offset = offset, length = length] {
        return block_on(client->read("h", offset, length));
      }));
    }
    // All the answers in one stream, the last request's first.
    const auto requests = transport->wait_for(1 + std::size(reads));
    std::string stream;
    // Index 0 is the INIT packet, so the loop stops at 1. The reads were sent from several threads
    // in no fixed order, so each reply is built from the fields of its own request.
    for (std::size_t i = requests.size() - 1; i >= 1; --i) {
      WireReader request(requests[i]);
      request.u32();
      request.u8();
      const std::uint32_t id = request.u32();
      request.string();
      const std::uint64_t offset = request.u64();
      const std::uint32_t length = request.u32();
      WireWriter reply;
      reply.u8(kData).u32(id).string(content.substr(offset, length));
      stream += reply.framed();
    }
    feed(stream);
    for (std::size_t i = 0; i < std::size(reads); ++i) {
      // The answers match by position although the replies came in reverse, which holds only if
      // the client pairs them by id.
      EXPECT_EQ(answers[i].get(), content.substr(reads[i].first, reads[i].second));
    }
  }
}

}  // namespace
}  // namespace pel::sftp

namespace pel::sftp {
namespace {

// Fills the string from a xorshift generator: the same size gives the same bytes, and the lack of
// a short repeat lets swapped or shifted chunks show. The seed must not be zero, since zero stays
// zero under these steps.
std::string pattern_bytes(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

TEST_F(SftpClientAgainstServer, StreamsAWholeFileBothWays) {
  // The odd 123 bytes make the last piece short: 26 pieces of 200000 bytes are followed by one of
  // 43003.
  const std::string content = pattern_bytes(5 * 1024 * 1024 + 123);
  auto [written,
        read_back] = block_on([&]() -> asio::awaitable<std::pair<std::uint64_t, std::string>> {
    auto out = co_await client_->open(root() + "/big", kOpenWrite | kOpenCreate | kOpenExclusive);
    std::size_t given = 0;
    auto written = co_await client_->write_stream(
        out, 0, [&]() -> asio::awaitable<std::optional<std::string>> {
          // An empty optional tells write_stream that the source has ended.
          if (given >= content.size()) co_return std::nullopt;
          auto piece = content.substr(given, 200000);
          given += piece.size();
          co_return piece;
        });
    co_await client_->close(out);
    auto in = co_await client_->open(root() + "/big", kOpenRead);
    std::string collected;
    co_await client_->read_stream(in, 0, [&](std::string_view piece) -> asio::awaitable<void> {
      // The view is copied within the call, and pieces are joined in the order of delivery, so the
      // comparison below also demands file order.
      collected.append(piece);
      co_return;
    });
    co_await client_->close(in);
    co_return std::make_pair(written, collected);
  }());
  EXPECT_EQ(written, content.size());
  EXPECT_EQ(read_back.size(), content.size());
  EXPECT_TRUE(read_back == content) << "the bytes came back in a different order or changed";
}

// A server holding one file in memory that answers every READ with at most 1000 bytes.
class ShortReadServer : public SftpTransport {
 public:
  explicit ShortReadServer(std::string content) : content_(std::move(content)) {}
  // Has to be set before start(), as write() drops the reply when there is no client to take it.
  std::weak_ptr<SftpClient> client;
  bool write(std::string bytes) override {
    WireReader reader(bytes);
    reader.u32();
    std::uint8_t type = reader.u8();
    WireWriter reply;
    if (type == kInit) {
      reply.u8(kVersion).u32(3);
    } else {
      std::uint32_t id = reader.u32();
      reader.string();  // handle
      std::uint64_t offset = reader.u64();
      std::uint32_t length = reader.u32();
      if (offset >= content_.size()) {
        reply.u8(kStatus).u32(id).u32(kEof).string("EOF").string("");
      } else {
        // A READ of 5000 bytes at offset 0 gets bytes 0 to 999, and the client must ask again for
        // the rest. Near the end substr shortens the reply further.
        reply.u8(kData).u32(id).string(
            content_.substr(offset, std::min<std::uint32_t>(length, 1000)));
      }
    }
    // The reply is delivered on the caller's stack before write returns, so the client has to cope
    // with on_data being entered from inside its own send.
    if (auto c = client.lock()) c->on_data(reply.framed());
    return true;
  }

 private:
  std::string content_;
};

TEST(SftpStreams, ShortRepliesAreFollowedByRequestsForTheGap) {
  const std::string content = pattern_bytes(300000);
  auto server = std::make_shared<ShortReadServer>(content);
  auto client = std::make_shared<SftpClient>(server);
  server->client = client;
  block_on(client->start());
  std::string collected;
  auto count =
      block_on(client->read_stream("h", 0, [&](std::string_view piece) -> asio::awaitable<void> {
        collected.append(piece);
        co_return;
      }));
  // At 1000 bytes a reply, the stream takes at least 300 of them; a gap left unfilled changes the
  // count, one filled out of order the content.
  EXPECT_EQ(count, content.size());
  EXPECT_TRUE(collected == content);
}

TEST(SftpStreams, StopEndsTheStreamAfterDrainingWhatIsInFlight) {
  const std::string content = pattern_bytes(300000);
  auto server = std::make_shared<ShortReadServer>(content);
  auto client = std::make_shared<SftpClient>(server);
  server->client = client;
  block_on(client->start());
  std::size_t collected = 0;
  StreamOptions options;
  // The chunk equals the server's cap, so full chunks are not cut short and no follow-up requests
  // blur the picture.
  options.chunk = 1000;
  options.window = 2;
  // Turns true once the sink has taken 50 full pieces. The sink and this check share the counter.
  options.stop = [&] { return collected >= 50000; };
  auto count = block_on(client->read_stream(
      "h", 0,
      [&](std::string_view piece) -> asio::awaitable<void> {
        collected += piece.size();
        co_return;
      },
      options));
  // Whatever still arrives after the stop is both delivered and counted, so the two totals agree.
  EXPECT_EQ(count, collected);
  EXPECT_LT(collected, content.size());
}

}  // namespace
}  // namespace pel::sftp
