// Runs a program as a child process and collects its output, for end-to-end tests of the tools.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pel::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal or timed out
  std::string out;
  std::string err;
};

// `env` entries are added to (or replace in) the current environment; `input` goes to stdin.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& input = "",
                          std::chrono::seconds timeout = std::chrono::seconds(60));

// As run_process; `on_errors` gets everything the program wrote to its standard error so far,
// each time more has come, while the program runs.
ProcessResult run_process_watching(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& env,
                                   const std::string& input, std::chrono::seconds timeout,
                                   const std::function<void(const std::string&)>& on_errors);

// As run_process_watching; `before_input_ends` runs once `input` is written, and standard input
// is closed only when it returns (a script that goes on until the test says it ends).
ProcessResult run_process_holding_input(const std::vector<std::string>& argv,
                                        const std::map<std::string, std::string>& env,
                                        const std::string& input, std::chrono::seconds timeout,
                                        const std::function<void(const std::string&)>& on_errors,
                                        const std::function<void()>& before_input_ends);

// Runs `body` in a forked child of this process and gives back the text it reports ("child
// threw" when it throws, or why it died). `child_pid`, when given, receives the child's id.
std::string run_in_child(const std::function<std::string()>& body, pid_t* child_pid = nullptr);

// pellmora-invoke with HOME and XDG_DATA_HOME pointed into `root` (home/ and data/).
ProcessResult run_invoke(const std::string& root, const std::vector<std::string>& args,
                         const std::string& input = "");

// run_invoke whose standard input stays open until `before_input_ends` returns.
ProcessResult run_invoke_holding_input(const std::string& root,
                                       const std::vector<std::string>& args,
                                       const std::string& input,
                                       const std::function<void()>& before_input_ends);

// What the invoke tool printed as JSON lines: its answers (standard output) and the messages
// of its channels (the "message" of each channel line on standard error); other lines skipped.
struct InvokeOutput {
  std::vector<nlohmann::json> answers;
  std::vector<nlohmann::json> messages;
};
InvokeOutput invoke_output(const ProcessResult& result);

}  // namespace pel::test
