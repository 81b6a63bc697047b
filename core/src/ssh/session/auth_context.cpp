/*
 * Helpers shared by the login methods: a loop that drives a non-blocking libssh call to its
 * result, the error for a failed request, and the handover of typed secrets.
 */
#include "ssh/session/auth_context.h"

#include <chrono>

#include "util/app_error.h"

namespace pel {

int finish_auth_call(const SshTransport& transport, const std::function<int()>& call) {
  int rc;
  while ((rc = call()) == SSH_AUTH_AGAIN) {
    // libssh keeps answering "again" on a connection the server has closed.
    const ssh_session session = transport.session();
    // Without this check a closed connection would keep the loop going forever.
    if (!ssh_is_connected(session) || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)))
      return SSH_AUTH_ERROR;
    transport.wait_readable(std::chrono::milliseconds(50));
  }
  return rc;
}

AppError auth_request_failed(ssh_session session) {
  const char* text = ssh_get_error(session);
  return AppError::ssh(text != nullptr && *text != '\0' ? text
                                                        : "the server closed the connection");
}

TypedSecrets take_values(std::optional<PromptAnswer>& answer) {
  if (!answer) return TypedSecrets(std::nullopt);
  TypedSecrets secrets(std::move(answer->values));
  // Moving out of an optional leaves it engaged with a moved-from vector; the reset makes the
  // answer read as null.
  answer->values.reset();
  return secrets;
}

}  // namespace pel
