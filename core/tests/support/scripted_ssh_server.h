// An SSH server of our own on 127.0.0.1, built on libssh's server side, that logs users in by a
// script: which methods it lists, which key it accepts, which password, which keyboard-interactive
// rounds it asks. It needs no root and no system account, and records what the client sent.
#pragma once

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pel::test {

struct KeyboardRound {
  std::string name;
  std::string instruction;
  struct Prompt {
    std::string text;
    bool echo = false;
  };
  std::vector<Prompt> prompts;
};

struct ServerScript {
  // SSH_AUTH_METHOD_* bits listed in failure answers.
  int methods = SSH_AUTH_METHOD_PASSWORD;
  // A public key ("type base64") that is accepted; with `methods_after_key` set it is only a
  // partial success, after which those methods are listed.
  std::optional<std::string> accepted_key;
  std::optional<int> methods_after_key;
  std::optional<std::string> password;
  // The rounds of a keyboard-interactive exchange; accepted when every answer of every round
  // equals `keyboard_answers` in order. `endless_keyboard` repeats the last round for ever.
  std::vector<KeyboardRound> keyboard_rounds;
  std::vector<std::string> keyboard_answers;
  bool endless_keyboard = false;
};

class ScriptedSshServer {
 public:
  explicit ScriptedSshServer(ServerScript script);
  ~ScriptedSshServer();
  ScriptedSshServer(const ScriptedSshServer&) = delete;
  ScriptedSshServer& operator=(const ScriptedSshServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string host_key_algorithm() const { return "ssh-ed25519"; }
  std::string host_key_base64() const { return host_key_base64_; }

  // What clients did, in order: "publickey-query", "publickey", "password:{text}",
  // "keyboard-start", "keyboard:{answer}|{answer}..." (one entry per response).
  std::vector<std::string> requests() const;
  std::size_t connections() const { return connections_.load(); }
  // The reason codes of the disconnect messages clients sent (a dropped socket sends none).
  std::vector<int> disconnect_reasons() const;
  // Waits until the server has finished with every connection it accepted.
  bool wait_idle(std::chrono::milliseconds timeout) const;

 private:
  void accept_loop();
  void serve(ssh_session session);
  void record(std::string entry);

  ServerScript script_;
  ssh_bind bind_ = nullptr;
  std::uint16_t port_ = 0;
  std::string host_key_base64_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> finished_{0};
  std::atomic<int> current_fd_{-1};
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
  std::vector<int> disconnect_reasons_;
  std::thread thread_;
};

}  // namespace pel::test
