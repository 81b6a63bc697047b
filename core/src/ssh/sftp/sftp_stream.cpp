// Whole-file reads and writes with a window of requests in flight: throughput is then bound
// by the window, not by one round trip per chunk.
#include <algorithm>
#include <map>

#include "ssh/sftp/sftp_client.h"
#include "util/settle.h"
#include "util/unbounded_channel.h"

namespace pel::sftp {

namespace {

struct Completion {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint8_t type = 0;
  std::string packet;  // the reply, its body from `body_offset` on
  std::size_t body_offset = 0;
  std::optional<SftpFailure> failure;
  std::string_view body() const { return std::string_view(packet).substr(body_offset); }
};

// Bytes that arrived ahead of their turn: a view into the reply that carried them.
struct Arrived {
  std::string packet;
  std::size_t start = 0;
  std::size_t size = 0;
  std::string_view bytes() const { return std::string_view(packet).substr(start, size); }
};

// The data of a DATA reply: where it starts in the body and its length, or nothing when the
// body is malformed.
std::optional<std::pair<std::size_t, std::size_t>> data_of(std::string_view body) {
  if (body.size() < 4) return std::nullopt;
  const std::size_t length = WireReader(body.substr(0, 4)).u32();
  if (body.size() - 4 < length) return std::nullopt;
  return std::make_pair(std::size_t{4}, length);
}

// Keeps the failure at the lowest offset.
void keep_earliest(std::optional<std::pair<std::uint64_t, SftpFailure>>& earliest,
                   std::uint64_t offset, SftpFailure failure) {
  if (!earliest || offset < earliest->first) earliest.emplace(offset, std::move(failure));
}

std::optional<SftpFailure> status_failure(std::uint8_t type, std::string_view body,
                                          bool eof_allowed, bool* is_eof) {
  *is_eof = false;
  if (type != kStatus) return SftpFailure::unexpected();
  try {
    WireReader reader(body);
    std::uint32_t code = reader.u32();
    if (code == kOk) return std::nullopt;
    if (code == kEof && eof_allowed) {
      *is_eof = true;
      return std::nullopt;
    }
    std::string message(reader.remaining() >= 4 ? reader.string() : "");
    return SftpFailure::status(code, message);
  } catch (const WireError&) {
    return SftpFailure::unexpected();
  }
}

}  // namespace

asio::awaitable<std::uint64_t> SftpClient::read_stream(
    const std::string& handle, std::uint64_t offset,
    std::function<asio::awaitable<void>(std::string_view)> sink, StreamOptions options) {
  const std::uint32_t chunk = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(options.chunk, limits().max_read_length)));
  auto channel = make_unbounded_channel<Completion>();
  auto& sender = channel.first;
  auto& receiver = channel.second;
  auto issue = [&](std::uint64_t at, std::uint32_t length) {
    WireWriter body;
    body.string(handle).u64(at).u32(length);
    send_request(kRead, body, [sender = sender, at, length](Reply reply) {
      sender.send(Completion{at, length, reply.type, std::move(reply.packet), reply.body_offset,
                             std::move(reply.failure)});
    });
  };

  std::uint64_t next = offset;       // next offset to ask for
  std::uint64_t delivered = offset;  // everything below was handed to the sink
  std::optional<std::uint64_t> end;  // lowest offset the server answered EOF for
  std::optional<std::pair<std::uint64_t, SftpFailure>> failure;
  std::map<std::uint64_t, Arrived> arrived;
  std::uint32_t in_flight = 0;
  bool stopped = false;
  std::exception_ptr sink_failure;

  for (;;) {
    while (!failure && !sink_failure && !stopped && !end && in_flight < options.window) {
      if (options.stop && options.stop()) {
        stopped = true;
        break;
      }
      issue(next, chunk);
      next += chunk;
      ++in_flight;
    }
    if (in_flight == 0) break;
    auto completion = co_await receiver.receive();
    --in_flight;
    if (completion->failure) {
      keep_earliest(failure, completion->offset, *completion->failure);
    } else if (completion->type == kData) {
      auto data = data_of(completion->body());
      if (!data || data->second > completion->length) {
        keep_earliest(failure, completion->offset, SftpFailure::unexpected());
      } else if (data->second > 0) {
        std::uint64_t got = data->second;
        const std::size_t start = completion->body_offset + data->first;
        arrived.emplace(completion->offset,
                        Arrived{std::move(completion->packet), start, data->second});
        // A short reply: ask again for the rest of the range.
        if (got < completion->length && !failure && !stopped) {
          issue(completion->offset + got, static_cast<std::uint32_t>(completion->length - got));
          ++in_flight;
        }
      } else {
        keep_earliest(failure, completion->offset, SftpFailure::unexpected());
      }
    } else {
      bool is_eof = false;
      auto error = status_failure(completion->type, completion->body(), true, &is_eof);
      if (error) {
        keep_earliest(failure, completion->offset, *error);
      } else if (is_eof) {
        end = end ? std::min(*end, completion->offset) : completion->offset;
      }
    }
    while (!sink_failure && !arrived.empty() && arrived.begin()->first == delivered &&
           (!failure || delivered < failure->first)) {
      auto piece = std::move(arrived.begin()->second);
      arrived.erase(arrived.begin());
      auto sinking = sink(piece.bytes());
      auto sunk = co_await settle(std::move(sinking));
      buffers_->give(std::move(piece.packet));
      // A failed sink stops the asking; what is in flight is drained before the failure goes up.
      sink_failure = sunk.failure();
      if (sink_failure) break;
      delivered += piece.size;
    }
  }
  if (sink_failure) std::rethrow_exception(sink_failure);
  // A failure past the end of the file does not matter.
  if (failure && (!end || failure->first < *end)) throw failure->second;
  if (!stopped && end && delivered != *end) throw SftpFailure::unexpected();
  co_return delivered - offset;
}

