// The key commands: list, generate, delete.
#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/keys/evp_key.h"
#include "ssh/keys/key_file_rules.h"
#include "util/json_read.h"
#include "util/json_write.h"
#include "util/secret_bytes.h"

namespace pel {
class CommandRegistry;
}

namespace pel::ssh {

struct GenerateRequest {
  std::string name;
  SshKeyType key_type = SshKeyType::ed25519;
  std::string comment;
  std::optional<SecretText> passphrase;

  static constexpr std::array<std::string_view, 1> secret_fields{"passphrase"};
  static GenerateRequest from_json(const JsonValue& value);
};

ojson ssh_keys_list(const std::filesystem::path& home, const std::string& local_user);
void ssh_key_generate(const std::filesystem::path& home, const GenerateRequest& request);
void ssh_key_delete(const std::filesystem::path& home, const std::string& name);

void register_ssh_key_commands(CommandRegistry& registry);

}  // namespace pel::ssh
