// Remote operations built from several SFTP requests: whether a name is free, reading a whole
// folder (its handle closed on every path), finding the item a shown path stands for, and
// removing a file, link or whole folder tree.
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ssh/sftp/sftp_client.h"

namespace pel {

// The server's canonical form of `path` (REALPATH: its first name). A failure, or an answer
// without a name, is the io error of `path`.
asio::awaitable<std::string> sftp_real_path(sftp::SftpClient& client, const std::string& path);

// Whether anything is at `path` (LSTAT: a link is taken, even a broken one). Only the server's
// "No such file" makes the name free; any other failure (a time-out, a closed channel, a refusal)
// is the io error of `path`, never a free name.
asio::awaitable<bool> sftp_name_taken(sftp::SftpClient& client, const std::string& path);

// Every entry of the folder, in the server's order, "." and ".." included. A failure is the
// io error of `path` (sftp_error_to_io). `before_request` runs before each request of the
// reading (OPENDIR and every READDIR); what it throws ends the reading, the handle closed. A
// server may never end a listing, so a caller that must stay cancellable checks there. Taken
// by reference: await the call at once.
asio::awaitable<std::vector<sftp::NameEntry>> sftp_read_folder(
    sftp::SftpClient& client, const std::string& path,
    const std::function<void()>& before_request = {});

// The same reading, each READDIR reply's entries handed to `take` as they arrive, so that a
// large folder need not be held whole.
asio::awaitable<void> sftp_read_folder_batches(
    sftp::SftpClient& client, const std::string& path,
    const std::function<void(std::vector<sftp::NameEntry>)>& take,
    const std::function<void()>& before_request = {});

// Every name of the folder that names an entry of it (is_entry_name), in the server's order.
asio::awaitable<std::vector<std::string>> sftp_folder_names(sftp::SftpClient& client,
                                                            const std::string& path);

// The remote path an absolute path text from the page stands for: the rule of the local
// resolve_shown_path (fs/local_paths.h) over SFTP. A path holding a NUL is refused (refuse_nul)
// before any request: the server would act on the part before it. A failure to check or read a
// folder on the way is the io error of that path.
asio::awaitable<std::string> sftp_resolve_shown_path(sftp::SftpClient& client,
                                                     const std::string& path);

// The name of the next entry at or after `position` that names an entry of the folder
// (is_entry_name: "." and "..", and names that would leave the folder, are passed over);
// `position` is left just past it. Nothing when the list is exhausted.
std::optional<std::string> next_dir_name(const std::vector<sftp::NameEntry>& entries,
                                         std::size_t& position);

// Removes the item at `path`: a folder with everything in it (depth-first, children in server
// order, one request at a time), anything else (a link included, never followed) by itself.
// invalidPath for a relative path or one without a parent; the first failure ends the removal
// with the io error of the item concerned, leaving the rest in place. Both arguments are taken
// by reference: await the call at once.
asio::awaitable<void> sftp_remove_tree(const std::shared_ptr<sftp::SftpClient>& client,
                                       const std::string& path);

}  // namespace pel
