/*
 * Builds one SSH connection in a strict sequence: settings that cannot be honoured are refused, a
 * TCP socket is opened, a libssh session is configured on it, the key exchange runs, the host key
 * is checked and the user is logged in. Failures leave by exception, while the socket and session
 * sit in owning objects, so no step has to undo an earlier one by hand. Stage messages report
 * progress along the way.
 */
#include "ssh/session/connect_session.h"

#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>

#include "ssh/session/authenticate.h"
#include "ssh/session/host_key_check.h"
#include "ssh/session/tcp_connect.h"
#include "util/app_error.h"
#include "util/failure_log.h"

namespace pel {
namespace {

using Clock = std::chrono::steady_clock;

void send_stage(const ConnectRequest& request, std::string_view stage) {
  // A page that stopped listening does not stop the connection.
  if (!send_session_event(*request.events, SessionEvent::stage(stage).body)) {
    log_passed_failure("connection stage \"" + std::string(stage) + "\" not delivered",
                       "the page has gone");
  }
}

// libssh receives the address of `value` as an untyped pointer, so T must be exactly the type the
// option expects; a narrower one would be read past its end.
template <class T>
void set_option(ssh_session session, ssh_options_e option, const T& value,
                const std::string& target) {
  if (ssh_options_set(session, option, &value) != SSH_OK) {
    throw AppError::connect(target, ssh_get_error(session));
  }
}

SshSessionHandle configured_session(const ConnectRequest& request, int socket,
                                    const std::string& target) {
  SshSessionHandle session(ssh_new());
  if (!session) throw AppError::connect(target, "could not create an SSH session");
  ssh_session raw = session.get();
  // libssh must never read ~/.ssh/config or /etc/ssh/ssh_config behind the settings we resolved.
  set_option(raw, SSH_OPTIONS_PROCESS_CONFIG, false, target);
  // Text options take the characters themselves rather than the address of a variable, so they do
  // not go through set_option.
  if (ssh_options_set(raw, SSH_OPTIONS_HOST, request.settings.hostname.c_str()) != SSH_OK) {
    throw AppError::connect(target, ssh_get_error(raw));
  }
  // Widened from the 16-bit setting because libssh reads an unsigned int through the pointer.
  const unsigned int port = request.settings.port;
  set_option(raw, SSH_OPTIONS_PORT, port, target);
  const std::string user = login_user(request.settings, request.local_user);
  if (ssh_options_set(raw, SSH_OPTIONS_USER, user.c_str()) != SSH_OK) {
    throw AppError::connect(target, ssh_get_error(raw));
  }
  // New keys are due after 1 << 30 bytes (1 GiB) or 3600 seconds (one hour), whichever comes
  // first.
  const std::uint64_t rekey_bytes = 1ull << 30;
  set_option(raw, SSH_OPTIONS_REKEY_DATA, rekey_bytes, target);
  const std::uint32_t rekey_seconds = 3600;
  set_option(raw, SSH_OPTIONS_REKEY_TIME, rekey_seconds, target);
  // With a descriptor set, libssh uses this connected socket instead of opening one of its own.
  set_option(raw, SSH_OPTIONS_FD, socket, target);
  // Non-blocking mode makes ssh_connect return SSH_AGAIN instead of waiting, which lets the
  // handshake loop watch its deadline.
  ssh_set_blocking(raw, 0);
  return session;
}

// Identification exchange and the first key exchange, within `bound`.
void run_handshake(SshTransport& transport, std::chrono::milliseconds bound,
                   const std::string& target) {
  const auto deadline = Clock::now() + bound;
  while (true) {
    const int rc = ssh_connect(transport.session());
    if (rc == SSH_OK) return;
    if (rc != SSH_AGAIN) throw AppError::connect(target, ssh_get_error(transport.session()));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast drops fractions, so 0.4 ms left becomes 0 and already counts as timed out.
    if (left.count() <= 0)
      throw AppError::connect(target, "timed out").because(ErrorCause::connectionTimedOut);
    // Waits in slices of at most 50 ms and never past the deadline: with 20 ms left, the slice is
    // 20 ms.
    transport.wait_readable(std::min(left, std::chrono::milliseconds(50)));
  }
}

}  // namespace

void refuse_proxies(const HostConfig& settings) {
  if (settings.proxy_jump) {
    throw AppError::not_supported("ProxyJump (" + *settings.proxy_jump + "), see DSK-009");
  }
  if (settings.proxy_command) throw AppError::not_supported("ProxyCommand");
}

SshTransport connect_session(const ConnectRequest& request) {
  refuse_config_faults(request.settings);
  refuse_proxies(request.settings);
  send_stage(request, "connecting");
  const auto& settings = request.settings;
  const std::string target = target_text(settings.hostname, settings.port);

  UniqueFd socket = open_tcp_connection(settings.hostname, settings.port,
                                        Clock::now() + request.timings.tcp_deadline);
  // Read before the move below: the order in which the two arguments are evaluated is not fixed,
  // so a get() inside the call could find the socket already emptied.
  const int socket_number = socket.get();
  SshTransport transport(configured_session(request, socket_number, target), std::move(socket));
  run_handshake(transport, request.timings.handshake_bound, target);

  // The key is checked after the key exchange, so the user's time at the prompt lies outside
  // the handshake's bound.
  HostKeyCheck check{settings.hostname,        settings.port,   request.app_known_hosts,
                     request.user_known_hosts, request.prompts, request.events};
  // This has to come before authentication, so that no password or other login data goes to a
  // server whose key was refused.
  if (auto refusal = verify_host_key(check, read_server_host_key(transport.session()))) {
    throw *refusal;
  }

  send_stage(request, "authenticating");
  // AuthRequest refers to the settings and prompts without owning them; `request` keeps both alive
  // throughout the call.
  const AuthRequest auth{settings,         request.home,   request.local_user,
                         *request.prompts, request.events, request.agents};
  authenticate_session(transport, auth);
  send_stage(request, "connected");
  return transport;
}

}  // namespace pel
