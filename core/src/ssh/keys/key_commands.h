// The key commands: list, generate, delete.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/keys/evp_key.h"
#include "ssh/keys/key_file_rules.h"
#include "util/json_read.h"
#include "util/json_write.h"

namespace pel {
class CommandRegistry;
}

namespace pel::ssh {

struct GenerateRequest {
  std::string name;
  SshKeyType key_type = SshKeyType::ed25519;
  std::string comment;
  std::optional<std::string> passphrase;

  GenerateRequest() = default;
  GenerateRequest(const GenerateRequest&) = default;
  GenerateRequest(GenerateRequest&&) = default;
  GenerateRequest& operator=(const GenerateRequest&) = default;
  GenerateRequest& operator=(GenerateRequest&&) = default;
  ~GenerateRequest();

  static GenerateRequest from_json(const JsonValue& value);
};

ojson ssh_keys_list(const std::filesystem::path& home, const std::string& local_user);
void ssh_key_generate(const std::filesystem::path& home, const GenerateRequest& request);
void ssh_key_delete(const std::filesystem::path& home, const std::string& name);

void register_ssh_key_commands(CommandRegistry& registry);

}  // namespace pel::ssh
