// The remote file commands of a session's SFTP side: sftp_list, sftp_home, sftp_create_dir,
// sftp_rename, sftp_chmod and sftp_delete. Each obtains the session's SFTP client before it
// looks at a path, so an unknown or ended session is always reported as notConnected.
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "fs/listing.h"
#include "fs/name_rules.h"
#include "lib/dispatcher.h"
#include "ssh/sftp/sftp_paths.h"
#include "ssh/sftp/sftp_remote_ops.h"
#include "ssh/sftp/sftp_session.h"

namespace pel {
namespace {

using sftp::SftpClient;
using sftp::SftpFailure;

// The entry's own fields as the listing names them; a link's target and what it is come later.
ListedEntry remote_entry(const sftp::NameEntry& listed, std::string_view name) {
  ListedEntry entry;
  entry.name = name;
  entry.kind = entry_kind_of_mode(listed.attrs.permissions);
  if (entry.kind == EntryKind::file) entry.size = listed.attrs.size.value_or(0);
  if (listed.attrs.mtime) entry.modified = std::uint64_t{*listed.attrs.mtime} * 1000;
  entry.hidden = !name.empty() && name.front() == '.';
  if (listed.attrs.permissions) entry.mode = *listed.attrs.permissions & 0xFFF;
  return entry;
}

asio::awaitable<WrittenJson> sftp_list(Invocation& call) {
  const auto session_id = call.get<std::uint32_t>("sessionId");
  const auto path = call.get<std::string>("path");
  auto client = co_await sftp_session(*call.state<SshState>(), session_id);
  sftp_require_absolute(path);
  const std::string given = co_await sftp_resolve_shown_path(*client, path);
  const std::string folder = co_await sftp_real_path(*client, given);
  // The page gets names and paths as text; the requests use the server's bytes. The joined
  // prefix ends in "/", which no broken UTF-8 sequence runs across, so its text and a name's
  // text joined are the text of the joined bytes.
  const std::string prefix = sftp_join(folder, "");
  std::optional<std::string> parent;
  if (auto above = sftp_parent(folder)) parent = lossy_utf8(*above);
  DirListing listing(lossy_utf8(folder), std::move(parent), lossy_utf8(prefix));
  // Links, by their place in the listing and their name: asked about once the folder is read.
  std::vector<std::pair<std::size_t, std::string>> links;
  const std::function<void(std::vector<sftp::NameEntry>)> take =
      [&](std::vector<sftp::NameEntry> batch) {
        for (const auto& item : batch) {
          // "." and "..", and names a hostile server makes up to reach beyond the folder.
          if (!is_entry_name(item.filename)) continue;
          const ListedEntry entry = remote_entry(item, item.filename);
          if (entry.kind == EntryKind::symlink) links.emplace_back(listing.size(), item.filename);
          listing.add(entry);
        }
      };
  co_await sftp_read_folder_batches(*client, folder, take);
  for (const auto& link : links) {
    // A link's target and what it is are extras: their failures only leave them empty.
    const std::string link_path = sftp_join(folder, link.second);
    std::optional<std::string> target;
    std::optional<EntryKind> target_kind;
    try {
      auto names = co_await client->readlink(link_path);
      if (!names.empty()) target = lossy_utf8(names.front().filename);
    } catch (const SftpFailure&) {
    }
    try {
      auto attrs = co_await client->stat(link_path);
      target_kind = entry_kind_of_mode(attrs.permissions);
    } catch (const SftpFailure&) {
    }
    listing.set_link(link.first, target, target_kind);
  }
  listing.sort_by_lower_name();
  co_return WrittenJson{listing.serialize()};
}

asio::awaitable<ojson> sftp_home(Invocation& call) {
  const auto session_id = call.get<std::uint32_t>("sessionId");
  auto client = co_await sftp_session(*call.state<SshState>(), session_id);
  const std::string start = ".";
  const std::string home = co_await sftp_real_path(*client, start);
  co_return lossy_utf8(home);
}

asio::awaitable<ojson> sftp_create_dir(Invocation& call) {
  const auto session_id = call.get<std::uint32_t>("sessionId");
  const auto parent = call.get<std::string>("parent");
  const auto name = call.get<std::string>("name");
  auto client = co_await sftp_session(*call.state<SshState>(), session_id);
  sftp_require_absolute(parent);
  validate_file_name(name);
  const std::string folder = co_await sftp_resolve_shown_path(*client, parent);
  const std::string target = sftp_join(folder, name);
  if (co_await sftp_name_taken(*client, target)) throw AppError::already_exists(target);
  co_await sftp_call(target, [&] { return client->mkdir(target); });
  co_return lossy_utf8(target);
}

asio::awaitable<ojson> sftp_rename(Invocation& call) {
  const auto session_id = call.get<std::uint32_t>("sessionId");
  const auto path = call.get<std::string>("path");
  const auto new_name = call.get<std::string>("newName");
  auto client = co_await sftp_session(*call.state<SshState>(), session_id);
  sftp_require_absolute(path);
  validate_file_name(new_name);
  if (!sftp_parent(path)) throw AppError::path_without_name(path);
  const std::string source = co_await sftp_resolve_shown_path(*client, path);
  const std::string target = sftp_join(*sftp_parent(source), new_name);
  if (target == source) co_return lossy_utf8(target);
  // A plain RENAME, never posix-rename: a server refuses it when the target appeared after
  // the check, where posix-rename would replace that item.
  if (co_await sftp_name_taken(*client, target)) throw AppError::already_exists(target);
  co_await sftp_call(source, [&] { return client->rename(source, target); });
  co_return lossy_utf8(target);
}

asio::awaitable<ojson> sftp_chmod(Invocation& call) {
  const auto session_id = call.get<std::uint32_t>("sessionId");
  const auto path = call.get<std::string>("path");
  const auto mode = call.get<std::uint32_t>("mode");
  auto client = co_await sftp_session(*call.state<SshState>(), session_id);
  sftp_require_absolute(path);
  const std::string item = co_await sftp_resolve_shown_path(*client, path);
  sftp::Attributes attrs;
  // Only the permission, set-id and sticky bits: the file-type bits are never sent.
  attrs.permissions = mode & 0xFFF;
  co_await sftp_call(item, [&] { return client->setstat(item, attrs); });
  co_return nullptr;
}

asio::awaitable<ojson> sftp_delete(Invocation& call) {
  const auto session_id = call.get<std::uint32_t>("sessionId");
  const auto paths = call.get<std::vector<std::string>>("paths");
  auto client = co_await sftp_session(*call.state<SshState>(), session_id);
  for (const auto& path : paths) {
    const std::string item = co_await sftp_resolve_shown_path(*client, path);
    co_await sftp_remove_tree(client, item);
  }
  co_return nullptr;
}

}  // namespace

void register_sftp_commands(CommandRegistry& registry) {
  registry.add(task_command(
      "sftp_chmod",
      takes(arg<std::uint32_t>("sessionId"), arg<std::string>("path"), arg<std::uint32_t>("mode")),
      sftp_chmod));
  registry.add(task_command(
      "sftp_create_dir",
      takes(arg<std::uint32_t>("sessionId"), arg<std::string>("parent"), arg<std::string>("name"))
          .answers("text"),
      sftp_create_dir));
  registry.add(task_command(
      "sftp_delete", takes(arg<std::uint32_t>("sessionId"), arg<std::vector<std::string>>("paths")),
      sftp_delete));
  registry.add(
      task_command("sftp_home", takes(arg<std::uint32_t>("sessionId")).answers("text"), sftp_home));
  registry.add(written_task_command(
      "sftp_list",
      takes(arg<std::uint32_t>("sessionId"), arg<std::string>("path")).answers("DirListing"),
      sftp_list));
  registry.add(task_command(
      "sftp_rename",
      takes(arg<std::uint32_t>("sessionId"), arg<std::string>("path"), arg<std::string>("newName"))
          .answers("text"),
      sftp_rename));
}

}  // namespace pel
