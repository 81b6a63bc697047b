/*
 * Turns SFTP calls into framed request packets and matches the packets that come back to the
 * coroutines waiting for them. A call builds its body, `request` suspends the caller, and
 * `send_request` registers a waiter, by id or in the separate slot for INIT, before handing the
 * frame to the transport. Incoming bytes enter through `on_data`, which reassembles packets across
 * calls and passes each to `handle_packet`, and the `expect_*` helpers then decode the reply or
 * throw an SftpFailure. Replies, the time-out sweep and the end of the stream compete for the same
 * waiters, so each is removed under `lock_` and its callback runs after that lock is released.
 * `start` has to complete the version exchange before file operations are issued.
 */
#include "ssh/sftp/sftp_client.h"

#include <asio/async_result.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "util/runtime.h"

namespace pel::sftp {

SftpFailure SftpFailure::status(std::uint32_t code, const std::string& message) {
  return SftpFailure(Kind::status, code, std::string(status_name(code)) + ": " + message);
}
SftpFailure SftpFailure::timeout() {
  return SftpFailure(Kind::timeout, std::nullopt, "Timeout");
}
SftpFailure SftpFailure::unexpected() {
  return SftpFailure(Kind::unexpected, std::nullopt, "Unexpected packet");
}
SftpFailure SftpFailure::version(std::uint32_t version) {
  return SftpFailure(Kind::unexpected, std::nullopt,
                     "Unsupported version: the server speaks SFTP version " +
                         std::to_string(version) + ", this client only version 3");
}
// `reason` is also what later requests are told: the text stored when the stream ends is passed
// here again for each request refused afterwards.
SftpFailure SftpFailure::io(const std::string& reason) {
  return SftpFailure(Kind::io, std::nullopt, "I/O: " + reason);
}
SftpFailure SftpFailure::limit(const std::string& reason) {
  return SftpFailure(Kind::limit, std::nullopt, "Limit exceeded: " + reason);
}

// A request waiting for its reply: completed exactly once, by the reply, the time-out or the
// end of the stream, whichever removes it from the table first.
struct SftpClient::Pending {
  // Runs on the thread that removed the entry, which may be the transport's, the sweeper's or the
  // sender's own.
  std::function<void(Reply)> done;
  // Fixed when the request is registered, so time spent in the transport's write counts against
  // it.
  std::chrono::steady_clock::time_point deadline;
};

SftpClient::SftpClient(std::shared_ptr<SftpTransport> transport)
    : transport_(std::move(transport)),
      buffers_(std::make_shared<BufferPool>(kPooledPacket, kPooledPackets)) {}

bool SftpClient::is_closed() const {
  std::lock_guard lock(lock_);
  return closed_;
}

// The INIT request has no id and so is not in `pending_`; its waiter has to be checked separately.
bool SftpClient::has_pending() const {
  std::lock_guard lock(lock_);
  return !pending_.empty() || version_waiter_ != nullptr;
}

// Affects only requests sent afterwards, since the deadline is computed at sending. A request that
// passes its own time-out ignores this value.
void SftpClient::set_request_timeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(lock_);
  request_timeout_ = timeout;
}

