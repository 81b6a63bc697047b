#include "transfer/endpoint/sftp_endpoint.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <atomic>
#include <mutex>

#include "fs/listing.h"
#include "ssh/sftp/sftp_paths.h"
#include "ssh/sftp/sftp_remote_ops.h"
#include "util/app_error.h"
#include "util/async_mutex.h"
#include "util/failure_log.h"
#include "util/one_shot.h"
#include "util/runtime.h"
#include "util/settle.h"

namespace pel {

namespace {

// Data in flight per file. A read's replies wait at the server until we take them, and sshd's
// cost per byte grows with how much it holds for the channel (profiled, it spends its time
// copying and mapping in its buffers). When we fall behind for a moment (a loaded machine), the
// server fills with everything asked for, becomes the slower side itself and stays so, since
// every reply taken is asked for again at once: with 8 MiB in flight a download on two busy
// cores crept at 0.5 MB/s for seconds while our side waited for data. 4 MiB keeps what the
// server holds small enough for it to catch up, and still fills a path of 20 ms round trip as
// 8 MiB did (80 MiB/s either way; 2 MiB, what OpenSSH's sftp keeps in flight, gave 60). Writes
// are held to the server's window (OpenSSH grants a session channel 2 MiB), so more in flight
// would only wait in memory.
constexpr std::uint64_t kReadBytesInFlight = 4 * 1024 * 1024;
constexpr std::uint64_t kWriteBytesInFlight = 4 * 1024 * 1024;
constexpr std::uint32_t kChunk = 256 * 1024;
// A file this large is written over this many more channels beside the session's own. The server
// widens each channel's window only as its sftp-server consumes (OpenSSH: 2 MiB at a time), which
// holds any one channel to about a window per round trip; a smaller file would not win back the
// round trips of opening them.
constexpr std::uint64_t kSpreadFileSize = 16 * 1024 * 1024;
constexpr std::size_t kExtraChannels = 2;
// Writes in flight per channel when a file is spread: the window OpenSSH grants a channel. The
// channels together keep the path full, so more each would only wait in memory.
constexpr std::uint64_t kSpreadBytesInFlight = 2 * 1024 * 1024;

bool is_folder(const sftp::Attributes& attrs) {
  return entry_kind_of_mode(attrs.permissions) == EntryKind::directory;
}

sftp::Attributes with_mode(std::optional<std::uint32_t> mode) {
  sftp::Attributes attrs;
  if (mode) attrs.permissions = *mode & 07777;
  return attrs;
}

sftp::StreamOptions stream_options(std::uint64_t server_limit, std::uint64_t in_flight,
                                   StopCheck stop) {
  sftp::StreamOptions options;
  options.chunk = kChunk;
  auto chunk = std::max<std::uint64_t>(1, std::min<std::uint64_t>(kChunk, server_limit));
  options.window = static_cast<std::uint32_t>(std::max<std::uint64_t>(8, in_flight / chunk));
  options.stop = std::move(stop);
  return options;
}

// Adds the item at `path` whose LSTAT-like attributes are `attrs`, and for a folder everything
// below it. READDIR answers with each entry's attributes, so only an entry without a type (a
// server that leaves them out) costs an LSTAT of its own.
asio::awaitable<void> scan_remote(sftp::SftpClient& client, const std::string& path,
                                  sftp::Attributes attrs, std::vector<std::string>& components,
                                  std::vector<ScanItem>& list, const ScanCheck& check) {
  if (!attrs.permissions) attrs = co_await sftp_call(path, [&] { return client.lstat(path); });
  if (!attrs.permissions) throw AppError::unsupported(path);
  std::optional<std::uint32_t> mode = *attrs.permissions & 0777;
  switch (entry_kind_of_mode(attrs.permissions)) {
    case EntryKind::symlink:
      list.push_back({ScanItem::Kind::link, 0, components, mode});
      co_return;
    case EntryKind::file:
      list.push_back({ScanItem::Kind::file, attrs.size.value_or(0), components, mode});
      co_return;
    case EntryKind::directory:
      break;
    case EntryKind::other:
      throw AppError::unsupported(path);
  }
  list.push_back({ScanItem::Kind::folder, 0, components, mode});
  std::function<void()> before_request;
  if (check) before_request = [&] { check(components); };
  auto entries = co_await sftp_read_folder(client, path, before_request);
  std::erase_if(entries, [](const sftp::NameEntry& entry) {
    return entry.filename == "." || entry.filename == "..";
  });
  for (const auto& entry : entries) {
    if (!is_entry_name(entry.filename)) throw listed_invalid_name(entry.filename);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.filename < b.filename; });
  for (auto& entry : entries) {
    components.push_back(entry.filename);
    std::string child = sftp_join(path, entry.filename);
    co_await scan_remote(client, child, std::move(entry.attrs), components, list, check);
    components.pop_back();
  }
}

// The channels a transfer writes large files over beside the session's own, opened when the
// first large file needs them and closed with the transfer. One file holds them at a time; once
// the server refused one (OpenSSH's MaxSessions), files go over the session's channel alone.
class ExtraChannels {
 public:
  explicit ExtraChannels(SftpChannelOpener opener) : opener_(std::move(opener)) {}

