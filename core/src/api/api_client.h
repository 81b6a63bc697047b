// The service client's managed state. For now it holds the account record and where it is
// stored; requests come with the service account subsystem.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "api/account_file.h"

namespace pel {

class ApiClient {
 public:
  ApiClient(AccountFile account, std::optional<std::filesystem::path> account_path)
      : account_(std::move(account)), account_path_(std::move(account_path)) {}

  AccountFile account() const {
    std::lock_guard lock(account_lock_);
    return account_;
  }
  const std::optional<std::filesystem::path>& account_path() const { return account_path_; }
  // The configured server when it passes the server check, else the built-in default.
  std::string base_url() const;

 private:
  mutable std::mutex account_lock_;
  AccountFile account_;
  std::optional<std::filesystem::path> account_path_;
};

inline std::string api_base_url(const ApiClient& client) {
  return client.base_url();
}

}  // namespace pel
