// pellmora-ssh-peer: the SSH test servers as a program, for the front end's end-to-end suites.
// Test-only; never part of the shipped program. Listens on 127.0.0.1 only.
//
//   pellmora-ssh-peer sshd [--passphrase TEXT] [--sftp]
//       OpenSSH's sshd with its own folder and host key. The client key lets the current user
//       log in; with --passphrase it is encrypted with that text. With --sftp the server offers
//       OpenSSH's sftp-server.
//   pellmora-ssh-peer scripted SCRIPT
//       The scripted libssh server, which logs users in by SCRIPT and opens no channels:
//       {"methods": ["password", "keyboard-interactive", "publickey"], "password": TEXT,
//        "keyboardRounds": [{"name", "instruction", "prompts": [{"text", "echo"}]}],
//        "keyboardAnswers": [TEXT...]}
//
// Prints one line {"port", "hostKeyAlgorithm", "hostKey", "clientKey"} on standard output once
// it listens (clientKey is null for the scripted server), then serves until SIGTERM or SIGINT.
#include <libssh/libssh.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "support/scripted_ssh_server.h"
#include "support/sshd_server.h"

namespace {

int method_bit(const std::string& name) {
  if (name == "password") return SSH_AUTH_METHOD_PASSWORD;
  if (name == "keyboard-interactive") return SSH_AUTH_METHOD_INTERACTIVE;
  if (name == "publickey") return SSH_AUTH_METHOD_PUBLICKEY;
  throw std::invalid_argument("unknown method " + name);
}

pel::test::ServerScript read_script(const std::string& text) {
  const auto json = nlohmann::json::parse(text);
  pel::test::ServerScript script;
  if (json.contains("methods")) {
    script.methods = 0;
    for (const auto& name : json.at("methods"))
      script.methods |= method_bit(name.get<std::string>());
  }
  if (json.contains("password")) script.password = json.at("password").get<std::string>();
  for (const auto& round : json.value("keyboardRounds", nlohmann::json::array())) {
    pel::test::KeyboardRound parsed{.name = round.value("name", ""),
                                    .instruction = round.value("instruction", "")};
    for (const auto& prompt : round.at("prompts")) {
      parsed.prompts.push_back(
          {.text = prompt.at("text").get<std::string>(), .echo = prompt.value("echo", false)});
    }
    script.keyboard_rounds.push_back(std::move(parsed));
  }
  script.keyboard_answers = json.value("keyboardAnswers", std::vector<std::string>{});
  return script;
}

int usage() {
  std::fprintf(
      stderr,
      "usage: pellmora-ssh-peer sshd [--passphrase TEXT] [--sftp] | scripted SCRIPT_JSON\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string kind = argv[1];
  // Blocked before any thread starts, so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  nlohmann::json ready;
  std::unique_ptr<pel::test::SshdServer> sshd;
  std::unique_ptr<pel::test::ScriptedSshServer> scripted;
  try {
    if (kind == "sshd") {
      std::string passphrase;
      pel::test::SshdOptions options;
      for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--passphrase" && i + 1 < argc) {
          passphrase = argv[++i];
        } else if (option == "--sftp") {
          options.sftp = pel::test::SftpSubsystem::sftp_server;
        } else {
          return usage();
        }
      }
      sshd = std::make_unique<pel::test::SshdServer>(options);
      const auto key = passphrase.empty() ? sshd->client_key()
                                          : sshd->make_client_key("client_protected", passphrase);
      ready = {{"port", sshd->port()},
               {"hostKeyAlgorithm", sshd->host_key_algorithm()},
               {"hostKey", sshd->host_key_base64()},
               {"clientKey", key.string()}};
    } else if (kind == "scripted" && argc == 3) {
      scripted = std::make_unique<pel::test::ScriptedSshServer>(read_script(argv[2]));
      ready = {{"port", scripted->port()},
               {"hostKeyAlgorithm", scripted->host_key_algorithm()},
               {"hostKey", scripted->host_key_base64()},
               {"clientKey", nullptr}};
    } else {
      return usage();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pellmora-ssh-peer: %s\n", error.what());
    return 1;
  }
  std::printf("%s\n", ready.dump().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
