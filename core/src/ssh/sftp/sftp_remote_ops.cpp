#include "ssh/sftp/sftp_remote_ops.h"

#include "ssh/sftp/sftp_paths.h"

namespace pel {

asio::awaitable<std::vector<sftp::NameEntry>> sftp_read_folder(sftp::SftpClient& client,
                                                               const std::string& path) {
  std::string handle;
  try {
    handle = co_await client.opendir(path);
  } catch (const sftp::SftpFailure& failure) {
    throw sftp_error_to_io(path, failure);
  }
  std::vector<sftp::NameEntry> entries;
  std::optional<sftp::SftpFailure> failed;
  try {
    while (auto batch = co_await client.readdir(handle)) {
      for (auto& entry : *batch) entries.push_back(std::move(entry));
    }
  } catch (const sftp::SftpFailure& failure) {
    failed = failure;
  }
  // The handle is closed whatever the reading gave; the first failure is the one reported.
  try {
    co_await client.close(handle);
  } catch (const sftp::SftpFailure& failure) {
    if (!failed) failed = failure;
  }
  if (failed) throw sftp_error_to_io(path, *failed);
  co_return entries;
}

std::optional<std::string> next_dir_name(const std::vector<sftp::NameEntry>& entries,
                                         std::size_t& position) {
  while (position < entries.size()) {
    const auto& name = entries[position++].filename;
    if (name != "." && name != "..") return name;
  }
  return std::nullopt;
}

asio::awaitable<void> sftp_remove_tree(const std::shared_ptr<sftp::SftpClient>& client,
                                       const std::string& path) {
  sftp_require_absolute(path);
  if (!sftp_parent(path)) throw AppError::invalid_path(path);
  sftp::Attributes attrs;
  try {
    attrs = co_await client->lstat(path);
  } catch (const sftp::SftpFailure& failure) {
    throw sftp_error_to_io(path, failure);
  }
  const bool is_folder = attrs.permissions && (*attrs.permissions & 0xF000) == 0x4000;
  if (!is_folder) {
    try {
      co_await client->remove(path);
    } catch (const sftp::SftpFailure& failure) {
      throw sftp_error_to_io(path, failure);
    }
    co_return;
  }
  // The folder is read to the end and its handle closed before anything in it is removed.
  const auto entries = co_await sftp_read_folder(*client, path);
  std::size_t position = 0;
  while (auto name = next_dir_name(entries, position)) {
    const std::string child = sftp_join(path, *name);
    co_await sftp_remove_tree(client, child);
  }
  try {
    co_await client->rmdir(path);
  } catch (const sftp::SftpFailure& failure) {
    throw sftp_error_to_io(path, failure);
  }
}

}  // namespace pel
