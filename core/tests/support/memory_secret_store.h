// A credential store in memory for tests, which can be told to fail like the platform's.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secret_store.h"

namespace pel::test {

class MemorySecretStore : public SecretStore {
 public:
  std::optional<std::string> get(const std::string& entry) override;
  void set(const std::string& entry, const std::string& secret) override;
  void remove(const std::string& entry) override;

  // While set, every operation fails with keyring "OS keychain: {description}".
  void fail_with(std::optional<std::string> description);
  std::map<std::string, std::string> entries() const;

 private:
  void check_failure() const;
  mutable std::mutex lock_;
  std::map<std::string, std::string> entries_;
  std::optional<std::string> failure_;
};

}  // namespace pel::test
