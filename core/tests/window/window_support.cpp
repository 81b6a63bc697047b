/*
 * Starts a program with both outputs piped back, reads JSON reports from its output lines and
 * takes pixel screenshots of the virtual screen. Child's constructor spawns the process; read_line
 * and error_output then pull bytes through fill into two separate buffers, and read_reports builds
 * on read_line. wait stores the exit status once the process is reaped, and the destructor relies
 * on that to decide whether there is still something to kill. Screenshots stand apart from Child
 * and capture whatever the display shows at that moment.
 */
#include "window/window_support.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pel::test {

using namespace std::chrono_literals;

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> environment;
  for (char** item = environ; *item != nullptr; ++item) {
    std::string entry = *item;
    // An inherited variable that `env` also names is left out, so each override stands alone: with
    // HOME in `env`, the inherited "HOME=..." is dropped and the new one added below.
    if (!env.contains(entry.substr(0, entry.find('=')))) environment.push_back(entry);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  int failed = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must let go of the write ends, or its reads would never see the end of the output
  // after the program exits.
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Child::~Child() {
  // Once wait() has reaped the process its pid may belong to another one, so only an unreaped
  // child is killed.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(out_fd_);
  close(err_fd_);
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One read may bring several lines, so buffered ones are handed out first, even with no time
    // left.
    if (auto at = out_.find('\n'); at != std::string::npos) {
      std::string line = out_.substr(0, at);
      out_.erase(0, at + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms || !fill(out_fd_, out_, left)) return std::nullopt;
  }
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // Death by a signal is told as 128 plus its number, as a shell does: SIGSEGV (11) gives 139.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  return status_;
}

void Child::signal(int number) {
  kill(pid_, number);
}

std::string Child::error_output() {
  while (fill(err_fd_, err_, 0ms)) {
  }
  return err_;
}

bool Child::fill(int fd, std::string& buffer, std::chrono::milliseconds timeout) {
  pollfd item{fd, POLLIN, 0};
  if (poll(&item, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char chunk[4096];
  ssize_t count = read(fd, chunk, sizeof chunk);
  if (count <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(count));
  return true;
}

std::map<std::string, nlohmann::json> read_reports(
    Child& program, std::chrono::milliseconds limit,
    const std::function<void(const nlohmann::json&)>& on_report) {
  std::map<std::string, nlohmann::json> reports;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reports.contains("done") && !reports.contains("failure")) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // At least 1 ms is allowed even past the deadline, so lines already buffered are still taken.
    auto line = program.read_line(std::max(left, 1ms));
    if (!line) {
      ADD_FAILURE() << "the page stopped reporting after " << reports.size() << " reports\n"
                    << program.error_output();
      break;
    }
    if (!line->starts_with("REPORT ")) {
      ADD_FAILURE() << "not a report: " << *line;
      continue;
    }
    auto report = nlohmann::json::parse(line->substr(7));
    if (on_report) on_report(report);
    // A repeated step replaces the earlier report here, though `on_report` has seen both.
    reports[report["step"].get<std::string>()] = report;
  }
  return reports;
}

Rgb Rgb::parse(const std::string& hex) {
  if (hex.size() != 7 || hex[0] != '#') throw std::invalid_argument("not a colour: " + hex);
  // Two hex digits from `at`: "#2f6fed" gives 47, 111 and 237.
  auto part = [&](std::size_t at) { return std::stoi(hex.substr(at, 2), nullptr, 16); };
  return {part(1), part(3), part(5)};
}

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

Rgb Screen::at(int x, int y) const {
  // Rows lie one after another, three bytes a pixel: on a screen 1600 wide, (800, 850) starts at
  // byte (850 * 1600 + 800) * 3 = 4082400. The point must lie on the screen.
  const unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

std::optional<Screen> screenshot() {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(
      popen("import -window root -depth 8 ppm:- 2>/dev/null", "r"), &pclose);
  if (!pipe) return std::nullopt;
  Screen screen;
  int max_value = 0;
  if (std::fscanf(pipe.get(), "P6 %d %d %d", &screen.width, &screen.height, &max_value) != 3 ||
      max_value != 255) {
    return std::nullopt;
  }
  // A single whitespace byte ends the header; left unread, it would shift every colour by one
  // byte.
  std::fgetc(pipe.get());
  screen.pixels.resize(static_cast<std::size_t>(screen.width) * screen.height * 3);
  if (std::fread(screen.pixels.data(), 1, screen.pixels.size(), pipe.get()) !=
      screen.pixels.size()) {
    return std::nullopt;
  }
  return screen;
}

}  // namespace pel::test
