#include "ssh/session/auth_context.h"

#include <chrono>

#include "ssh/keys/ssh_wire.h"

namespace pel {

int finish_auth_call(const SshTransport& transport, const std::function<int()>& call) {
  int rc;
  while ((rc = call()) == SSH_AUTH_AGAIN) transport.wait_readable(std::chrono::milliseconds(50));
  return rc;
}

TypedSecrets::~TypedSecrets() {
  if (!values_) return;
  for (auto& value : *values_) ssh::wipe_text(value);
}

TypedSecrets take_values(std::optional<PromptAnswer>& answer) {
  if (!answer) return TypedSecrets(std::nullopt);
  TypedSecrets secrets(std::move(answer->values));
  answer->values.reset();
  return secrets;
}

}  // namespace pel
