// The key commands (list, generate, delete) and the two rules other modules share: which names a
// key file may take, and how a file that must not exist yet is written.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/keys/evp_key.h"
#include "util/json_read.h"
#include "util/json_write.h"

namespace pel {
class CommandRegistry;
}

namespace pel::ssh {

// Throws invalidName "invalid name: {name}".
void validate_key_name(std::string_view name);

inline constexpr mode_t kPrivateKeyMode = 0600;
inline constexpr mode_t kPublicKeyMode = 0644;

// Creates the file (it must not exist: alreadyExists otherwise) with `mode` at open time,
// writes the bytes and flushes them to the disk. When the write or the flush fails the new
// file is removed again, so a retry does not meet a partial file; the error is io.
void write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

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
