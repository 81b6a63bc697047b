#include "fs/atomic_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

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
    counters.push_back(name.substr(name.rfind('-') + 1));
  });
  int code = 0;
  try {
    atomic_write(fs::path(folder) / "one.json", "1");
    atomic_write(fs::path(folder) / "two.json", "2");
    write_text(fs::path(folder) / "counters", counters.at(0) + " " + counters.at(1));
  } catch (...) {
    code = 1;
  }
  std::exit(code);
}();

// Runs `body` in a forked child and gives back the text it reports (or why it died).
std::string run_in_child(const std::function<std::string()>& body, pid_t* child_pid = nullptr) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string report;
    try {
      report = body();
    } catch (...) {
      report = "child threw";
    }
    [[maybe_unused]] auto n = ::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  if (child_pid) *child_pid = pid;
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "child died with status " + std::to_string(status);
  return report;
}

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNothingElse) {
  TempDir dir;
  const auto target = dir / "doc.json";
  atomic_write(target, "first");
  EXPECT_EQ(read_text(target), "first");
  atomic_write(target, "");
  EXPECT_EQ(read_text(target), "");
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
  const auto stale =
      dir / atomic_temporary_name("hosts-meta.json", ::getpid(), atomic_write_counter_peek());
  write_text(stale, "left by a crash, and read-only");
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
  EXPECT_EQ(atomic_write_counter_peek(), n);
}

TEST(AtomicWrite, FailuresNameTheRightPathAndLeaveTheOldStateAlone) {
  TempDir dir;
  const long pid = static_cast<long>(::getpid());

  // The rename fails: a folder stands at the target.
  const auto folder_target = dir / "doc.json";
  fs::create_directory(folder_target);
  write_text(folder_target / "inside", "kept");
  EXPECT_EQ(write_error(folder_target, "x"),
            "io | " + folder_target.string() + ": " + std::strerror(EISDIR));
  EXPECT_EQ(read_text(folder_target / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"});

  // The temporary cannot be created: its folder is missing.
  const auto missing = dir / "missing" / "doc.json";
  const std::uint64_t n = atomic_write_counter_peek();
  EXPECT_EQ(write_error(missing, "x"),
            "notFound | " + (dir / "missing" / atomic_temporary_name("doc.json", pid, n)).string() +
                ": " + std::strerror(ENOENT));

  // A watcher failure right before the rename still removes the temporary.
  const auto kept = dir / "kept.json";
  write_text(kept, "old");
  {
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
    const std::uint64_t n = atomic_write_counter_peek();
    pid_t child = 0;
    // The file size limit cuts the write off after its first 4 KiB.
    const std::string report = run_in_child(
        [&] {
          ::signal(SIGXFSZ, SIG_IGN);
          rlimit limit{4096, 4096};
          ::setrlimit(RLIMIT_FSIZE, &limit);
          return write_error(target, std::string(256 * 1024, 'n'));
        },
        &child);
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

TEST(AtomicWrite, ModesFollowTheOldFileTheCallerAndTheSecretRule) {
  struct Case {
    const char* label;
    std::optional<mode_t> existing;
    AtomicWriteOptions options;
    mode_t expected;
  };
  const Case cases[] = {
      {"new file gets the caller's mode", std::nullopt, {.new_file_mode = 0640}, 0640},
      {"new file default", std::nullopt, {}, 0644},
      {"new secret narrowed", std::nullopt, {.new_file_mode = 0644, .secret = true}, 0600},
      {"existing file keeps its mode", 0604, {.new_file_mode = 0600}, 0604},
      {"existing executable keeps its mode", 0755, {}, 0755},
      {"existing secret made private", 0644, {.secret = true}, 0600},
      {"existing narrower secret stays narrower", 0400, {.secret = true}, 0400},
  };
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
}

TEST(AtomicWrite, SymlinksAreWrittenThroughToTheirTarget) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "links");
  write_text(dir / "real" / "config", "old");
  ::chmod((dir / "real" / "config").c_str(), 0640);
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
      EXPECT_EQ(
          temporary.filename().string().rfind("." + c.written.filename().string() + ".pel-tmp-", 0),
          0u);
    });
    const auto link = dir / "links" / c.link;
    const auto link_text = fs::read_symlink(link);
    atomic_write(link, std::string("via ") + c.link, {.new_file_mode = 0600});
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), link_text);
    EXPECT_EQ(read_text(c.written), std::string("via ") + c.link);
    EXPECT_TRUE(fs::equivalent(temporary_folder, dir / "real")) << temporary_folder;
  }
  EXPECT_EQ(mode_of(dir / "real" / "config"), 0640u);
  EXPECT_EQ(mode_of(dir / "real" / "new-file"), 0600u);
  EXPECT_EQ(names_in(dir / "links"), (std::vector<std::string>{"chained", "config", "dangling"}));
  EXPECT_EQ(names_in(dir / "real"), (std::vector<std::string>{"config", "new-file"}));
}

TEST(AtomicWrite, RacingWritersEachReplaceTheWholeFile) {
  TempDir dir;
  const auto target = dir / "terminal-settings.json";
  constexpr int kWriters = 8, kRounds = 25;
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        const std::string payload(20000 + w, static_cast<char>('a' + w));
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