  // Up to kExtraChannels clients (perhaps none), or nothing while another file holds them. What
  // is taken goes back through give_back, also when it is empty.
  asio::awaitable<std::optional<std::vector<std::shared_ptr<sftp::SftpClient>>>> take() {
    std::vector<std::shared_ptr<sftp::SftpClient>> clients;
    {
      std::lock_guard guard(lock_);
      if (lent_ || !opener_) co_return std::nullopt;
      lent_ = true;
      clients = std::move(idle_);
      idle_.clear();
    }
    std::erase_if(clients, [](const auto& client) { return client->is_closed(); });
    while (clients.size() < kExtraChannels && !refused_.load()) {
      auto opening = opener_();
      auto opened = co_await settle(std::move(opening));
      if (opened.failed()) {
        refused_ = true;
        log_passed_failure("transfer: another sftp channel",
                           to_app_error(opened.failure()).message());
        break;
      }
      clients.push_back(opened.take());
    }
    co_return clients;
  }

  void give_back(std::vector<std::shared_ptr<sftp::SftpClient>> clients) {
    std::lock_guard guard(lock_);
    idle_ = std::move(clients);
    lent_ = false;
  }

 private:
  SftpChannelOpener opener_;
  std::mutex lock_;
  std::vector<std::shared_ptr<sftp::SftpClient>> idle_;
  bool lent_ = false;
  std::atomic<bool> refused_ = false;
};

// Another handle on a file being written, over a channel of its own.
struct WriteLane {
  std::shared_ptr<sftp::SftpClient> client;
  std::string handle;
  bool open = true;
};

// The first failure among a file's lanes; the others stop asking for bytes once there is one.
struct LaneFailures {
  std::mutex lock;
  std::exception_ptr first;
  std::atomic<bool> any = false;

  void keep(std::exception_ptr failure) {
    std::lock_guard guard(lock);
    if (!first) first = std::move(failure);
    any = true;
  }
};

// Writes what `source` hands this lane, each piece at its own offset, over `client`'s handle.
asio::awaitable<void> write_lane(
    sftp::SftpClient& client, const std::string& handle, const std::string& path,
    std::function<asio::awaitable<std::optional<sftp::PlacedBytes>>()>& source, StopCheck stop,
    ChunkReturn give_back, LaneFailures& failures) {
  auto options =
      stream_options(client.limits().max_write_length, kSpreadBytesInFlight, std::move(stop));
  options.give_back = std::move(give_back);
  auto writing = sftp_call(path, [&] { return client.write_stream_at(handle, source, options); });
  auto written = co_await settle(std::move(writing));
  if (written.failed()) failures.keep(written.failure());
}

// The handle of one open remote file; its failures name the file's path.
class OpenRemoteFile {
 protected:
  OpenRemoteFile(std::shared_ptr<sftp::SftpClient> client, std::string handle, std::string path)
      : client_(std::move(client)), handle_(std::move(handle)), path_(std::move(path)) {}

  asio::awaitable<void> close_handle() {
    co_await sftp_call(path_, [&] { return client_->close(handle_); });
  }

