/*
 * Builds one shell line with the paths, command and JSON arguments quoted, runs it through popen
 * and collects its standard output until it ends. Standard error is discarded so that it cannot
 * mix with the JSON that answer() parses later.
 */
#include "ssh/support/invoke_tool.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <memory>

namespace pel::test {

namespace {
// A quote inside the text closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}
}  // namespace

nlohmann::json ToolRun::answer() const {
  return nlohmann::json::parse(output, nullptr, false).is_discarded()
             ? nlohmann::json(nullptr)
             : nlohmann::json::parse(output);
}

ToolRun run_invoke_tool(const std::filesystem::path& home, const std::filesystem::path& data_home,
                        const std::string& command, const nlohmann::json& args) {
  const std::string line = "env HOME=" + shell_quote(home.string()) +
                           " XDG_DATA_HOME=" + shell_quote(data_home.string()) + " " +
                           shell_quote(PELLMORA_INVOKE_PATH) + " " + shell_quote(command) + " " +
                           shell_quote(args.dump()) + " 2>/dev/null";
  ToolRun run;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(line.c_str(), "r"), ::pclose);
  // The run keeps exit status -1 and empty output.
  if (!pipe) return run;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
    run.output.append(buffer.data(), n);
  // release() keeps the deleter from closing the pipe a second time; closing by hand is what gives
  // the exit status.
  int status = ::pclose(pipe.release());
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace pel::test
