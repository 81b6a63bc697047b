// An app whose service is the fake over TLS, an updater that believes it is the Windows NSIS
// build, with a minisign key pair made for the test, a recording installer and exit and
// restart seams that only count.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "support/fake_service.h"
#include "support/test_app.h"
#include "update/update_state.h"

namespace pel::test {

// A minisign key pair made with the reference tool, and signatures made with it.
class SigningKey {
 public:
  SigningKey();
  // Base64 of the public key file, as the updater takes it.
  const std::string& public_key() const { return public_key_; }
  // Base64 of the .minisig text over `package` with this trusted comment.
  std::string sign(const std::string& package, const std::string& trusted_comment) const;

 private:
  TempDir dir_;
  std::string public_key_;
};

struct RecordingInstaller : Installer {
  struct Start {
    std::filesystem::path package;
    std::string contents;
    unsigned mode = 0;
    std::string installer, install_mode;
  };
  void start(const std::filesystem::path& package, std::string_view installer,
             std::string_view install_mode) override;
  std::vector<Start> starts() const;

  mutable std::mutex lock;
  std::vector<Start> started;
  bool fail = false;
};

// The 27-byte package marker naming `kind`.
std::string marker(const std::string& kind);

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest();
  ~UpdaterTest() override;

  // The manifest the fake serves, and the package and signature behind its Windows entry.
  static nlohmann::json manifest(const std::string& version, const std::string& url,
                                 const std::string& signature);
  // Serves `package` at `path` and a manifest that names it, signed for `version`.
  void publish(const std::string& version, const std::string& package,
               const std::string& path = "/downloads/desktop/0.3.0/pellmora-setup.exe");
  std::string url(const std::string& path) const { return service.base_url() + path; }

  CallAnswer check() { return app->call("app_check_update"); }
  // Runs app_install_update with a fresh progress channel; the messages it got come back too.
  CallAnswer install(std::vector<nlohmann::json>* messages = nullptr);
  // What the download folder holds now (it should hold nothing between installations).
  std::vector<std::filesystem::path> downloads() const;
  // Points the account at another server.
  void set_server(const std::string& server);

  FakeService service{FakeService::Options{.tls = true}};
  SigningKey key;
  std::unique_ptr<TestApp> app;
  std::shared_ptr<ApiClient> client;
  std::shared_ptr<UpdateState> state;
  std::shared_ptr<RecordingInstaller> installer = std::make_shared<RecordingInstaller>();
  std::shared_ptr<std::vector<int>> exits = std::make_shared<std::vector<int>>();
  std::shared_ptr<std::atomic<int>> restarts = std::make_shared<std::atomic<int>>(0);
  TempDir download_parent;
};

}  // namespace pel::test
