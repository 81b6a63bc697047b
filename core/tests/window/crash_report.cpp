#include "window/crash_report.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace pel::test {

namespace {

// Everything the handler needs is made before any fault: a handler may only use calls that are
// safe in a signal handler, and no memory may be allocated there.
char gdb_program[4096];
char pid_text[32];
char report_path[4096];
alignas(16) char alternate_stack[64 * 1024];

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void write_all(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, text, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    size -= static_cast<std::size_t>(written);
  }
}

void say(const char* text) {
  write_all(STDERR_FILENO, text, std::strlen(text));
}

void copy_to_error_output(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    write_all(STDERR_FILENO, buffer, static_cast<std::size_t>(got));
  }
  close(fd);
}

void on_fatal_signal(int number) {
  say("\n*** pellmora-window-harness: fatal signal ");
  say(sigdescr_np(number) != nullptr ? sigdescr_np(number) : "?");
  say(", pid ");
  say(pid_text);
  say(" ***\n");
  if (gdb_program[0] != '\0') {
    pid_t child = _Fork();  // no fork handlers: they may take locks this thread holds
    if (child == 0) {
      int out = report_path[0] != '\0'
                    ? open(report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                    : -1;
      dup2(out >= 0 ? out : STDERR_FILENO, STDOUT_FILENO);
      dup2(STDOUT_FILENO, STDERR_FILENO);
      execl(gdb_program, "gdb", "-nx", "-batch", "-p", pid_text, "-ex", "info sharedlibrary", "-ex",
            "thread apply all bt", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (child > 0) {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      if (report_path[0] != '\0') {
        copy_to_error_output(report_path);
        say("*** kept in ");
        say(report_path);
        say(" ***\n");
      }
    }
  }
  // The default action, raised again once this handler returns: the fault ends the process as
  // it would have, core dump and all.
  signal(number, SIG_DFL);
  raise(number);
}

}  // namespace

void report_crashes_with_backtraces() {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer's own report of a fault says more (and its handler must stay in place).
  return;
#endif
  std::snprintf(pid_text, sizeof pid_text, "%d", static_cast<int>(getpid()));
  if (gchar* found = g_find_program_in_path("gdb")) {
    std::snprintf(gdb_program, sizeof gdb_program, "%s", found);
    g_free(found);
  }
  if (const char* folder = std::getenv("PELLMORA_TEST_ARTIFACTS"); folder && *folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::snprintf(report_path, sizeof report_path, "%s/window-crash-%s.txt", folder, pid_text);
  }
  // gdb, a child of this process, attaches to its parent: where the system lets a process be
  // traced by its own descendants only, this one has to allow it.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int number : fatal_signals) sigaction(number, &action, nullptr);
}

}  // namespace pel::test
