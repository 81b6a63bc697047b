// What the window tests share: the program started with its output captured, and screenshots of
// the virtual screen (scripts/window-test-env).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pel::test {

// A started program with its standard output and error captured.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of standard output, or nothing when none came in time or the output ended.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Waits for the exit status; nothing when the program is still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void signal(int number);
  // Standard error so far (drained without waiting).
  std::string error_output();

 private:
  static bool fill(int fd, std::string& buffer, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

// The page script's reports ("REPORT <json>" lines of the harness's test_report) by their
// "step", read until the step "done" or "failure" or until `limit` passes; `on_report` sees each
// one as it comes, while the program runs. Anything else on standard output, or output that ends
// or stalls before the last step, fails the running test.
std::map<std::string, nlohmann::json> read_reports(
    Child& program, std::chrono::milliseconds limit,
    const std::function<void(const nlohmann::json&)>& on_report = {});

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
  // "#rrggbb"
  static Rgb parse(const std::string& hex);
};

std::ostream& operator<<(std::ostream& out, const Rgb& c);

// A screenshot of the whole virtual screen.
struct Screen {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;

  Rgb at(int x, int y) const;
};

std::optional<Screen> screenshot();

}  // namespace pel::test
