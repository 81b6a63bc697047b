// The updater as the shipped Linux program has it, through pellmora-invoke against the fake
// service program over TLS: the release is reported, installing it is left to the user.
#include <gtest/gtest.h>

#include "api/account_file.h"
#include "api/api_client.h"
#include "api/http_transport.h"
#include "support/fake_service_process.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/trusted_certificate.h"
#include "util/runtime.h"

namespace pel {
namespace {

using nlohmann::json;

// The order of steps matters: the fake service gets its scripted answer first, then the tool runs
// once to check and once to install, and the request log is read last, when both runs have ended.
TEST(UpdateInvoke, ALinuxBuildReportsTheReleaseAndDownloadsNothing) {
  test::FakeServiceProcess program({"--tls"});
  // This trust serves the control client inside the test process. The tool is a process of its
  // own, so it gets the same certificate as a file through --trust-certificate.
  trust_loopback_certificate(program.certificate_pem());
  test::TempDir root;
  test::write_text(root / "fake.pem", program.certificate_pem());
  AccountFile account;
  account.version = 1;
  account.server = program.base_url();
  account.device_id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  // The account is put under the root that run_invoke receives, and its server field is what
  // points the tool at the fake service.
  std::filesystem::create_directories(root.path() / "data" / "net.ternwick.pellmora");
  account_file_write(root.path() / "data" / "net.ternwick.pellmora" / "account.json", account);

  // The manifest offers 0.3.0 for the Windows installer build; the package is never asked for.
  const std::string package_path = "/downloads/desktop/0.3.0/pellmora-setup.exe";
  ApiClient control(account, std::nullopt);
  auto post = [&](const std::string& path, const json& body) {
    ApiRequest request;
    request.method = "POST";
    request.path = path;
    request.body = body.dump();
    return block_on(control.send(std::move(request)));
  };
  const json manifest = {{"version", "0.3.0"},
                         {"notes", "Faster transfers."},
                         {"platforms",
                          {{"windows-x86_64-nsis",
                            {{"url", program.base_url() + package_path}, {"signature", "c2ln"}}}}}};
  // Two answers are scripted because each run of the tool fetches the manifest once, the check and
  // the install alike.
  ASSERT_EQ(post("/_fake/script", {{"method", "GET"},
                                   {"path", "/downloads/desktop/update.json"},
                                   {"times", 2},
                                   {"response", {{"status", 200}, {"json", manifest}}}})
                .status,
            200);

  const std::vector<std::string> trust = {"--trust-certificate", (root / "fake.pem").string()};
  auto checked =
      test::run_invoke(root.path().string(), {trust[0], trust[1], "app_check_update", "{}"});
  // Stops here on failure, since the answer is parsed from standard output next.
  ASSERT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  auto answer = json::parse(checked.out);
  EXPECT_EQ(answer["latest"]["version"], "0.3.0");
  EXPECT_EQ(answer["available"], true);
  EXPECT_EQ(answer["installKind"], "manual");
  EXPECT_EQ(answer["manualReason"], "unsupported");

  auto installed = test::run_invoke(
      root.path().string(),
      {trust[0], trust[1], "app_install_update", json{{"onProgress", "$channel"}}.dump()});
  // A refused command still prints JSON on standard output: exit code 1 comes with an error record
  // in place of an answer.
  EXPECT_EQ(installed.exit_code, 1);
  auto refusal = json::parse(installed.out);
  EXPECT_EQ(refusal["kind"], "notSupported");
  EXPECT_EQ(refusal["message"], "installing this update automatically is not supported yet");
  EXPECT_TRUE(test::invoke_output(installed).messages.empty()) << "no progress was sent";

  ApiRequest log_request;
  log_request.path = "/_fake/requests";
  auto log = json::parse(block_on(control.send(std::move(log_request))).body);
  // One manifest request per run makes two. The control client's own calls are not in the log, and
  // a download would show as a third entry with another target.
  ASSERT_EQ(log.size(), 2u) << log;
  for (const auto& request : log) EXPECT_EQ(request["target"], "/downloads/desktop/update.json");
  trust_loopback_certificate({});
}

}  // namespace
}  // namespace pel
