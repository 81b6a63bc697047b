#include "transfer/endpoint/sftp_endpoint.h"

#include <algorithm>

#include "fs/listing.h"
#include "ssh/sftp/sftp_paths.h"
#include "ssh/sftp/sftp_remote_ops.h"
#include "util/app_error.h"

namespace pel {

namespace {

// Data in flight per file. Reads fill our own receive window over a long path; writes are held
// to the server's window (OpenSSH grants a session channel 2 MiB), so more in flight would only
// wait in memory.
constexpr std::uint64_t kReadBytesInFlight = 8 * 1024 * 1024;
constexpr std::uint64_t kWriteBytesInFlight = 4 * 1024 * 1024;
constexpr std::uint32_t kChunk = 256 * 1024;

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

// Writes the temporary `temporary`; its failures name `path`, the file it stands for.
class SftpWriter : public ByteWriter, private OpenRemoteFile {
 public:
  SftpWriter(std::shared_ptr<sftp::SftpClient> client, std::string handle, std::string temporary,
             std::string path)
      : OpenRemoteFile(std::move(client), std::move(handle), std::move(path)),
        temporary_(std::move(temporary)) {}

  asio::awaitable<void> write_all(
      std::function<asio::awaitable<std::optional<std::string>>()> source,
      StopCheck stop) override {
    auto options =
        stream_options(client_->limits().max_write_length, kWriteBytesInFlight, std::move(stop));
    co_await sftp_call(path_, [&] { return client_->write_stream(handle_, 0, source, options); });
  }

  asio::awaitable<void> close() override { co_await close_handle(); }

  // SFTP's RENAME never replaces what is at its new name.
  asio::awaitable<void> place() override {
    co_await sftp_call(path_, [&] { return client_->rename(temporary_, path_); });
  }

  asio::awaitable<void> discard() override {
    co_await sftp_call(path_, [&] { return client_->remove(temporary_); });
  }

 private:
  std::string temporary_;
};

class SftpEndpoint : public Endpoint {
 public:
  SftpEndpoint(std::shared_ptr<sftp::SftpClient> client, std::uint32_t session_id)
      : client_(std::move(client)), session_id_(session_id) {}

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
    if (!sftp_parent(trimmed)) throw AppError::invalid_path(source);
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

  asio::awaitable<std::unique_ptr<ByteWriter>> create_file(
      const std::string& path, std::optional<std::uint32_t> mode) override {
    const auto attrs = with_mode(mode);
    const std::uint32_t flags = sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenExclusive;
    std::string temporary =
        sftp_join(sftp_parent(path).value_or("/"), temporary_file_name(basename(path)));
    std::string handle =
        co_await sftp_call(path, [&] { return client_->open(temporary, flags, attrs); });
    co_return std::make_unique<SftpWriter>(client_, std::move(handle), std::move(temporary), path);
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
};

}  // namespace

EndpointPtr make_sftp_endpoint(std::shared_ptr<sftp::SftpClient> client, std::uint32_t session_id) {
  return std::make_shared<SftpEndpoint>(std::move(client), session_id);
}

}  // namespace pel
