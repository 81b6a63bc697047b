#include "transfer/file_stream.h"

#include <asio/co_spawn.hpp>
#include <atomic>
#include <exception>
#include <optional>

#include "util/buffer_pool.h"
#include "util/one_shot.h"
#include "util/runtime.h"
#include "util/settle.h"
#include "util/unbounded_channel.h"

namespace pel {

namespace {

// Chunks smaller than this are a small file's few, not worth keeping.
constexpr std::size_t kPooledChunk = 64 * 1024;

// Thrown into the reader when the writer has gone; it only ends the reading.
struct WriterGone {};

// The reader's end of the pipe: waits while too many bytes are queued and not yet taken.
class PipeIn {
 public:
  PipeIn(ChannelSender<std::string> data, ChannelReceiver<std::uint64_t> freed,
         std::uint64_t budget)
      : data_(std::move(data)), freed_(std::move(freed)), budget_(budget) {}

  // False when the writer's end is gone.
  asio::awaitable<bool> push(std::string& chunk) {
    while (queued_ >= budget_) {
      auto taken = co_await freed_.receive();
      if (!taken) co_return false;
      queued_ -= *taken;
    }
    queued_ += chunk.size();
    co_return data_.send(std::move(chunk));
  }

 private:
  ChannelSender<std::string> data_;
  ChannelReceiver<std::uint64_t> freed_;
  std::uint64_t budget_;
  std::uint64_t queued_ = 0;
};

class PipeOut {
 public:
  PipeOut(ChannelReceiver<std::string> data, ChannelSender<std::uint64_t> freed)
      : data_(std::move(data)), freed_(std::move(freed)) {}

  // The next chunk; nothing once the reader's end is gone and everything was taken.
  asio::awaitable<std::optional<std::string>> pop() {
    auto chunk = co_await data_.receive();
    if (chunk) freed_.send(chunk->size());
    co_return chunk;
  }

 private:
  ChannelReceiver<std::string> data_;
  ChannelSender<std::uint64_t> freed_;
};

asio::awaitable<void> read_into_pipe(ByteReader& reader, std::unique_ptr<PipeIn> pipe,
                                     std::shared_ptr<BufferPool> buffers, StopCheck stop,
                                     std::exception_ptr& failure) {
  std::function<asio::awaitable<void>(std::string_view)> sink =
      [&pipe, &buffers](std::string_view piece) -> asio::awaitable<void> {
    std::string chunk = buffers->take(piece.size());
    chunk.assign(piece);
    bool taken = co_await pipe->push(chunk);
    if (!taken) throw WriterGone{};
  };
  try {
    co_await reader.read_all(sink, stop);
  } catch (const WriterGone&) {
  } catch (...) {
    failure = std::current_exception();
  }
  // The pipe's end goes with this frame, which tells the writer that nothing more comes.
}

}  // namespace

asio::awaitable<void> stream_file(ByteReader& reader, ByteWriter& writer, StopCheck stop,
                                  std::function<void(std::uint64_t)> on_written,
                                  std::uint64_t read_ahead) {
  auto data = make_unbounded_channel<std::string>();
  auto freed = make_unbounded_channel<std::uint64_t>();
  auto pipe_in = std::make_unique<PipeIn>(data.first, std::move(freed.second), read_ahead);
  auto pipe_out = std::make_unique<PipeOut>(std::move(data.second), freed.first);
  {
    // Only the pipe ends may hold the senders, or the ends would never be seen.
    auto drop_data = std::move(data);
    auto drop_freed = std::move(freed);
  }

  // The chunks in the pipe and the writer's hands: a read-ahead's worth, one more being
  // filled and those the writer still sends.
  const std::size_t kept = static_cast<std::size_t>(read_ahead / kPooledChunk) + 4;
  auto buffers = std::make_shared<BufferPool>(kPooledChunk, kept);
  auto writer_failed = std::make_shared<std::atomic<bool>>(false);
  StopCheck reader_stop = [stop, writer_failed] {
    return writer_failed->load() || (stop && stop());
  };
  std::exception_ptr read_failure;
  auto finished = make_one_shot<bool>();
  auto done_sender = std::make_shared<OneShotSender<bool>>(std::move(finished.first));
  auto reading = read_into_pipe(reader, std::move(pipe_in), buffers, reader_stop, read_failure);
  asio::co_spawn(Runtime::instance().executor(), std::move(reading),
                 [done_sender](std::exception_ptr) { done_sender->send(true); });

  std::function<asio::awaitable<std::optional<std::string>>()> source =
      [&pipe_out, &on_written]() -> asio::awaitable<std::optional<std::string>> {
    auto chunk = co_await pipe_out->pop();
    if (chunk && on_written) on_written(chunk->size());
    co_return chunk;
  };
  ChunkReturn give_back = [buffers](std::string used) { buffers->give(std::move(used)); };
  auto writing = writer.write_all(source, stop, give_back);
  auto written = co_await settle(std::move(writing));
  writer_failed->store(true);
  pipe_out.reset();  // a reader waiting for room learns that the writer has gone
  co_await finished.second.receive();
  written.take();
  if (read_failure) std::rethrow_exception(read_failure);
}

}  // namespace pel
