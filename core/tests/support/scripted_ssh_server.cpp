/*
 * Runs a libssh server on a loopback port that answers login attempts from a fixed script and
 * notes what the client tried. The constructor makes a host key, binds and starts one thread; on
 * it accept_loop takes one connection at a time and serve answers that connection's messages until
 * none are left. Tests read the results as copies taken under lock_, while the counters and the
 * current descriptor are atomics. The destructor shuts the sockets down to wake the thread and
 * joins it before freeing the bind it uses.
 */
#include "support/scripted_ssh_server.h"

#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "support/wait.h"

// The message-based server calls are all this small server needs; their callback-based
// replacements would triple its size.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace pel::test {
namespace {

struct MessageFree {
  void operator()(ssh_message message) const { ssh_message_free(message); }
};
using Message = std::unique_ptr<ssh_message_struct, MessageFree>;

// Gives the "type base64" form that `accepted_key` is written in. A failed export gives an empty
// line, which no key in that form equals.
std::string key_line(ssh_key key) {
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK) return {};
  std::string line = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + base64;
  ssh_string_free_char(base64);
  return line;
}

// Only pointers into `round` are gathered, so its strings must stay in place until the request has
// been made; texts and echoes run in step, one entry per prompt.
void send_round(ssh_message message, const KeyboardRound& round) {
  std::vector<const char*> texts;
  std::vector<char> echoes;
  for (const auto& prompt : round.prompts) {
    texts.push_back(prompt.text.c_str());
    echoes.push_back(prompt.echo ? 1 : 0);
  }
  ssh_message_auth_interactive_request(message, round.name.c_str(), round.instruction.c_str(),
                                       static_cast<unsigned>(texts.size()), texts.data(),
                                       echoes.data());
}

// libssh reports a peer's disconnect message only in its log; the log settings are per thread, so
// the server thread listens to its own log alone.
thread_local std::vector<int>* seen_reasons = nullptr;

void watch_log(int, const char*, const char* text, void*) {
  if (seen_reasons == nullptr) return;
  constexpr std::string_view marker = "Received SSH_MSG_DISCONNECT ";
  const std::string_view line(text);
  const auto at = line.find(marker);
  if (at == std::string_view::npos) return;
  // atoi stops at the first character that is no digit, so "11:bye" after the marker gives 11.
  seen_reasons->push_back(std::atoi(std::string(line.substr(at + marker.size())).c_str()));
}

}  // namespace

ScriptedSshServer::ScriptedSshServer(ServerScript script) : script_(std::move(script)) {
  ssh_key host_key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &host_key) != SSH_OK)
    throw std::runtime_error("no host key");
  char* base64 = nullptr;
  ssh_pki_export_pubkey_base64(host_key, &base64);
  host_key_base64_ = base64;
  ssh_string_free_char(base64);

  bind_ = ssh_bind_new();
  ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one it took.
  const int any_port = 0;
  ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT, &any_port);
  // Keeps the machine's own libssh server configuration from changing what the script sets up.
  const bool no_config = false;
  ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no_config);
  // The bind owns the key from here on.
  ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, host_key);
  if (ssh_bind_listen(bind_) != SSH_OK) {
    // The error text belongs to the bind, so it is copied before the bind is freed.
    std::string error = ssh_get_error(bind_);
    ssh_bind_free(bind_);
    throw std::runtime_error("scripted server cannot listen: " + error);
  }
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(ssh_bind_get_fd(bind_), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, when the bind, the port and the key text are all in place.
  thread_ = std::thread([this] { accept_loop(); });
}

ScriptedSshServer::~ScriptedSshServer() {
  // Set before current_fd_ is read; accept_loop stores the descriptor first and then looks at this
  // flag. Whichever side comes second sees the other's store, so a connection accepted just now is
  // still shut down and the join does not hang on it.
  stopping_ = true;
  ::shutdown(ssh_bind_get_fd(bind_), SHUT_RDWR);
  const int fd = current_fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  thread_.join();
  ssh_bind_free(bind_);
}

std::vector<int> ScriptedSshServer::disconnect_reasons() const {
  std::lock_guard guard(lock_);
  return disconnect_reasons_;
}

std::vector<std::string> ScriptedSshServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

bool ScriptedSshServer::wait_idle(std::chrono::milliseconds timeout) const {
  // Also true before the first connection, as 0 >= 0, so the client must have connected before
  // this tells anything.
  return wait_until([this] { return finished_.load() >= connections_.load(); }, timeout);
}

void ScriptedSshServer::record(std::string entry) {
  std::lock_guard guard(lock_);
  requests_.push_back(std::move(entry));
}