  std::shared_ptr<sftp::SftpClient> client_;
  std::string handle_;
  std::string path_;
};

class SftpReader : public ByteReader, private OpenRemoteFile {
 public:
  SftpReader(std::shared_ptr<sftp::SftpClient> client, std::string handle, std::string path,
             std::uint64_t expected_size)
      : OpenRemoteFile(std::move(client), std::move(handle), std::move(path)),
        expected_size_(expected_size) {}

  asio::awaitable<void> read_all(std::function<asio::awaitable<void>(std::string_view)> sink,
                                 StopCheck stop) override {
    auto options =
        stream_options(client_->limits().max_read_length, kReadBytesInFlight, std::move(stop));
    // A small file is asked for whole: a reply shorter than the request would cost another
    // round trip for the gap, and requests past its end are wasted.
    if (expected_size_ < options.chunk) {
      options.chunk = static_cast<std::uint32_t>(std::max<std::uint64_t>(expected_size_, 1));
      options.window = 2;
    }
    co_await sftp_call(path_, [&] { return client_->read_stream(handle_, 0, sink, options); });
  }

  asio::awaitable<void> close() override { co_await close_handle(); }

 private:
  std::uint64_t expected_size_;
};

// Writes the temporary `temporary`; its failures name `path`, the file it stands for. With
// lanes, the file's bytes are spread over them and the session's channel.
class SftpWriter : public ByteWriter, private OpenRemoteFile {
 public:
  SftpWriter(std::shared_ptr<sftp::SftpClient> client, std::string handle, std::string temporary,
             std::string path, std::shared_ptr<ExtraChannels> channels = {},
             std::vector<WriteLane> lanes = {},
             std::vector<std::shared_ptr<sftp::SftpClient>> spare = {})
      : OpenRemoteFile(std::move(client), std::move(handle), std::move(path)),
        temporary_(std::move(temporary)),
        channels_(std::move(channels)),
        lanes_(std::move(lanes)),
        spare_(std::move(spare)) {}

  ~SftpWriter() override {
    if (!channels_) return;
    // A channel whose handle was never closed goes with its handle rather than back.
    std::vector<std::shared_ptr<sftp::SftpClient>> clients = std::move(spare_);
    for (auto& lane : lanes_) {
      if (!lane.open) clients.push_back(std::move(lane.client));
    }
    channels_->give_back(std::move(clients));
  }

  asio::awaitable<void> write_all(
      std::function<asio::awaitable<std::optional<std::string>>()> source, StopCheck stop,
      ChunkReturn give_back) override {
    if (!lanes_.empty()) {
      co_await write_spread(source, std::move(stop), std::move(give_back));
      co_return;
    }
    auto options =
        stream_options(client_->limits().max_write_length, kWriteBytesInFlight, std::move(stop));
    options.give_back = std::move(give_back);
    co_await sftp_call(path_, [&] { return client_->write_stream(handle_, 0, source, options); });
  }

  // Every lane's handle is closed, then the file's own; the first failure fails the file.
  asio::awaitable<void> close() override {
    std::exception_ptr failure;
    for (auto& lane : lanes_) {
      if (!lane.open) continue;
      lane.open = false;
      auto closing = sftp_call(path_, [&] { return lane.client->close(lane.handle); });
      auto closed = co_await settle(std::move(closing));
      if (!failure) failure = closed.failure();
    }
    auto closing = close_handle();
    auto closed = co_await settle(std::move(closing));
    if (!failure) failure = closed.failure();
    if (failure) std::rethrow_exception(failure);
  }

  // SFTP's RENAME never replaces what is at its new name.
  asio::awaitable<void> place() override {
    co_await sftp_call(path_, [&] { return client_->rename(temporary_, path_); });
  }

  asio::awaitable<void> discard() override {
    co_await sftp_call(path_, [&] { return client_->remove(temporary_); });
  }