// Must be given the stream's bytes in order, but they may be split anywhere: an unfinished length
// or body is kept in the members until the next call. Bytes that arrive after the client has
// closed are dropped.
void SftpClient::on_data(std::string_view bytes) {
  std::vector<std::string> packets;
  std::optional<std::string> oversized;
  {
    std::lock_guard lock(lock_);
    if (closed_) return;
    // Whole packets are cut straight from the bytes given. Only a packet that is not complete
    // waits: its length in `inbound_head_` until all four bytes are in, then its body in
    // `inbound_`, which becomes the packet itself once complete (copied once, never moved up).
    std::string_view rest = bytes;
    // Prepares to gather a body of `length` bytes. A length of zero is refused too: every packet
    // needs a type byte, which `handle_packet` reads without checking the size. A refusal sets
    // `oversized`, which ends the loop and, further down, the client.
    const auto begin_packet = [&](std::size_t length) {
      if (length > kMaxIncomingPacket || length == 0) {
        oversized = "packet of " + std::to_string(length) + " bytes";
        return false;
      }
      inbound_length_ = length;
      inbound_ = buffers_->take(length);
      inbound_.clear();
      return true;
    };
    while (!oversized) {
      if (inbound_length_) {
        // Takes no more than the packet still lacks. With a length of 100, 60 bytes stored and 50
        // arriving, 40 are appended and the other 10 start the next packet.
        const std::size_t take = std::min(rest.size(), *inbound_length_ - inbound_.size());
        inbound_.append(rest.substr(0, take));
        rest.remove_prefix(take);
        if (inbound_.size() < *inbound_length_) break;
        packets.push_back(std::move(inbound_));
        // A moved-from string has unspecified contents, and the next packet is measured by this
        // string's size.
        inbound_.clear();
        inbound_length_.reset();
      } else if (inbound_head_.empty() && rest.size() >= 4) {
        const std::size_t length = WireReader(rest.substr(0, 4)).u32();
        // The whole packet is at hand, so it bypasses `inbound_`. For 12 bytes starting 00 00 00
        // 05, the length is 5 and 8 bytes follow: 5 become the packet and the last 3 go to
        // `inbound_head_` on the next pass.
        if (rest.size() - 4 >= length && length > 0 && length <= kMaxIncomingPacket) {
          std::string packet = buffers_->take(length);
          packet.assign(rest.substr(4, length));
          packets.push_back(std::move(packet));
          rest.remove_prefix(4 + length);
        } else {
          rest.remove_prefix(4);
          if (!begin_packet(length)) break;
        }
      } else if (!rest.empty()) {
        // Fewer than four length bytes are in. If 2 came earlier and 3 arrive now, 2 complete the
        // length and the third is left as the first byte of the body.
        const std::size_t take = std::min(rest.size(), 4 - inbound_head_.size());
        inbound_head_.append(rest.substr(0, take));
        rest.remove_prefix(take);
        if (inbound_head_.size() < 4) break;
        const std::size_t length = WireReader(inbound_head_).u32();
        inbound_head_.clear();
        if (!begin_packet(length)) break;
      } else {
        break;
      }
    }
  }
  // Done after `lock_` is released, because handling a packet takes it again and the mutex is not
  // recursive. It also comes before the failure below, so replies that preceded the bad length
  // still reach their requests.
  for (auto& packet : packets) handle_packet(std::move(packet));
  if (oversized) {
    {
      std::lock_guard lock(lock_);
      closed_ = true;
      closed_reason_ = "the server sent a " + *oversized;
    }
    // Requests already waiting get a limit failure; ones sent later get an I/O failure carrying
    // `closed_reason_`.
    fail_all(SftpFailure::limit(*oversized));
  }
}

void SftpClient::on_closed(const std::string& reason) {
  {
    std::lock_guard lock(lock_);
    // The first reason wins. Whoever set `closed_` also calls `fail_all`, so a repeated call has
    // nothing left to do.
    if (closed_) return;
    closed_ = true;
    closed_reason_ = reason;
  }
  fail_all(SftpFailure::io(reason));
}

// Empties both waiter stores in one locked step, then completes the entries outside the lock.
// Callers set `closed_` first, so no new entry can be registered behind the swap and left waiting.
void SftpClient::fail_all(const SftpFailure& failure) {
  std::map<std::uint32_t, std::shared_ptr<Pending>> pending;
  std::shared_ptr<Pending> version;
  {
    std::lock_guard lock(lock_);
    pending.swap(pending_);
    version = std::exchange(version_waiter_, nullptr);
  }
  for (auto& [id, entry] : pending) entry->done(Reply{0, {}, 0, failure});
  if (version) version->done(Reply{0, {}, 0, failure});
}

