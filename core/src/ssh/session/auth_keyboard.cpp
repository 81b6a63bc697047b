/*
 * Carries one keyboard-interactive login from the first request to the verdict. Each information
 * request becomes one question to the user, the typed texts go back into the libssh session, and
 * the next call sends them and brings the server's next request or its decision. The current
 * request lives inside the session, so its prompts must be read and its answers set before that
 * next call.
 */
#include "ssh/session/auth_keyboard.h"

#include "util/app_error.h"

namespace pel {
namespace {

std::vector<SessionEvent::KeyboardPrompt> server_prompts(ssh_session session, int count) {
  std::vector<SessionEvent::KeyboardPrompt> prompts;
  for (int i = 0; i < count; ++i) {
    char echo = 0;
    const char* text = ssh_userauth_kbdint_getprompt(session, static_cast<unsigned>(i), &echo);
    // A prompt without text still takes its place, so positions here match the indexes used for
    // the answers.
    prompts.push_back({text ? text : "", echo != 0});
  }
  return prompts;
}

// libssh answers every prompt of a request with exactly one text: values beyond the prompts
// are dropped and missing ones go out empty.
void answer_prompts(const AuthContext& context, int count) {
  auto answer = context.ask(
      SessionEvent::keyboard_interactive(ssh_userauth_kbdint_getname(context.session()),
                                         ssh_userauth_kbdint_getinstruction(context.session()),
                                         server_prompts(context.session(), count)));
  TypedSecrets typed = take_values(answer);
  // Nothing in the login catches this, so no further method is tried.
  if (typed.is_null()) throw AppError::cancelled();
  const auto& values = typed.values();
  for (int i = 0; i < count; ++i) {
    const char* text = static_cast<std::size_t>(i) < values.size() ? values[i].str().c_str() : "";
    if (ssh_userauth_kbdint_setanswer(context.session(), static_cast<unsigned>(i), text) < 0)
      throw auth_request_failed(context.session());
  }
}

}  // namespace

KeyboardOutcome authenticate_with_keyboard(const AuthContext& context,
                                           RemainingMethods& remaining) {
  // The same libssh call starts the exchange and later sends the answers, so one step serves both.
  auto step = [&] {
    return finish_auth_call(context.transport, [&] {
      return ssh_userauth_kbdint(context.session(), nullptr, nullptr);
    });
  };
  int rc = step();
  int rounds = 0;
  while (rc == SSH_AUTH_INFO) {
    // Requests 1 to 32 are answered; the 33rd raises `rounds` to 33 and ends the exchange before
    // the user is asked.
    if (++rounds > kKeyboardInteractiveRounds) return KeyboardOutcome::too_many_rounds;
    const int count = ssh_userauth_kbdint_getnprompts(context.session());
    // A request without prompts is answered with no answers, without the user.
    if (count > 0) answer_prompts(context, count);
    rc = step();
  }
  if (rc == SSH_AUTH_SUCCESS) return KeyboardOutcome::authenticated;
  if (rc == SSH_AUTH_ERROR) throw auth_request_failed(context.session());
  remaining.take_from(context.session());
  return KeyboardOutcome::failed;
}

}  // namespace pel
