// Keyboard-interactive login: the server's questions shown to the user, round after round, up
// to a fixed number of rounds so a server cannot keep a connection asking for ever.
#pragma once

#include "ssh/session/auth_context.h"

namespace pel {

// Information requests answered before the server is given up as endless.
inline constexpr int kKeyboardInteractiveRounds = 32;

enum class KeyboardOutcome { authenticated, failed, too_many_rounds };

// Throws cancelled when the user gives no answer, ssh when a request fails.
KeyboardOutcome authenticate_with_keyboard(const AuthContext& context, RemainingMethods& remaining);

}  // namespace pel