void ScriptedSshServer::accept_loop() {
  // Filled by watch_log on this same thread, so it needs no lock; only the copy into
  // disconnect_reasons_ does.
  std::vector<int> reasons;
  seen_reasons = &reasons;
  ssh_set_log_callback(watch_log);
  // The reasons are read out of log lines, so the level must be high enough to let those lines
  // through.
  ssh_set_log_level(SSH_LOG_PACKET);
  while (!stopping_) {
    ssh_session session = ssh_new();
    // The destructor's shutdown of the listening socket makes a waiting accept fail, which ends
    // the thread. Another accept error ends it too.
    if (ssh_bind_accept(bind_, session) != SSH_OK) {
      ssh_free(session);
      return;
    }
    ++connections_;
    current_fd_ = ssh_get_fd(session);
    if (stopping_) ::shutdown(current_fd_.load(), SHUT_RDWR);
    reasons.clear();
    serve(session);
    {
      std::lock_guard guard(lock_);
      // Done before finished_ is raised, so a test that has waited for idle finds the reasons
      // already here.
      disconnect_reasons_.insert(disconnect_reasons_.end(), reasons.begin(), reasons.end());
    }
    // Cleared before ssh_free closes the descriptor, whose number the process may then give to
    // something else.
    current_fd_ = -1;
    ssh_free(session);
    ++finished_;
  }
}

// Ends when libssh has no further message, as after a disconnect. Login is as far as it goes: once
// authenticated, messages get libssh's default reply, which refuses to open a channel.
void ScriptedSshServer::serve(ssh_session session) {
  if (ssh_handle_key_exchange(session) != SSH_OK) return;
  ssh_set_auth_methods(session, script_.methods);
  bool authenticated = false;
  std::size_t round = 0;
  std::vector<std::string> answers;
  while (Message message{ssh_message_get(session)}) {
    ssh_message raw = message.get();
    if (authenticated || ssh_message_type(raw) != SSH_REQUEST_AUTH) {
      ssh_message_reply_default(raw);
      continue;
    }
    switch (ssh_message_subtype(raw)) {
      case SSH_AUTH_METHOD_PUBLICKEY: {
        const bool accepted =
            script_.accepted_key && key_line(ssh_message_auth_pubkey(raw)) == *script_.accepted_key;
        // In this state the client only asks whether the key would do and has signed nothing yet.
        // The pk_ok answer invites the signed request, which arrives as a new message and is
        // recorded as "publickey".
        if (ssh_message_auth_publickey_state(raw) == SSH_PUBLICKEY_STATE_NONE) {
          record("publickey-query");
          if (accepted) {
            ssh_message_auth_reply_pk_ok_simple(raw);
            continue;
          }
        } else {
          record("publickey");
          if (accepted && ssh_message_auth_publickey_state(raw) == SSH_PUBLICKEY_STATE_VALID) {
            if (script_.methods_after_key) {
              // Set before the reply, because the partial success lists these methods.
              // `authenticated` stays false, so the next method is still judged by the script.
              ssh_set_auth_methods(session, *script_.methods_after_key);
              ssh_message_auth_reply_success(raw, 1);  // a partial success is a failure answer
            } else {
              ssh_message_auth_reply_success(raw, 0);
              authenticated = true;
            }
            continue;
          }
        }
        ssh_message_reply_default(raw);
        break;
      }
      case SSH_AUTH_METHOD_PASSWORD: {
        const std::string typed = ssh_message_auth_password(raw);
        record("password:" + typed);
        if (script_.password && typed == *script_.password) {
          ssh_message_auth_reply_success(raw, 0);
          authenticated = true;
        } else {
          ssh_message_reply_default(raw);
        }
        break;
      }
      case SSH_AUTH_METHOD_INTERACTIVE: {
        // A fresh start drops the answers of an earlier, unfinished exchange, which would
        // otherwise spoil the comparison at the end.
        if (!ssh_message_auth_kbdint_is_response(raw)) {
          record("keyboard-start");
          round = 0;
          answers.clear();
        } else {
          std::string entry = "keyboard:";
          const int count = ssh_userauth_kbdint_getnanswers(session);
          for (int i = 0; i < count; ++i) {
            const std::string answer = ssh_userauth_kbdint_getanswer(session, i);
            // Answers "a" and "b" are recorded as "keyboard:a|b"; a response without answers as
            // "keyboard:".
            entry += (i ? "|" : "") + answer;
            answers.push_back(answer);
          }
          record(entry);
          ++round;
        }
        const auto& rounds = script_.keyboard_rounds;
        // With two rounds, the start sends rounds[0], the first response rounds[1], and the second
        // makes `round` 2, so the answers are judged. An endless script sends rounds[min(2, 1)]
        // again instead and never judges them.
        if (round < rounds.size() || (script_.endless_keyboard && !rounds.empty())) {
          send_round(raw, rounds[std::min(round, rounds.size() - 1)]);
        } else if (!rounds.empty() && answers == script_.keyboard_answers) {
          ssh_message_auth_reply_success(raw, 0);
          authenticated = true;
        } else {
          ssh_message_reply_default(raw);
        }
        break;
      }
      default:
        ssh_message_reply_default(raw);
    }
  }
}

}  // namespace pel::test
