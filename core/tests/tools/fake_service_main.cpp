// pellmora-fake-service: the fake Ternwick service as a program, for pellmora-invoke and the
// window tests. Test-only; never part of the shipped program.
//
//   pellmora-fake-service [--tls] [--port N]
//
// Prints one line {"port":N,"url":"http://127.0.0.1:N"} on standard output once it listens (with
// --tls also "certificate", the PEM text clients must trust), then
// serves until SIGTERM or SIGINT. SIGUSR1 takes it down as a stopped service (the port closed,
// every connection cut) and SIGUSR2 brings it back on the same port with everything it held;
// each prints a line "down" or "up" once done. Scripting goes over its control routes (JSON bodies;
// they are neither logged nor counted as requests):
//   POST /_fake/script   {"method","path","response":RESPONSE,"times":N}  queue an answer
//                        with "routed": true the route answers, sent as RESPONSE's delivery
//                        fields say (a slow service)
//   POST /_fake/fault    {"at":N,"response":RESPONSE}     answer the N-th request so
//   GET  /_fake/requests                                  the log, oldest first
//   POST /_fake/reset                                     forget log, scripts and faults
//   POST /_fake/authorize {"error": E}                    the authorize page sends browsers
//                                                         back with error=E ("" or no key:
//                                                         with a code again)
//   POST /_fake/user {"id","email","name","nickname"}     the user the authorize page signs in
//                                                         from now on
//   POST /_fake/vault {"user": ID}                        {"header": the user's stored vault
//                                                         header, or null}
//   POST /_fake/org {"id","name","slug","members":[{"userId","name","canEdit",
//                    "identityPublicKey"}]}               an organisation; a member without
//                                                         identityPublicKey (base64) has the one
//                                                         of their stored vault header, if any
//   POST /_fake/org-member-key {"org","user","identityPublicKey"}
//                                                         the member's new identity key, their
//                                                         wrap dropped (a new personal vault)
//   POST /_fake/org-swap-key {"org","holders":[ID...]}   a new vault under a new key, wrapped
//                                                         for the holders only; the old vault's
//                                                         items gone
// The accounts' routes (sign-in, tokens, devices; support/fake_accounts.h), the vault
// (support/fake_vault.h; revoked devices refused, as the service does), the organisations
// (support/fake_orgs.h) and the web pages (hand-off, dashboard, admin, sign-in;
// support/fake_web_pages.h) are served too.
// RESPONSE: {"status", "headers":[[name,value]...], "body" or "json", "delayMs", "stall",
// "stallAfterHead", "chunked", "chunkSize", "declaredLength", "dropAfter", "trickleMs"}.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fake_accounts.h"
#include "support/fake_orgs.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/fake_web_pages.h"
#include "util/base64.h"
#include "util/text_checks.h"

namespace {

pel::Bytes base64_bytes(const nlohmann::json& text) {
  auto decoded = pel::base64_decode(text.get<std::string>());
  if (!decoded) throw std::invalid_argument("not base64: " + text.get<std::string>());
  return pel::Bytes(decoded->begin(), decoded->end());
}

// The organisation control routes; the identity keys of members come from the vault headers
// the fake holds, as the service takes them from each member's personal vault.
void add_org_controls(pel::test::FakeService& service, pel::test::FakeOrgs& orgs,
                      pel::test::FakeVault& vault) {
  service.control_route("org", [&orgs, &vault](const pel::test::FakeRequest& request) {
    auto body = nlohmann::json::parse(request.body);
    const auto id = body.at("id").get<std::string>();
    orgs.add_organization(id, body.at("name").get<std::string>(),
                          body.at("slug").get<std::string>());
    for (const auto& entry : body.value("members", nlohmann::json::array())) {
      pel::test::FakeOrgMember member;
      member.user_id = entry.at("userId").get<std::string>();
      member.name = entry.value("name", std::string());
      member.can_edit = entry.value("canEdit", false);
      if (entry.contains("identityPublicKey")) {
        member.identity_public_key = base64_bytes(entry.at("identityPublicKey"));
      } else if (auto header = vault.header(member.user_id)) {
        member.identity_public_key = base64_bytes(header->at("identityPublicKey"));
      }
      orgs.add_member(id, std::move(member));
    }
    return pel::test::FakeResponse::json(200, nlohmann::json::object());
  });
  service.control_route("org-member-key", [&orgs](const pel::test::FakeRequest& request) {
    auto body = nlohmann::json::parse(request.body);
    orgs.set_identity_key(body.at("org").get<std::string>(), body.at("user").get<std::string>(),
                          base64_bytes(body.at("identityPublicKey")));
    return pel::test::FakeResponse::json(200, nlohmann::json::object());
  });
  service.control_route("org-swap-key", [&orgs, &vault](const pel::test::FakeRequest& request) {
    auto body = nlohmann::json::parse(request.body);
    const auto org = body.at("org").get<std::string>();
    orgs.swap_vault_key(org, body.at("holders").get<std::vector<std::string>>());
    vault.clear_scope(pel::ascii_lower(org));
    return pel::test::FakeResponse::json(200, {{"vault", *orgs.vault(org)}});
  });
}

}  // namespace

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
  sigaddset(&stop_signals, SIGUSR1);
  sigaddset(&stop_signals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  pel::test::FakeService service(options);
  pel::test::FakeAccounts accounts(service);
  pel::test::FakeWebPages pages(service, accounts);
  pel::test::FakeVault vault(service, accounts);
  vault.refuse_revoked_devices();
  pel::test::FakeOrgs orgs(service, accounts);
  add_org_controls(service, orgs, vault);
  service.control_route("authorize", [&accounts](const pel::test::FakeRequest& request) {
    auto body =
        request.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(request.body);
    auto error = body.value("error", std::string());
    accounts.script_authorize(error.empty() ? pel::test::AuthorizeScript{}
                                            : pel::test::AuthorizeScript::refusal(error));
    return pel::test::FakeResponse::json(200, nlohmann::json::object());
  });
  service.control_route("user", [&accounts](const pel::test::FakeRequest& request) {
    auto body = nlohmann::json::parse(request.body);
    accounts.set_authorize_user(
        {body.at("id").get<std::string>(), body.at("email").get<std::string>(),
         body.at("name").get<std::string>(), body.value("nickname", std::string())});
    return pel::test::FakeResponse::json(200, nlohmann::json::object());
  });
  service.control_route("vault", [&vault](const pel::test::FakeRequest& request) {
    auto header = vault.header(nlohmann::json::parse(request.body).at("user").get<std::string>());
    return pel::test::FakeResponse::json(200, {{"header", header ? *header : nlohmann::json()}});
  });
  nlohmann::json ready = {{"port", service.port()}, {"url", service.base_url()}};
  if (options.tls) ready["certificate"] = service.certificate_pem();
  std::printf("%s\n", ready.dump().c_str());
  std::fflush(stdout);
  for (;;) {
    int received = 0;
    sigwait(&stop_signals, &received);
    if (received == SIGUSR1) {
      service.stop_listening();
      std::printf("down\n");
    } else if (received == SIGUSR2) {
      service.listen_again();
      std::printf("up\n");
    } else {
      return 0;
    }
    std::fflush(stdout);
  }
}
