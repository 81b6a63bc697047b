// What every login method shares: the connection, the login name and host, the way to ask the
// user, and the server's list of methods that may still go on.
#pragma once

#include <libssh/libssh.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/channel.h"
#include "ssh/session/prompts.h"
#include "ssh/session/transport.h"
#include "util/app_error.h"

namespace pel {

struct AuthContext {
  SshTransport& transport;
  std::string user;
  std::string host;  // as the user named it, for the password question and the failure text
  PromptRegistry& prompts;
  ChannelPtr events;

  ssh_session session() const { return transport.session(); }
  std::optional<PromptAnswer> ask(const SessionEvent& event) const {
    return prompts.ask_prompt(events, event);
  }
};

// The methods the server last said can continue, as libssh's SSH_AUTH_METHOD_* bits. Starts as
// every method; replaced from the server's failure answers.
class RemainingMethods {
 public:
  bool allows(int method) const { return (methods_ & method) != 0; }
  // Takes the list of the failure answer libssh has just seen.
  void take_from(ssh_session session) { methods_ = ssh_userauth_list(session, nullptr); }
  void replace(int methods) { methods_ = methods; }

 private:
  int methods_ = SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY |
                 SSH_AUTH_METHOD_HOSTBASED | SSH_AUTH_METHOD_INTERACTIVE |
                 SSH_AUTH_METHOD_GSSAPI_MIC;
};

// Runs one libssh authentication call to its end on the non-blocking session: it answers
// SSH_AUTH_AGAIN until the server's reply is in.
// A connection that ends meanwhile gives SSH_AUTH_ERROR.
int finish_auth_call(const SshTransport& transport, const std::function<int()>& call);

// The ssh error for a failed authentication request, in libssh's words.
AppError auth_request_failed(ssh_session session);

// The texts a user typed, overwritten once the attempt that needed them is over.
class TypedSecrets {
 public:
  explicit TypedSecrets(std::optional<std::vector<SecretText>> values)
      : values_(std::move(values)) {}
  ~TypedSecrets() = default;
  TypedSecrets(TypedSecrets&& other) noexcept : values_(std::move(other.values_)) {
    other.values_.reset();
  }
  TypedSecrets(const TypedSecrets&) = delete;
  TypedSecrets& operator=(const TypedSecrets&) = delete;

  // Null or no values at all.
  bool empty() const { return !values_ || values_->empty(); }
  bool is_null() const { return !values_.has_value(); }
  const std::vector<SecretText>& values() const { return *values_; }

 private:
  std::optional<std::vector<SecretText>> values_;
};

// The typed values of an answer, taken out of it so that the answer holds no copy.
TypedSecrets take_values(std::optional<PromptAnswer>& answer);

}  // namespace pel
