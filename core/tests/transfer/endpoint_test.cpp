#include "transfer/endpoint/endpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>

#include "ssh/sftp/sftp_client.h"
#include "support/peers.h"
#include "transfer/endpoint/local_endpoint.h"
#include "transfer/endpoint/sftp_endpoint.h"
#include "transfer_fixture.h"
#include "util/app_error.h"
#include "util/runtime.h"

namespace pel::test {
namespace {

namespace fs = std::filesystem;

class EndpointSides : public ::testing::TestWithParam<Side> {
 protected:
  void SetUp() override {
    PEL_NEED_PEER(sftp_server_installed(), "openssh-sftp-server");
    sides_ = std::make_unique<TransferFixture>();
    side_ = sides_->side(GetParam());
  }
  std::unique_ptr<TransferFixture> sides_;
  EndpointPtr side_;
};

TEST_P(EndpointSides, FreeNamesNumberTheStemAndKeepTheExtension) {
  for (const char* taken :
       {"a.txt", "a (2).txt", "a (4).txt", "photos.2024", "archive.tar.gz", ".env", "plain"})
    write_file(sides_->root() / taken, "");
  fs::create_symlink("nowhere", sides_->root() / "broken");
  struct Case {
    const char* name;
    bool is_folder;
    const char* expected;
  };
  const Case cases[] = {
      {"a.txt", false, "a (3).txt"},
      {"photos.2024", true, "photos.2024 (2)"},
      {"archive.tar.gz", false, "archive.tar (2).gz"},
      {".env", false, ".env (2)"},
      {"plain", false, "plain (2)"},
      {"broken", false, "broken (2)"},  // a broken link still takes its name
      {"free.txt", false, "free.txt"},
  };
  std::string folder = sides_->root().string();
  for (const auto& c : cases) {
    auto chosen = block_on(side_->unique_dest_name(folder, c.name, c.is_folder));
    EXPECT_EQ(chosen, (sides_->root() / c.expected).string()) << c.name;
  }
}

TEST_P(EndpointSides, ScanListsItemsInPreOrderByteOrder) {
  for (const char* file : {"top/B/x", "top/a", "top/C"}) write_file(sides_->root() / file, "12345");
  auto items = block_on(side_->scan((sides_->root() / "top").string(), {}));
  std::vector<std::string> order;
  for (const auto& item : items) {
    std::string joined;
    for (const auto& name : item.components) joined += "/" + name;
    order.push_back(
        joined + (item.kind == ScanItem::Kind::folder ? " dir" : " " + std::to_string(item.size)));
  }
  EXPECT_EQ(order, (std::vector<std::string>{" dir", "/B dir", "/B/x 5", "/C 5", "/a 5"}));
}

TEST_P(EndpointSides, BaseNamesIgnoreTrailingSlashes) {
  EXPECT_EQ(side_->basename("/home/user/docs/"), "docs");
  EXPECT_EQ(side_->basename("/home/user/docs"), "docs");
  EXPECT_EQ(side_->item_path("/r", {"a", "b"}), "/r/a/b");
  EXPECT_EQ(side_->item_path("/r", {}), "/r");
}

TEST_P(EndpointSides, ItemPathsNeverJoinANameThatWouldLeaveItsFolder) {
  const std::string names[] = {"..", ".", "", "a/b", "/etc", "../x", std::string("a\0b", 3)};
  for (const auto& name : names) {
    try {
      side_->item_path("/r", {"fine", name});
      ADD_FAILURE() << "joined " << name;
    } catch (const AppError& error) {
      EXPECT_EQ(error.kind(), "invalidName") << name;
      EXPECT_TRUE(error.message().starts_with("the server listed an invalid name: "))
          << error.message();
    }
  }
}

// A server that answers the start-up and then every LSTAT as a case says: with a status reply,
// not at all, or by closing the channel.
class LstatAnswers : public sftp::SftpTransport {
 public:
  enum class Answer { status, silence, closed };
  LstatAnswers(Answer answer, std::uint32_t code) : answer_(answer), code_(code) {}
  std::weak_ptr<sftp::SftpClient> client;

  bool write(std::string bytes) override {
    sftp::WireReader request(bytes);
    request.u32();
    const std::uint8_t type = request.u8();
    sftp::WireWriter reply;
    if (type == sftp::kInit) {
      reply.u8(sftp::kVersion).u32(3);
    } else if (answer_ == Answer::closed) {
      return false;
    } else if (answer_ == Answer::silence) {
      return true;
    } else {
      reply.u8(sftp::kStatus).u32(request.u32()).u32(code_).string("refused").string("");
    }
    if (auto c = client.lock()) c->on_data(reply.framed());
    return true;
  }

