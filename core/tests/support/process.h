// Runs a program as a child process and collects its output, for end-to-end tests of the tools.
#pragma once

#include <chrono>
#include <functional>
#include <map>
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

// pellmora-invoke with HOME and XDG_DATA_HOME pointed into `root` (home/ and data/).
ProcessResult run_invoke(const std::string& root, const std::vector<std::string>& args,
                         const std::string& input = "");

}  // namespace pel::test
