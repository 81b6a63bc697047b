// A TestApp for the local stores: it counts the local changes the commands report (what would
// wake the sync engine), and it has shortcuts for the store files.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/test_app.h"

namespace pel::test {

class StoreApp {
 public:
  StoreApp();

  TestApp& base() { return app_; }
  CallAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return app_.call(name, std::move(args));
  }
  std::filesystem::path file(const std::string& name) const { return app_.app_data() / name; }
  // Writes a store file as another program (or an older version) would have left it.
  void put(const std::string& name, const std::string& text) const;
  // The file's bytes, or nothing when it does not exist.
  std::optional<std::string> contents(const std::string& name) const;

  // How many local changes were reported since the last call.
  int take_wakes();

 private:
  TestApp app_;
  std::shared_ptr<std::atomic<int>> wakes_ = std::make_shared<std::atomic<int>>(0);
};

// Keeps the process-wide language flag as it was before the test.
class LanguageFlagGuard {
 public:
  LanguageFlagGuard();
  ~LanguageFlagGuard();

 private:
  bool saved_;
};

// The message of an input-check failure made from `check_text`.
inline std::string invalid_name(const std::string& check_text) {
  return "invalid name: " + check_text;
}

}  // namespace pel::test