// Finding and erasing happen under one lock, which is what makes a reply and the sweeper unable to
// complete the same entry. A reply whose id is not in the table is dropped.
void SftpClient::complete(std::uint32_t id, Reply reply) {
  std::shared_ptr<Pending> entry;
  {
    std::lock_guard lock(lock_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;  // timed out already
    entry = it->second;
    pending_.erase(it);
  }
  entry->done(std::move(reply));
}

void SftpClient::handle_packet(std::string packet) {
  WireReader reader(packet);
  std::uint8_t type = reader.u8();
  if (type == kVersion) {
    std::shared_ptr<Pending> waiter;
    {
      std::lock_guard lock(lock_);
      waiter = std::exchange(version_waiter_, nullptr);
    }
    // VERSION carries no request id, so its body begins right after the type byte, at offset 1.
    // Without a waiter, as after a time-out, the packet is ignored.
    if (waiter) waiter->done(Reply{type, std::move(packet), 1, std::nullopt});
    return;
  }
  // One type byte and four id bytes are the least a reply can have. A shorter packet cannot be
  // matched, so it is dropped and the request runs into its time-out.
  if (packet.size() < 5) return;
  std::uint32_t id = reader.u32();
  // The body stays in the packet's own string, behind its five header bytes.
  complete(id, Reply{type, std::move(packet), 5, std::nullopt});
}

// Holds only a weak reference while it sleeps, so the timer does not keep the client alive. The
// strong reference lasts for one pass. A request can outlive its deadline by about one 200 ms
// interval before it is failed.
asio::awaitable<void> SftpClient::sweep_loop(std::weak_ptr<SftpClient> weak) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::milliseconds(200));
    co_await timer.async_wait(asio::use_awaitable);
    auto client = weak.lock();
    if (!client || client->is_closed()) co_return;
    client->expire_overdue();
  }
}

// Erases the overdue entries under the lock and completes them after it. The client stays open,
// and a reply that arrives later finds no entry and is discarded.
void SftpClient::expire_overdue() {
  auto now = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<Pending>> overdue;
  {
    std::lock_guard lock(lock_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second->deadline <= now) {
        overdue.push_back(it->second);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    if (version_waiter_ && version_waiter_->deadline <= now)
      overdue.push_back(std::exchange(version_waiter_, nullptr));
  }
  for (auto& entry : overdue) entry->done(Reply{0, {}, 0, SftpFailure::timeout()});
}

void SftpClient::send_request(std::uint8_t type, const WireWriter& body,
                              std::function<void(Reply)> on_reply,
                              std::optional<std::chrono::milliseconds> timeout,
                              std::string_view tail) {
  // A reply (or the channel's end) can complete this request on the connection thread before
  // the write below returns, and its waiter may drop the last owner of this client.
  auto self = shared_from_this();
  auto entry = std::make_shared<Pending>();
  entry->done = std::move(on_reply);
  // Taken before `lock_` and held through the transport's write; taking the two in the opposite
  // order elsewhere could deadlock. It is declared after `self`, so it is released before `self`
  // can drop the last reference and destroy the mutex.
  std::lock_guard order(write_lock_);
  std::string frame;
  bool start_sweeper = false;
  std::optional<std::string> closed_reason;
  {
    std::lock_guard lock(lock_);
    // The check and the registration share one hold of `lock_`. A request is therefore either
    // refused here or already in the table when the closing side runs `fail_all`.
    if (closed_) {
      closed_reason = closed_reason_;
    } else {
      entry->deadline = std::chrono::steady_clock::now() + timeout.value_or(request_timeout_);
      WireWriter header;
      // The length field counts what follows it: the type, the id except for INIT, and the body
      // and tail. INIT with its 4-byte version has length 1 + 4 = 5 and a 9-byte frame; CLOSE with
      // a 4-byte handle has a body of 8, length 13 and a 17-byte frame.
      const std::size_t header_size = type == kInit ? 1 : 5;
      header.u32(static_cast<std::uint32_t>(header_size + body.bytes().size() + tail.size()));
      header.u8(type);
      // The waiter is stored before the frame is written, since the reply may arrive before the
      // write returns.
      if (type == kInit) {
        version_waiter_ = entry;
      } else {
        std::uint32_t id = next_id_++;
        // After id 4294967295 the counter wraps to 0 and is moved on to 1, so 0 is never used as
        // an id.
        if (next_id_ == 0) next_id_ = 1;
        header.u32(id);
        pending_[id] = entry;
      }
      // Built once, at its final size: the data of a write is copied here and nowhere else.
      frame = buffers_->take(header.bytes().size() + body.bytes().size() + tail.size());
      frame.clear();
      frame.append(header.bytes()).append(body.bytes()).append(tail);
      // True only for the first request that gets this far, so a client starts a single sweeper.
      start_sweeper = !std::exchange(sweeping_, true);
    }
  }
  if (closed_reason) {
    entry->done(Reply{0, {}, 0, SftpFailure::io(*closed_reason)});
    return;
  }
  if (start_sweeper) spawn_detached(sweep_loop(weak_from_this()));
  // A refused write closes the client, which fails this request along with the others waiting; no
  // separate completion is needed here.
  if (!transport_->write(std::move(frame))) on_closed("the channel is closed");
}

// Suspends the caller until the request's callback resumes it. A failure comes back inside the
// Reply rather than as an exception, so callers must check `failure` before they read the type or
// body.
asio::awaitable<SftpClient::Reply> SftpClient::request(
    std::uint8_t type, const WireWriter& body, std::optional<std::chrono::milliseconds> timeout) {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Reply)>(
      [&](auto handler) {
        // A use_awaitable handler can only be moved, while std::function needs a copyable target,
        // hence the wrapper captured by the callback. `body` may be captured by reference because
        // its bytes are copied into the frame before `send_request` returns.
        ErasedHandler<Reply> resume(std::move(handler));
        send_request(
            type, body, [resume](Reply reply) { resume(std::move(reply)); }, timeout);
      },
      asio::use_awaitable);
}

