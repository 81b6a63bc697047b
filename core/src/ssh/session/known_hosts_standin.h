// Temporary: known-hosts lookup and append until the shared known-hosts module lands. Plain
// host entries only; the connection code uses nothing but these two functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pel {

struct KnownHostLookup {
  enum class Status { unknown, known, changed };
  Status status = Status::unknown;
  // For changed: where the differing key is recorded, and its fingerprint ("?" if unreadable).
  std::filesystem::path file;
  std::uint64_t line = 0;
  std::string expected_fingerprint;
};

// `files` in lookup order; missing files hold nothing.
KnownHostLookup lookup_known_host(const std::vector<std::filesystem::path>& files,
                                  const std::string& host, std::uint16_t port,
                                  const std::string& algorithm, const std::string& key_base64);

// Appends "pattern algorithm base64" to the app's file, creating it and its folder. Never
// reports a failure.
void append_known_host(const std::filesystem::path& file, const std::string& host,
                       std::uint16_t port, const std::string& algorithm,
                       const std::string& key_base64);

}  // namespace pel