 private:
  // The source's pieces go out in its order, each to whichever lane asks first, at the offset
  // where it belongs; progress stays the source's. A failure on any lane stops them all, and
  // the first one fails the file once everything in flight has been answered.
  asio::awaitable<void> write_spread(
      std::function<asio::awaitable<std::optional<std::string>>()>& source, StopCheck stop,
      ChunkReturn give_back) {
    AsyncMutex taking;
    std::uint64_t next = 0;
    bool ended = false;
    std::function<asio::awaitable<std::optional<sftp::PlacedBytes>>()> placed =
        [&]() -> asio::awaitable<std::optional<sftp::PlacedBytes>> {
      auto locking = taking.lock();
      auto guard = co_await std::move(locking);
      if (ended) co_return std::nullopt;
      // Until the source answers: a source that failed is asked no more.
      ended = true;
      auto asking = source();
      std::optional<std::string> more = co_await std::move(asking);
      if (!more) co_return std::nullopt;
      ended = false;
      const std::uint64_t at = next;
      next += more->size();
      co_return sftp::PlacedBytes{at, std::move(*more)};
    };
    LaneFailures failures;
    StopCheck lane_stop = [&failures, stop] { return failures.any.load() || (stop && stop()); };

    std::vector<OneShotReceiver<bool>> finished;
    for (auto& lane : lanes_) {
      auto done = make_one_shot<bool>();
      auto sender = std::make_shared<OneShotSender<bool>>(std::move(done.first));
      finished.push_back(std::move(done.second));
      auto writing =
          write_lane(*lane.client, lane.handle, path_, placed, lane_stop, give_back, failures);
      asio::co_spawn(Runtime::instance().executor(), std::move(writing),
                     [sender](std::exception_ptr) { sender->send(true); });
    }
    auto own = write_lane(*client_, handle_, path_, placed, lane_stop, give_back, failures);
    co_await std::move(own);
    for (auto& done : finished) co_await done.receive();
    if (failures.first) std::rethrow_exception(failures.first);
  }

  std::string temporary_;
  std::shared_ptr<ExtraChannels> channels_;
  std::vector<WriteLane> lanes_;
  std::vector<std::shared_ptr<sftp::SftpClient>> spare_;
};

class SftpEndpoint : public Endpoint {
 public:
  SftpEndpoint(std::shared_ptr<sftp::SftpClient> client, std::uint32_t session_id,
               SftpChannelOpener more_channels)
      : client_(std::move(client)),
        session_id_(session_id),
        channels_(std::make_shared<ExtraChannels>(std::move(more_channels))) {}

  // The session's client outlives the transfer; the buffers its large packets took go back.
  ~SftpEndpoint() override { client_->release_buffers(); }

  std::optional<std::uint32_t> session_id() const override { return session_id_; }

  asio::awaitable<std::string> check_destination(const std::string& dest_dir) override {
    sftp_require_absolute(dest_dir);
    const std::string given = co_await sftp_resolve_shown_path(*client_, dest_dir);
    const std::string resolved = co_await sftp_real_path(*client_, given);
    const auto attrs = co_await sftp_call(resolved, [&] { return client_->stat(resolved); });
    if (!is_folder(attrs)) throw AppError::not_a_directory(resolved);
    co_return resolved;
  }

  asio::awaitable<std::string> check_source(const std::string& source) override {
    sftp_require_absolute(source);
    std::string trimmed = source;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    if (!sftp_parent(trimmed)) throw AppError::path_without_name(source);
    trimmed = co_await sftp_resolve_shown_path(*client_, trimmed);
    co_await sftp_call(trimmed, [&] { return client_->lstat(trimmed); });
    co_return trimmed;
  }

  bool is_within(const std::string& destination, const std::string& source) const override {
    return destination == source || (destination.size() > source.size() &&
                                     destination.compare(0, source.size(), source) == 0 &&
                                     destination[source.size()] == '/');
  }

  asio::awaitable<bool> is_dir(const std::string& path) override {
    const auto attrs = co_await sftp_call(path, [&] { return client_->lstat(path); });
    co_return is_folder(attrs);
  }

  std::string basename(const std::string& path) const override {
    std::string trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  }

  std::optional<std::string> parent(const std::string& path) const override {
    return sftp_parent(path);
  }

  std::string item_path(const std::string& root,
                        const std::vector<std::string>& components) const override {
    require_entry_names(components);
    std::string path = root;
    for (const auto& name : components) path = sftp_join(path, name);
    return path;
  }

