/*
 * Runs real programs through ChildProcess::start and spawn_detached and judges the outcome by what
 * the kernel shows of each process. The helpers ask with signal 0 and read /proc, so the tests
 * depend on Linux. An attached child is waited for or dropped, and either way it must be gone
 * afterwards. A detached child is followed and released through files in a temporary folder,
 * because the test keeps no handle to it.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/app_error.h"

namespace pel::platform {
namespace {

using ::testing::StartsWith;

std::string read_all(UniqueFd& fd) {
  std::string text;
  char buffer[4096];
  // A result of 0 is the end of the stream, reached once every writer has closed its end. An
  // interrupted read is tried again; another error ends the loop with the text gathered so far,
  // which then fails the caller's comparison.
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Gone means reaped: a zombie still answers signal 0.
bool process_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::vector<std::string> open_descriptors(pid_t pid) {
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order, so the names are sorted to be comparable. They sort
  // as text, "10" before "2".
  std::sort(names.begin(), names.end());
  return names;
}

// The session id, the sixth field of /proc/PID/stat (after the parenthesised command name).
pid_t session_of(pid_t pid) {
  std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  // The search runs from the end because the command name may itself hold blanks and parentheses.
  // From "12 (a) b) S 1 12 12" the last ')' plus two characters leaves "S 1 12 12", which reads as
  // state S, parent 1, group 12, session 12.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  pid_t parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  return session;
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  test::write_text(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

TEST(ChildProcess, APipedChildGetsItsWordsAsGivenAndACLocale) {
  ChildOptions options;
  options.piped = true;
  options.environment = {{"LC_ALL", "C"}, {"PELLMORA_CHILD_TEST", "set"}};
  auto child =
      ChildProcess::start("/bin/sh",
                          {"-c",
                           "printf '[%s]' \"$@\"; read line || printf 'stdin ends at once;'; "
                           "printf '%s %s' \"$LC_ALL\" \"$PELLMORA_CHILD_TEST\" >&2; exit 3",
                           "sh", "a b", "", "x;y", "\"q\"", "$HOME", "é"},
                          options);
  // The word "sh" became $0, so printf repeats its format for the six words after it. Reading
  // output to its end before errors works because the child writes only a few bytes to stderr; a
  // child that filled that pipe would block while the test waited here.
  EXPECT_EQ(read_all(child.output()), "[a b][][x;y][\"q\"][$HOME][é]stdin ends at once;");
  EXPECT_EQ(read_all(child.errors()), "C set");

  pollfd ended{child.exit_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&ended, 1, 20000), 1) << "the exit descriptor becomes readable";
  auto exit = child.wait();
  EXPECT_EQ(exit.code, 3);
  EXPECT_EQ(child.wait().code, 3) << "asked again, the same answer";
  EXPECT_TRUE(process_gone(child.pid()));
}

TEST(ChildProcess, OnlyTheThreeStandardDescriptorsReachTheChild) {
  // Opened without close-on-exec, as a careless library might.
  UniqueFd stray(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(stray.valid());
  for (bool piped : {true, false}) {
    ChildOptions options;
    options.piped = piped;
    auto child = ChildProcess::start("/bin/sleep", {"1000"}, options);
    // While it starts, the program may hold its own files (locale data) for a moment.
    const std::vector<std::string> standard = {"0", "1", "2"};
    // The comparison is with the exact set, so the stray descriptor opened above would keep it
    // false until the wait gives up.
    EXPECT_TRUE(test::wait_until([&] { return open_descriptors(child.pid()) == standard; }))
        << piped << ": " << ::testing::PrintToString(open_descriptors(child.pid()));
    if (piped) {
      EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(child.pid()) + "/fd/0"),
                "/dev/null");
    }
  }
}

TEST(ChildProcess, ADroppedChildIsKilledAndReaped) {
  ChildOptions options;
  options.piped = true;
  pid_t pid = -1;
  {
    auto child = ChildProcess::start("/bin/sleep", {"1000"}, options);
    pid = child.pid();
    ASSERT_FALSE(process_gone(pid));
  }
  // Checked at once, without polling: the kill and the reaping must both be over when the
  // destructor returns, since the sleep would not end by itself in time.
  EXPECT_TRUE(process_gone(pid)) << "no zombie left behind";

  // An event loop that watches the child's end makes the watched descriptor non-blocking.
  {
    auto child = ChildProcess::start("/bin/sleep", {"1000"}, options);
    pid = child.pid();
    ::fcntl(child.exit_fd(), F_SETFL, ::fcntl(child.exit_fd(), F_GETFL) | O_NONBLOCK);
  }
  EXPECT_TRUE(process_gone(pid)) << "no zombie left behind by a non-blocking watch";

  // The shell signals itself, so the wait reports a signal and no exit code; the two are kept
  // apart.
  auto killed = ChildProcess::start("/bin/sh", {"-c", "kill -TERM $$; sleep 1000"});
  auto exit = killed.wait();
  EXPECT_EQ(exit.code, std::nullopt);
  EXPECT_EQ(exit.signal, SIGTERM);
}

TEST(ChildProcess, AProgramThatCannotStartIsAnIoErrorNamingIt) {
  test::TempDir dir;
  // A file without the execute bit exists but cannot be run, which separates permissionDenied from
  // notFound.
  test::write_text(dir / "plain", "not a program");
  struct Case {
    std::filesystem::path program;
    const char* kind;
  };
  for (const auto& [program, kind] :
       {Case{dir / "missing", "notFound"}, Case{dir / "plain", "permissionDenied"}}) {
    // Both ways of starting must throw from the call itself, with no child whose exit code would
    // have to be examined.
    for (bool detached : {false, true}) {
      try {
        if (detached) {
          spawn_detached(program, {});
        } else {
          ChildProcess::start(program, {});
        }
        ADD_FAILURE() << program << " started";
      } catch (const AppError& e) {
        EXPECT_EQ(e.kind(), kind);
        EXPECT_THAT(e.message(), StartsWith(program.string() + ": "));
      }
    }
  }
}

TEST(ChildProcess, ADetachedChildRunsOnInItsOwnSessionAndIsReapedWhenItEnds) {
  test::TempDir dir;
  // The pid is written under another name and then moved, so "pid" appears only with its full
  // content. Waiting for a file written in place could find it still empty, and std::stoi would
  // throw.
  write_script(dir / "tool",
               "echo $$ > \"$1/pid.tmp\"; mv \"$1/pid.tmp\" \"$1/pid\"\n"
               "while [ ! -e \"$1/release\" ]; do sleep 0.01; done\n");
  spawn_detached(dir / "tool", {dir.path().string()});
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(dir / "pid"); }));
  const pid_t pid = std::stoi(test::read_text(dir / "pid"));
  EXPECT_FALSE(process_gone(pid)) << "nobody waited for it or killed it";
  // A process whose session id equals its own pid leads that session, so it does not belong to the
  // session of the test.
  EXPECT_EQ(session_of(pid), pid);

  test::write_text(dir / "release", "");
  EXPECT_TRUE(test::wait_until([&] { return process_gone(pid); })) << "reaped, not a zombie";
}

}  // namespace
}  // namespace pel::platform
