#include "ssh/session/auth_password.h"

#include "util/app_error.h"

namespace pel {
namespace {

constexpr int kPasswordQuestions = 3;

}  // namespace

bool authenticate_with_password(const AuthContext& context) {
  for (int attempt = 0; attempt < kPasswordQuestions; ++attempt) {
    auto answer = context.ask(SessionEvent::password(context.user, context.host, attempt > 0));
    TypedSecrets typed = take_values(answer);
    if (typed.empty()) throw AppError::cancelled();
    const std::string& password = typed.values().front().str();
    const int rc = finish_auth_call(context.transport, [&] {
      return ssh_userauth_password(context.session(), nullptr, password.c_str());
    });
    if (rc == SSH_AUTH_SUCCESS) return true;
    if (rc == SSH_AUTH_ERROR) throw auth_request_failed(context.session());
    // A refusal of a password does not change what the next methods would be; it only says
    // whether another password is worth asking for.
    if ((ssh_userauth_list(context.session(), nullptr) & SSH_AUTH_METHOD_PASSWORD) == 0)
      return false;
  }
  return false;
}

}  // namespace pel
