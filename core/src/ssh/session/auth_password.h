// Password login: up to three questions per connection.
#pragma once

#include "ssh/session/auth_context.h"

namespace pel {

// True when logged in. Throws cancelled when the user gives no password, ssh when a request
// fails.
bool authenticate_with_password(const AuthContext& context);

}  // namespace pel
