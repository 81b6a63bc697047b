// Our SFTP version 3 client. It speaks over any byte transport (on the connection thread, an
// SSH channel running the "sftp" subsystem): requests carry ids, any number are in flight at
// once, and replies are matched to their requests by id. Each request waits at most the
// client's time-out for its reply.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ssh/sftp/sftp_wire.h"
#include "util/buffer_pool.h"
#include "util/erased_handler.h"

namespace pel::sftp {

// A failed request. `description()` is the text that error messages carry: for a status reply
// "{status name}: {server message}", else "Timeout", "Unexpected packet", "I/O: {}",
// "Limit exceeded: {}" or, when the server speaks another version, "Unsupported version: …".
class SftpFailure : public std::runtime_error {
 public:
  enum class Kind { status, timeout, unexpected, io, limit };
  static SftpFailure status(std::uint32_t code, const std::string& message);
  static SftpFailure timeout();
  static SftpFailure unexpected();
  static SftpFailure io(const std::string& reason);
  static SftpFailure limit(const std::string& reason);
  // A VERSION answer other than 3 (kind unexpected, with the version named).
  static SftpFailure version(std::uint32_t version);

  Kind kind() const { return kind_; }
  // The status code of a status reply; nothing for the client's own failures.
  std::optional<std::uint32_t> status_code() const { return code_; }
  const std::string& description() const { return description_; }

 private:
  SftpFailure(Kind kind, std::optional<std::uint32_t> code, std::string description)
      : std::runtime_error(description),
        kind_(kind),
        code_(code),
        description_(std::move(description)) {}
  Kind kind_;
  std::optional<std::uint32_t> code_;
  std::string description_;
};

// Where the client's bytes go. `write` may be called from any thread and must keep order;
// it returns false when the transport is closed.
class SftpTransport {
 public:
  virtual ~SftpTransport() = default;
  virtual bool write(std::string bytes) = 0;
};

struct ServerLimits {
  std::uint64_t max_packet_length = 34000;
  std::uint64_t max_read_length = 32768;
  std::uint64_t max_write_length = 32768;
  std::uint64_t max_open_handles = 0;  // 0: no limit given
};

struct StreamOptions {
  std::uint32_t chunk = 32 * 1024;  // cut to the server's limits
  std::uint32_t window = 64;        // requests in flight
  // Asked before each request is issued; true stops issuing (what is in flight is drained).
  std::function<bool()> stop;
  // Writes: takes back each buffer the source gave once all of it is on its way, for the
  // source to fill again.
  std::function<void(std::string)> give_back;
};

// Bytes that belong at `offset` in a file.
struct PlacedBytes {
  std::uint64_t offset = 0;
  std::string bytes;
};

class SftpClient : public std::enable_shared_from_this<SftpClient> {
 public:
  static constexpr std::chrono::milliseconds kStartTimeout{10000};
  static constexpr std::chrono::milliseconds kRequestTimeout{30000};
  // The largest packet accepted from a server.
  static constexpr std::size_t kMaxIncomingPacket = 256 * 1024 + 1024;
  // Packets this large (a transfer's reads and writes) are built in buffers the client keeps
  // and reuses, up to a window's worth: the allocator would otherwise hand each one back to
  // the system when freed and fault it in again for the next.
  static constexpr std::size_t kPooledPacket = 64 * 1024;
  static constexpr std::size_t kPooledPackets = 24;

  explicit SftpClient(std::shared_ptr<SftpTransport> transport);

  // Transport side: bytes from the server, and the end of the stream.
  void on_data(std::string_view bytes);
  void on_closed(const std::string& reason);
  // True once the stream from the server has ended (not merely after a time-out).
  bool is_closed() const;
  // True while any request waits for its reply.
  bool has_pending() const;

  // The buffers outgoing packets are built in and incoming ones gathered in; the transport
  // gives an outgoing packet's buffer back here once it is sent.
  const std::shared_ptr<BufferPool>& buffers() const { return buffers_; }
  // Frees the kept buffers, once a large copy is over.
  void release_buffers() { buffers_->clear(); }

  // INIT / VERSION, then the server's limits when it offers them. Each request of this phase
  // waits at most `timeout`.
  asio::awaitable<void> start(std::chrono::milliseconds timeout = kStartTimeout);
  void set_request_timeout(std::chrono::milliseconds timeout);

  const std::map<std::string, std::string>& extensions() const { return extensions_; }
  const ServerLimits& limits() const { return limits_; }

