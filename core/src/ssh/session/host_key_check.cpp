/*
 * Reads the key the server presented and decides whether the connection may go on with it. The key
 * is taken out of libssh as a type name and base64 text, then looked up in the known-hosts files,
 * and only an unknown key leads to a question to the user. A returned error means refusal; no
 * value means go on.
 */
#include "ssh/session/host_key_check.h"

#include "ssh/session/ssh_handles.h"
#include "util/failure_log.h"

namespace pel {
namespace {

// libssh allocated the text, so its own function must release it.
struct SshStringFree {
  void operator()(char* text) const { ssh_string_free_char(text); }
};

}  // namespace

ServerHostKey read_server_host_key(ssh_session session) {
  ssh_key raw_key = nullptr;
  if (ssh_get_server_publickey(session, &raw_key) != SSH_OK)
    throw AppError::ssh(ssh_get_error(session));
  // The caller owns the key it was given, so it is wrapped before anything below can throw.
  SshKeyHandle key(raw_key);
  const char* name = ssh_key_type_to_char(ssh_key_type(key.get()));
  char* raw_base64 = nullptr;
  if (name == nullptr || ssh_pki_export_pubkey_base64(key.get(), &raw_base64) != SSH_OK) {
    throw AppError::ssh("could not read the server's host key");
  }
  std::unique_ptr<char, SshStringFree> base64(raw_base64);
  return ServerHostKey::from_base64(name, base64.get());
}

std::optional<AppError> verify_host_key(const HostKeyCheck& check, const ServerHostKey& key) {
  if (is_host_certificate(key.algorithm)) return AppError::not_supported("SSH host certificates");

  HostKeyLookup found;
  try {
    found = lookup_host_key({check.app_known_hosts, check.user_known_hosts}, check.host, check.port,
                            key);
  } catch (const AppError& unreadable) {
    // A failed lookup refuses the connection; treating it as an unknown key could hide a recorded
    // mismatch behind an ordinary question.
    return unreadable;
  }
  switch (found.status) {
    case HostKeyLookup::Status::recorded:
      return std::nullopt;
    case HostKeyLookup::Status::changed:
    case HostKeyLookup::Status::revoked:
      return host_key_refusal(found, check.host, check.port, key);
    case HostKeyLookup::Status::unknown:
      break;
  }

  auto answer = check.prompts->ask_prompt(
      check.events,
      SessionEvent::host_key(check.host, check.port, key.algorithm, key.fingerprint()));
  // No answer counts the same as a no.
  if (!answer || !answer->accept) return AppError::cancelled();
  try {
    append_known_host(check.app_known_hosts, check.host, check.port, key);
  } catch (const AppError&) {
    // Accepted for this connection all the same; the next one simply asks again.
    log_passed_failure("the accepted host key of " + known_host_pattern(check.host, check.port) +
                       " is not recorded");
  }
  return std::nullopt;
}

}  // namespace pel