asio::awaitable<std::uint64_t> SftpClient::write_stream(
    const std::string& handle, std::uint64_t offset,
    std::function<asio::awaitable<std::optional<std::string>>()> source, StreamOptions options) {
  std::uint64_t next = offset;
  std::function<asio::awaitable<std::optional<PlacedBytes>>()> placed =
      [&]() -> asio::awaitable<std::optional<PlacedBytes>> {
    auto asking = source();
    std::optional<std::string> more = co_await std::move(asking);
    if (!more) co_return std::nullopt;
    const std::uint64_t at = next;
    next += more->size();
    co_return PlacedBytes{at, std::move(*more)};
  };
  co_return co_await write_stream_at(handle, placed, std::move(options));
}

asio::awaitable<std::uint64_t> SftpClient::write_stream_at(
    const std::string& handle, std::function<asio::awaitable<std::optional<PlacedBytes>>()> source,
    StreamOptions options) {
  const std::uint64_t limit =
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(options.chunk, limits().max_write_length));
  auto channel = make_unbounded_channel<Completion>();
  auto& sender = channel.first;
  auto& receiver = channel.second;
  std::uint64_t written = 0;
  std::optional<std::pair<std::uint64_t, SftpFailure>> failure;
  std::uint32_t in_flight = 0;
  bool source_done = false;
  // Bytes from the source; those before `pending_at` are sent. Pieces are cut by offset, so
  // the rest is never moved to the front.
  std::string pending;
  std::size_t pending_at = 0;
  std::uint64_t pending_offset = 0;  // where `pending` starts in the file
  std::exception_ptr source_failure;

  for (;;) {
    while (!failure && !source_failure && in_flight < options.window) {
      if (pending_at == pending.size()) {
        if (source_done) break;
        if (options.stop && options.stop()) {
          source_done = true;
          break;
        }
        auto asking = source();
        auto given = co_await settle(std::move(asking));
        source_failure = given.failure();
        if (source_failure) break;
        std::optional<PlacedBytes> more = given.take();
        if (!more) {
          source_done = true;
          break;
        }
        // Every byte of the last buffer is in a request by now.
        if (options.give_back && pending.capacity() > 0) options.give_back(std::move(pending));
        pending = std::move(more->bytes);
        pending_offset = more->offset;
        pending_at = 0;
        if (pending.empty()) continue;
      }
      std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(limit, pending.size() - pending_at));
      std::string_view piece = std::string_view(pending).substr(pending_at, take);
      const std::uint64_t at = pending_offset + pending_at;
      pending_at += take;
      WireWriter body;
      body.string(handle).u64(at).u32(static_cast<std::uint32_t>(piece.size()));
      auto length = static_cast<std::uint32_t>(piece.size());
      send_request(
          kWrite, body,
          [sender = sender, at, length](Reply reply) {
            sender.send(Completion{at, length, reply.type, std::move(reply.packet),
                                   reply.body_offset, std::move(reply.failure)});
          },
          std::nullopt, piece);
      ++in_flight;
    }
    if (in_flight == 0) break;
    auto completion = co_await receiver.receive();
    --in_flight;
    if (completion->failure) {
      keep_earliest(failure, completion->offset, *completion->failure);
      continue;
    }
    bool is_eof = false;
    if (auto error = status_failure(completion->type, completion->body(), false, &is_eof)) {
      keep_earliest(failure, completion->offset, *error);
    } else {
      written += completion->length;
    }
  }
  if (options.give_back && pending.capacity() > 0) options.give_back(std::move(pending));
  if (source_failure) std::rethrow_exception(source_failure);
  if (failure) throw failure->second;
  co_return written;
}

}  // namespace pel::sftp
