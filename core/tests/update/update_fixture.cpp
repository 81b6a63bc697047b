/*
 * Builds the world the updater tests run in: a key pair from the minisign tool, a fake TLS
 * service, an app connected to it, and replacements for the installer, exit and restart. publish()
 * signs a package and routes it with its manifest; check() and install() then run the app's own
 * commands. What happens is read back from RecordingInstaller, the shared exit and restart
 * counters and the download folder. The constructor's order matters, because the certificate must
 * be trusted before the app talks to the service.
 */
#include "update/update_fixture.h"

#include <sys/stat.h>

#include "api/account_file.h"
#include "api/http_transport.h"
#include "support/process.h"
#include "support/trusted_certificate.h"
#include "util/base64.h"

namespace pel::test {

// -W makes a key without a password, so the tool never waits for input. The whole key file is
// encoded, its comment line included.
SigningKey::SigningKey() {
  auto made = run_process({"/usr/bin/minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s",
                           (dir_ / "key.sec").string()});
  if (made.exit_code != 0) throw std::runtime_error("minisign -G failed: " + made.err);
  public_key_ = base64_encode(read_text(dir_ / "key.pub"));
}

// Each call overwrites the same package and .minisig files in the key's folder, so calls on one
// key must not run at the same time.
std::string SigningKey::sign(const std::string& package, const std::string& trusted_comment) const {
  const auto file = dir_ / "package";
  write_text(file, package);
  auto signed_ = run_process({"/usr/bin/minisign", "-S", "-W", "-s", (dir_ / "key.sec").string(),
                              "-m", file.string(), "-t", trusted_comment});
  if (signed_.exit_code != 0) throw std::runtime_error("minisign -S failed: " + signed_.err);
  return base64_encode(read_text(dir_ / "package.minisig"));
}

// Reads the file's contents and mode at once, because the download is gone by the time a test
// looks. The start is recorded before a requested failure is thrown, so starts() lists failed
// attempts too. If stat fails, the zeroed struct gives mode 0.
void RecordingInstaller::start(const std::filesystem::path& package, std::string_view installer,
                               std::string_view install_mode) {
  struct stat info {};
  ::stat(package.c_str(), &info);
  std::lock_guard guard(lock);
  started.push_back({package, read_text(package), static_cast<unsigned>(info.st_mode & 0777),
                     std::string(installer), std::string(install_mode)});
  if (fail) throw AppError::update_failed("The system cannot find the file specified.");
}

std::vector<RecordingInstaller::Start> RecordingInstaller::starts() const {
  std::lock_guard guard(lock);
  return started;
}

std::string marker(const std::string& kind) {
  std::string text = "PELLMORA-PACKAGE:" + kind;
  // The prefix takes 17 bytes, which leaves 10 for the kind: "nsis" ends at 21 and gets 6 zero
  // bytes. A kind longer than 10 bytes would be cut.
  text.resize(27, '\0');
  return text;
}

UpdaterTest::UpdaterTest() {
  trust_loopback_certificate(service.certificate_pem());
  app = std::make_unique<TestApp>(false);
  std::filesystem::create_directories(app->app_data());
  set_server(service.base_url());
  state = app->app().state<UpdateState>();
  state->settings.public_key = key.public_key();
  state->settings.package_marker = marker("nsis");
  state->settings.installer = installer;
  // The callbacks hold their own shared pointers to the counters instead of the fixture, so they
  // stay valid for as long as the settings keep them.
  state->settings.exit_process = [exits = exits](int code) { exits->push_back(code); };
  state->settings.restart = [restarts = restarts] { ++*restarts; };
  state->settings.download_parent = download_parent.path();
}

UpdaterTest::~UpdaterTest() {
  trust_loopback_certificate({});
}

void UpdaterTest::set_server(const std::string& server) {
  AccountFile account;
  account.version = 1;
  account.server = server;
  account.device_id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  // The first call creates the client and registers it with the app. Later calls replace the
  // account inside that same client, so whoever already holds it sees the new server.
  if (!client) {
    client = std::make_shared<ApiClient>(account, std::nullopt);
    app->app().states().manage(client);
    return;
  }
  client->with_account([&](AccountFile& stored, const auto&) { stored = account; });
}

nlohmann::json UpdaterTest::manifest(const std::string& version, const std::string& url,
                                     const std::string& signature) {
  return {{"version", version},
          {"notes", "Faster transfers."},
          {"pub_date", "2026-03-01T02:30:00+03:00"},
          {"platforms", {{"windows-x86_64-nsis", {{"url", url}, {"signature", signature}}}}}};
}

void UpdaterTest::publish(const std::string& version, const std::string& package,
                          const std::string& path) {
  // The package is signed once, here, while the manifest is built on each request from copies of
  // the arguments.
  const auto signature = key.sign(package, "version:" + version);
  service.route("GET", "/downloads/desktop/update.json", [=, this](const FakeRequest&) {
    return FakeResponse::json(200, manifest(version, url(path), signature));
  });
  service.route("GET", path, [package](const FakeRequest&) {
    return FakeResponse::text(200, package, "application/octet-stream");
  });
}

CallAnswer UpdaterTest::install(std::vector<nlohmann::json>* messages) {
  // A fresh channel for each call keeps the messages of an earlier installation out of the result.
  auto [channel, argument] = app->host().new_channel();
  auto answer = app->call("app_install_update", {{"onProgress", argument}});
  if (messages) {
    messages->clear();
    for (const auto& message : channel->messages()) messages->push_back(message.json);
  }
  return answer;
}

std::vector<std::filesystem::path> UpdaterTest::downloads() const {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(download_parent.path())) {
    found.push_back(entry.path());
  }
  return found;
}

}  // namespace pel::test
