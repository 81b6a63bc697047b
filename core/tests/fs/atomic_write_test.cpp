/*
 * Checks on real folders that a write either replaces a file whole or leaves it as it was. The
 * bytes go into a temporary beside the file, and a rename then puts it in place; the watcher is
 * called between the two, so tests use it to look at the temporary or to throw. A counter kept per
 * process ends the temporary's name, so tests that predict a name read the counter just before the
 * write. Process-wide settings need care as well: the file size limit is set in a child process,
 * and the umask is put back after its test.
 */
#include "fs/atomic_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"
#include "util/app_error.h"

namespace pel {
namespace {

using test::names_in;

namespace fs = std::filesystem;
using test::read_text;
using test::run_in_child;
using test::TempDir;
using test::write_text;

// Looks at a link itself, not at its target. A path that cannot be examined gives 0, a mode that
// none of the cases expects.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Puts kind and message into one string, so a single comparison covers both, and a write that
// succeeds shows as "(no error)". Exceptions other than AppError pass through and fail the test.
std::string write_error(const fs::path& target, std::string_view bytes,
                        AtomicWriteOptions options = {}) {
  try {
    atomic_write(target, bytes, options);
  } catch (const AppError& e) {
    return std::string(e.kind()) + " | " + e.message();
  }
  return "(no error)";
}

constexpr const char* kFreshCounterDir = "PELLMORA_FRESH_COUNTER_DIR";

// In a test binary started by AFreshProcessCountsFromZero this runs before anything else and
// ends the process; in every other run it does nothing.
[[maybe_unused]] const bool fresh_counter_child_done = [] {
  const char* folder = std::getenv(kFreshCounterDir);
  if (folder == nullptr) return false;
  std::vector<std::string> counters;
  ScopedAtomicWriteWatcher watcher([&](const fs::path& temporary) {
    const std::string name = temporary.filename().string();
    // The counter is what follows the last dash: ".one.json.pel-tmp-4120-0" gives "0".
    counters.push_back(name.substr(name.rfind('-') + 1));
  });
  int code = 0;
  try {
    atomic_write(fs::path(folder) / "one.json", "1");
    atomic_write(fs::path(folder) / "two.json", "2");
    // at() throws when the watcher saw fewer than two temporaries, and the handler below turns
    // that into exit code 1.
    write_text(fs::path(folder) / "counters", counters.at(0) + " " + counters.at(1));
  } catch (...) {
    // An exception leaving a static initialiser would end the process through std::terminate; an
    // exit code can be checked by the parent test.
    code = 1;
  }
  std::exit(code);
}();

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNothingElse) {
  TempDir dir;
  const auto target = dir / "doc.json";
  atomic_write(target, "first");
  EXPECT_EQ(read_text(target), "first");
  atomic_write(target, "");
  EXPECT_EQ(read_text(target), "");
  // Three MiB and seven bytes: large, and no multiple of a usual block size, so a short last block
  // is covered as well.
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  atomic_write(target, big);
  EXPECT_EQ(read_text(target), big);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"});
}

TEST(AtomicWrite, TemporaryIsNamedByTheCounterValueBeforeEachWrite) {
  TempDir dir;
  const auto target = dir / "snippets.json";
  std::vector<fs::path> seen;
  ScopedAtomicWriteWatcher watcher([&](const fs::path& temporary) {
    seen.push_back(temporary);
    EXPECT_TRUE(fs::exists(temporary));
  });
  // Peeking does not advance the counter: after two writes it stands exactly at n + 2. The first
  // temporary carries n and the second n + 1.
  const std::uint64_t n = atomic_write_counter_peek();
  const long pid = static_cast<long>(::getpid());
  atomic_write(target, "a");
  atomic_write(target, "b");
  EXPECT_EQ(atomic_write_counter_peek(), n + 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0],
            dir / (".snippets.json.pel-tmp-" + std::to_string(pid) + "-" + std::to_string(n)));
  EXPECT_EQ(seen[1],
            dir / (".snippets.json.pel-tmp-" + std::to_string(pid) + "-" + std::to_string(n + 1)));
  EXPECT_EQ(atomic_temporary_name("snippets.json", 4120, 7), ".snippets.json.pel-tmp-4120-7");
}