namespace {
// Throws the failure a status reply carries (any code but OK), or Unexpected packet.
[[noreturn]] void throw_reply_failure(std::uint8_t type, std::string_view body) {
  if (type == kStatus) {
    WireReader reader(body);
    std::uint32_t code = reader.u32();
    // The message may be absent: a body holding just the four code bytes gives an empty one
    // instead of a parse error.
    std::string message(reader.remaining() >= 4 ? reader.string() : "");
    throw SftpFailure::status(code, message);
  }
  throw SftpFailure::unexpected();
}

// Runs a decoding step and turns a WireError, raised for a malformed body, into Unexpected packet.
// An SftpFailure thrown inside passes through unchanged, which lets `throw_reply_failure` and the
// version check run within it.
template <class F>
auto parse_or_unexpected(F parse) {
  try {
    return parse();
  } catch (const WireError&) {
    throw SftpFailure::unexpected();
  }
}
}  // namespace

asio::awaitable<void> SftpClient::expect_status_ok(std::uint8_t type, const WireWriter& body) {
  Reply reply = co_await request(type, body);
  if (reply.failure) throw *reply.failure;
  if (reply.type == kStatus) {
    std::uint32_t code = parse_or_unexpected([&] { return WireReader(reply.body()).u32(); });
    if (code == kOk) co_return;
  }
  // Reached for a status other than OK and for any other reply type; it always throws.
  parse_or_unexpected([&]() -> int { throw_reply_failure(reply.type, reply.body()); });
}

asio::awaitable<std::string> SftpClient::expect_handle(std::uint8_t type, const WireWriter& body) {
  Reply reply = co_await request(type, body);
  if (reply.failure) throw *reply.failure;
  // Any status reply is a failure here, even OK, because it brings no handle. The call throws, so
  // the decoding below sees only a HANDLE body.
  if (reply.type != kHandle)
    parse_or_unexpected([&]() -> int { throw_reply_failure(reply.type, reply.body()); });
  co_return parse_or_unexpected([&] { return std::string(WireReader(reply.body()).string()); });
}

