// The user's key pairs in ~/.ssh as the key list shows them: which files form a key, what the
// key is, whether it is protected, and which configured hosts use it. Reading only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/config/host_config.h"
#include "ssh/keys/key_file.h"
#include "ssh/keys/public_key.h"
#include "util/json_write.h"

namespace pel::ssh {

// File names in ~/.ssh that are never keys, and that key names may not take.
inline constexpr std::string_view kReservedKeyNames[] = {
    "config",          "known_hosts",      "known_hosts2", "known_hosts.old",
    "authorized_keys", "authorized_keys2", "environment",  "rc"};

struct SshKeyInfo {
  std::string name;
  std::optional<std::string> private_path;
  std::optional<std::string> public_path;
  std::optional<std::string> kind;
  std::optional<std::string> algorithm;
  std::optional<std::uint32_t> bits;
  std::optional<std::string> fingerprint;
  std::optional<std::string> comment;
  std::optional<std::string> public_key;
  std::optional<bool> encrypted;
  std::optional<KeyFileFormat> format;
  std::optional<std::uint64_t> modified;
  std::vector<std::string> used_by;

  ojson to_json() const;
};

// Never fails: an unlistable folder gives no keys and unreadable files are left out.
std::vector<SshKeyInfo> list_ssh_keys(const std::filesystem::path& folder,
                                      const std::vector<HostConfig>& hosts);

// One key of the list by its name (the private file's, or the public file's without ".pub"),
// read the way the list reads it; nothing when neither file is a key.
std::optional<SshKeyInfo> describe_ssh_key(const std::filesystem::path& folder,
                                           const std::string& name,
                                           const std::vector<HostConfig>& hosts);

// A regular file (links followed) of at most 64 KiB holding valid UTF-8, or nothing.
std::optional<std::string> read_small_text(const std::filesystem::path& path);

void describe_public_key(SshKeyInfo& info, const PublicKey& key);

// Linux rule: both paths made canonical; when either cannot be, their texts compared exactly.
bool identity_matches_key(const std::filesystem::path& key_path,
                          const std::vector<std::string>& identity_files);
// The Windows text rule, for when a side cannot be made canonical there: "\" read as "/" and
// letter case ignored (full Unicode lower-casing).
bool identity_text_matches_windows(std::string_view key_path, std::string_view identity_file);

std::optional<std::uint64_t> file_modified_ms(const std::filesystem::path& path);

// "{user}@{machine}" with the machine name lower-cased, or the user name alone.
std::string default_key_comment(const std::string& user_name,
                                const std::filesystem::path& hostname_file = "/etc/hostname");

}  // namespace pel::ssh
