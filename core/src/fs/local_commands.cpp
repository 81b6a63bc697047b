/*
 * Answers named commands with work on local files. Most of the work sits in plain job functions:
 * they resolve paths through the checks of local_paths, test new names with name_rules, and only
 * then make the system call that changes something. A task command's handler copies its arguments
 * out of the call, hands a job to run_blocking and turns the result into JSON once the coroutine
 * resumes. The home folder and the two watch commands answer at once, without a job. The one piece
 * of state kept here is the counter behind the temporary rename names.
 */
#include "fs/local_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "fs/listing.h"
#include "fs/local_listing.h"
#include "fs/local_paths.h"
#include "fs/name_rules.h"
#include "fs/remove_item.h"
#include "fs/volumes.h"
#include "fs/watch/folder_watches.h"
#include "fs/watchers.h"
#include "lib/dispatcher.h"
#include "platform/file_opener.h"
#include "platform/rename_no_replace.h"
#include "platform/trash.h"
#include "util/app_error.h"
#include "util/runtime.h"

namespace pel {

namespace {

// Atomic because jobs on the blocking pool may rename at the same time. Each use takes a fresh
// value, so two renames of this process never pick the same temporary name, and the process id in
// the name keeps other running processes apart.
std::atomic<std::uint64_t> rename_counter{0};

// An inode number is unique only within its device, so both must match. Two hard links of one file
// also compare equal, which is why fs_rename_job looks at the names as well.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Renames through a free temporary name, for file systems that see the old and the new
// letter case as one name. Where they are two names (hard links of one file), the second step
// finds the new name taken and the item goes back to its old name.
void rename_letter_case(const std::filesystem::path& source, const std::filesystem::path& target) {
  // Short and fixed in form, so that even a name of the longest length can pass through it.
  std::filesystem::path temporary =
      source.parent_path() /
      (".pel-rename-" + std::to_string(::getpid()) + "-" + std::to_string(rename_counter++));
  // A failure here leaves the item under its old name, so there is nothing to undo.
  if (auto error = platform::rename_no_replace(source, temporary))
    throw AppError::io(source, error);
  // This step must not replace either: the target may be a second hard link, or an item created
  // since the caller looked.
  if (auto error = platform::rename_no_replace(temporary, target)) {
    // Back to the old name; should even that fail, the item keeps the temporary name and the
    // error below still names the source.
    platform::rename_no_replace(temporary, source);
    // The error was taken before the way back was tried, so the outcome of that attempt does not
    // change what is reported.
    if (error.value() == EEXIST) throw AppError::already_exists(target);
    throw AppError::io(source, error);
  }
}

// Gives creating and renaming the same form of answer, the text path_text makes of the path.
ojson path_answer(const std::filesystem::path& path) {
  return path_text(path);
}

}  // namespace

std::string fs_home(const Places& places) {
  if (!places.home)
    throw AppError::other("home folder: the system names no home folder for this user");
  return path_text(*places.home);
}

// The answer is built on the resolved parent, not on the text given: with /home/u/docs a link to
// /data/docs, the name "new" answers /data/docs/new.
std::filesystem::path fs_create_dir_job(std::string_view parent, std::string_view name) {
  std::filesystem::path folder = check_local_path(parent);
  validate_local_file_name(name);
  // The validated name holds no "/", so the join stays inside the folder; an absolute right-hand
  // side would replace the folder altogether.
  std::filesystem::path created = folder / std::string(name);
  // mkdir fails with EEXIST on whatever holds the name, a broken link included, so no earlier test
  // is needed. The umask narrows the mode: 022 turns 0777 into 0755.
  if (::mkdir(created.c_str(), 0777) != 0) throw AppError::io_errno(created, errno);
  return created;
}

std::filesystem::path fs_rename_job(std::string_view path, std::string_view new_name) {
  std::filesystem::path source = check_existing_path(path);
  validate_local_file_name(new_name);
  std::filesystem::path target = source.parent_path() / std::string(new_name);
  // Without this an unchanged name would find itself below, count as a change of letter case and
  // take a needless trip through the temporary name.
  if (target == source) return source;

  struct stat target_info {};
  // lstat does not follow links, so a broken link at the target counts as a taken name too.
  if (::lstat(target.c_str(), &target_info) == 0) {
    struct stat source_info {};
    bool same = ::lstat(source.c_str(), &source_info) == 0 && same_file(source_info, target_info);
    // On a file system that ignores case, "Report.txt" to "report.txt" meets itself: same inode,
    // same lower-case name, so it goes on. With "a.txt" and "b.txt" as hard links of one file the
    // inode matches but the names do not, so the target counts as taken. A source that has
    // vanished meanwhile also ends here.
    if (!same || lower_case_name(source.filename().native()) != lower_case_name(new_name)) {
      throw AppError::already_exists(target);
    }
    rename_letter_case(source, target);
    return target;
  }
  // The target was free a moment ago but may have been taken since. Renaming without replacing
  // turns that into EEXIST instead of losing the other item.
  if (auto error = platform::rename_no_replace(source, target)) {
    if (error.value() == EEXIST) throw AppError::already_exists(target);
    throw AppError::io(source, error);
  }
  return target;
}

void fs_trash_job(const std::vector<std::string>& paths) {
  // The whole list is checked before the call, so one bad path stops it before anything moves. A
  // link is passed on as the link itself, since its last name is not followed.
  platform::move_to_trash(check_local_paths(paths));
}

void fs_delete_job(const std::vector<std::string>& paths) {
  // The checks run once, before the first removal, but the removals are not one unit: an error at
  // the third path leaves the first two deleted and the later ones untouched. Given a folder /a/x
  // and then /a/x/y, both pass the check, and the second then fails because it went with the
  // first.
  for (const auto& path : check_local_paths(paths)) remove_local_path(path);
}

void fs_open_job(std::string_view path) {
  std::filesystem::path item = check_existing_path(path);
  // A value means failure and holds its reason. A missing item never gets this far: the check
  // above reports it as an I/O error.
  if (auto failure = platform::file_opener()->open(item))
    throw AppError::other("open: " + *failure);
}

void fs_reveal_job(std::string_view path) {
  std::filesystem::path item = check_existing_path(path);
  if (auto failure = platform::file_opener()->reveal(item)) {
    throw AppError::other("reveal: " + *failure);
  }
}

// The names in takes and in get must agree for each argument, as "newName" does. The handlers
// capture nothing, so whatever they need comes from the call.
void register_fs_commands(CommandRegistry& registry) {
  registry.add(at_once_command("fs_home", answers("text"), [](Invocation& call) -> ojson {
    return fs_home(call.app().places());
  }));

  // A listing's answer is written on the blocking pool too: for a large folder that is most of
  // the work.
  registry.add(written_task_command(
      "fs_list", takes(arg<std::string>("path")).answers("DirListing"),
      [](Invocation& call) -> asio::awaitable<WrittenJson> {
        // Copied out first and captured by value, so the job on the pool owns its text and does
        // not reach into the call from another thread. The handlers below do the same.
        auto path = call.get<std::string>("path");
        auto job = [path] { return WrittenJson{fs_list_job(path).serialize()}; };
        co_return co_await run_blocking(std::move(job));
      }));

  registry.add(task_command(
      "fs_create_dir", takes(arg<std::string>("parent"), arg<std::string>("name")).answers("text"),
      [](Invocation& call) -> asio::awaitable<ojson> {
        auto parent = call.get<std::string>("parent");
        auto name = call.get<std::string>("name");
        auto job = [parent, name] { return fs_create_dir_job(parent, name); };
        auto created = co_await run_blocking(std::move(job));
        co_return path_answer(created);
      }));

  registry.add(task_command(
      "fs_rename", takes(arg<std::string>("path"), arg<std::string>("newName")).answers("text"),
      [](Invocation& call) -> asio::awaitable<ojson> {
        auto path = call.get<std::string>("path");
        auto new_name = call.get<std::string>("newName");
        auto job = [path, new_name] { return fs_rename_job(path, new_name); };
        auto renamed = co_await run_blocking(std::move(job));
        co_return path_answer(renamed);
      }));

  registry.add(task_command("fs_trash", takes(arg<std::vector<std::string>>("paths")),
                            [](Invocation& call) -> asio::awaitable<ojson> {
                              auto paths = call.get<std::vector<std::string>>("paths");
                              auto job = [paths] { fs_trash_job(paths); };
                              co_await run_blocking(std::move(job));
                              co_return nullptr;
                            }));

  registry.add(task_command("fs_delete_permanently", takes(arg<std::vector<std::string>>("paths")),
                            [](Invocation& call) -> asio::awaitable<ojson> {
                              // The list travels as one job, which keeps the deletions in order
                              // and lets every path be checked before the first one goes.
                              auto paths = call.get<std::vector<std::string>>("paths");
                              auto job = [paths] { fs_delete_job(paths); };
                              co_await run_blocking(std::move(job));
                              co_return nullptr;
                            }));

  registry.add(task_command("fs_open", takes(arg<std::string>("path")),
                            [](Invocation& call) -> asio::awaitable<ojson> {
                              auto path = call.get<std::string>("path");
                              auto job = [path] { fs_open_job(path); };
                              co_await run_blocking(std::move(job));
                              co_return nullptr;
                            }));

  registry.add(task_command("fs_reveal", takes(arg<std::string>("path")),
                            [](Invocation& call) -> asio::awaitable<ojson> {
                              auto path = call.get<std::string>("path");
                              auto job = [path] { fs_reveal_job(path); };
                              co_await run_blocking(std::move(job));
                              co_return nullptr;
                            }));

  registry.add(
      task_command("fs_volumes", answers("Volume[]"), [](Invocation&) -> asio::awaitable<ojson> {
        auto volumes = co_await run_blocking(fs_volumes_job);
        // Started as an array so that a system without volumes answers [] and not null.
        ojson answer = ojson::array();
        for (const Volume& volume : volumes) answer.push_back(volume_to_json(volume));
        co_return answer;
      }));

  registry.add(at_once_command(
      "fs_watch",
      takes(arg<std::string>("path"), channel_arg("onEvent")).answers("u32").sends("WatchEvent"),
      [](Invocation& call) -> ojson {
        auto watchers = call.state<Watchers>();
        auto path = call.get<std::string>("path");
        auto channel = call.channel("onEvent");
        // The answer is the id that fs_unwatch later takes to end this watch. The channel is
        // moved, so the watch becomes its holder.
        return start_folder_watch(watchers, path, std::move(channel));
      }));

  registry.add(
      at_once_command("fs_unwatch", takes(arg<std::uint32_t>("id")), [](Invocation& call) -> ojson {
        auto watchers = call.state<Watchers>();
        stop_folder_watch(*watchers, call.get<std::uint32_t>("id"));
        return nullptr;
      }));
}

}  // namespace pel