asio::awaitable<Attributes> SftpClient::expect_attrs(std::uint8_t type, const WireWriter& body) {
  Reply reply = co_await request(type, body);
  if (reply.failure) throw *reply.failure;
  if (reply.type != kAttrs)
    parse_or_unexpected([&]() -> int { throw_reply_failure(reply.type, reply.body()); });
  co_return parse_or_unexpected([&] {
    WireReader reader(reply.body());
    return read_attrs(reader);
  });
}

asio::awaitable<std::vector<NameEntry>> SftpClient::expect_names(std::uint8_t type,
                                                                 const WireWriter& body) {
  Reply reply = co_await request(type, body);
  if (reply.failure) throw *reply.failure;
  if (reply.type != kName)
    parse_or_unexpected([&]() -> int { throw_reply_failure(reply.type, reply.body()); });
  co_return parse_or_unexpected([&] {
    WireReader reader(reply.body());
    std::uint32_t count = reader.u32();
    std::vector<NameEntry> names;
    // The count comes from the server and reserves nothing. If it exceeds the entries present,
    // reading runs out of bytes and the whole reply fails, with no partial list returned.
    for (std::uint32_t i = 0; i < count; ++i) {
      NameEntry entry;
      entry.filename = reader.string();
      entry.longname = reader.string();
      entry.attrs = read_attrs(reader);
      names.push_back(std::move(entry));
    }
    return names;
  });
}

// Fills `extensions_` and `limits_` without taking `lock_`, so it must finish before other threads
// read them.
asio::awaitable<void> SftpClient::start(std::chrono::milliseconds timeout) {
  WireWriter init;
  init.u32(3);
  Reply reply = co_await request(kInit, init, timeout);
  if (reply.failure) throw *reply.failure;
  // The reply's type needs no check, because only a VERSION packet is delivered to the INIT
  // waiter.
  parse_or_unexpected([&] {
    WireReader reader(reply.body());
    std::uint32_t version = reader.u32();
    if (version != 3) throw SftpFailure::version(version);
    // The rest of the packet is name and value pairs up to its end. If a name is repeated, the
    // later value replaces the earlier one.
    while (!reader.at_end()) {
      std::string name(reader.string());
      extensions_[name] = reader.string();
    }
    return 0;
  });
  auto limits = extensions_.find("limits@openssh.com");
  // Asked only when the server offers revision "1" of the extension; otherwise `limits_` keeps its
  // defaults, such as 32768 bytes per read.
  if (limits != extensions_.end() && limits->second == "1") {
    WireWriter body;
    body.string("limits@openssh.com");
    Reply answer = co_await request(kExtended, body, timeout);
    if (answer.failure) throw *answer.failure;
    if (answer.type != kExtendedReply)
      parse_or_unexpected([&]() -> int { throw_reply_failure(answer.type, answer.body()); });
    parse_or_unexpected([&] {
      WireReader reader(answer.body());
      ServerLimits found;
      found.max_packet_length = reader.u64();
      found.max_read_length = reader.u64();
      found.max_write_length = reader.u64();
      found.max_open_handles = reader.u64();
      // Assigned only after all four numbers have been read, so a truncated reply leaves the
      // defaults untouched.
      limits_ = found;
      return 0;
    });
  }
}

// As with the other calls taking references, the coroutine starts only when awaited, so the
// argument must live until then. After that, the body holds its own copy of the path.
asio::awaitable<std::vector<NameEntry>> SftpClient::realpath(const std::string& path) {
  WireWriter body;
  body.string(path);
  co_return co_await expect_names(kRealpath, body);
}

asio::awaitable<Attributes> SftpClient::stat(const std::string& path) {
  WireWriter body;
  body.string(path);
  co_return co_await expect_attrs(kStat, body);
}

