/*
 * Builds operations of several requests on an SFTP client, in layers over one folder reader.
 * sftp_read_folder_batches opens a folder, lets read_entries drain it and closes the handle;
 * sftp_read_folder gathers the batches, and sftp_folder_names filters them through next_dir_name.
 * Path resolution matches a shown component against those names, while sftp_remove_tree calls
 * itself for the children. Nothing is remembered between calls, so an answer can be stale by the
 * next request.
 */
#include "ssh/sftp/sftp_remote_ops.h"

#include "fs/listing.h"
#include "fs/shown_names.h"
#include "ssh/sftp/sftp_paths.h"
#include "util/settle.h"

namespace pel {

asio::awaitable<std::string> sftp_real_path(sftp::SftpClient& client, const std::string& path) {
  auto names = co_await sftp_call(path, [&] { return client.realpath(path); });
  if (names.empty()) throw sftp_error_to_io(path, sftp::SftpFailure::unexpected());
  co_return std::move(names.front().filename);
}

asio::awaitable<bool> sftp_name_taken(sftp::SftpClient& client, const std::string& path) {
  try {
    co_await client.lstat(path);
  } catch (const sftp::SftpFailure& failure) {
    if (failure.status_code() == sftp::kNoSuchFile) co_return false;
    throw sftp_error_to_io(path, failure);
  }
  co_return true;
}

namespace {

// Reads until readdir gives no batch; an empty batch does not end the loop. A failure leaves the
// handle open for the caller to close.
asio::awaitable<void> read_entries(sftp::SftpClient& client, const std::string& handle,
                                   const std::function<void(std::vector<sftp::NameEntry>)>& take,
                                   const std::function<void()>& before_request) {
  for (;;) {
    if (before_request) before_request();
    auto batch = co_await client.readdir(handle);
    if (!batch) break;
    take(std::move(*batch));
  }
}

}  // namespace

asio::awaitable<void> sftp_read_folder_batches(
    sftp::SftpClient& client, const std::string& path,
    const std::function<void(std::vector<sftp::NameEntry>)>& take,
    const std::function<void()>& before_request) {
  // A throw here comes before there is a handle, so nothing needs closing.
  if (before_request) before_request();
  const std::string handle = co_await sftp_call(path, [&] { return client.opendir(path); });
  auto reading =
      sftp_call(path, [&] { return read_entries(client, handle, take, before_request); });
  // A failure is kept as a value because the close must be awaited, and C++ allows no co_await
  // inside a catch handler.
  auto read = co_await settle(std::move(reading));
  // The handle is closed whatever the reading gave; the first failure is the one reported.
  auto closing = sftp_call(path, [&] { return client.close(handle); });
  auto closed = co_await settle(std::move(closing));
  if (!read.failed()) closed.take();
  read.take();
}

asio::awaitable<std::vector<sftp::NameEntry>> sftp_read_folder(
    sftp::SftpClient& client, const std::string& path,
    const std::function<void()>& before_request) {
  std::vector<sftp::NameEntry> entries;
  const std::function<void(std::vector<sftp::NameEntry>)> take =
      [&entries](std::vector<sftp::NameEntry> batch) {
        for (auto& entry : batch) entries.push_back(std::move(entry));
      };
  co_await sftp_read_folder_batches(client, path, take, before_request);
  co_return entries;
}

asio::awaitable<std::vector<std::string>> sftp_folder_names(sftp::SftpClient& client,
                                                            const std::string& path) {
  const auto entries = co_await sftp_read_folder(client, path);
  std::vector<std::string> names;
  std::size_t position = 0;
  while (auto name = next_dir_name(entries, position)) names.push_back(std::move(*name));
  co_return names;
}

asio::awaitable<std::string> sftp_resolve_shown_path(sftp::SftpClient& client,
                                                     const std::string& path) {
  refuse_unreachable_path(path);
  refuse_nul(path, path);
  if (!path.starts_with('/') || !has_replacement_mark(path)) co_return path;
  // A name may really contain the mark, so an item that exists exactly as given wins over any
  // matching.
  if (co_await sftp_name_taken(client, path)) co_return path;
  std::string resolved;
  // In "/a/b/c" with a mark only in "b", "a" is appended unchecked, "b" is looked up and if absent
  // matched against the names in "/a", then "c" is appended to the result.
  for (const std::string& component : path_components(path)) {
    std::string candidate = resolved + "/" + component;
    if (has_replacement_mark(component)) {
      const bool taken = co_await sftp_name_taken(client, candidate);
      if (!taken) {
        const std::string folder = resolved.empty() ? "/" : resolved;
        const auto names = co_await sftp_folder_names(client, folder);
        // Without a match the component stays as given, mark included, and the walk goes on.
        if (auto name = match_shown_name(names, component, folder))
          candidate = resolved + "/" + *name;
      }
    }
    resolved = std::move(candidate);
  }
  if (path.back() == '/') resolved += '/';
  co_return resolved;
}

std::optional<std::string> next_dir_name(const std::vector<sftp::NameEntry>& entries,
                                         std::size_t& position) {
  while (position < entries.size()) {
    // The position moves on before the test, so a name passed over is not looked at again.
    const auto& name = entries[position++].filename;
    if (is_entry_name(name)) return name;
  }
  return std::nullopt;
}

asio::awaitable<void> sftp_remove_tree(const std::shared_ptr<sftp::SftpClient>& client,
                                       const std::string& path) {
  sftp_require_absolute(path);
  if (!sftp_parent(path)) throw AppError::path_without_name(path);
  // LSTAT describes the link itself; following it would make a link to a folder look like a
  // directory and empty its target.
  const sftp::Attributes attrs = co_await sftp_call(path, [&] { return client->lstat(path); });
  if (entry_kind_of_mode(attrs.permissions) != EntryKind::directory) {
    co_await sftp_call(path, [&] { return client->remove(path); });
    co_return;
  }
  // The folder is read to the end and its handle closed before anything in it is removed.
  const auto entries = co_await sftp_read_folder(*client, path);
  std::size_t position = 0;
  // The filter matters here: "." would recurse into this same folder without end, and ".." would
  // climb out of it.
  while (auto name = next_dir_name(entries, position)) {
    const std::string child = sftp_join(path, *name);
    co_await sftp_remove_tree(client, child);
  }
  // RMDIR comes last because a server normally refuses a folder that still has entries.
  co_await sftp_call(path, [&] { return client->rmdir(path); });
}

}  // namespace pel