  // A server tells no limit of its own; a path too long for it fails where it is made.
  std::optional<std::size_t> path_limit() const override { return std::nullopt; }

  asio::awaitable<std::string> unique_dest_name(const std::string& folder, const std::string& name,
                                                bool is_folder) override {
    std::string candidate = sftp_join(folder, name);
    for (std::uint64_t number = 2; co_await sftp_name_taken(*client_, candidate); ++number)
      candidate = sftp_join(folder, numbered_name(name, is_folder, number));
    co_return candidate;
  }

  asio::awaitable<std::vector<ScanItem>> scan(const std::string& path, ScanCheck check) override {
    std::vector<ScanItem> list;
    std::vector<std::string> components;
    sftp::Attributes unknown;
    co_await scan_remote(*client_, path, unknown, components, list, check);
    co_return list;
  }

  asio::awaitable<std::unique_ptr<ByteReader>> open_read(const std::string& path,
                                                         std::uint64_t expected_size) override {
    std::string handle =
        co_await sftp_call(path, [&] { return client_->open(path, sftp::kOpenRead); });
    co_return std::make_unique<SftpReader>(client_, std::move(handle), path, expected_size);
  }

  asio::awaitable<std::unique_ptr<ByteWriter>> create_file(const std::string& path,
                                                           std::optional<std::uint32_t> mode,
                                                           std::uint64_t expected_size) override {
    const auto attrs = with_mode(mode);
    const std::uint32_t flags = sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenExclusive;
    std::string temporary =
        sftp_join(sftp_parent(path).value_or("/"), temporary_file_name(basename(path)));
    std::string handle =
        co_await sftp_call(path, [&] { return client_->open(temporary, flags, attrs); });
    if (expected_size < kSpreadFileSize) {
      co_return std::make_unique<SftpWriter>(client_, std::move(handle), std::move(temporary),
                                             path);
    }
    auto taking = channels_->take();
    auto clients = co_await std::move(taking);
    if (!clients) {
      co_return std::make_unique<SftpWriter>(client_, std::move(handle), std::move(temporary),
                                             path);
    }
    // A lane that cannot open the file (a mode that lets nobody write, say) is simply not used;
    // its channel waits for the next file.
    std::vector<WriteLane> lanes;
    std::vector<std::shared_ptr<sftp::SftpClient>> spare;
    for (auto& client : *clients) {
      auto opening = client->open(temporary, sftp::kOpenWrite);
      auto opened = co_await settle(std::move(opening));
      if (opened.failed()) {
        spare.push_back(std::move(client));
      } else {
        lanes.push_back(WriteLane{std::move(client), opened.take()});
      }
    }
    co_return std::make_unique<SftpWriter>(client_, std::move(handle), std::move(temporary), path,
                                           channels_, std::move(lanes), std::move(spare));
  }

  asio::awaitable<void> create_dir(const std::string& path,
                                   std::optional<std::uint32_t> mode) override {
    const auto attrs = with_mode(mode);
    co_await sftp_call(path, [&] { return client_->mkdir(path, attrs); });
  }

  asio::awaitable<void> set_mode(const std::string& path, std::uint32_t mode) override {
    const auto attrs = with_mode(mode);
    co_await sftp_call(path, [&] { return client_->setstat(path, attrs); });
  }

  asio::awaitable<bool> copy_link(const std::string&, const std::string&) override {
    co_return false;
  }

  asio::awaitable<void> remove_tree(const std::string& path) override {
    co_await sftp_remove_tree(client_, path);
  }

  asio::awaitable<bool> rename_no_replace(const std::string& from, const std::string& to) override {
    co_await sftp_call(from, [&] { return client_->rename(from, to); });
    co_return true;
  }

 private:
  std::shared_ptr<sftp::SftpClient> client_;
  std::uint32_t session_id_;
  std::shared_ptr<ExtraChannels> channels_;
};

}  // namespace

EndpointPtr make_sftp_endpoint(std::shared_ptr<sftp::SftpClient> client, std::uint32_t session_id,
                               SftpChannelOpener more_channels) {
  return std::make_shared<SftpEndpoint>(std::move(client), session_id, std::move(more_channels));
}

}  // namespace pel
