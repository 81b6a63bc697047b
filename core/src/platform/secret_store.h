// The operating system's credential store: secret texts under the application identifier,
// each addressed by an entry name. On Linux that is the Secret Service (libsecret) on the
// session bus; there is never a plain-text fallback.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace pel {

// Every operation blocks the calling thread for the store's call (run it on the blocking pool)
// and fails with AppError keyring "OS keychain: {}". A missing entry is no failure.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Nothing when the entry does not exist.
  virtual std::optional<std::string> get(const std::string& entry) = 0;
  // Creates the entry or replaces its secret.
  virtual void set(const std::string& entry, const std::string& secret) = 0;
  // Deleting an entry that does not exist succeeds.
  virtual void remove(const std::string& entry) = 0;
};

// The Secret Service store: schema "net.ternwick.pellmora", attributes service (the application
// identifier) and account (the entry name). No connection is made until the first call.
std::shared_ptr<SecretStore> platform_secret_store();

}  // namespace pel
