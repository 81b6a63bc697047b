// The SFTP client's handling of a server's replies: a conversation (start, paths, attributes,
// a folder listing, a streamed read, a write) is answered from the input, one record per
// request, and every request ends in a result or an SftpFailure, without a crash or a hang.
//
// Input: records of a 2-byte big-endian header and that many bytes (the low 14 bits). A record
// is one reply: its first byte is the packet type and the rest the body after the request id,
// which the harness fills in (the VERSION reply has no id). Header bit 15 sends the rest of the
// input as it stands instead (any framing, any ids) and ends the stream; bit 14 hands a reply
// over in two pieces. When the records run out the stream ends.
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ssh/sftp/sftp_client.h"
#include "util/runtime.h"

namespace {

using namespace pel::sftp;

class ScriptedServer : public SftpTransport {
 public:
  explicit ScriptedServer(std::string_view input)
      : input_(input), strand_(asio::make_strand(pel::Runtime::instance().executor())) {}

  std::weak_ptr<SftpClient> client;

  bool write(std::string bytes) override {
    std::lock_guard guard(lock_);
    if (ended_) return true;
    if (input_.size() < 2) return end_stream();
    const unsigned header =
        static_cast<unsigned char>(input_[0]) << 8 | static_cast<unsigned char>(input_[1]);
    input_.remove_prefix(2);
    if (header & 0x8000) {
      deliver(std::string(input_));
      return end_stream();
    }
    const std::string_view record = input_.substr(0, header & 0x3fff);
    input_.remove_prefix(record.size());
    std::string body;
    if (!record.empty()) {
      body += record[0];
      const bool init = bytes.size() > 4 && static_cast<std::uint8_t>(bytes[4]) == kInit;
      if (!init && bytes.size() >= 9) body.append(bytes, 5, 4);  // the request's id
      body.append(record.substr(1));
    }
    WireWriter framed;
    framed.u32(static_cast<std::uint32_t>(body.size())).raw(body);
    const std::string& reply = framed.bytes();
    if (header & 0x4000) {
      deliver(reply.substr(0, reply.size() / 2));
      deliver(reply.substr(reply.size() / 2));
    } else {
      deliver(reply);
    }
    return true;
  }

 private:
  // Replies arrive on another thread, in order, as from a channel.
  void deliver(std::string bytes) {
    asio::post(strand_, [weak = client, bytes = std::move(bytes)] {
      if (auto c = weak.lock()) c->on_data(bytes);
    });
  }
  bool end_stream() {
    ended_ = true;
    asio::post(strand_, [weak = client] {
      if (auto c = weak.lock()) c->on_closed("the input has ended");
    });
    return true;
  }

  std::mutex lock_;
  std::string_view input_;
  bool ended_ = false;
  asio::strand<asio::any_io_executor> strand_;
};

template <class Step>
asio::awaitable<void> attempt(Step step) {
  try {
    co_await step();
  } catch (const SftpFailure&) {
  }
}

// A reply that answers nothing leaves its request waiting: short time-outs keep a run quick.
constexpr std::chrono::milliseconds kWait{100};

asio::awaitable<void> converse(std::shared_ptr<SftpClient> client) {
  client->set_request_timeout(kWait);
  try {
    co_await client->start(kWait);
  } catch (const SftpFailure&) {
    co_return;
  }
  co_await attempt([&]() -> asio::awaitable<void> { (void)co_await client->realpath("."); });
  co_await attempt([&]() -> asio::awaitable<void> { (void)co_await client->stat("/x"); });
  co_await attempt([&]() -> asio::awaitable<void> { (void)co_await client->readlink("/l"); });
  co_await attempt([&]() -> asio::awaitable<void> {
    const std::string handle = co_await client->opendir("/d");
    for (int batch = 0; batch < 8; ++batch) {
      auto entries = co_await client->readdir(handle);
      if (!entries) break;
    }
    co_await client->close(handle);
  });
  co_await attempt([&]() -> asio::awaitable<void> {
    const std::string handle = co_await client->open("/f", kOpenRead);
    StreamOptions options;
    options.chunk = 4096;
    options.window = 4;
    auto sink = [](std::string_view) -> asio::awaitable<void> { co_return; };
    (void)co_await client->read_stream(handle, 0, sink, options);
  });
  co_await attempt([&]() -> asio::awaitable<void> {
    const std::string handle = co_await client->open("/g", kOpenWrite | kOpenCreate);
    int pieces = 2;
    auto source = [&pieces]() -> asio::awaitable<std::optional<std::string>> {
      if (pieces-- == 0) co_return std::nullopt;
      co_return std::string(5000, 'x');
    };
    (void)co_await client->write_stream(handle, 0, source);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto server =
      std::make_shared<ScriptedServer>(std::string_view(reinterpret_cast<const char*>(data), size));
  auto client = std::make_shared<SftpClient>(server);
  server->client = client;
  pel::block_on(converse(client));
  return 0;
}
