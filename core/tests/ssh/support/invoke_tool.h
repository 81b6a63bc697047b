// Runs the pellmora-invoke tool as a separate process on a given HOME and data folder, for
// end-to-end checks of commands.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace pel::test {

struct ToolRun {
  int exit_status = -1;
  std::string output;
  // The output parsed as one JSON value (null when it is not JSON).
  nlohmann::json answer() const;
};

ToolRun run_invoke_tool(const std::filesystem::path& home, const std::filesystem::path& data_home,
                        const std::string& command, const nlohmann::json& args);

}  // namespace pel::test