TEST(AtomicWrite, AFreshProcessCountsFromZero) {
  // Forking would inherit this process's counter, so the test binary is started anew; the hook
  // below makes it write two documents and report the counters their temporaries used.
  TempDir dir;
  auto result = test::run_process({"/proc/self/exe"}, {{kFreshCounterDir, dir.path().string()}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_text(dir / "counters"), "0 1");
}

TEST(AtomicWrite, AStaleTemporaryIsRemovedFirst) {
  TempDir dir;
  const auto target = dir / "hosts-meta.json";
  write_text(target, "old");
  // This process id and the current counter give exactly the name the next write will pick, so the
  // leftover is sure to be in its way.
  const auto stale =
      dir / atomic_temporary_name("hosts-meta.json", ::getpid(), atomic_write_counter_peek());
  write_text(stale, "left by a crash, and read-only");
  // An ordinary user cannot open a read-only file for writing but may delete it, since deleting
  // depends on the folder's permissions.
  fs::permissions(stale, fs::perms::owner_read);
  atomic_write(target, "new");
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"hosts-meta.json"});
}

TEST(AtomicWrite, TemporariesOfKilledWritersGoWithTheNextWriteOfTheirFile) {
  TempDir dir;
  const auto target = dir / "settings.json";
  write_text(target, "old");
  // A process id no process has any more: a child that has ended and been reaped.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // Only this one may go: it belongs to the file being written, and its process has ended. The
  // second carries the id of a live process that may still be writing, and the third belongs to
  // another file.
  const auto killed = atomic_temporary_name("settings.json", gone, 4);
  const auto running = atomic_temporary_name("settings.json", ::getppid(), 2);
  const auto other_file = atomic_temporary_name("account.json", gone, 1);
  for (const auto& name : {killed, running, other_file}) write_text(dir / name, "half");
  atomic_write(target, "new");
  EXPECT_EQ(read_text(target), "new");
  std::vector<std::string> expected{other_file, running, "settings.json"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(AtomicWrite, APathWithoutParentFolderTouchesNothing) {
  const std::uint64_t n = atomic_write_counter_peek();
  EXPECT_EQ(write_error("/", "x"), "other | no parent folder: /");
  EXPECT_EQ(write_error("", "x"), "other | no parent folder: ");
  // The unchanged counter shows that both paths are refused before a temporary name is taken.
  EXPECT_EQ(atomic_write_counter_peek(), n);
}

TEST(AtomicWrite, FailuresNameTheRightPathAndLeaveTheOldStateAlone) {
  TempDir dir;

  // The rename fails: a folder stands at the target.
  const auto folder_target = dir / "doc.json";
  fs::create_directory(folder_target);
  write_text(folder_target / "inside", "kept");
  EXPECT_EQ(write_error(folder_target, "x"),
            "io | " + folder_target.string() + ": " + std::strerror(EISDIR));
  EXPECT_EQ(read_text(folder_target / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"});

  // The folder is missing: the error names the file asked for, not the temporary.
  const auto missing = dir / "missing" / "doc.json";
  EXPECT_EQ(write_error(missing, "x"),
            "notFound | " + missing.string() + ": " + std::strerror(ENOENT));

  // A watcher failure right before the rename still removes the temporary.
  const auto kept = dir / "kept.json";
  write_text(kept, "old");
  {
    // The watcher throws once the temporary is complete, and its error reaches the caller
    // unchanged.
    ScopedAtomicWriteWatcher watcher([](const fs::path&) { throw AppError::cancelled(); });
    EXPECT_EQ(write_error(kept, "new"), "cancelled | cancelled by the user");
  }
  EXPECT_EQ(read_text(kept), "old");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"doc.json", "kept.json"}));
}

TEST(AtomicWrite, AFailureInTheMiddleOfTheWriteKeepsTheOldFile) {
  struct Case {
    const char* label;
    std::optional<std::string> old_contents;
  };
  const Case cases[] = {{"existing file", std::string("old contents\n")},
                        {"new file", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const auto target = dir / "doc.json";
    if (c.old_contents) write_text(target, *c.old_contents);
    // Read here although the write happens in the child: the child starts with a copy of this
    // counter, so its temporary ends in n.
    const std::uint64_t n = atomic_write_counter_peek();
    pid_t child = 0;
    // The file size limit cuts the write off after its first 4 KiB.
    const std::string report = run_in_child(
        [&] {
          ::signal(SIGXFSZ, SIG_IGN);
          // Soft and hard limit are both 4096 bytes. A write beyond it raises SIGXFSZ, which would
          // kill the child; with the signal ignored the write fails with EFBIG instead. The child
          // keeps the limit away from the other tests.
          rlimit limit{4096, 4096};
          ::setrlimit(RLIMIT_FSIZE, &limit);
          return write_error(target, std::string(256 * 1024, 'n'));
        },
        &child);
    // A failed write names the temporary, whereas the failed rename in the test above names the
    // target. The name needs the child's process id, which is known only after run_in_child.
    EXPECT_EQ(report, "io | " + (dir / atomic_temporary_name("doc.json", child, n)).string() +
                          ": " + std::strerror(EFBIG));
    if (c.old_contents) {
      EXPECT_EQ(read_text(target), *c.old_contents);
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"});
    } else {
      EXPECT_TRUE(names_in(dir.path()).empty());
    }
  }
}

TEST(AtomicWrite, AppDataIsOwnerOnlyAndUserFilesFollowTheOldFileTheCallerAndTheSecretRule) {
  constexpr auto user = WrittenFile::user_file;
  struct Case {
    const char* label;
    std::optional<mode_t> existing;
    AtomicWriteOptions options;
    mode_t expected;
  };
  // App data gets 0600 whatever was there or asked for. An existing user file keeps its mode over
  // the caller's, so 0604 stays when 0600 is asked for. A secret also loses the rights of group
  // and others: 0644 & 0600 is 0600, while 0400 & 0600 stays 0400, so its rights are not widened.
  const Case cases[] = {
      {"new app data", std::nullopt, {}, 0600},
      {"app data written by an older version", 0644, {}, 0600},
      {"app data the user widened", 0666, {}, 0600},
      {"app data the caller asks wider", std::nullopt, {.new_file_mode = 0644}, 0600},
      {"new user file gets the caller's mode", std::nullopt, {user, 0640}, 0640},
      {"new user file default", std::nullopt, {.kind = user}, 0600},
      {"new secret narrowed", std::nullopt, {user, 0644, true}, 0600},
      {"existing user file keeps its mode", 0604, {user, 0600}, 0604},
      {"existing executable keeps its mode", 0755, {.kind = user}, 0755},
      {"existing secret made private", 0644, {user, 0644, true}, 0600},
      {"existing narrower secret stays narrower", 0400, {user, 0600, true}, 0400},
  };
  // The umask of a usual desktop session, which the writer's own modes must not depend on.
  const mode_t old_umask = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const auto target = dir / "id_key";
    if (c.existing) {
      write_text(target, "old");
      ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
    }
    mode_t temporary_mode = 0;
    std::string temporary_contents;
    {
      ScopedAtomicWriteWatcher watcher([&](const fs::path& temporary) {
        // Taken before the rename: a file given its final mode only afterwards would stand at the
        // target with other rights for a moment.
        temporary_mode = mode_of(temporary);
        temporary_contents = read_text(temporary);
      });
      atomic_write(target, "secret bytes", c.options);
    }
    EXPECT_EQ(mode_of(target), c.expected);
    EXPECT_EQ(temporary_mode, c.expected)
        << "the temporary carries the final mode before the rename";
    EXPECT_EQ(temporary_contents, "secret bytes");
    EXPECT_EQ(read_text(target), "secret bytes");
  }
  ::umask(old_umask);
}

TEST(AtomicWrite, SymlinksAreWrittenThroughToTheirTarget) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "links");
  write_text(dir / "real" / "config", "old");
  ::chmod((dir / "real" / "config").c_str(), 0640);
  // A relative link is resolved from the folder it stands in, not from the working folder. The
  // second link goes through the first, and the third leads to a file that is not there yet.
  fs::create_symlink("../real/config", dir / "links" / "config");
  fs::create_symlink("config", dir / "links" / "chained");
  fs::create_symlink(dir / "real" / "new-file", dir / "links" / "dangling");

  struct Case {
    const char* link;
    fs::path written;
  };
  const Case cases[] = {
      {"config", dir / "real" / "config"},
      {"chained", dir / "real" / "config"},
      {"dangling", dir / "real" / "new-file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    fs::path temporary_folder;
    ScopedAtomicWriteWatcher watcher([&](const fs::path& temporary) {
      temporary_folder = temporary.parent_path();
      // rfind from position 0 matches only at the start, so this tests a prefix: the temporary is
      // named after the real file, not after the link.
      EXPECT_EQ(
          temporary.filename().string().rfind("." + c.written.filename().string() + ".pel-tmp-", 0),
          0u);
    });
    const auto link = dir / "links" / c.link;
    const auto link_text = fs::read_symlink(link);
    atomic_write(link, std::string("via ") + c.link,
                 {.kind = WrittenFile::user_file, .new_file_mode = 0600});
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), link_text);
    EXPECT_EQ(read_text(c.written), std::string("via ") + c.link);
    // Compared as folders and not as text, because the path may still run through "links/../real".
    // A temporary in the real file's folder keeps the rename within one file system.
    EXPECT_TRUE(fs::equivalent(temporary_folder, dir / "real")) << temporary_folder;
  }
  EXPECT_EQ(mode_of(dir / "real" / "config"), 0640u);
  EXPECT_EQ(mode_of(dir / "real" / "new-file"), 0600u);
  EXPECT_EQ(names_in(dir / "links"), (std::vector<std::string>{"chained", "config", "dangling"}));
  EXPECT_EQ(names_in(dir / "real"), (std::vector<std::string>{"config", "new-file"}));
}

