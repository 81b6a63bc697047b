/*
 * Puts a tool invocation together and works out which file to run: the Windows path is only
 * composed as text, while the Unix lookup also checks each candidate on disk.
 */
#include "diag/system/system_tools.h"

#include "platform/windows_places.h"

namespace pel {

ToolArgs tool_args(std::string name, const std::vector<std::string>& fixed,
                   const asio::ip::address& address) {
  ToolArgs tool{fixed, std::move(name)};
  tool.args.push_back(address.to_string());
  return tool;
}

bool is_tool_file(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload reports a missing or unreadable path as false instead of throwing, so
  // the search moves on to the next folder.
  return std::filesystem::is_regular_file(path, error);
}

std::filesystem::path windows_system_tool_file(std::string_view name) {
  // Joined with the Windows separator whatever system builds the text.
  return std::filesystem::path(platform::system_root_dir().string() + "\\System32\\" +
                               std::string(name) + ".exe");
}

std::optional<std::filesystem::path> system_tool_path(std::string_view name) {
  for (const char* folder : {"/usr/bin/", "/bin/"}) {
    std::filesystem::path candidate(std::string(folder) + std::string(name));
    if (is_tool_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace pel
