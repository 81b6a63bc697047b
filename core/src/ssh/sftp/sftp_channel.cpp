#include "ssh/sftp/sftp_channel.h"

#include <libssh/callbacks.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "util/one_shot.h"

namespace pel::sftp {
namespace {

// Bytes the client wrote that the connection's thread has not handed to libssh yet, in order:
// a large frame keeps its own string, small ones share one so that they leave together; what
// was sent of the first is an offset, so nothing is ever moved to the front.
struct Outbox {
  // Frames up to this size are appended to the last piece rather than queued on their own.
  static constexpr std::size_t kJoinedSize = 64 * 1024;

  std::mutex lock;
  std::deque<std::string> pieces;
  std::size_t sent = 0;  // of pieces.front()
  bool closed = false;
  std::function<void()> wake;
  // The client's buffers: a sent piece goes back there for the next packet.
  std::shared_ptr<BufferPool> buffers;

  // Called with `lock` held.
  void add(std::string bytes) {
    if (!pieces.empty() && pieces.back().size() + bytes.size() <= kJoinedSize) {
      pieces.back().append(bytes);
    } else {
      pieces.push_back(std::move(bytes));
    }
  }
  void clear() {
    pieces.clear();
    sent = 0;
  }
};

class ChannelTransport : public SftpTransport {
 public:
  explicit ChannelTransport(std::shared_ptr<Outbox> outbox) : outbox_(std::move(outbox)) {}
  bool write(std::string bytes) override {
    {
      std::lock_guard guard(outbox_->lock);
      if (outbox_->closed) return false;
      outbox_->add(std::move(bytes));
    }
    outbox_->wake();
    return true;
  }

 private:
  std::shared_ptr<Outbox> outbox_;
};

struct ChannelFree {
  void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};
using ChannelHandle = std::unique_ptr<ssh_channel_struct, ChannelFree>;

// nullopt once the channel carries the subsystem, else libssh's text of the failure.
using OpenOutcome = std::optional<std::string>;

class SftpChannelService : public ConnectionService {
 public:
  SftpChannelService(std::weak_ptr<SftpClient> client, std::shared_ptr<Outbox> outbox,
                     OneShotSender<OpenOutcome> opened)
      : client_(std::move(client)), outbox_(std::move(outbox)), opened_(std::move(opened)) {
    ssh_callbacks_init(&callbacks_);
    callbacks_.userdata = this;
    callbacks_.channel_eof_function = [](ssh_session, ssh_channel, void* self) {
      static_cast<SftpChannelService*>(self)->ended_ = "the server ended the sftp channel";
    };
    callbacks_.channel_close_function = [](ssh_session, ssh_channel, void* self) {
      static_cast<SftpChannelService*>(self)->ended_ = "the server closed the sftp channel";
    };
    callbacks_.channel_exit_status_function = [](ssh_session, ssh_channel, int status, void* self) {
      static_cast<SftpChannelService*>(self)->ended_ =
          "the sftp server exited with status " + std::to_string(status);
    };
    // Data goes to the client straight from libssh's buffer as each packet is read, whichever
    // libssh call of the pass reads it: no copy into a buffer of ours, and libssh never holds
    // more than one packet for this channel.
    callbacks_.channel_data_function = [](ssh_session, ssh_channel, void* data, std::uint32_t size,
                                          int is_stderr, void* self) -> int {
      // The server's diagnostics are not part of the protocol.
      if (is_stderr) return static_cast<int>(size);
      auto& service = *static_cast<SftpChannelService*>(self);
      service.unwidened_ += size;
      if (auto client = service.client_.lock())
        client->on_data(std::string_view(static_cast<const char*>(data), size));
      return static_cast<int>(size);
    };
  }

  bool pump(ssh_session session) override {
    auto client = client_.lock();
    if (!client) {
      // Nobody uses the client any more: the channel goes with it.
      close_channel();
      return false;
    }
    switch (stage_) {
      case Stage::opening:
        return open(session);
      case Stage::requesting:
        return request_subsystem(session);
      case Stage::running:
        return run(session, *client);
    }
    return false;
  }

  void connection_ended() override {
    // An opening still waiting hears of the end as a dropped answer (notConnected).
    opened_.reset();
    end_client("the connection ended");
    // libssh frees a session's channels itself when the session goes; ours must go first, and
    // libssh may keep a channel past our free, so it keeps no pointer to this service either.
    if (channel_) ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
    channel_.reset();
  }

  ~SftpChannelService() override {
    std::lock_guard guard(outbox_->lock);
    outbox_->closed = true;
  }

 private:
  enum class Stage { opening, requesting, running };

  bool fail_opening(ssh_session session) {
    opened_->send(OpenOutcome(ssh_get_error(session)));
    opened_.reset();
    close_channel();
    return false;
  }

  bool open(ssh_session session) {
    if (!channel_) {
      channel_.reset(ssh_channel_new(session));
      if (!channel_) return fail_opening(session);
      ssh_set_channel_callbacks(channel_.get(), &callbacks_);
    }
    const int rc = ssh_channel_open_session(channel_.get());
    if (rc == SSH_AGAIN) return true;
    if (rc != SSH_OK) return fail_opening(session);
    stage_ = Stage::requesting;
    return request_subsystem(session);
  }