TEST(AtomicWrite, OnlyARegularFileOrAMissingOneInAnExistingFolderIsWritten) {
  // What stands at (or behind the links of) the target; each is refused and left as it was.
  enum class Node { fifo, device, none };
  struct Case {
    const char* label;
    Node node;
    bool through_link;
    const char* expected_end;  // after "{target}: " and, through a link, "links to {node}: "
  };
  const std::string not_regular = "not a regular file";
  const std::string no_folder = std::strerror(ENOENT);
  const Case cases[] = {
      {"a FIFO", Node::fifo, false, "io | "},
      {"a link to a FIFO", Node::fifo, true, "io | "},
      {"a device node", Node::device, false, "io | "},
      {"a link to a device node", Node::device, true, "io | "},
      {"a link into a missing folder", Node::none, true, "notFound | "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Without root this counts as a failure and not as a skipped case, so the device checks cannot
    // drop out unnoticed.
    if (c.node == Node::device && ::geteuid() != 0) {
      ADD_FAILURE() << "device nodes are made with mknod, which needs root";
      continue;
    }
    TempDir dir;
    const fs::path node = c.node == Node::none ? dir / "missing" / "doc.json" : dir / "node";
    if (c.node == Node::fifo) ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0);
    // The null device's numbers, made inside the temporary folder.
    if (c.node == Node::device) ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    const fs::path target = c.through_link ? dir / "doc.json" : node;
    if (c.through_link) fs::create_symlink(node, target);
    const auto before = names_in(dir.path());

    // For the linked FIFO this becomes "io | {dir}/doc.json: links to {dir}/node: not a regular
    // file".
    std::string expected = std::string(c.expected_end) + target.string() + ": ";
    if (c.through_link) expected += "links to " + node.string() + ": ";
    expected += c.node == Node::none ? no_folder : not_regular;
    // A plain open of a FIFO for writing blocks until someone reads from it, so the refusal has to
    // come before that or the test would hang.
    EXPECT_EQ(write_error(target, "replaced"), expected);

    EXPECT_EQ(names_in(dir.path()), before);
    struct stat info {};
    if (c.node != Node::none) {
      ASSERT_EQ(::lstat(node.c_str(), &info), 0);
      // A rename over the node would leave a regular file under the same name, which the list of
      // names cannot show.
      EXPECT_TRUE(c.node == Node::fifo ? S_ISFIFO(info.st_mode) : S_ISCHR(info.st_mode));
    }
    if (c.through_link) EXPECT_EQ(fs::read_symlink(target), node);
  }
}

TEST(AtomicWrite, RacingWritersEachReplaceTheWholeFile) {
  TempDir dir;
  const auto target = dir / "terminal-settings.json";
  constexpr int kWriters = 8, kRounds = 25;
  {
    // A jthread joins in its destructor, so the end of the block waits for all 200 writes before
    // the file is read.
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        // Length and letter both identify the writer: number 3 writes 'd' 20003 times. A mixture
        // of two writers or a cut-off file cannot match the check below.
        const std::string payload(20000 + w, static_cast<char>('a' + w));
        // The writers share one process id, so only the counter keeps the names of their
        // temporaries apart.
        for (int round = 0; round < kRounds; ++round) atomic_write(target, payload);
      });
    }
  }
  const std::string final_text = read_text(target);
  ASSERT_FALSE(final_text.empty());
  const int writer = final_text[0] - 'a';
  EXPECT_EQ(final_text, std::string(20000 + writer, final_text[0]));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"terminal-settings.json"});
}

}  // namespace
}  // namespace pel
