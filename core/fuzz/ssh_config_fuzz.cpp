// The OpenSSH client configuration reader: any ~/.ssh/config resolves every alias without a
// crash (the reader never fails; problems become warnings).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "ssh/config/ssh_config.h"

namespace {

// A home folder of its own, made once; each input replaces its config file.
const std::filesystem::path& home() {
  static const std::filesystem::path path = [] {
    std::string folder =
        (std::filesystem::temp_directory_path() / "pellmora-fuzz-ssh-config-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    std::filesystem::create_directories(std::filesystem::path(folder) / ".ssh");
    return std::filesystem::path(folder);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto config = pel::ssh_config_path(home());
  {
    std::ofstream out(config, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto parsed = pel::load_ssh_config(config, home());
  auto hosts = pel::resolve_all_hosts(parsed, home(), "fuzz");
  (void)pel::resolve_host_config(parsed.blocks, "fuzz.example", home(), "fuzz");
  return 0;
}