  bool request_subsystem(ssh_session session) {
    // The reply to the request is not waited for: the client's first bytes go out behind it,
    // and a refusal ends the client (checked on every later pass).
    const int rc = ssh_channel_request_subsystem(channel_.get(), "sftp");
    // An answer may already be in: a refusal on a channel that is still open ends the client
    // the same way a later one does. Anything else failed to send the request.
    if (rc == SSH_ERROR && !ssh_channel_is_open(channel_.get())) return fail_opening(session);
    if (rc == SSH_ERROR) refused_ = ssh_get_error(session);
    subsystem_pending_ = rc == SSH_AGAIN;
    stage_ = Stage::running;
    opened_->send(std::nullopt);
    opened_.reset();
    return true;
  }

  bool run(ssh_session session, SftpClient& client) {
    ssh_channel channel = channel_.get();
    if (refused_) {
      end_client(*refused_);
      close_channel();
      return false;
    }
    if (subsystem_pending_) {
      const int rc = ssh_channel_request_subsystem(channel, "sftp");
      if (rc == SSH_ERROR) {
        end_client(ssh_get_error(session));
        close_channel();
        return false;
      }
      subsystem_pending_ = rc == SSH_AGAIN;
    }
    if (!deliver(client) || !send()) {
      end_client(ssh_get_error(session));
      close_channel();
      return false;
    }
    if (ended_ || ssh_channel_is_closed(channel) || ssh_channel_is_eof(channel)) {
      // Whatever arrived before the end has been delivered above.
      end_client(ended_.value_or("the sftp channel ended"));
      close_channel();
      return false;
    }
    return true;
  }

  // Keeps the receive window wide: libssh widens it to the size of a read, so a download is
  // not held back by a small window. Once half of it is used the read widens it again, so the
  // server hears of the room in large steps rather than a window adjust on every pass. The data
  // callback takes every byte, so the read finds none; any it did find would go to the client.
  bool deliver(SftpClient& client) {
    if (widened_ && unwidened_ < kChannelReadSize / 2) return true;
    widened_ = true;
    unwidened_ = 0;
    // Never written while the callback takes everything: it takes address space, not memory.
    if (!read_buffer_) read_buffer_.reset(new char[kChannelReadSize]);
    for (;;) {
      const int n = ssh_channel_read_timeout(channel_.get(), read_buffer_.get(),
                                             static_cast<std::uint32_t>(kChannelReadSize), 0, 0);
      if (n == SSH_AGAIN || n == 0) return true;
      if (n < 0) return ssh_channel_is_eof(channel_.get()) != 0 || ended_.has_value();
      client.on_data(std::string_view(read_buffer_.get(), n));
    }
  }

  // Writes what the window allows; the rest waits for the server to widen it.
  bool send() {
    std::lock_guard guard(outbox_->lock);
    auto& pieces = outbox_->pieces;
    while (!pieces.empty()) {
      const std::uint32_t window = ssh_channel_window_size(channel_.get());
      if (window == 0) return true;
      const std::string& piece = pieces.front();
      const auto count = std::min<std::size_t>({piece.size() - outbox_->sent, window, 1u << 20});
      const int written = ssh_channel_write(channel_.get(), piece.data() + outbox_->sent,
                                            static_cast<std::uint32_t>(count));
      if (written == SSH_ERROR) return false;
      if (written <= 0) return true;
      outbox_->sent += static_cast<std::size_t>(written);
      if (outbox_->sent == piece.size()) {
        if (outbox_->buffers) outbox_->buffers->give(std::move(pieces.front()));
        pieces.pop_front();
        outbox_->sent = 0;
      }
    }
    return true;
  }

  void end_client(const std::string& reason) {
    {
      std::lock_guard guard(outbox_->lock);
      outbox_->closed = true;
      outbox_->clear();
    }
    if (auto client = client_.lock()) client->on_closed(reason);
  }

  void close_channel() {
    if (!channel_) return;
    if (ssh_channel_is_open(channel_.get())) ssh_channel_close(channel_.get());
    ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
    channel_.reset();
  }

  std::weak_ptr<SftpClient> client_;
  std::shared_ptr<Outbox> outbox_;
  std::optional<OneShotSender<OpenOutcome>> opened_;
  ssh_channel_callbacks_struct callbacks_{};
  ChannelHandle channel_;
  Stage stage_ = Stage::opening;
  bool subsystem_pending_ = false;
  std::optional<std::string> ended_;
  std::optional<std::string> refused_;
  std::unique_ptr<char[]> read_buffer_;
  // Whether a read has widened the receive window yet, and the bytes received since it last did.
  bool widened_ = false;
  std::size_t unwidened_ = 0;
};

}  // namespace

asio::awaitable<std::shared_ptr<SftpClient>> open_sftp(std::shared_ptr<SshConnection> connection,
                                                       SftpTimings timings) {
  auto outbox = std::make_shared<Outbox>();
  outbox->wake = connection->waker();
  auto transport = std::make_shared<ChannelTransport>(outbox);
  auto client = std::make_shared<SftpClient>(transport);
  outbox->buffers = client->buffers();
  auto pair = make_one_shot<OpenOutcome>();
  auto service = std::make_shared<SftpChannelService>(client, outbox, std::move(pair.first));
  auto opened = std::move(pair.second);
  std::shared_ptr<ConnectionService> as_service = std::move(service);
  co_await connection->add_service(std::move(as_service));
  auto outcome = co_await opened.receive();
  if (!outcome) throw AppError::not_connected(connection->session_id());
  if (*outcome) throw AppError::ssh(**outcome);
  try {
    co_await client->start(timings.start);
  } catch (const SftpFailure& failure) {
    throw AppError::ssh("sftp: " + failure.description());
  }
  client->set_request_timeout(timings.request);
  co_return client;
}

}  // namespace pel::sftp