  asio::awaitable<std::vector<NameEntry>> realpath(const std::string& path);
  asio::awaitable<Attributes> stat(const std::string& path);
  asio::awaitable<Attributes> lstat(const std::string& path);
  asio::awaitable<std::vector<NameEntry>> readlink(const std::string& path);
  asio::awaitable<std::string> opendir(const std::string& path);
  // One batch of entries, or nothing at the end of the folder.
  asio::awaitable<std::optional<std::vector<NameEntry>>> readdir(const std::string& handle);
  // Attributes are taken by value: callers may make the request and await it later, and a
  // default or temporary argument would be gone by then.
  asio::awaitable<std::string> open(const std::string& path, std::uint32_t flags,
                                    Attributes attrs = {});
  // Up to `length` bytes from `offset` (possibly fewer), or nothing at the end of the file.
  asio::awaitable<std::optional<std::string>> read(const std::string& handle, std::uint64_t offset,
                                                   std::uint32_t length);
  asio::awaitable<void> write(const std::string& handle, std::uint64_t offset,
                              std::string_view data);
  asio::awaitable<void> close(const std::string& handle);
  asio::awaitable<void> mkdir(const std::string& path, Attributes attrs = {});
  asio::awaitable<void> rmdir(const std::string& path);
  asio::awaitable<void> remove(const std::string& path);
  asio::awaitable<void> rename(const std::string& from, const std::string& to);
  asio::awaitable<void> setstat(const std::string& path, const Attributes& attrs);

  // Streaming a whole file with many READ or WRITE requests outstanding at once.
  // Reads from `offset` to the end of the file, handing the bytes to `sink` in file order.
  // A short reply is followed by a request for the gap; the end of the file is taken only
  // where every request below it has been answered. Gives the number of bytes read, or throws
  // the failure at the lowest offset. When `stop` ends it early, gives what was delivered.
  asio::awaitable<std::uint64_t> read_stream(
      const std::string& handle, std::uint64_t offset,
      std::function<asio::awaitable<void>(std::string_view)> sink, StreamOptions options = {});
  // Writes what `source` gives (nothing at its end) from `offset` on. Gives the number of bytes
  // written, or throws the failure at the lowest offset after draining what is in flight.
  asio::awaitable<std::uint64_t> write_stream(
      const std::string& handle, std::uint64_t offset,
      std::function<asio::awaitable<std::optional<std::string>>()> source,
      StreamOptions options = {});
  // The same, each piece at the offset it names (several writers may share one source, each
  // over a handle of its own). Gives the number of bytes this call wrote.
  asio::awaitable<std::uint64_t> write_stream_at(
      const std::string& handle,
      std::function<asio::awaitable<std::optional<PlacedBytes>>()> source,
      StreamOptions options = {});

 private:
  struct Reply {
    std::uint8_t type = 0;
    // The whole packet; what follows the request id starts at `body_offset`. Kept whole, so
    // a large reply is never copied only to drop its first bytes.
    std::string packet;
    std::size_t body_offset = 0;
    std::optional<SftpFailure> failure;
    std::string_view body() const { return std::string_view(packet).substr(body_offset); }
  };
  struct Pending;

  // Sends one request; `on_reply` runs once, on whichever thread completes it (keep it short).
  // `tail` is sent right after `body` (a write's data, which is then copied only once).
  void send_request(std::uint8_t type, const WireWriter& body, std::function<void(Reply)> on_reply,
                    std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                    std::string_view tail = {});
  // Sends one request and waits for its reply (or a failure).
  asio::awaitable<Reply> request(std::uint8_t type, const WireWriter& body,
                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  asio::awaitable<void> expect_status_ok(std::uint8_t type, const WireWriter& body);
  asio::awaitable<std::string> expect_handle(std::uint8_t type, const WireWriter& body);
  asio::awaitable<Attributes> expect_attrs(std::uint8_t type, const WireWriter& body);
  asio::awaitable<std::vector<NameEntry>> expect_names(std::uint8_t type, const WireWriter& body);

  void complete(std::uint32_t id, Reply reply);
  // Fails the requests whose time is up; runs every 200 ms while the client lives.
  static asio::awaitable<void> sweep_loop(std::weak_ptr<SftpClient> weak);
  void expire_overdue();
  void handle_packet(std::string packet);
  void fail_all(const SftpFailure& failure);

  std::shared_ptr<SftpTransport> transport_;
  std::shared_ptr<BufferPool> buffers_;
  // Held while a request is numbered and written, so requests reach the server in id order.
  std::mutex write_lock_;
  mutable std::mutex lock_;
  bool sweeping_ = false;
  // An incoming packet not yet complete: its length's first bytes, or its length and the body
  // so far.
  std::string inbound_head_;
  std::optional<std::size_t> inbound_length_;
  std::string inbound_;
  bool closed_ = false;
  std::string closed_reason_;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Pending>> pending_;
  // The VERSION answer has no id; it is delivered to this waiter.
  std::shared_ptr<Pending> version_waiter_;
  std::chrono::milliseconds request_timeout_ = kRequestTimeout;
  std::map<std::string, std::string> extensions_;
  ServerLimits limits_;
};

}  // namespace pel::sftp
