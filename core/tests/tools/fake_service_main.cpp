// pellmora-fake-service: the fake Ternwick service as a program, for pellmora-invoke and the
// window tests. Test-only; never part of the shipped program.
//
//   pellmora-fake-service [--tls] [--port N]
//
// Prints one line {"port":N,"url":"http://127.0.0.1:N"} on standard output once it listens (with
// --tls also "certificate", the PEM text clients must trust), then
// serves until SIGTERM or SIGINT. Scripting goes over its control routes (JSON bodies; they are
// neither logged nor counted as requests):
//   POST /_fake/script   {"method","path","response":RESPONSE,"times":N}  queue an answer
//   POST /_fake/fault    {"at":N,"response":RESPONSE}     answer the N-th request so
//   GET  /_fake/requests                                  the log, oldest first
//   POST /_fake/reset                                     forget log, scripts and faults
//   POST /_fake/authorize {"error": E}                    the authorize page sends browsers
//                                                         back with error=E ("" or no key:
//                                                         with a code again)
// The accounts' routes (sign-in, tokens, devices; support/fake_accounts.h) and the web pages
// (hand-off, dashboard, admin, sign-in; support/fake_web_pages.h) are served too.
// RESPONSE: {"status", "headers":[[name,value]...], "body" or "json", "delayMs", "stall",
// "stallAfterHead", "chunked", "chunkSize", "declaredLength", "dropAfter", "trickleMs"}.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_web_pages.h"

int main(int argc, char** argv) {
  pel::test::FakeService::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--tls") {
      options.tls = true;
    } else if (option == "--port" && i + 1 < argc) {
      options.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: pellmora-fake-service [--tls] [--port N]\n");
      return 2;
    }
  }
  // Blocked before any thread starts, so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  pel::test::FakeService service(options);
  pel::test::FakeAccounts accounts(service);
  pel::test::FakeWebPages pages(service, accounts);
  service.control_route("authorize", [&accounts](const pel::test::FakeRequest& request) {
    auto body =
        request.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(request.body);
    auto error = body.value("error", std::string());
    accounts.script_authorize(error.empty() ? pel::test::AuthorizeScript{}
                                            : pel::test::AuthorizeScript::refusal(error));
    return pel::test::FakeResponse::json(200, nlohmann::json::object());
  });
  nlohmann::json ready = {{"port", service.port()}, {"url", service.base_url()}};
  if (options.tls) ready["certificate"] = service.certificate_pem();
  std::printf("%s\n", ready.dump().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