 private:
  Answer answer_;
  std::uint32_t code_;
};

TEST(FreeNames, OnlyNoSuchFileIsFreeAndAnythingElseIsAFailure) {
  using Answer = LstatAnswers::Answer;
  struct Case {
    const char* label;
    Answer answer;
    std::uint32_t code;
    std::string kind;  // empty: the name is free
    std::string message;
  };
  const Case cases[] = {
      {"no such file", Answer::status, sftp::kNoSuchFile, "", ""},
      {"refused", Answer::status, sftp::kPermissionDenied, "permissionDenied",
       "/far/x: Permission denied: refused"},
      {"a server failure", Answer::status, sftp::kFailure, "io", "/far/x: Failure: refused"},
      {"no answer in time", Answer::silence, 0, "io", "/far/x: Timeout"},
      {"a closed channel", Answer::closed, 0, "io", "/far/x: I/O: the channel is closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = std::make_shared<LstatAnswers>(c.answer, c.code);
    auto client = std::make_shared<sftp::SftpClient>(server);
    server->client = client;
    block_on(client->start());
    client->set_request_timeout(std::chrono::milliseconds(300));
    auto side = make_sftp_endpoint(client, 1);
    try {
      auto chosen = block_on(side->unique_dest_name("/far", "x", false));
      EXPECT_TRUE(c.kind.empty()) << "a name was chosen: " << chosen;
      EXPECT_EQ(chosen, "/far/x");
    } catch (const AppError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(error.message(), c.message);
    }
  }

  // Locally, a folder that is a file cannot hold the name: no name is chosen either.
  TempDir dir;
  write_file(dir.path() / "file", "");
  const std::string folder = (dir.path() / "file").string();
  try {
    auto chosen = block_on(make_local_endpoint()->unique_dest_name(folder, "x", false));
    ADD_FAILURE() << "a name was chosen: " << chosen;
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), "notADirectory");
    EXPECT_EQ(error.message(), folder + "/x: Not a directory");
  }
}

// A server that serves one file of `size` zero bytes to every READ at once and counts the bytes
// it sent; `taken` is what the reader has handed on so far. With `limits` it offers OpenSSH's
// limits extension with OpenSSH's read length.
class CountingFileServer : public sftp::SftpTransport {
 public:
  CountingFileServer(std::uint64_t size, bool limits) : size_(size), limits_(limits) {}
  std::weak_ptr<sftp::SftpClient> client;
  std::atomic<std::uint64_t> taken = 0;
  // The most that was ever sent and not yet handed on: what a real server would hold for a
  // reader that fell behind.
  std::atomic<std::uint64_t> most_ahead = 0;

  bool write(std::string bytes) override {
    sftp::WireReader request(bytes);
    request.u32();
    const std::uint8_t type = request.u8();
    sftp::WireWriter reply;
    if (type == sftp::kInit) {
      reply.u8(sftp::kVersion).u32(3);
      if (limits_) reply.string("limits@openssh.com").string("1");
    } else if (type == sftp::kExtended) {
      reply.u8(sftp::kExtendedReply).u32(request.u32()).u64(262144).u64(261120).u64(261120).u64(0);
    } else if (type == sftp::kOpen) {
      reply.u8(sftp::kHandle).u32(request.u32()).string("h");
    } else if (type == sftp::kRead) {
      const std::uint32_t id = request.u32();
      request.string();
      const std::uint64_t offset = request.u64();
      const std::uint32_t length = request.u32();
      if (offset >= size_) {
        reply.u8(sftp::kStatus).u32(id).u32(sftp::kEof).string("").string("");
      } else {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
        sent_ += count;
        most_ahead = std::max<std::uint64_t>(most_ahead, sent_ - taken);
        reply.u8(sftp::kData).u32(id).string(std::string(count, '\0'));
      }
    } else {
      reply.u8(sftp::kStatus).u32(request.u32()).u32(sftp::kOk).string("").string("");
    }
    if (auto c = client.lock()) c->on_data(reply.framed());
    return true;
  }

 private:
  std::uint64_t size_;
  bool limits_;
  std::uint64_t sent_ = 0;  // only the reader's coroutine asks
};

// The server holds a download's replies until we take them, and sshd gets slower per byte the
// more it holds; a reader that asks far ahead lets a moment of our falling behind fill the
// server, which then keeps the download crawling. The reader asks at most 4 MiB beyond what it
// has handed on, however fast the server answers and whatever the file's size.
TEST(SftpDownloads, AskTheServerForAtMostFourMiBBeyondWhatWasHandedOn) {
  struct Case {
    const char* label;
    std::uint64_t size;
    bool with_limits;  // the server's limits allow 255 KiB reads (as OpenSSH's do)
  };
  const Case cases[] = {
      {"a large file, 32 KiB reads", 64ull << 20, false},
      {"a large file, 255 KiB reads", 64ull << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = std::make_shared<CountingFileServer>(c.size, c.with_limits);
    auto client = std::make_shared<sftp::SftpClient>(server);
    server->client = client;
    block_on(client->start());
    ASSERT_EQ(client->limits().max_read_length, c.with_limits ? 261120u : 32768u);
    auto side = make_sftp_endpoint(client, 1);
    auto reader = block_on(side->open_read("/f", c.size));
    std::uint64_t got = 0;
    std::function<asio::awaitable<void>(std::string_view)> sink =
        [&](std::string_view piece) -> asio::awaitable<void> {
      got += piece.size();
      server->taken = got;
      co_return;
    };
    block_on(reader->read_all(sink, StopCheck()));
    EXPECT_EQ(got, c.size);
    EXPECT_LE(server->most_ahead.load(), 4u << 20);
  }
}

INSTANTIATE_TEST_SUITE_P(Sides, EndpointSides, ::testing::Values(Side::local, Side::remote),
                         [](const auto& info) {
                           return info.param == Side::local ? "Local" : "Remote";
                         });

}  // namespace
}  // namespace pel::test
