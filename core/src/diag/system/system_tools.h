// The system tools a diagnostics run may fall back on: where they are looked for (a fixed system
// folder, never PATH or the working folder), their argument lists, and the located command that
// the ping run starts once per probe.
#pragma once

#include <asio/ip/address.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pel {

// A tool invocation before the tool is located.
struct ToolArgs {
  std::vector<std::string> args;
  // The tool's name without extension.
  std::string name;
};

// A located tool, started once per probe.
struct ToolCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  // The tool's own limit; the probe waits for it 1.5 s longer.
  std::chrono::milliseconds timeout{0};
};

// The fixed arguments, then the address as text (IPv4 dotted, IPv6 compressed, no brackets):
// the tool gets the resolved address, never the text the user typed.
ToolArgs tool_args(std::string name, const std::vector<std::string>& fixed,
                   const asio::ip::address& address);

// Whether a tool is there: a regular file, a link counting by what it points to.
bool is_tool_file(const std::filesystem::path& path);

// Windows: {SystemRoot}\System32\{name}.exe, with "C:\Windows" for a missing SystemRoot.
std::filesystem::path windows_system_tool_file(std::string_view name);

// The system's own copy of the tool: the first of /usr/bin/{name} and /bin/{name} that is a
// tool file.
std::optional<std::filesystem::path> system_tool_path(std::string_view name);

}  // namespace pel