asio::awaitable<Attributes> SftpClient::lstat(const std::string& path) {
  WireWriter body;
  body.string(path);
  co_return co_await expect_attrs(kLstat, body);
}

asio::awaitable<std::vector<NameEntry>> SftpClient::readlink(const std::string& path) {
  WireWriter body;
  body.string(path);
  co_return co_await expect_names(kReadlink, body);
}

asio::awaitable<std::string> SftpClient::opendir(const std::string& path) {
  WireWriter body;
  body.string(path);
  co_return co_await expect_handle(kOpendir, body);
}

asio::awaitable<std::optional<std::vector<NameEntry>>> SftpClient::readdir(
    const std::string& handle) {
  WireWriter body;
  body.string(handle);
  try {
    co_return co_await expect_names(kReaddir, body);
  } catch (const SftpFailure& failure) {
    // The end of the folder arrives as an EOF status. The client's own failures have no status
    // code, so they never compare equal and are thrown on.
    if (failure.status_code() == kEof) co_return std::nullopt;
    throw;
  }
}

asio::awaitable<std::string> SftpClient::open(const std::string& path, std::uint32_t flags,
                                              Attributes attrs) {
  WireWriter body;
  write_attrs(body.string(path).u32(flags), attrs);
  co_return co_await expect_handle(kOpen, body);
}

// An empty string means a DATA reply without bytes, while nullopt means the server reported EOF.
// `length` is sent as given, without being cut to `limits_`.
asio::awaitable<std::optional<std::string>> SftpClient::read(const std::string& handle,
                                                             std::uint64_t offset,
                                                             std::uint32_t length) {
  WireWriter body;
  body.string(handle).u64(offset).u32(length);
  Reply reply = co_await request(kRead, body);
  if (reply.failure) throw *reply.failure;
  if (reply.type == kData)
    co_return parse_or_unexpected([&] { return std::string(WireReader(reply.body()).string()); });
  if (reply.type == kStatus &&
      parse_or_unexpected([&] { return WireReader(reply.body()).u32(); }) == kEof) {
    co_return std::nullopt;
  }
  parse_or_unexpected([&]() -> int { throw_reply_failure(reply.type, reply.body()); });
  // Not reached, since the line above always throws.
  co_return std::nullopt;
}

// Sends all of `data` in a single WRITE, neither split nor checked against `limits_`; the caller
// has to keep pieces within the server's limits. The data is copied into the body and again into
// the frame.
asio::awaitable<void> SftpClient::write(const std::string& handle, std::uint64_t offset,
                                        std::string_view data) {
  WireWriter body;
  body.string(handle).u64(offset).string(data);
  co_await expect_status_ok(kWrite, body);
}

asio::awaitable<void> SftpClient::close(const std::string& handle) {
  WireWriter body;
  body.string(handle);
  co_await expect_status_ok(kClose, body);
}

asio::awaitable<void> SftpClient::mkdir(const std::string& path, Attributes attrs) {
  WireWriter body;
  write_attrs(body.string(path), attrs);
  co_await expect_status_ok(kMkdir, body);
}

asio::awaitable<void> SftpClient::rmdir(const std::string& path) {
  WireWriter body;
  body.string(path);
  co_await expect_status_ok(kRmdir, body);
}

asio::awaitable<void> SftpClient::remove(const std::string& path) {
  WireWriter body;
  body.string(path);
  co_await expect_status_ok(kRemove, body);
}

asio::awaitable<void> SftpClient::rename(const std::string& from, const std::string& to) {
  WireWriter body;
  body.string(from).string(to);
  co_await expect_status_ok(kRename, body);
}

// `attrs` is a reference here, unlike in `open` and `mkdir`, so a temporary must not be passed if
// the call is awaited later.
asio::awaitable<void> SftpClient::setstat(const std::string& path, const Attributes& attrs) {
  WireWriter body;
  write_attrs(body.string(path), attrs);
  co_await expect_status_ok(kSetstat, body);
}

}  // namespace pel::sftp
